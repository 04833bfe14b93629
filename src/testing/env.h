// The environment and temporary folders of a test, the same way on every platform (env_linux.cpp,
// env_windows.cpp).
#pragma once

#include <optional>
#include <string>

namespace zozure::testing {

// Names and values are UTF-8 text (on Windows set and read wide, as the system holds them).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
std::optional<std::string> GetEnv(const std::string& name);
// A new folder in the system's temporary folder whose name starts with prefix, as UTF-8 text;
// empty on failure.
std::string MakeTempDir(const std::string& prefix);
// Whether this is the Windows program running under wine (where a few things differ from Windows).
bool UnderWine();

}  // namespace zozure::testing
