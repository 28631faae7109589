/*
 * Checks the lookup of switches in the command line and the conversion of their values. A test
 * first installs its arguments for the whole process, then creates a TCommandLineParam, which
 * searches them once and keeps index and value. The operators and IndexOf work on that record and
 * supply the default where the value is missing or unusable. CommandLineSwitchFind is tested
 * apart, because it follows other rules for prefix, letter case and value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// Each test runs against a command line of its own; the process's own comes
// back afterwards.
class CommandLine : public ::testing::Test {
protected:
  // The arguments are shared by the whole process, so they would otherwise carry over into the
  // next test.
  void TearDown() override { CommandLineArgsReset(); }
  // Puts a program path at index 0, so the first argument of a test has index 1.
  static void Params(std::vector<std::string> AParams) {
    AParams.insert(AParams.begin(), "/opt/station/prog");
    CommandLineArgsSet(std::move(AParams));
  }
};

// Index counts the program as 0 and is -1 when nothing matched. Exists is listed apart because the
// two can differ: a bare "--" can be found at index 1 without being a switch.
struct TLookupCase {
  std::vector<std::string> Params;
  const char* Name;
  bool Exists;
  int32_t Index;
  const char* Value;
};

TEST_F(CommandLine, SwitchLookupTable) {
  // The next argument is a value unless it looks like a switch, which "--" or "*-" does only with
  // more text behind it. One leading '=' is dropped from it if text follows, so "==on" gives "=on"
  // while "=" stays. A name with '=' and nothing after it does not match, so in "--n=" "--n=2" the
  // second argument is found, at index 2.
  const TLookupCase cases[] = {
      // the value may stand in the next argument, even the last one
      {{"--default-frame-size", "480"}, "default-frame-size", true, 1, "480"},
      {{"-x", "--default-frame-size", "480"}, "default-frame-size", true, 2, "480"},
      // a following switch is no value
      {{"--debug", "--quit"}, "debug", true, 1, ""},
      {{"--debug", "--quit"}, "quit", true, 2, ""},
      {{"--debug"}, "debug", true, 1, ""},
      {{"--x", "*-y"}, "x", true, 1, ""},
      {{"--x", "--"}, "x", true, 1, "--"},  // only a longer "--" text is a switch
      {{"--x", "*-"}, "x", true, 1, "*-"},
      {{"--x", "-5"}, "x", true, 1, "-5"},
      // '=' joins name and value, also as the start of the next argument
      {{"--agc=on"}, "agc", true, 1, "on"},
      {{"--agc", "=on"}, "agc", true, 1, "on"},
      {{"--agc", "="}, "agc", true, 1, "="},
      {{"--agc", "==on"}, "agc", true, 1, "=on"},
      {{"--agc=a=b"}, "agc", true, 1, "a=b"},
      {{"--agc="}, "agc", false, -1, ""},
      // names are case-sensitive and whole
      {{"--Quit"}, "quit", false, -1, ""},
      {{"--quitter"}, "quit", false, -1, ""},
      {{"-quit"}, "quit", false, -1, ""},
      {{"quit"}, "quit", false, -1, ""},
      {{"--quit"}, "--quit", true, 1, ""},
      // the first occurrence that names the switch wins
      {{"--n=1", "--n=2"}, "n", true, 1, "1"},
      {{"--n=", "--n=2"}, "n", true, 2, "2"},
      {{"--named=1", "--name=2"}, "name", true, 2, "2"},
      {{"--n", "1", "--n", "2"}, "n", true, 1, "1"},
      {{}, "quit", false, -1, ""},
      // no name: never a switch
      {{"--", "x"}, "", false, 1, "x"},
      {{"--", "x"}, "--", false, -1, ""},
  };
  for (const TLookupCase& c : cases) {
    Params(c.Params);
    const TCommandLineParam p = TCommandLineParam::Create(c.Name);
    std::string trace = std::string("switch '") + c.Name + "' in";
    for (const std::string& s : c.Params) trace += " '" + s + "'";
    // All rows share the checks below, so a failure has to say which switch and arguments it
    // belongs to.
    SCOPED_TRACE(trace);
    EXPECT_EQ(p.Exists(), c.Exists);
    EXPECT_EQ(static_cast<bool>(p), c.Exists);
    EXPECT_EQ(p.Index, c.Index);
    EXPECT_EQ(p.Value, c.Value);
  }
}

// The leading dashes are dropped only when a name follows them, so "--" alone stays as it is.
TEST_F(CommandLine, NameIsStoredWithoutDashes) {
  Params({"--quit"});
  EXPECT_EQ(TCommandLineParam::Create("--quit").Name, "quit");
  EXPECT_EQ(TCommandLineParam::Create("quit").Name, "quit");
  EXPECT_EQ(TCommandLineParam::Create("--").Name, "--");
}

TEST_F(CommandLine, TheProgramItselfIsNoParameter) {
  // Set directly, without Params, so that "--quit" takes the program's place at index 0. The
  // search begins at index 1 and ParamCount leaves the program out.
  CommandLineArgsSet(std::vector<std::string>{"--quit"});
  EXPECT_FALSE(TCommandLineParam::Create("quit"));
  EXPECT_EQ(ParamCount(), 0);
}

TEST_F(CommandLine, RecordDoesNotFollowLaterChangesOfTheCommandLine) {
  Params({"--agc=on"});
  const TCommandLineParam p = TCommandLineParam::Create("agc");
  // The record holds its own result from Create, so emptying the command line changes only what
  // later records find.
  Params({});
  EXPECT_TRUE(p.Exists());
  EXPECT_EQ(p.Value, "on");
  EXPECT_FALSE(TCommandLineParam::Create("agc"));
}

TEST_F(CommandLine, IntegerAndCardinalDefaults) {
  struct TCase {
    std::vector<std::string> Params;
    int32_t Int;       // with default 3
    uint32_t Card;     // with default 3
  };
  const TCase cases[] = {
      {{"--default-buffer-count", "abc"}, 3, 3},
      {{"--default-buffer-count", "5"}, 5, 5},
      {{"--default-buffer-count=12"}, 12, 12},
      {{"--default-buffer-count", "-5"}, -5, 3},  // negative: the cardinal default
      {{"--default-buffer-count", "0"}, 0, 0},
      {{"--default-buffer-count", "2147483647"}, 2147483647, 2147483647u},
      {{"--default-buffer-count", "2147483648"}, 3, 3},  // beyond 32 bits: no integer
      {{"--default-buffer-count", "1.5"}, 3, 3},
      {{"--default-buffer-count"}, 3, 3},
      {{}, 3, 3},
  };
  for (const TCase& c : cases) {
    Params(c.Params);
    SCOPED_TRACE(c.Params.size() > 1 ? c.Params[1] : "(no value)");
    const TCommandLineParam p = TCommandLineParam::Create("default-buffer-count");
    // The type of the default selects the operator: 3 reads a signed integer, 3u a cardinal. "-5"
    // therefore gives -5 here and the default on the next line.
    EXPECT_EQ(p | 3, c.Int);
    EXPECT_EQ(p | 3u, c.Card);
  }
}

TEST_F(CommandLine, CardinalDefaultMustBeANonNegativeInteger) {
  Params({"--x", "7"});
  const TCommandLineParam p = TCommandLineParam::Create("x");
  EXPECT_EQ(p | 2147483647u, 7u);
  // The limit is the largest signed 32-bit value, 2147483647. The default is checked even though
  // the switch has the usable value 7 and the default would not be needed.
  EXPECT_THROW(p | 2147483648u, EAssertionFailed);
}

TEST_F(CommandLine, FloatDefaults) {
  struct TCase {
    std::vector<std::string> Params;
    double Expected;  // with default 20
  };
  const TCase cases[] = {
      {{"--part-buffer-size-ms", "2.5"}, 2.5},
      {{"--part-buffer-size-ms=1e3"}, 1000.0},
      {{"--part-buffer-size-ms", "-0.25"}, -0.25},
      {{"--part-buffer-size-ms", "2,5"}, 20.0},  // '.' is the decimal separator
      {{"--part-buffer-size-ms", "fast"}, 20.0},
      {{"--part-buffer-size-ms"}, 20.0},
      {{}, 20.0},
  };
  for (const TCase& c : cases) {
    Params(c.Params);
    SCOPED_TRACE(c.Params.size() > 1 ? c.Params[1] : "(no value)");
    // A floating-point default selects the conversion to double. Text that is not wholly a number,
    // such as "2,5", gives the default and not the leading 2.
    EXPECT_DOUBLE_EQ(TCommandLineParam::Create("part-buffer-size-ms") | 20.0, c.Expected);
  }
}

// The default replaces an empty value, whether the switch is absent or merely has no value. Code
// that must tell these apart has to ask Exists.
TEST_F(CommandLine, StringConversionAndDefault) {
  Params({"--mode", "fast", "--empty", "--next"});
  const TCommandLineParam mode = TCommandLineParam::Create("mode");
  const TCommandLineParam empty = TCommandLineParam::Create("empty");
  const TCommandLineParam absent = TCommandLineParam::Create("absent");
  EXPECT_EQ(static_cast<std::string>(mode), "fast");
  EXPECT_EQ(static_cast<std::string>(empty), "");
  EXPECT_EQ(static_cast<std::string>(absent), "");
  EXPECT_EQ(mode | "slow", "fast");
  EXPECT_EQ(empty | "slow", "slow");
  EXPECT_EQ(absent | std::string("slow"), "slow");
}

// A switch without a value counts as true, since the operators look at its presence and not at its
// text.
TEST_F(CommandLine, LogicalOperatorsUseExistence) {
  Params({"--debug"});
  const TCommandLineParam on = TCommandLineParam::Create("debug");
  const TCommandLineParam off = TCommandLineParam::Create("quit");
  EXPECT_TRUE(true && on);
  EXPECT_FALSE(false && on);
  EXPECT_FALSE(true && off);
  EXPECT_TRUE(false || on);
  EXPECT_TRUE(off || true);
  EXPECT_FALSE(off || false);
  EXPECT_FALSE(!on);
  EXPECT_TRUE(!off);
}

// The result is a position in the list of options. Both the value and the default are searched
// there, so a default that is not an option gives -1 once it is needed.
TEST_F(CommandLine, IndexOfOptions) {
  struct TCase {
    std::vector<std::string> Params;
    const char* Default;
    int32_t Expected;
  };
  const TCase cases[] = {
      {{"--agc", "ON"}, "auto", 1},     // letter case ignored
      {{"--agc=off"}, "auto", 0},
      {{"--agc", "maybe"}, "auto", 2},  // not an option: the default's index
      {{}, "AUTO", 2},
      {{"--agc"}, "on", 1},
      {{"--agc", "maybe"}, "never", -1},
      {{}, "", -1},
  };
  for (const TCase& c : cases) {
    Params(c.Params);
    EXPECT_EQ(TCommandLineParam::Create("agc").IndexOf({"off", "on", "auto"}, c.Default), c.Expected)
        << (c.Params.empty() ? "" : c.Params.back()) << " / " << c.Default;
  }
}

// Here a single '-' or '/' introduces the name, letter case is ignored and '=' is not understood.
// The argument after the match is taken as the value even if it looks like a switch, and it is
// empty if the match comes last.
TEST_F(CommandLine, LanguageSwitchTable) {
  struct TCase {
    std::vector<std::string> Params;
    bool Found;
    const char* Value;
  };
  const TCase cases[] = {
      {{"-LANG", "de"}, true, "de"},
      {{"/l", "de"}, true, "de"},
      {{"-language"}, true, ""},
      {{"/Lng", "fr", "-l", "it"}, true, "fr"},
      {{"", "x", "-lang", "/l"}, true, "/l"},  // the next argument, whatever it is
      {{"--lang", "de"}, false, ""},
      {{"-lang=de"}, false, ""},
      {{"lang", "de"}, false, ""},
      {{"-languages", "de"}, false, ""},
      {{"-", "de"}, false, ""},
      {{}, false, ""},
  };
  for (const TCase& c : cases) {
    Params(c.Params);
    // Starts with text so that the rows without a match prove that the value is cleared.
    std::string value = "left over";
    EXPECT_EQ(CommandLineSwitchFind({"l", "lng", "lang", "language"}, value), c.Found)
        << (c.Params.empty() ? "" : c.Params.front());
    EXPECT_EQ(value, c.Value);
  }
}

// Five entries including the program give a count of 4 and valid indexes 0 to 4. An index outside
// that range yields an empty string and no exception.
TEST_F(CommandLine, ArgumentsFromMain) {
  const char* argv[] = {"prog", "--default-frame-size", "960", "/l", "en"};
  CommandLineArgsSet(5, argv);
  EXPECT_EQ(ParamCount(), 4);
  EXPECT_EQ(ParamStr(0), "prog");
  EXPECT_EQ(ParamStr(4), "en");
  EXPECT_EQ(ParamStr(5), "");
  EXPECT_EQ(ParamStr(-1), "");
  EXPECT_EQ(TCommandLineParam::Create("default-frame-size") | 480, 960);
}

TEST_F(CommandLine, WithoutArgumentsFromMainTheProcessesOwnAreRead) {
  CommandLineArgsReset();
  // The arguments main received, as the test runner kept them.
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  // ParamCount leaves out the program, hence the 1. The sizes must agree before the entries are
  // compared one by one.
  ASSERT_EQ(ParamCount() + 1, static_cast<int32_t>(argv.size()));
  for (size_t i = 0; i < argv.size(); ++i) EXPECT_EQ(ParamStr(static_cast<int32_t>(i)), argv[i]);
}

// The writer switches between "--a=1" and "--a" "2", which differ in length and in where the value
// stands. A lookup that mixed the two could come out with an empty or foreign value, so each one
// has to work on a single consistent command line.
TEST_F(CommandLine, ConcurrentLookupsWhileTheCommandLineIsReplaced) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
      CommandLineArgsSet(i % 2 ? std::vector<std::string>{"p", "--a=1"} : std::vector<std::string>{"p", "--a", "2"});
  });
  for (int i = 0; i < 20000; ++i) {
    const TCommandLineParam p = TCommandLineParam::Create("a");
    // Until the writer has run for the first time, the process's own arguments are in force, and
    // these need not contain the switch.
    if (p.Exists()) {
      EXPECT_TRUE(p.Value == "1" || p.Value == "2") << p.Value;
    }
  }
  stop = true;
  // The thread uses locals of this test and has to end before they do, and before TearDown resets
  // the command line.
  writer.join();
}

}  // namespace
}  // namespace kyx
