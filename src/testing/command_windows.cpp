// Commands from a test on Windows go through cmd.exe (the C runtime's _popen).
#include "testing/command.h"

namespace zozure::testing {

FILE* openCommand(const std::string& command) { return _popen(command.c_str(), "rb"); }

int closeCommand(FILE* p) { return _pclose(p); }

}  // namespace zozure::testing
