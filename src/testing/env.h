// The environment and temporary folders of a test, the same way on every platform (env_linux.cpp,
// env_windows.cpp).
#pragma once

#include <string>

namespace zozure::testing {

void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
// A new folder in the system's temporary folder whose name starts with prefix; empty on failure.
std::string MakeTempDir(const std::string& prefix);
// Whether this is the Windows program running under wine (where a few things differ from Windows).
bool UnderWine();

}  // namespace zozure::testing
