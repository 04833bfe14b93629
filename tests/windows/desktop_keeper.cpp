// Holds wine's desktop open for as long as a run of the Windows tests lasts; never shipped.
//
// Wine closes a desktop one second after the last process that uses it has gone, and the next
// process that makes a window starts a new desktop process (explorer) and waits for it. The Windows
// tests are many short processes, one at a time where they share the prefix's state, so a run
// would close and remake the desktop between tests; a test that starts while the old desktop
// process is ending can wait ten seconds for the new one, and on a loaded machine was left with no
// usable desktop at all (its own exit hung, and the next window test's windows failed). Real
// Windows keeps its desktop for the whole session: so does this process, for the run.
//
// It joins the desktop, waits until the desktop process owns the desktop window, prints "ready",
// and then waits until it is ended (the script ends the wine server, and with it every process).
#include <windows.h>

#include <cstdio>

int main() {
  // Asking for the desktop window starts the desktop process when there is none. Until that
  // process has made the window it may be one the wine server made in its place, with no thread:
  // asked again until the desktop process's own window is there.
  for (;;) {
    DWORD process = 0;
    HWND desktop = GetDesktopWindow();
    if (desktop != nullptr && GetWindowThreadProcessId(desktop, &process) != 0 && process != 0 &&
        process != GetCurrentProcessId())
      break;
    Sleep(50);
  }
  std::puts("ready");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
