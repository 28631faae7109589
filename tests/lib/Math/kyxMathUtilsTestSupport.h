#pragma once
// Shared helpers of the numeric tests: constants from plain arrays, values
// back as arrays, readers of the reference files that the scripts in
// tests/reference/ wrote with numpy and scipy, and element-wise comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Math/kyxMathUtils.h"

namespace kyx::testing_mathutils {

inline IRef<IkyxExpression_VectorOfDouble> V(const std::vector<double>& AValues, const std::string& AName = "v") {
  return TkyxExpression_VectorOfDouble::Assign(AName, TkyxVectorOfDouble::CoCreate(AValues));
}

inline IRef<IkyxExpression_VectorOfComplex> C(std::initializer_list<TkyxComplexRecord> AValues) {
  return TkyxExpression_VectorOfComplex::Assign("c", TkyxVectorOfComplex::CoCreate(AValues));
}

inline IRef<IkyxExpression_VectorOfCardinal> I(std::initializer_list<uint32_t> AValues) {
  return TkyxExpression_VectorOfCardinal::Assign("i", TkyxVectorOfCardinal::CoCreate(AValues));
}

inline std::vector<double> Values(const IRef<IkyxExpression_VectorOfDouble>& AExpression) {
  return AExpression->ValueGet()->ToArray();
}

inline std::vector<uint32_t> Values(const IRef<IkyxExpression_VectorOfCardinal>& AExpression) {
  return AExpression->ValueGet()->ToArray();
}

// One case of a reference file: named arrays.
using TReferenceCase = std::map<std::string, std::vector<double>>;

// The cases of a reference file in the test folder's data (KYX_TEST_DATA_DIR
// of the including test): "case <name>", then "<key> <values...>" lines, then
// "end"; lines starting with '#' are comments.
inline std::map<std::string, TReferenceCase> ReferenceCases(const std::string& AFileName = "mathutils_reference.txt") {
  std::map<std::string, TReferenceCase> cases;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/" + AFileName);
  EXPECT_TRUE(in.good()) << AFileName << " missing";
  std::string line;
  TReferenceCase* current = nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "case") {
      std::string name;
      words >> name;
      current = &cases[name];
    } else if (key == "end") {
      current = nullptr;
    } else if (current != nullptr) {
      std::vector<double>& values = (*current)[key];
      std::string word;
      while (words >> word) values.push_back(std::stod(word));
    }
  }
  return cases;
}

// One case of a reference file of ReferenceCases' form, each file read once;
// a missing case fails the test and has no arrays.
inline const TReferenceCase& ReferenceIn(const std::string& AFileName, const std::string& AName) {
  static std::map<std::string, std::map<std::string, TReferenceCase>> files;
  auto file = files.find(AFileName);
  if (file == files.end()) file = files.emplace(AFileName, ReferenceCases(AFileName)).first;
  const auto it = file->second.find(AName);
  if (it == file->second.end()) {
    ADD_FAILURE() << "reference case " << AName << " missing (" << AFileName << ")";
    static const TReferenceCase none;
    return none;
  }
  return it->second;
}

inline const TReferenceCase& Reference(const std::string& AName) {
  return ReferenceIn("mathutils_reference.txt", AName);
}

// The arrays of a reference file of counted lines, "<key> <count> <values...>",
// in the test folder's data. A line "case <name>" starts the next case; lines
// before the first one belong to the case "". A key in APairKeys counts pairs
// of numbers rather than numbers.
inline std::map<std::string, TReferenceCase> CountedReferenceCases(const std::string& AFileName,
                                                                  const std::set<std::string>& APairKeys = {}) {
  std::map<std::string, TReferenceCase> cases;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/" + AFileName);
  EXPECT_TRUE(in.good()) << AFileName << " missing";
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    if (key == "case") {
      words >> current;
      continue;
    }
    size_t count = 0;
    words >> count;
    if (APairKeys.count(key) != 0) count *= 2;
    std::vector<double> values(count);
    for (double& value : values) {
      std::string word;
      words >> word;
      value = std::stod(word);
    }
    cases[current][key] = std::move(values);
  }
  return cases;
}

// The arrays of a counted reference file without cases, read once.
inline const TReferenceCase& CountedReference(const std::string& AFileName) {
  static std::map<std::string, TReferenceCase> files;
  auto file = files.find(AFileName);
  if (file == files.end()) file = files.emplace(AFileName, CountedReferenceCases(AFileName)[""]).first;
  return file->second;
}

// Element-wise within a relative tolerance.
inline void ExpectNear(const std::vector<double>& AActual, const std::vector<double>& AExpected, double ARelative,
                       const std::string& AWhat = "") {
  ASSERT_EQ(AActual.size(), AExpected.size()) << AWhat;
  for (size_t i = 0; i < AActual.size(); ++i) {
    const double scale = std::max(1.0, std::abs(AExpected[i]));
    EXPECT_NEAR(AActual[i], AExpected[i], ARelative * scale) << AWhat << " [" << i << "]";
  }
}

}  // namespace kyx::testing_mathutils
