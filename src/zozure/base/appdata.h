// The user's local application data folder (platform layer).
#pragma once

#include <string>

namespace zozure {

// The folder where the program keeps its state file; empty when the environment names none.
// Windows: LOCALAPPDATA. Linux: LOCALAPPDATA, else XDG_STATE_HOME, else $HOME/.local/state.
std::string LocalAppData();

}  // namespace zozure
