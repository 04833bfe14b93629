// The session's end on Windows: the end-session message the system sends to every top-level window
// at logoff or shutdown, received by a hidden window on the watch's own thread (the window's thread
// is busy in the web view's message loop). The process may be ended as soon as the message is
// answered, so the answer waits for the program's Finished(), while still taking the messages
// other threads send to this one.
#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

#include "ui/platform/session_end.h"

namespace ui {

struct SessionEndWatch::State {
  std::function<void()> onEnd;
  std::atomic<bool> ended{false};
  HANDLE finished = nullptr;
  HWND window = nullptr;
  std::thread thread;
};

namespace {

constexpr wchar_t windowClass[] = L"kelva-zozure-session-end";

void waitTakingSentMessages(HANDLE event) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return;  // the event, or a wait that cannot go on
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // handles what was sent
  }
}

LRESULT CALLBACK windowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<SessionEndWatch::State*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // FALSE when the session goes on after all.
      if (wp != FALSE && s != nullptr && !s->ended.exchange(true)) {
        s->onEnd();
        waitTakingSentMessages(s->finished);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

SessionEndWatch::SessionEndWatch(std::function<void()> onEnd) : s_(std::make_unique<State>()) {
  s_->onEnd = std::move(onEnd);
  s_->finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (s_->finished == nullptr) return;
  std::promise<HWND> made;
  std::future<HWND> window = made.get_future();
  s_->thread = std::thread([s = s_.get(), &made] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = windowClass;
    RegisterClassExW(&wc);  // fails harmlessly when a watch before registered it
    // Top-level (a message-only window gets no end-session message) and never shown.
    HWND h = CreateWindowExW(0, windowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (h != nullptr) SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    made.set_value(h);
    if (h == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  s_->window = window.get();
}

SessionEndWatch::~SessionEndWatch() {
  if (s_->finished != nullptr) SetEvent(s_->finished);
  if (s_->window != nullptr) PostMessageW(s_->window, WM_CLOSE, 0, 0);
  if (s_->thread.joinable()) s_->thread.join();
  if (s_->finished != nullptr) CloseHandle(s_->finished);
}

bool SessionEndWatch::Ended() const { return s_->ended.load(); }

void SessionEndWatch::Finished() {
  if (s_->finished != nullptr) SetEvent(s_->finished);
}

}  // namespace ui
