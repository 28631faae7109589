/*
 * Turns measured values into other units by running one formula per class over single values or
 * buffers. A factory near the end creates the object, and the caller uses it through
 * IkyxScaleFunc; except in the identity scale, its Scale calls land in TkyxScaleFuncImplT, which
 * applies the class's F to each element. Constants are prepared in constructors, member
 * initialisers or AfterConstruction, which has to run before the first Scale call; after that F
 * only reads them. The decibel classes take natural logarithms and convert them through K10, K20
 * or a stored factor.
 */
#include "lib/Math/kyxMath_Scale.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

constexpr size_t CClassPrefixLength = 14;  // "TkyxScaleFunc_"
constexpr double CScaleMinNormal = 2.2250738585072014e-308;
constexpr double CMaxDouble = 1.7976931348623157e308;
// Used by dB_by_Ten, dB_by_Twenty and, through inheritance, Magnitude_to_dBSPL. The threshold in
// dB_by_Ten is written out as 10^-19.2, so a new floor has to be changed there too.
constexpr double CLevelFloor__dB = -192.0;

// Every scale is one function f; the buffer operations run it inline over
// the elements, so a buffer costs one virtual call, not one per element.
// Self supplies `double F(double) const`.
template <class Self, class Base>
class TkyxScaleFuncImplT : public Base {
public:
  using Base::Base;

  void Scale(double& AValue) override { AValue = self().F(AValue); }
  void Scale(double* AValues, int32_t ACount) override {
    const Self& s = self();
    for (int32_t i = 0; i < ACount; ++i) AValues[i] = s.F(AValues[i]);
  }
  void Scale(const double* ASource, double* ADest, int32_t ACount) override {
    const Self& s = self();
    for (int32_t i = 0; i < ACount; ++i) ADest[i] = s.F(ASource[i]);
  }
  void Scale_r4(float& AValue) override { AValue = static_cast<float>(self().F(AValue)); }
  void Scale_r4(float* AValues, int32_t ACount) override {
    const Self& s = self();
    for (int32_t i = 0; i < ACount; ++i) AValues[i] = static_cast<float>(s.F(AValues[i]));
  }

private:
  // Valid only while Self is the class that derives from this instantiation. F is then bound at
  // compile time and can be inlined into the loops.
  const Self& self() const { return static_cast<const Self&>(*this); }
};

class TkyxScaleFunc_None final : public TkyxScaleFuncImplT<TkyxScaleFunc_None, TkyxScaleFunc> {
public:
  double F(double x) const { return x; }
  void Scale(double&) override {}
  void Scale(double*, int32_t) override {}
  void Scale(const double* ASource, double* ADest, int32_t ACount) override {
    // memmove allows the buffers to overlap, and the count test keeps a negative count from
    // becoming a huge size_t.
    if (ACount > 0 && ASource != ADest) std::memmove(ADest, ASource, sizeof(double) * static_cast<size_t>(ACount));
  }
  void Scale_r4(float&) override {}
  void Scale_r4(float*, int32_t) override {}
};

class TkyxScaleFunc_Abs final : public TkyxScaleFuncImplT<TkyxScaleFunc_Abs, TkyxScaleFunc> {
public:
  double F(double x) const { return std::fabs(x); }
};

class TkyxScaleFunc_Sqr final : public TkyxScaleFuncImplT<TkyxScaleFunc_Sqr, TkyxScaleFunc> {
public:
  double F(double x) const { return x * x; }
};

class TkyxScaleFunc_Sqrt final : public TkyxScaleFuncImplT<TkyxScaleFunc_Sqrt, TkyxScaleFunc> {
public:
  double F(double x) const { return std::sqrt(x); }
};

class TkyxScaleFunc_Ln final : public TkyxScaleFuncImplT<TkyxScaleFunc_Ln, TkyxScaleFunc> {
public:
  // Zero within the default comparison tolerance maps to the logarithm of the
  // smallest normal double instead of -INF, so that plots stay finite.
  double F(double x) const { return std::fabs(x) <= 1e-12 ? FLnOfZero : std::log(x); }

private:
  // The band around zero also catches tiny negatives: -1e-13 gives this value, while -1 gives NaN
  // and 1e-11 about -25.3.
  const double FLnOfZero = std::log(CScaleMinNormal);
};

// x times a ratio that each subclass fixes.
class TkyxScaleFunc_Linear : public TkyxScaleFunc {
public:
  // RatioGet is called here and not in a constructor, where a virtual call would not reach the
  // subclass. The ratio is read once, so F needs no virtual call per element.
  void AfterConstruction() override {
    TkyxScaleFunc::AfterConstruction();
    FRatio = RatioGet();
  }

protected:
  virtual double RatioGet() const = 0;
  double FRatio = 0.0;
};

class TkyxScaleFunc_Radians_To_Degrees final
    : public TkyxScaleFuncImplT<TkyxScaleFunc_Radians_To_Degrees, TkyxScaleFunc_Linear> {
public:
  double F(double x) const { return x * FRatio; }

protected:
  double RatioGet() const override { return 57.29577951308232; }
};

class TkyxScaleFunc_Degrees_To_Radians final
    : public TkyxScaleFuncImplT<TkyxScaleFunc_Degrees_To_Radians, TkyxScaleFunc_Linear> {
public:
  double F(double x) const { return x * FRatio; }

protected:
  double RatioGet() const override { return 0.017453292519943295; }
};

class TkyxScaleFunc_Radians_To_MilliSeconds final
    : public TkyxScaleFuncImplT<TkyxScaleFunc_Radians_To_MilliSeconds, TkyxScaleFunc> {
public:
  void AfterConstruction() override {
    TkyxScaleFunc::AfterConstruction();
    // -500 pi: the established factor of the phase-to-delay display, kept
    // although a full turn of 2 pi at 1 kHz would be -1000/(2 pi).
    FMilliSecondsInRadian = -1570.7963267948965;
  }
  double F(double x) const { return x * FMilliSecondsInRadian; }

private:
  double FMilliSecondsInRadian = 0.0;
};

// Carries its own ident, because the class name would say nothing about the subtrahend.
class TkyxScaleFunc_Subtract final : public TkyxScaleFuncImplT<TkyxScaleFunc_Subtract, TkyxScaleFunc> {
public:
  TkyxScaleFunc_Subtract(std::string AIdent, double ASubtrahend)
      : FIdent(std::move(AIdent)), FSubtrahend(ASubtrahend) {}
  double F(double x) const { return x - FSubtrahend; }
  std::string IdentGet() override { return FIdent; }

private:
  const std::string FIdent;
  const double FSubtrahend;
};

class TkyxScaleFunc_dB final : public TkyxScaleFuncImplT<TkyxScaleFunc_dB, TkyxScaleFunc> {
public:
  TkyxScaleFunc_dB(double AReference, bool ASquared, bool ATrimRange, double ATrimValueMin,
                   double ATrimValueMin__dB)
      : FLnFactor(ASquared ? 10.0 / std::numbers::ln10 : 20.0 / std::numbers::ln10),
        FTrimRange(ATrimRange),
        FValueMin(ATrimValueMin),
        FValueMin__dB(ATrimValueMin__dB) {
    // The logarithm below needs a reference above 0. Subtracting the reference's level equals
    // dividing x by the reference: for an amplitude reference of 2, x = 20 gives 26.02 - 6.02 = 20
    // dB.
    KYX_ASSERT(AReference > 0);
    FReference__dB = std::log(AReference) * FLnFactor;
    FIdent = Format("%s-re-%.9f", {ASquared ? "dB{p}" : "dB", AReference});
  }
  double F(double x) const {
    // The floor level is the caller's number and is not derived from FValueMin. With amplitude
    // reference 1, minimum 0.001 and floor -60, 0.0005 gives -60 and 0.01 gives -40.
    if (FTrimRange && x < FValueMin) return FValueMin__dB;
    return std::log(x) * FLnFactor - FReference__dB;
  }
  std::string IdentGet() override { return FIdent; }

private:
  const double FLnFactor;
  double FReference__dB = 0.0;
  const bool FTrimRange;
  const double FValueMin;
  const double FValueMin__dB;
  std::string FIdent;
};

class TkyxScaleFunc_dB_by_Ten final : public TkyxScaleFuncImplT<TkyxScaleFunc_dB_by_Ten, TkyxScaleFunc> {
public:
  explicit TkyxScaleFunc_dB_by_Ten(bool ATrimRange) : FTrimRange(ATrimRange) {}
  double F(double x) const {
    if (FTrimRange && x < FAmpLevelMin) return CLevelFloor__dB;
    // K10 acts as ln(10) / 10, which makes the quotient 10 log10(x): 0.001 gives -30.
    return std::log(x) / K10;
  }

private:
  // The power whose level is the floor of -192 dB.
  const double FAmpLevelMin = std::pow(10.0, -19.2);
  const bool FTrimRange;
};

// 20 log10 with the -192 dB floor; the magnitude scale builds on it.
class TkyxScaleFunc_dB_by_Twenty : public TkyxScaleFuncImplT<TkyxScaleFunc_dB_by_Twenty, TkyxScaleFunc> {
public:
  void AfterConstruction() override {
    TkyxScaleFunc::AfterConstruction();
    // Inverts F at -192, so the curve meets the floor without a step, at about 2.5e-10. While this
    // field is still 0, an input of 0 would reach the logarithm.
    FAmpLevelMin = std::exp(K20 * CLevelFloor__dB);
  }
  double F(double x) const {
    if (x < FAmpLevelMin) return CLevelFloor__dB;
    return std::log(x) / K20;
  }

protected:
  double FAmpLevelMin = 0.0;
};

// Applies the template a second time on top of dB_by_Twenty so that the buffer loops call this
// class's F. With plain inheritance they would run the base's F and miss the division by FA0. The
// floor amplitude comes from the inherited AfterConstruction.
class TkyxScaleFunc_Magnitude_to_dBSPL final
    : public TkyxScaleFuncImplT<TkyxScaleFunc_Magnitude_to_dBSPL, TkyxScaleFunc_dB_by_Twenty>,
      public virtual IkyxScale_dBSPL {
public:
  TkyxScaleFunc_Magnitude_to_dBSPL(double ASensitivity__dB, uint8_t AGranularity__Bits)
      : FSensitivity__dB(ASensitivity__dB), FGranularity__Bits(AGranularity__Bits) {
    KYX_ASSERT_MSG(AGranularity__Bits >= 2, "Granularity below 2 bits has no full-scale value");
    // The full-scale power of two is taken in single precision, as the
    // sample formats define it.
    const float fullScalePower = std::pow(2.0f, static_cast<float>(AGranularity__Bits - 1));
    // FA0 is the magnitude that maps to 0 dB. For 16 bits and sensitivity 0 it is 1 / 32767, so a
    // magnitude of 1 gives about 90.3 dB. The cast to double precedes the subtraction because in
    // single precision 2^31 - 1 would round back to 2^31.
    FA0 = 1.0 / std::pow(10.0, ASensitivity__dB / 20.0) / (static_cast<double>(fullScalePower) - 1.0);
  }
  // The floor is tested after the division, so in terms of x it lies at FA0 * 10^-9.6 and moves
  // with both arguments.
  double F(double x) const { return TkyxScaleFunc_dB_by_Twenty::F(x / FA0); }
  // The settings are part of the name, as in "Magnitude_to_dBSPL(Sensitivity:0 dB; Granularity:
  // 16)".
  std::string IdentGet() override {
    return Format("%s(Sensitivity:%g dB; Granularity: %d)",
                  {ClassName().substr(CClassPrefixLength), FSensitivity__dB, static_cast<int32_t>(FGranularity__Bits)});
  }
  uint8_t Granularity__BitsGet() override { return FGranularity__Bits; }
  double Sensitivity__dBGet() override { return FSensitivity__dB; }

private:
  const double FSensitivity__dB;
  const uint8_t FGranularity__Bits;
  double FA0 = 1.0;
};

class TkyxScaleFunc_From_dB_by_Twenty final
    : public TkyxScaleFuncImplT<TkyxScaleFunc_From_dB_by_Twenty, TkyxScaleFunc> {
public:
  // For the lowest double the sum below is exactly 0, and for minus infinity it stays minus
  // infinity. An ordinary level such as -192 is lost in rounding and leaves CMaxDouble, so it goes
  // on to the exponential.
  double F(double x) const {
    // Minus infinity and the lowest double stand for "no level".
    if (x + CMaxDouble < CScaleMinNormal) return 0.0;
    // Undoes dB_by_Twenty above its floor: -20 gives 0.1. The floor level -192 comes back as
    // 10^-9.6, not as 0.
    return std::exp(x * K20);
  }
};

class TkyxScaleFunc_dBSPL_by_94 final : public TkyxScaleFuncImplT<TkyxScaleFunc_dBSPL_by_94, TkyxScaleFunc>,
                                        public virtual IkyxScale_dBSPL_by_Ref {
public:
  void AfterConstruction() override {
    TkyxScaleFunc::AfterConstruction();
    FReference__dB = 94.0;
    // The amplitude of -94 dB spread over the 32-bit sample range: the
    // smallest amplitude a 32-bit recording can tell from silence.
    const double minus94 = std::exp(-94.0 * K20);
    FAmpLevelMin = minus94 / static_cast<double>(std::pow(2.0f, 32.0f));
  }
  // An amplitude of 1 gives 94 and 1e-6 gives -120 + 94 = -26, so negative levels are ordinary
  // results above the threshold.
  double F(double x) const {
    if (x < FAmpLevelMin) return 0.0;
    return std::log(x) / K20 + FReference__dB;
  }
  double Reference__dBGet() override { return 94.0; }

private:
  double FAmpLevelMin = 0.0;
  double FReference__dB = 0.0;
};

}  // namespace

std::string TkyxScaleFunc::IdentGet() {
  // TkyxScaleFunc_dB_by_Ten becomes "dB_by_Ten", so renaming a class also renames its scale unless
  // it overrides IdentGet. A name no longer than the prefix is returned whole.
  const std::string name = ClassName();
  return name.size() > CClassPrefixLength ? name.substr(CClassPrefixLength) : name;
}

double TkyxScaleFunc::ScaleValue(double AValue) {
  // Scale changes its argument in place, so it gets a local copy; the virtual call selects the
  // concrete formula.
  double value = AValue;
  Scale(value);
  return value;
}

IRef<IkyxScaleFunc> TkyxScaleFunc::None() { return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_None>()); }
IRef<IkyxScaleFunc> TkyxScaleFunc::Abs() { return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Abs>()); }
IRef<IkyxScaleFunc> TkyxScaleFunc::Sqr() { return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Sqr>()); }
IRef<IkyxScaleFunc> TkyxScaleFunc::Sqrt() { return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Sqrt>()); }
IRef<IkyxScaleFunc> TkyxScaleFunc::Ln() { return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Ln>()); }

IRef<IkyxScaleFunc> TkyxScaleFunc::Radians_To_Degrees() {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Radians_To_Degrees>());
}

IRef<IkyxScaleFunc> TkyxScaleFunc::Degrees_To_Radians() {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Degrees_To_Radians>());
}

IRef<IkyxScaleFunc> TkyxScaleFunc::Radians_To_MilliSeconds() {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Radians_To_MilliSeconds>());
}

IRef<IkyxScaleFunc> TkyxScaleFunc::dB_to_dBV_By1kW() {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Subtract>(std::string("dB to dBV by 1kW"), 90.0));
}

// Only AReference is checked, in the constructor. The two trim values are taken as given and have
// no effect when ATrimRange is false.
IRef<IkyxScaleFunc> TkyxScaleFunc::dB(double AReference, bool ASquared, bool ATrimRange, double ATrimValueMin,
                                      double ATrimValueMin__dB) {
  return IRef<IkyxScaleFunc>(
      Create<TkyxScaleFunc_dB>(AReference, ASquared, ATrimRange, ATrimValueMin, ATrimValueMin__dB));
}

IRef<IkyxScaleFunc> TkyxScaleFunc::dB_by_Ten(bool ATrimRange) {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_dB_by_Ten>(ATrimRange));
}

IRef<IkyxScaleFunc> TkyxScaleFunc::dB_by_Twenty() {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_dB_by_Twenty>());
}

IRef<IkyxScaleFunc> TkyxScaleFunc::From_dB_by_Twenty() {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_From_dB_by_Twenty>());
}

IRef<IkyxScaleFunc> TkyxScaleFunc::dBSPL_by_94() {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_dBSPL_by_94>());
}

// Both arguments are fixed into FA0 at construction, so another sensitivity or bit depth needs a
// new object.
IRef<IkyxScaleFunc> TkyxScaleFunc::Magnitude_to_dBSPL(double ASensitivity__dB, uint8_t AGranularity__Bits) {
  return IRef<IkyxScaleFunc>(Create<TkyxScaleFunc_Magnitude_to_dBSPL>(ASensitivity__dB, AGranularity__Bits));
}

}  // namespace kyx
