#pragma once
// Reading the reference tables that the scripts of tests/reference write:
// lines of fields separated by ";", numbers in the C locale.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace kyx::test {

using TCsvFields = std::vector<std::string>;

inline TCsvFields CsvSplit(const std::string& ALine) {
  TCsvFields result;
  std::stringstream in(ALine);
  std::string field;
  while (std::getline(in, field, ';')) result.push_back(field);
  return result;
}

inline double CsvDouble(const std::string& AText) { return std::stod(AText); }
inline int32_t CsvInt(const std::string& AText) { return static_cast<int32_t>(std::stol(AText)); }

}  // namespace kyx::test
