// The tests' process launcher against real programs: the built program, whose refusal of an
// unknown flag names the flag as it arrived, and the system's own printer of the environment.
#include "testing/process.h"

#include <gtest/gtest.h>

#include "testing/wait.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/env.h"

namespace zozure::testing {
namespace {

using namespace std::chrono_literals;

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every argument reaches the program whole and unchanged (on Windows they travel in one command
// line that the program's C runtime splits again).
TEST(ProcessTest, ArgumentsArriveAsGiven) {
  const std::string names[] = {
      "plain",      "two words",    "tab\there",      "a \"quoted\" word",        "\"",
      "trailing\\", "trailing\\\\", "slash\\\"quote", "back\\\\slashes\\ inside", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Ran r = RunProgram({{ZOZURE_BINARY, "-" + name}});
    EXPECT_EQ(r.Exit, 2) << r.Error;
    EXPECT_EQ(firstLine(r.Err), "flag provided but not defined: -" + name);
    EXPECT_EQ(r.Out, "");
  }
  // An empty argument is one too: here the link to read.
  Ran empty = RunProgram({{ZOZURE_BINARY, "--read", "", "--json"}});
  EXPECT_EQ(empty.Exit, 2);
  EXPECT_EQ(empty.Err, "the link is empty\n");
}

// Standard input comes from the text given, and the two output streams stay apart.
TEST(ProcessTest, InputAndTheTwoOutputs) {
  Ran r = RunProgram({{ZOZURE_BINARY, "--read", "-", "--json"}, std::nullopt, "https://evil.example/#r=x\n"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(firstLine(r.Err).rfind("not a Kelva Zozure report link", 0), 0u) << r.Err;
  Ran v = RunProgram({{ZOZURE_BINARY, "--version"}});
  EXPECT_EQ(v.Exit, 0);
  EXPECT_NE(v.Out, "");
  EXPECT_EQ(v.Err, "");
}

// A given environment is the child's whole environment; without one it has this process's.
TEST(ProcessTest, Environment) {
#ifdef _WIN32
  const std::vector<std::string> printer = {"cmd.exe", "/d", "/c", "set"};
  const std::vector<std::string> base = {"SystemRoot=" + std::string(std::getenv("SystemRoot"))};
#else
  const std::vector<std::string> printer = {"/usr/bin/env"};
  const std::vector<std::string> base;
#endif
  SetEnv("ZOZURE_PROCESS_PARENT", "only here");
  std::vector<std::string> own = base;
  own.push_back("ZOZURE_PROCESS_OWN=a b=c");
  Ran given = RunProgram({printer, own});
  ASSERT_EQ(given.Exit, 0) << given.Error << given.Err;
  EXPECT_NE(given.Out.find("ZOZURE_PROCESS_OWN=a b=c"), std::string::npos) << given.Out;
  EXPECT_EQ(given.Out.find("ZOZURE_PROCESS_PARENT"), std::string::npos) << given.Out;
  Ran inherited = RunProgram({printer});
  EXPECT_NE(inherited.Out.find("ZOZURE_PROCESS_PARENT=only here"), std::string::npos) << inherited.Out;
  UnsetEnv("ZOZURE_PROCESS_PARENT");
}

// A program that keeps running is still running after a wait's limit, and a kill ends it.
TEST(ProcessTest, WaitLimitAndKill) {
  Process p({{ZOZURE_BINARY, "--serve", "--demo"}});
  ASSERT_TRUE(p.Started()) << p.Error();
  EXPECT_TRUE(p.WaitOut([](const std::string& out) { return out.find('\n') != std::string::npos; }, HangLimit))
      << p.Err();
  EXPECT_EQ(p.Wait(200ms), std::nullopt);
  p.Kill();
  EXPECT_EQ(p.Wait(HangLimit), 137);
  EXPECT_EQ(p.Wait(0ms), 137);
}

// A program that cannot be started says why, and nothing is left to wait for.
TEST(ProcessTest, MissingProgram) {
  Process p({{"/nonexistent/zozure-no-such-program"}});
  EXPECT_FALSE(p.Started());
  EXPECT_NE(p.Error().find("zozure-no-such-program"), std::string::npos) << p.Error();
  EXPECT_EQ(p.Wait(0ms), std::nullopt);
  Ran r = RunProgram({{"/nonexistent/zozure-no-such-program"}});
  EXPECT_EQ(r.Exit, -1);
  EXPECT_FALSE(r.Error.empty());
}

}  // namespace
}  // namespace zozure::testing
