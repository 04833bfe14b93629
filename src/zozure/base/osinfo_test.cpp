#include "zozure/base/osinfo.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

TEST(OSInfo, WindowsLabel) {
  struct Case {
    uint32_t build;
    const char* label;
  };
  const Case cases[] = {
      {22000, "Windows 11 (build 22000)"}, {22631, "Windows 11 (build 22631)"}, {21999, "Windows 10 (build 21999)"},
      {19045, "Windows 10 (build 19045)"}, {0, "Windows 10 (build 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    EXPECT_EQ(WindowsLabel(c.build), c.label);
  }
}

TEST(OSInfo, OSLabelNamesTheKernel) {
  std::string label = OSLabel();
  EXPECT_FALSE(label.empty());
  EXPECT_NE(label.find(" (kernel "), std::string::npos) << label;
}

}  // namespace
}  // namespace zozure
