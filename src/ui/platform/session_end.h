// The end of the user's session while the program shows its window: logoff or shutdown. Without a
// watch the system ends the program where it stands and the window's temporary folder stays; with
// one the program closes its window and removes the folder first, as after a normal close. One
// implementation per platform (session_end_linux.cpp, session_end_windows.cpp).
#pragma once

#include <functional>
#include <memory>

namespace ui {

// While it lives, the session's end is handed to onEnd, once, on a thread of the watch's own,
// instead of ending the program: on Linux the signals a session's end sends (SIGTERM, SIGHUP, and
// SIGINT from a terminal), on Windows the end-session message (WM_ENDSESSION) to a hidden window of
// the watch's (class "kelva-zozure-session-end"). Windows may end the process as soon as that
// message is answered, so the answer waits until Finished() is called or the watch goes. Once the
// watch is gone the signals end the program again.
class SessionEndWatch {
 public:
  explicit SessionEndWatch(std::function<void()> onEnd);
  ~SessionEndWatch();
  SessionEndWatch(const SessionEndWatch&) = delete;
  SessionEndWatch& operator=(const SessionEndWatch&) = delete;

  // Whether the session's end has come.
  bool Ended() const;
  // The program has done what it does at the session's end (the system may end it now).
  void Finished();

  struct State;  // the platform's

 private:
  std::unique_ptr<State> s_;
};

}  // namespace ui
