/*
 * Checks the label rule with fixed build numbers on every platform, and the live label of the
 * machine the tests run on. On Windows the expected build comes from the registry, a different
 * source from the one OSLabel asks.
 */
#include "zozure/base/osinfo.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#endif

#include <gtest/gtest.h>

namespace zozure {
namespace {

TEST(OSInfo, WindowsLabel) {
  struct Case {
    uint32_t build;
    const char* label;
  };
  // 21999 and 22000 stand on either side of the threshold.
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
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: the kernel's release";
#endif
  std::string label = OSLabel();
  EXPECT_FALSE(label.empty());
  EXPECT_NE(label.find(" (kernel "), std::string::npos) << label;
}

#ifdef _WIN32
// The label carries the build that the system's own record names (under wine: the Windows version
// its configuration claims).
TEST(OSInfo, OSLabelNamesTheWindowsBuild) {
  wchar_t text[32] = {};
  // RegGetValueW counts this size in bytes, not in characters.
  DWORD size = sizeof text;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber",
                         RRF_RT_REG_SZ, nullptr, text, &size),
            ERROR_SUCCESS);
  uint32_t build = static_cast<uint32_t>(std::wcstoul(text, nullptr, 10));
  // wcstoul gives 0 for text without digits, and build 0 would match an OSLabel whose version call
  // filled nothing.
  ASSERT_GT(build, 0u);
  EXPECT_EQ(OSLabel(), WindowsLabel(build));
  EXPECT_EQ(OSLabel().rfind("Windows 1", 0), 0u) << OSLabel();
}
#endif

}  // namespace
}  // namespace zozure
