// Shell services on Linux: xdg-open for the default browser; the console needs no attaching.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ui/platform/platform.h"
#include "zozure/base/file.h"
#include "zozure/base/helper_pool.h"
#include "ui/platform/spawn.h"

namespace ui {

zozure::Expected<void> openBrowser(const std::string& url) {
  auto started = spawnClean("xdg-open", {url});
  if (!started) return std::unexpected(started.error());
  pid_t pid = *started;
  // Not waited for; the child is only reaped, on a helper of a pool that lives as long as the
  // program, so that it leaves no zombie behind.
  static zozure::HelperPool* reapers = new zozure::HelperPool("browser reaper", 8);
  reapers->Run([pid] { waitpid(pid, nullptr, 0); });
  return {};
}

zozure::Expected<std::string> makeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return zozure::Fail(ec.message());
  std::string tmpl = zozure::UTF8OfPath(base / zozure::PathOfUTF8(prefix + "XXXXXX"));
  if (mkdtemp(tmpl.data()) == nullptr) return zozure::Fail(std::strerror(errno));
  return tmpl;
}

void waitForever() {
  for (;;) pause();
}

// A Linux program started from a terminal already writes to it, in LF lines.
void AttachConsole() {}

}  // namespace ui
