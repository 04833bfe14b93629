#include "zozure/report/qr.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/env.h"
#include "testing/command.h"

#include "zozure/report/report.h"

namespace zozure {
namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Runs a shell command and returns what it printed on standard output.
std::string run(const std::string& cmd) { return testing::RunCommand(cmd).Out; }

// A few characters fit the smallest version: 21 modules, a 29-unit box with the margin.
TEST(QR, SmallTextIsVersionOne) {
  auto m = QRMatrix("hi");
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  ASSERT_EQ(m->size(), 21u);
  for (const auto& row : *m) EXPECT_EQ(row.size(), 21u);
  std::string svg = QRSvg(*m);
  EXPECT_NE(svg.find("viewBox=\"0 0 29 29\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<rect width=\"29\" height=\"29\" fill=\"#fff\"/>"), std::string::npos) << svg;
  // The finder pattern's top-left dark module is the first square of the path.
  EXPECT_TRUE((*m)[0][0]);
  EXPECT_NE(svg.find("<path d=\"M4 4h1v1h-1z"), std::string::npos) << svg;
  EXPECT_EQ(count(svg, "<rect"), 1u);
  EXPECT_EQ(count(svg, "<path"), 1u);
  EXPECT_EQ(svg.find('\n'), std::string::npos);
  EXPECT_EQ(svg.find('\r'), std::string::npos);
}

// The level stays L even when a short text would fit a higher level in the same version: the
// format information next to the top-left finder carries the level's two bits (L is 01, masked
// with 10, so both modules are dark).
TEST(QR, LevelStaysLow) {
  for (const char* text : {"hi", "A", "https://support.kelva.example/x"}) {
    SCOPED_TRACE(text);
    auto m = QRMatrix(text);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE((*m)[8][0]);
    EXPECT_TRUE((*m)[8][1]);
  }
}

TEST(QR, EncoderErrors) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"too long for version 40", std::string(3000, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(QRMatrix(c.text).has_value());
  }
  // The largest byte payload at level L still fits.
  EXPECT_TRUE(QRMatrix(std::string(2953, 'a')).has_value());
}

TEST(QR, SvgExactForm) {
  struct Case {
    const char* name;
    QRModules m;
    std::string want;
  } cases[] = {
      {"empty matrix", {},
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\" shape-rendering=\"crispEdges\">"
       "<rect width=\"8\" height=\"8\" fill=\"#fff\"/><path d=\"\" fill=\"#000\"/></svg>"},
      {"no dark module", QRModules(3, std::vector<bool>(3, false)),
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 11 11\" shape-rendering=\"crispEdges\">"
       "<rect width=\"11\" height=\"11\" fill=\"#fff\"/><path d=\"\" fill=\"#000\"/></svg>"},
      {"row by row, left to right", {{false, true}, {true, true}},
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\" shape-rendering=\"crispEdges\">"
       "<rect width=\"10\" height=\"10\" fill=\"#fff\"/>"
       "<path d=\"M5 4h1v1h-1zM4 5h1v1h-1zM5 5h1v1h-1z\" fill=\"#000\"/></svg>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QRSvg(c.m), c.want);
  }
}

// A report's fitted support link, and a link of the longest fitted length, are drawn, rendered to
// pixels and read back by a real QR reader, character for character.
TEST(QR, RealReaderReadsLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: rsvg-convert and zbarimg through /bin/sh";
#endif
  std::string longest = ReportLinkPrefix();
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  uint32_t x = 12345;
  while (longest.size() < 700) {
    x = x * 1103515245u + 12345u;
    longest += alphabet[(x >> 16) % alphabet.size()];
  }
  CompactReport r;
  r.At = "2026-12-21T09:00:00Z";
  r.Platform = "windows-exe";
  r.Version = "1.0.0+test";
  r.Browser = "KelvaZozure, Windows 11 (build 22631)";
  for (int i = 0; i < 12; ++i)
    r.Results.push_back({"host" + std::to_string(i), "intercepted", "certInvalid",
                         {{"issuer", std::string("Fortinet_CA_SSL")}, {"sni", "h" + std::to_string(i) + ".kelva.example"}}, 40});
  r.Filtering.State = "detected";
  r.Filtering.Product = "fortigate";
  r.Filtering.Name = "FortiGate";
  auto fitted = FitReportURL(r);
  ASSERT_TRUE(fitted.has_value()) << fitted.error().Message();
  ASSERT_LE(fitted->size(), 700u);
  ASSERT_GT(fitted->size(), 300u);  // a long link, several QR versions up
  ASSERT_EQ(longest.size(), 700u);

  std::string dir = testing::MakeTempDir("zozure-qr-");
  ASSERT_FALSE(dir.empty());
  for (const std::string& link : {*fitted, longest}) {
    SCOPED_TRACE(link);
    auto m = QRMatrix(link);
    ASSERT_TRUE(m.has_value()) << m.error().Message();
    {
      std::ofstream f(dir + "/qr.svg", std::ios::binary | std::ios::trunc);
      f << QRSvg(*m);
    }
    int side = static_cast<int>(m->size() + 8) * 6;
    std::string render = "rsvg-convert -w " + std::to_string(side) + " -h " + std::to_string(side) +
                         " -b white -o " + dir + "/qr.png " + dir + "/qr.svg 2>&1";
    EXPECT_EQ(run(render), "");
    // The reader's complaints (it looks for a system bus) go to standard error, not into the text.
    std::string got = run("zbarimg --quiet --raw -Sdisable -Sqrcode.enable " + dir + "/qr.png 2>/dev/null");
    if (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(got, link);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zozure
