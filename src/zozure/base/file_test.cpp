// The UTF-8 path conversion over a table of names, on a real folder: a folder made from a name's
// text is listed under that name, a file written and read in it through the path, and the folder
// removed through it.
#include "zozure/base/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/env.h"

namespace zozure {
namespace {

namespace fs = std::filesystem;

const char* const names[] = {
    "plain",
    "Élève Ñoño",     // Latin letters with accents, a space
    "Иван李明",       // Cyrillic and Han
    "Zoë 🙂",      // a character outside the Basic Multilingual Plane (a surrogate pair in UTF-16)
    "kelva-zozure-",  // the window folder's prefix
};

TEST(PathOfUTF8, RoundTripsEveryName) {
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path p = PathOfUTF8(name);
    EXPECT_EQ(UTF8OfPath(p), name);
    EXPECT_EQ(UTF8OfPath(p.filename()), name);
    const fs::path nested = PathOfUTF8(std::string("base/") + name + "/webview");
    EXPECT_EQ(UTF8OfPath(nested.parent_path().filename()), name);
    EXPECT_EQ(PathOfUTF8("base") / p / "webview", nested);
  }
}

TEST(PathOfUTF8, NamesTheFolderOnDisk) {
  const fs::path base = PathOfUTF8(testing::MakeTempDir("zozure-path-"));
  ASSERT_FALSE(base.empty());
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string dir = UTF8OfPath(base) + "/" + name;
    ASSERT_TRUE(fs::create_directory(PathOfUTF8(dir)));
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(base)) listed.push_back(UTF8OfPath(e.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{name});

    const fs::path file = PathOfUTF8(dir) / PathOfUTF8(std::string(name) + ".json");
    ASSERT_TRUE(ReplaceWholeFile(file, "{}"));
    EXPECT_EQ(ReadWholeFile(PathOfUTF8(UTF8OfPath(file))).value_or(""), "{}");

    std::error_code ec;
    EXPECT_EQ(fs::remove_all(PathOfUTF8(dir), ec), 2u) << ec.message();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(PathOfUTF8(dir)));
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace zozure
