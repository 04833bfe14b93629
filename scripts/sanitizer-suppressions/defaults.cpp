// Built into every program of the sanitizer build, so that the options and suppressions hold also
// for a program that a test starts with an environment of its own.
#ifndef ZOZURE_UBSAN_SUPPRESSIONS
#error "ZOZURE_UBSAN_SUPPRESSIONS must name the UBSan suppression file"
#endif

extern "C" const char* __asan_default_options() {
  // A finding ends the program with a report; stack use after return is not checked (its fake
  // stacks make the window's threads too slow under Xvfb).
  return "halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0";
}

extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" ZOZURE_UBSAN_SUPPRESSIONS;
}

// Leaks: only what uninstrumented system libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return
      // WebKitGTK (and its JavaScript engine), GTK and GLib keep their type system, caches and
      // main-loop state until the process ends.
      "leak:libwebkit2gtk-4.1.so\n"
      "leak:libjavascriptcoregtk-4.1.so\n"
      "leak:libgtk-3.so\n"
      "leak:libgdk-3.so\n"
      "leak:libglib-2.0.so\n"
      "leak:libgobject-2.0.so\n"
      "leak:libgio-2.0.so\n"
      // fontconfig caches the font configuration it loads once.
      "leak:libfontconfig.so\n"
      // dbus keeps its connection to the session bus once one was opened.
      "leak:libdbus-1.so\n";
}
