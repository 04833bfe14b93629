// The heavy third-party and standard headers that most of the program's files include, precompiled
// once per target (ZOZURE_PCH). Marked as a system header so that a warning inside them reaches no
// one.
#pragma GCC system_header

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
