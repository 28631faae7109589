#pragma once
// The shared, read-only empty values that stand in for "no value" wherever a
// scalar, vector or map is expected. Their IsEmptyGet is true, their counts
// are 0; every operation that would have to produce or expose an element
// raises EkyxExpression_NotSupported ("TkyxVectorOfDouble_Empty.ElementGet
// not supported"), and they never fail an assertion. One instance of each
// exists for the whole run; reach them through the `Empty()` factories of
// kyxMath_Data (TkyxVectorOfDouble::Empty() and so on), never construct them.

#include "lib/Math/kyxMath_Data.h"

namespace kyx {

class TkyxDouble_Empty : public TInterfacedObject, public IkyxDouble {
public:
  bool IsEmptyGet() const override { return true; }
  double ValueGet() const override;
};

class TkyxVector_Empty_Base : public TInterfacedObject, public virtual IkyxVector {
public:
  bool IsEmptyGet() const override { return true; }
  int32_t DimentionGet() const override { return 0; }
};

class TkyxVectorOfCardinal_Empty : public TkyxVector_Empty_Base,
                                   public IkyxVectorOfCardinal,
                                   public IkyxVectorOfCardinal_Buffer {
public:
  uint32_t ElementGet(int32_t AIndex) const override;
  int32_t IndexOf(uint32_t AValue) const override { return -1; }
  std::vector<uint32_t> ToArray() const override { return {}; }
  int64_t MemSizeGet() const override { return sizeof(*this); }
  void ElementsCopy(int32_t AFrom, int32_t ACount, uint32_t* AValues) const override;
  PFixedArrayOfCardinal PDataGet() override;
};

class TkyxVectorOfDouble_Empty : public TkyxVector_Empty_Base,
                                 public IkyxVectorOfDouble,
                                 public IkyxVectorOfDouble_Buffer {
public:
  double ElementGet(int32_t AIndex) const override;
  bool IsConst(double AValue) const override { return false; }
  TkyxVectorOfDoubleElementRecord MaxGet() const override { return {}; }
  TkyxVectorOfDoubleElementRecord MinGet() const override { return {}; }
  bool MinMaxGet(double& AMinValue, double& AMaxValue) const override { return false; }
  // Whatever the range: MinGet and MaxGet.
  void PeaksCalculate(TkyxVectorOfDoubleElementRecord& AMin, TkyxVectorOfDoubleElementRecord& AMax,
                      int32_t AIndexFrom, int32_t AIndexTo) const override;
  // Seen from the empty vector: crEqual against nothing, crLessThan against
  // anything longer.
  TComparisonResult Compare(const IRef<IkyxVectorOfDouble>& AVector, double APrecision) const override;
  TComparisonResult CompareArray(const double* AValues, int32_t ACount, double APrecision) const override;
  void ElementsCopy(int32_t AFrom, int32_t ACount, double* AValues) const override;
  void ElementsLoad(int32_t AFrom, int32_t ACount, const TkyxVectorOfDouble_LoadProc& ALoadProc) const override;
  void ElementsLoad2(int32_t AFrom, int32_t ACount, const TkyxVector_Load2Proc& ALoadProc) const override;
  std::vector<double> ToArray() const override { return {}; }
  void ElementsCopy_ToInteger(int32_t AFrom, int32_t ACount, int32_t* AValues) const override;
  std::string ToString(const TFormatSettings& AFormatSettings, std::string_view ADelimiter) const override {
    return {};
  }
  int64_t MemSizeGet() const override { return sizeof(*this); }
  PFixedArrayOfDouble PDataGet() override;
};

class TkyxVectorOfComplex_Empty : public TkyxVector_Empty_Base,
                                  public IkyxVectorOfComplex,
                                  public IkyxVectorOfComplex_Buffer {
public:
  TkyxComplexRecord ElementGet(int32_t AIndex) const override;
  double Element_ImGet(int32_t AIndex) const override;
  double Element_PartGet(TkyxComplexPart APart, int32_t AIndex) const override;
  double Element_ReGet(int32_t AIndex) const override;
  // The shared empty double vector.
  IRef<IkyxVectorOfDouble> ImGet() override;
  IRef<IkyxVectorOfDouble> PartGet(TkyxComplexPart APart) override;
  IRef<IkyxVectorOfDouble> ReGet() override;
  void ElementsCopy(int32_t AFrom, int32_t ACount, TkyxComplexRecord* AValues) const override;
  void ElementsLoad(int32_t AFrom, int32_t ACount, const TArrayOfkyxComplexLoadProcO& ALoadProc) const override;
  int64_t MemSizeGet() const override { return sizeof(*this); }
  PFixedArrayOfkyxComplexRecord PDataGet() override;
};

class TkyxMap_Empty_Base : public TInterfacedObject, public virtual IkyxMap {
public:
  int32_t ElementCountGet() const override { return 0; }
  bool IsEmptyGet() const override { return true; }
};

class TkyxMapOfCardinal_Empty : public TkyxMap_Empty_Base,
                                public IkyxMapOfCardinal,
                                public IkyxMapOfCardinal_Buffer {
public:
  uint32_t ArgGet(int32_t AIndex) const override;
  // The shared empty cardinal vector.
  IRef<IkyxVectorOfCardinal> ArgsGet() override;
  TkyxMapOfCardinalRecord ElementGet(int32_t AIndex) const override;
  uint32_t ValueGet(int32_t AIndex) const override;
  IRef<IkyxVectorOfCardinal> ValuesGet() override;
  int64_t MemSizeGet() const override { return sizeof(*this); }
  PFixedArrayOfkyxMapOfCardinalRecord PDataGet() override;
};

class TkyxMapOfDouble_Empty : public TkyxMap_Empty_Base, public IkyxMapOfDouble, public IkyxMapOfDouble_Buffer {
public:
  double ArgGet(int32_t AIndex) const override;
  // The shared empty double vector.
  IRef<IkyxVectorOfDouble> ArgsGet() override;
  TkyxMapOfDoubleRecord ElementGet(int32_t AIndex) const override;
  double Element_PartGet(TkyxMapPart APart, int32_t AIndex) const override;
  IRef<IkyxVectorOfDouble> PartGet(TkyxMapPart APart) override;
  double ValueGet(int32_t AIndex) const override;
  IRef<IkyxVectorOfDouble> ValuesGet() override;
  PFixedArrayOfkyxMapOfDoubleRecord PDataGet() override;
};

}  // namespace kyx
