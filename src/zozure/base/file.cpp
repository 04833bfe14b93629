// The parts of whole-file writing that every platform shares: folders, the rename over the old file.
#include "zozure/base/file.h"

#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace zozure {

std::filesystem::path PathOfUTF8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string UTF8OfPath(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

bool MakeParentFolders(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Each folder made is readable by all and writable by the owner.
  std::vector<fs::path> missing;
  for (fs::path dir = path.parent_path(); !dir.empty() && !fs::exists(dir, ec); dir = dir.parent_path()) {
    missing.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs::create_directory(*it, ec))
      fs::permissions(*it, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec, ec);
  }
  return path.parent_path().empty() || fs::is_directory(path.parent_path(), ec);
}

bool ReplaceWholeFile(const std::filesystem::path& path, std::string_view data) {
  namespace fs = std::filesystem;
  std::error_code ec;
  (void)MakeParentFolders(path);
  fs::path tmp = path;
  tmp += fmt::format(".{:08x}.tmp", std::random_device{}());
  if (!WriteWholeFile(tmp, data)) {
    fs::remove(tmp, ec);
    return false;
  }
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return WriteWholeFile(path, data);
  }
  return true;
}

}  // namespace zozure
