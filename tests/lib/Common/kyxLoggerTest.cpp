/*
 * Checks the prefix builder, which puts a prefix before value names and passes them on, and the
 * table logger, which appends rows of values to a text file. LogAdd calls the given function with
 * a value list; the names collected there make the header of a new file and the values make the
 * row. Columns are therefore fixed by the names and order of the calls, and several tests hold the
 * logger to that. The expected texts show that a line break goes before each added row, not after
 * it.
 */
#include "lib/Common/kyxLogger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

// Opened in binary mode so that CR LF reaches the comparison unchanged. A file that cannot be
// opened gives an empty string and no error.
std::string FileRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records what reaches it, to see how the prefix builder forwards.
class TRecordingBuilder : public TInterfacedObject, public IkyxValueListBuilder {
public:
  std::vector<std::string> Calls;
  void Add(const std::string& AName, const std::string& AValue) override {
    Calls.push_back("Add " + AName + "=" + AValue);
  }
  // Writes one record per name, so a list of two names shows up as two entries in Calls.
  void AddEmpty(std::initializer_list<std::string_view> ANames) override {
    for (auto n : ANames) Calls.push_back("AddEmpty " + std::string(n));
  }
  void AddFloat(const std::string& AName, const std::string& AFormat, double AValue, bool ACondition) override {
    // The trailing T or F records the condition as it arrived, which shows whether the prefix
    // builder decided on it or merely passed it on.
    Calls.push_back("AddFloat " + AName + " " + AFormat + " " + FloatToStr(AValue) + (ACondition ? " T" : " F"));
  }
  void AddFmt(const std::string& AName, const std::string& AFormat, std::initializer_list<TVarRec> AValues) override {
    Calls.push_back("AddFmt " + AName + "=" + Format(AFormat, AValues));
  }
  void AddFmtIf(const std::string& AName, const std::string& AFormat, bool ACondition,
                std::initializer_list<TVarRec> AValues) override {
    Calls.push_back("AddFmtIf " + AName + "=" + Format(AFormat, AValues) + (ACondition ? " T" : " F"));
  }
  IRef<IkyxValueListBuilder> UsePrefix(const std::string& ANamePrefix) override {
    return TkyxValueListBuilder_Prefix::CoCreate(ANamePrefix, IRef<IkyxValueListBuilder>(this));
  }
};

TEST(kyxValueListBuilder, PrefixForwardsEachOperationWithPrefixedNames) {
  // The reference keeps the recorder alive for the whole test, so Calls can be read after the
  // builders have used it.
  IRef<TRecordingBuilder> target(new TRecordingBuilder);
  auto outer = TkyxValueListBuilder_Prefix::CoCreate("A.", IRef<IkyxValueListBuilder>(target.get()));
  auto inner = outer->UsePrefix("B.");
  inner->Add("x", "1");
  inner->AddEmpty({"e1", "e2"});
  inner->AddFloat("f", "0.0", 2.5, true);
  inner->AddFloat("g", "0.0", 2.5, false);
  inner->AddFmt("h", "%d", {7});
  inner->AddFmtIf("i", "%d", true, {8});
  inner->AddFmtIf("j", "%d", false, {9});
  // Prefixes add up from outer to inner, "A." and "B." giving "A.B.x". A false condition is
  // settled in the prefix builder: g and j arrive as a plain Add without a value, so the column
  // remains although there is nothing to show.
  const std::vector<std::string> expected = {
      "Add A.B.x=1",          "Add A.B.e1=",          "Add A.B.e2=", "AddFloat A.B.f 0.0 2.5 T",
      "Add A.B.g=",           "AddFmt A.B.h=7",       "AddFmtIf A.B.i=8 T", "Add A.B.j=",
  };
  EXPECT_EQ(target->Calls, expected);
}

TEST(kyxValueListBuilder, PrefixNeedsPrefixAndTarget) {
  IRef<TRecordingBuilder> target(new TRecordingBuilder);
  EXPECT_THROW(TkyxValueListBuilder_Prefix::CoCreate("", IRef<IkyxValueListBuilder>(target.get())), EAssertionFailed);
  EXPECT_THROW(TkyxValueListBuilder_Prefix::CoCreate("A.", IRef<IkyxValueListBuilder>()), EAssertionFailed);
}

// Adds one of two rows with the same names in the same order, as the logger demands of rows under
// one header; only values and conditions depend on AFirst. Even the last column, filled by Add in
// one row and AddFmt in the other, keeps the name "Run.Part.x". The tab and the quotes in the
// first row are characters that clash with the file format.
void RowAdd(const IRef<IkyxLogger_Table>& ALog, bool AFirst) {
  ALog->LogAdd([&](const IRef<IkyxValueListBuilder>& AList) {
    AList->Add("Channel", AFirst ? "Left" : "Right");
    auto gain = AList->UsePrefix("Gain.");
    gain->AddFloat("Level", "0.00", -3.14159, AFirst);
    AList->AddFmtIf("Index", "%d/%s", AFirst, {3, "a"});
    AList->Add("Note", AFirst ? "a\tb" : "plain");
    AList->AddEmpty({"Spare"});
    auto part = AList->UsePrefix("Run.")->UsePrefix("Part.");
    if (AFirst)
      part->Add("x", "say \"hi\"");
    else
      part->AddFmt("x", "%g", {1.5});
  });
}

TEST(kyxLogger, NewFileGetsHeaderThenRowsMatchingGoldenFile) {
  test::TTestTempFolder dir;
  const std::string folder = dir / "logs/calibration";  // missing parents are made
  auto log = TkyxLogger_TableToFile::CoCreate(folder, "table.txt", '\t');
  RowAdd(log, true);
  RowAdd(log, false);
  EXPECT_EQ(FileRead(folder + "/table.txt"), FileRead(std::string(KYX_TEST_DATA_DIR) + "/logger_table.txt"));
}

TEST(kyxLogger, ExistingFileGetsRowsWithoutHeaderOrNameChecks) {
  test::TTestTempFolder dir;
  // The file ends without a line break, so the first row must bring its own or it would run into
  // "A;B".
  dir.FileMake("t.csv", "A;B");
  auto log = TkyxLogger_TableToFile::CoCreate(dir.Path(), "t.csv", ';');
  log->LogAdd([](const IRef<IkyxValueListBuilder>& AList) {
    AList->Add("X", "1;2");
    AList->AddFloat("Y", "0.0##", 1234.5, true);
  });
  log->LogAdd([](const IRef<IkyxValueListBuilder>& AList) { AList->Add("Other", ""); });
  // The value "1;2" contains the separator and is put in quotes. Neither X and Y nor Other match
  // the header A;B, and nothing objects, as names are not checked against a file that already
  // existed.
  EXPECT_EQ(FileRead(dir / "t.csv"), "A;B\r\n\"1;2\";1234.5\r\n\"\"");
}

TEST(kyxLogger, RowMustKeepTheHeaderColumns) {
  test::TTestTempFolder dir;
  auto log = TkyxLogger_TableToFile::CoCreate(dir.Path(), "t.txt", ',');
  log->LogAdd([](const IRef<IkyxValueListBuilder>& AList) {
    AList->Add("A", "1");
    AList->Add("B", "2");
  });
  // A is missing here, so the value of B would land in the first column. The row is refused before
  // anything is written, and the file keeps its single row.
  EXPECT_THROW(log->LogAdd([](const IRef<IkyxValueListBuilder>& AList) {
    AList->Add("B", "2");
  }),
               EAssertionFailed);
  EXPECT_EQ(FileRead(dir / "t.txt"), "A,B\r\n1,2");
}

TEST(kyxLogger, NothingIsWrittenWhenCollectingFails) {
  test::TTestTempFolder dir;
  auto log = TkyxLogger_TableToFile::CoCreate(dir.Path(), "t.txt", ',');
  // The exception comes out of LogAdd unchanged, and as the values are collected before the file
  // is opened, no file is left behind.
  EXPECT_THROW(log->LogAdd([](const IRef<IkyxValueListBuilder>& AList) {
    AList->Add("A", "1");
    throw std::runtime_error("no value");
  }),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "t.txt"));
  // The header kept from the failed call still fits a complete row.
  log->LogAdd([](const IRef<IkyxValueListBuilder>& AList) {
    // The failed call got only as far as A. This row starts with A again and goes on to B, and the
    // new file gets the header "A,B".
    AList->Add("A", "1");
    AList->Add("B", "2");
  });
  EXPECT_EQ(FileRead(dir / "t.txt"), "A,B\r\n1,2");
}

TEST(kyxLogger, FileThatCannotBeOpenedRaisesOSError) {
  test::TTestTempFolder dir;
  // A folder with the name of the log file makes opening it fail whatever rights the test runs
  // with.
  std::filesystem::create_directory(dir / "t.txt");
  auto log = TkyxLogger_TableToFile::CoCreate(dir.Path(), "t.txt", ',');
  EXPECT_THROW(log->LogAdd([](const IRef<IkyxValueListBuilder>& AList) { AList->Add("A", "1"); }), EOSError);
  // The missing function is reported as a broken precondition although the file cannot be opened
  // either, so that check comes before the file is touched.
  EXPECT_THROW(log->LogAdd(TLogValuesGetProcRef()), EAssertionFailed);
}

TEST(kyxLogger, RunTimeStampIsFixedForTheRun) {
  const std::string stamp = TkyxLogger_TableToFile::LogFLNBaseGet();
  // Stops the test on a wrong length, which keeps every stamp[i] below within range; the layout
  // also has 16 characters.
  ASSERT_EQ(stamp.size(), 16u) << stamp;
  const std::string layout = "dddd-dd-dd dd-dd";
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] == 'd')
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
    else
      EXPECT_EQ(stamp[i], layout[i]) << stamp;
  }
  EXPECT_EQ(TkyxLogger_TableToFile::LogFLNBaseGet(), stamp);
}

}  // namespace
}  // namespace kyx
