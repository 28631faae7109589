#pragma once
// Value scales: small immutable function objects that map measured values to
// the units they are shown or compared in (decibels of power or amplitude,
// sound pressure level, angles, squares, roots, logarithms, fixed shifts).
// Graph layers, the scale operator and the tools take an IkyxScaleFunc and
// apply it to one value or to whole buffers, in place or into a second
// buffer, in double or single precision, without creating objects.
//
//   IRef<IkyxScaleFunc> dB = TkyxScaleFunc::dB_by_Twenty();
//   double level = dB->ScaleValue(0.5);        // -6.0206 dB
//   dB->Scale(spectrum.data(), int32_t(spectrum.size()));   // in place
//
// Every factory returns a new object. Scale objects never change after
// construction, so several threads may use one at the same time.
//
// The decibel scales with a floor (dB_by_Twenty, Magnitude_to_dBSPL,
// dBSPL_by_94, and dB/dB_by_Ten with trimming) give the floor value for
// inputs below it; a NaN input is not below any floor and comes out as NaN.
// The untrimmed logarithmic scales expect inputs above 0; for 0 they give
// -INF and for negative inputs NaN, as the logarithm does.

#include <cstdint>
#include <string>

#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxScaleFunc : public virtual IInterface {
public:
  // The scale's name as shown and stored (for example "dB_by_Ten").
  virtual std::string IdentGet() = 0;
  virtual void Scale(double& AValue) = 0;
  // In place; a count of 0 or below does nothing.
  virtual void Scale(double* AValues, int32_t ACount) = 0;
  // From ASource into ADest; the two may be the same buffer.
  virtual void Scale(const double* ASource, double* ADest, int32_t ACount) = 0;
  // Computed in double precision, stored rounded to single.
  virtual void Scale_r4(float& AValue) = 0;
  virtual void Scale_r4(float* AValues, int32_t ACount) = 0;
  virtual double ScaleValue(double AValue) = 0;
};

// The magnitude-to-sound-pressure-level scale tells its arguments.
class IkyxScale_dBSPL : public virtual IInterface {
public:
  virtual uint8_t Granularity__BitsGet() = 0;
  virtual double Sensitivity__dBGet() = 0;
};

// The sound-pressure-level scale with a fixed reference level (94 dB).
class IkyxScale_dBSPL_by_Ref : public virtual IInterface {
public:
  virtual double Reference__dBGet() = 0;
};

// The base of every scale and the factories of the scales. The concrete
// classes (TkyxScaleFunc_None, TkyxScaleFunc_dB, ...) live in the source file
// and are reached only through these factories.
class TkyxScaleFunc : public TInterfacedObject, public virtual IkyxScaleFunc {
public:
  // x
  static IRef<IkyxScaleFunc> None();
  // |x|
  static IRef<IkyxScaleFunc> Abs();
  // x * x
  static IRef<IkyxScaleFunc> Sqr();
  // sqrt(x); NaN for negative x.
  static IRef<IkyxScaleFunc> Sqrt();
  // ln(x); for |x| <= 1e-12 the logarithm of the smallest normal double
  // (about -708.396).
  static IRef<IkyxScaleFunc> Ln();
  // x * 180/pi and x * pi/180.
  static IRef<IkyxScaleFunc> Radians_To_Degrees();
  static IRef<IkyxScaleFunc> Degrees_To_Radians();
  // x * -1570.7963267948965 (-500 pi).
  static IRef<IkyxScaleFunc> Radians_To_MilliSeconds();
  // x - 90, named "dB to dBV by 1kW".
  static IRef<IkyxScaleFunc> dB_to_dBV_By1kW();
  // 10 log10(x / AReference) for powers (ASquared) or 20 log10(x / AReference)
  // for amplitudes; with ATrimRange, inputs below ATrimValueMin give
  // ATrimValueMin__dB. AReference must be above 0 (consistency check). Named
  // "dB-re-<reference with 9 decimals>" ("dB{p}-re-..." for powers).
  static IRef<IkyxScaleFunc> dB(double AReference, bool ASquared, bool ATrimRange, double ATrimValueMin,
                                double ATrimValueMin__dB);
  // 10 log10(x); with ATrimRange, -192 below 10^-19.2.
  static IRef<IkyxScaleFunc> dB_by_Ten(bool ATrimRange);
  // 20 log10(x); -192 below 10^-9.6.
  static IRef<IkyxScaleFunc> dB_by_Twenty();
  // 10^(x/20); 0 for minus infinity and the lowest double.
  static IRef<IkyxScaleFunc> From_dB_by_Twenty();
  // 20 log10(x) + 94; 0 below about 4.646e-15.
  static IRef<IkyxScaleFunc> dBSPL_by_94();
  // 20 log10(x * 10^(ASensitivity__dB/20) * (2^(AGranularity__Bits-1) - 1)),
  // -192 at and below the floor of dB_by_Twenty. AGranularity__Bits must be
  // at least 2 (consistency check): below, the full-scale factor is not
  // positive.
  static IRef<IkyxScaleFunc> Magnitude_to_dBSPL(double ASensitivity__dB, uint8_t AGranularity__Bits);

  // The class name without the prefix "TkyxScaleFunc_".
  std::string IdentGet() override;
  double ScaleValue(double AValue) override;
};

}  // namespace kyx
