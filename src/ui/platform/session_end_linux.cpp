// The session's end on Linux: the signals a logoff, a shutdown or a closed terminal send. Their
// handler only writes the signal's number into a pipe (all a handler may safely do); the watch's
// thread reads it and hands the end on. A signal the program was started ignoring (nohup) stays
// ignored.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <thread>

#include "ui/platform/session_end.h"

namespace ui {
namespace {

constexpr int watched[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's end the handler writes to; -1 while no watch lives.
std::atomic<int> wakeFd{-1};

void onSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (int fd = wakeFd.load(); fd >= 0) (void)!::write(fd, &b, 1);
  errno = saved;
}

}  // namespace

struct SessionEndWatch::State {
  std::function<void()> onEnd;
  std::atomic<bool> ended{false};
  int fds[2] = {-1, -1};
  struct sigaction old[std::size(watched)] = {};
  bool installed[std::size(watched)] = {};
  std::thread watcher;
};

SessionEndWatch::SessionEndWatch(std::function<void()> onEnd) : s_(std::make_unique<State>()) {
  s_->onEnd = std::move(onEnd);
  if (pipe2(s_->fds, O_CLOEXEC) != 0) return;
  // A signal never blocks in its handler: the pipe's room is far more than the bytes ever written.
  (void)fcntl(s_->fds[1], F_SETFL, O_NONBLOCK);
  s_->watcher = std::thread([s = s_.get()] {
    for (;;) {
      unsigned char b = 0;
      ssize_t n = ::read(s->fds[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // 0: the watch is going
      if (!s->ended.exchange(true)) s->onEnd();
    }
  });
  wakeFd.store(s_->fds[1]);
  for (size_t i = 0; i < std::size(watched); ++i) {
    struct sigaction now {};
    if (sigaction(watched[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    s_->installed[i] = sigaction(watched[i], &sa, &s_->old[i]) == 0;
  }
}

SessionEndWatch::~SessionEndWatch() {
  for (size_t i = 0; i < std::size(watched); ++i)
    if (s_->installed[i]) (void)sigaction(watched[i], &s_->old[i], nullptr);
  wakeFd.store(-1);
  if (s_->watcher.joinable()) {
    const unsigned char stop = 0;
    while (::write(s_->fds[1], &stop, 1) < 0 && errno == EINTR) {
    }
    s_->watcher.join();
  }
  for (int fd : s_->fds)
    if (fd >= 0) ::close(fd);
}

bool SessionEndWatch::Ended() const { return s_->ended.load(); }

void SessionEndWatch::Finished() {}

}  // namespace ui
