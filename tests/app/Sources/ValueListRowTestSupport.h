#pragma once
// A value-list builder for tests that keeps what a log row would get: each
// column's name and text, in order, with floats formatted by their picture.
//
//   IRef<test::TValueListRow> row(new test::TValueListRow());
//   activity->LogAdd(IRef<IkyxValueListBuilder>(row.get()));
//   EXPECT_EQ(row->Columns, (test::TValueListRow::TColumns{{"D, ms", "12.46"}, ...}));

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/Common/kyxValueListBuilder.h"
#include "platform/rtl/Format.h"

namespace kyx::test {

class TValueListRow : public TInterfacedObject, public IkyxValueListBuilder {
public:
  using TColumns = std::vector<std::pair<std::string, std::string>>;

  TColumns Columns;
  // The pictures AddFloat was given, in order.
  std::vector<std::string> FloatFormats;

  void Add(const std::string& AName, const std::string& AValue) override { Columns.emplace_back(AName, AValue); }
  void AddEmpty(std::initializer_list<std::string_view> ANames) override {
    for (std::string_view name : ANames) Columns.emplace_back(std::string(name), "");
  }
  void AddFloat(const std::string& AName, const std::string& AFormat, double AValue, bool ACondition) override {
    FloatFormats.push_back(AFormat);
    Columns.emplace_back(AName, ACondition ? FormatFloat(AFormat, AValue) : "");
  }
  void AddFmt(const std::string& AName, const std::string& AFormat, std::initializer_list<TVarRec> AValues) override {
    Columns.emplace_back(AName, Format(AFormat, AValues));
  }
  void AddFmtIf(const std::string& AName, const std::string& AFormat, bool ACondition,
                std::initializer_list<TVarRec> AValues) override {
    Columns.emplace_back(AName, ACondition ? Format(AFormat, AValues) : "");
  }
  IRef<IkyxValueListBuilder> UsePrefix(const std::string& ANamePrefix) override {
    return TkyxValueListBuilder_Prefix::CoCreate(ANamePrefix, IRef<IkyxValueListBuilder>(this));
  }
};

}  // namespace kyx::test
