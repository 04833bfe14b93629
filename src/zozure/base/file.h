// Whole small files read and written through descriptors that no child process inherits
// (close-on-exec; on Windows handles that are not inheritable), so that a browser or window
// started while the program writes its state never holds the file open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zozure {

// The file's bytes, or none when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Creates or truncates the file and writes `data`; false when it cannot be opened or fully written.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view data);

}  // namespace zozure
