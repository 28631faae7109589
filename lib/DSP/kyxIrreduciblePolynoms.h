#pragma once
// The process-wide table of one primitive polynomial per shift-register
// length (3 to 29), from which the maximum-length-sequence generator takes
// its feedback taps. Filled once, when first asked for, and only read
// afterwards (by any thread).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/rtl/TypInfo.h"

namespace kyx {

// A register length: 3 to 29.
using TkyxMLSPolynomDegree = uint8_t;
inline constexpr TkyxMLSPolynomDegree CkyxMLSPolynomDegreeMin = 3;
inline constexpr TkyxMLSPolynomDegree CkyxMLSPolynomDegreeMax = 29;

class TkyxIrreduciblePolynomItem : public TObject {
  KYX_DECLARE_CLASS(TkyxIrreduciblePolynomItem, TObject)
public:
  // ATaps: the exponents of the non-zero terms, highest first, ending with
  // 0; at least one entry (assertion); the first, the degree, must lie in
  // 3..29 (ERangeError).
  explicit TkyxIrreduciblePolynomItem(std::vector<int32_t> ATaps);

  TkyxMLSPolynomDegree Degree() const { return FDegree; }
  int32_t PolynomLength() const { return FPolynomLength; }
  const std::vector<int32_t>& Taps() const { return FTaps; }

private:
  TkyxMLSPolynomDegree FDegree = 0;
  int32_t FPolynomLength = 0;
  std::vector<int32_t> FTaps;
};

class TkyxIrreduciblePolynoms : public TObject {
  KYX_DECLARE_CLASS(TkyxIrreduciblePolynoms, TObject)
public:
  TkyxIrreduciblePolynoms();
  ~TkyxIrreduciblePolynoms() override;

  // Appends an item made from the exponent list.
  void Add(std::initializer_list<int32_t> ATaps);
  void Add(std::vector<int32_t> ATaps);
  int32_t Count() const { return static_cast<int32_t>(FPolynoms.size()); }
  // 0 ≤ AIndex < Count (assertion).
  TkyxIrreduciblePolynomItem* ItemGet(int32_t AIndex) const;
  // The last registered item of that degree, or nullptr.
  TkyxIrreduciblePolynomItem* ByDegreeGet(TkyxMLSPolynomDegree ADegree) const;

  // Adds the 27 polynomials of the table, degrees 3 to 29 in order.
  void DefaultsAdd();

private:
  std::vector<std::unique_ptr<TkyxIrreduciblePolynomItem>> FPolynoms;
};

// The process-wide table, made and filled on first use.
TkyxIrreduciblePolynoms* IrreduciblePolynomsGet();

}  // namespace kyx
