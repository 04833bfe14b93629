// Starting a program from a test, the same way on every platform: its arguments and, when the test
// gives one, its own environment; standard input fed from a text; standard output and error kept as
// they arrive; a wait with a time limit and a kill. A child that is still running when its Process
// goes is killed, together with what it started itself (its process group on Linux, its job object
// on Windows). The platform's part is in process_linux.cpp and process_windows.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zozure::testing {

struct Launch {
  std::vector<std::string> Args;  // the program (a path, or a name looked up in PATH), then its arguments
  std::optional<std::vector<std::string>> Env = std::nullopt;  // "NAME=VALUE" texts; this process's own when unset
  std::string Stdin = "";                                      // written to its standard input, which is then closed
};

// One running child. Out and Err may be read while it runs, from any thread.
class Process {
 public:
  explicit Process(const Launch& launch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Whether it started; when not, Error says why.
  bool Started() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // Its exit code (128 + the signal when a signal ended it on Linux), once it has ended and its
  // output is read to the end; nothing when it is still running after limit (or never started).
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Ends it (and what it started) at once; a later Wait gives the code of that end.
  void Kill();
#ifndef _WIN32
  // Sends sig to it alone (not to what it started), as the system would.
  void Signal(int sig);
#endif

  // What it has written to standard output and standard error so far.
  std::string Out() const;
  std::string Err() const;
  // Waits up to limit until done(standard output so far) holds or standard output has ended;
  // whether done holds.
  bool WaitOut(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) const;

 private:
  struct Output;  // the texts read so far, shared with the reading threads

  std::string error_;
  std::intptr_t child_ = -1;  // Linux: the process id; Windows: the process handle
  std::intptr_t job_ = -1;    // Windows: the job object
  std::optional<int> exit_;
  std::shared_ptr<Output> output_;
};

// What a program that ran to its end left.
struct Ran {
  int Exit = -1;  // -1 when it did not start or did not end within the limit (it was killed then)
  std::string Out;
  std::string Err;
  std::string Error;  // why it did not start
};

// Runs launch to its end, killing it after limit.
Ran RunProgram(const Launch& launch, std::chrono::milliseconds limit = std::chrono::seconds(120));

// The platform's part of a Process.
namespace process_platform {

// A started child: the process (and its job on Windows) and this side's ends of its three pipes.
struct Started {
  std::intptr_t Child = -1;
  std::intptr_t Job = -1;
  std::intptr_t In = -1;
  std::intptr_t Out = -1;
  std::intptr_t Err = -1;
};

// Starts launch.Args with launch.Env; an empty text, or why it could not start.
std::string Start(const Launch& launch, Started& started);
// Reads up to n bytes: how many, 0 at the end or on failure.
long ReadPipe(std::intptr_t pipe, char* buf, std::size_t n);
// Writes all of data; false when the other end is gone.
bool WritePipe(std::intptr_t pipe, const std::string& data);
void ClosePipe(std::intptr_t pipe);
// The exit code once the child ended within limit; what it left running in its group or job is
// killed then, and the child is reaped.
std::optional<int> WaitChild(std::intptr_t child, std::intptr_t job, std::chrono::milliseconds limit);
// Kills the child and everything in its group or job.
void KillChild(std::intptr_t child, std::intptr_t job);
// Gives back what the handles hold, once WaitChild has reaped the child.
void Release(std::intptr_t child, std::intptr_t job);

}  // namespace process_platform

}  // namespace zozure::testing
