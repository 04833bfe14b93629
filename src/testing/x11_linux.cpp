/*
 * Sends one WM_PROTOCOLS message over a display connection opened just for this call; false means
 * the display did not open or Xlib could not encode the event, true only that it was sent.
 */
#include "testing/x11.h"

#include <X11/Xlib.h>

namespace zozure::testing {

bool CloseWindow(const std::string& display, unsigned long id) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", True);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  int ok = XSendEvent(d, id, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return ok != 0;
}

}  // namespace zozure::testing
