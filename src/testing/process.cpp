// The part of a Process that is the same everywhere: helpers that read its standard output and error
// as they arrive and one that feeds its standard input, the waits and the end of its life.
#include "testing/process.h"

#include <array>
#include <condition_variable>
#include <mutex>

#include "zozure/base/helper_pool.h"

namespace zozure::testing {

namespace pp = process_platform;

namespace {

// The pipes' helpers run on the threads of a pool that lives as long as the test program, so that a
// reader still blocked on a pipe that a program left behind holds open is never detached (a thread
// detached after it has ended is not safe everywhere). Three a child, for every child a test may
// keep.
HelperPool& pipePool() {
  static HelperPool* pool = new HelperPool("test pipe", 512);
  return *pool;
}

}  // namespace

// The readers own a share of it, so that a reader still blocked on a pipe that a program left behind
// holds open can outlive its Process.
struct Process::Output {
  // State below is protected by mu.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::string out, err;
  bool outEnded = false, errEnded = false;
};

Process::Process(const Launch& launch) : output_(std::make_shared<Output>()) {
  if (launch.Args.empty()) {
    error_ = "no program to start";
    return;
  }
  pp::Started s;
  error_ = pp::Start(launch, s);
  if (!error_.empty()) return;
  child_ = s.Child;
  job_ = s.Job;
  // Each stream is read to its end, then its pipe is closed.
  auto readAll = [](std::shared_ptr<Output> o, bool err, std::intptr_t pipe) {
    std::string& text = err ? o->err : o->out;
    bool& ended = err ? o->errEnded : o->outEnded;
    std::array<char, 4096> buf{};
    long n = 1;
    while (n > 0) {
      n = pp::ReadPipe(pipe, buf.data(), buf.size());
      std::lock_guard lock(o->mu);
      if (n > 0) text.append(buf.data(), static_cast<size_t>(n));
      ended = n <= 0;
      o->changed.notify_all();
    }
    pp::ClosePipe(pipe);
  };
  pipePool().Run([readAll, o = output_, pipe = s.Out] { readAll(o, false, pipe); });
  pipePool().Run([readAll, o = output_, pipe = s.Err] { readAll(o, true, pipe); });
  // A program that does not read its input must not hold up the test: the writer ends when the
  // pipe breaks.
  pipePool().Run([in = s.In, text = launch.Stdin] {
    if (!text.empty()) (void)pp::WritePipe(in, text);
    pp::ClosePipe(in);
  });
}

Process::~Process() {
  if (!Started()) return;
  if (!exit_) {
    Kill();
    (void)Wait(std::chrono::seconds(30));
  }
  if (exit_) pp::Release(child_, job_);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  if (!Started()) return std::nullopt;
  if (!exit_) {
    exit_ = pp::WaitChild(child_, job_, limit);
    if (!exit_) return std::nullopt;
    // What it printed last is read before its exit code is given; a pipe that something else
    // still holds open is not waited for long.
    std::unique_lock lock(output_->mu);
    output_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return output_->outEnded && output_->errEnded; });
  }
  return exit_;
}

void Process::Kill() {
  if (Started() && !exit_) pp::KillChild(child_, job_);
}

std::string Process::Out() const {
  std::lock_guard lock(output_->mu);
  return output_->out;
}

std::string Process::Err() const {
  std::lock_guard lock(output_->mu);
  return output_->err;
}

bool Process::WaitOut(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) const {
  std::unique_lock lock(output_->mu);
  output_->changed.wait_for(lock, limit, [&] { return done(output_->out) || output_->outEnded; });
  return done(output_->out);
}

Ran RunProgram(const Launch& launch, std::chrono::milliseconds limit) {
  Ran r;
  Process p(launch);
  if (!p.Started()) {
    r.Error = p.Error();
    return r;
  }
  auto code = p.Wait(limit);
  if (!code) {
    p.Kill();
    (void)p.Wait(std::chrono::seconds(30));
  }
  r.Exit = code.value_or(-1);
  r.Out = p.Out();
  r.Err = p.Err();
  return r;
}

}  // namespace zozure::testing
