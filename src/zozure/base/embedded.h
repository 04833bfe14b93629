// Files built into the program at build time (cmake/embed.cmake).
#pragma once

#include <string_view>
#include <vector>

namespace zozure::embedded {

struct File {
  std::string_view name;   // file name without folder, e.g. "index.html"
  std::string_view bytes;  // the file's content
};

// The built-in catalogue: one file, "network-checks.json".
const std::vector<File>& catalogue_data();
// The page's files: every document, module, style sheet and image of web/. Defined in the ui library.
const std::vector<File>& web_data();

}  // namespace zozure::embedded
