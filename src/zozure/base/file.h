// Whole small files read and written through descriptors that no child process inherits
// (close-on-exec; on Windows handles that are not inheritable), so that a browser or window
// started while the program writes its state never holds the file open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zozure {

// The file's bytes, or none when it cannot be opened or read, or holds more than maxBytes: then
// reading stops there, so no more than maxBytes and one read's buffer of it is ever in memory.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, size_t maxBytes = SIZE_MAX);

// Creates or truncates the file and writes `data`; false when it cannot be opened or fully written.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view data);

// Makes the missing folders of the path to a file, outermost first (0755 where the platform has
// permissions); false when its folder is not there afterwards.
bool MakeParentFolders(const std::filesystem::path& path);

// Replaces the file with `data` as one step: the missing folders are made (MakeParentFolders), the bytes are written beside the file under a name of their own (0644) and
// renamed over it, so that another instance reading the file never sees half of it. When the
// rename is refused the file is written in place. False when nothing could be written.
bool ReplaceWholeFile(const std::filesystem::path& path, std::string_view data);

// A path from UTF-8 text, and the UTF-8 text of a path, the same on every platform. Every path the
// program makes from its text, or turns into text, goes through these: on Windows a path made
// straight from a std::string (or its string()) reads the bytes in the C runtime's code page, so a
// folder under a user's name that is not ASCII would name another folder.
std::filesystem::path PathOfUTF8(const std::string& utf8);
std::string UTF8OfPath(const std::filesystem::path& p);

}  // namespace zozure
