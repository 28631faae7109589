#pragma once
// Window functions, regular numeric sequences and frequency-weighting curves:
// generators of a fixed number of doubles, computed on request for the whole
// length or any sub-range, into a caller's array or multiplied into a
// caller's buffer. A generator keeps no computed values and never changes
// after construction, so one generator may serve several threads at once.
// Its Ident ("name(parameters)") names its values: equal Ident, equal values.
//
//   IRef<IkyxWindowFunctionGenerator> w = TkyxWindowFunctionGenerator::Blackman(1024, 0.16);
//   std::vector<double> values = w->ToArray();              // 1024 values
//   w->Multiply(frame.data(), 0, 1024);                      // frame *= window
//   w->IdentGet();                                           // "Blackman(N=1024, Alpha=0.16)"
//
// The symmetric windows (Hanning, Blackman, both flat-tops, Kaiser) are equal
// at positions 0 and N−1. Violated preconditions fail assertions (module
// kyxWindowFunctions). Parameters in Ident texts have 15 significant digits.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// The flat-top windows of Heinzel, Rüdiger and Schilling (2002), by their
// names there.
enum TkyxFlattopNewType : int32_t {
  ftntHFT70,
  ftntHFT95,
  ftntHFT90D,
  ftntHFT116D,
  ftntHFT144D,
  ftntHFT169D,
  ftntHFT196D,
  ftntHFT223D,
  ftntHFT248D
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxFlattopNewType)

enum TkyxFrequencyWeightingCurveType : int32_t { fwctFlat, fwctA, fwctB, fwctC, fwctD, fwctITUR468 };
KYX_DECLARE_ENUM_TYPEINFO(TkyxFrequencyWeightingCurveType)

using TkyxWindowFunctionGeneratorOutputHandleProcO = std::function<void(const std::vector<double>& AValues)>;

class IkyxWindowFunctionGenerator : public virtual IInterface {
public:
  // "%s(%s)": the display name and the parameter text.
  virtual std::string IdentGet() const = 0;
  virtual int32_t LengthGet() const = 0;
  // ABuffer[i] *= value(APositionFrom + i), i < ACount; requires
  // APositionFrom ≥ 0, ACount ≥ 1 and APositionFrom + ACount ≤ length.
  virtual void Multiply(double* ABuffer, int32_t APositionFrom, int32_t ACount) const = 0;
  // All values, handed to AHandleProc.
  virtual void Generate(const TkyxWindowFunctionGeneratorOutputHandleProcO& AHandleProc) const = 0;
  // AValues[i] = value(APositionFrom + i), with the checks of Multiply.
  virtual void Generate(double* AValues, int32_t APositionFrom, int32_t ACount) const = 0;
  virtual void GenerateArray(std::vector<double>& AValues) const = 0;
  virtual std::vector<double> ToArray() const = 0;
};

class TkyxWindowFunctionGenerator : public TInterfacedObject, public IkyxWindowFunctionGenerator {
public:
  explicit TkyxWindowFunctionGenerator(int32_t ALength);

  std::string Ident() const { return IdentGet(); }
  std::string IdentGet() const override;
  int32_t LengthGet() const override { return FLength; }
  void Multiply(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  void Generate(const TkyxWindowFunctionGeneratorOutputHandleProcO& AHandleProc) const override;
  void Generate(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void GenerateArray(std::vector<double>& AValues) const override;
  std::vector<double> ToArray() const override;

  // The registered window names, sorted: Blackman, Flattop, Hanning,
  // Kaiser, Tukey, Uniform.
  static const std::vector<std::string>& Registry();

  using IRefGenerator = IRef<IkyxWindowFunctionGenerator>;
  static IRefGenerator Uniform(int32_t ALength);
  static IRefGenerator Rectangular(int32_t ALength);
  // Generalised Hamming: α − (1 − α)·cos(2πn/(N−1)), 0.5 ≤ α < 1 (0.5 is
  // Hann, 0.54 Hamming).
  static IRefGenerator Hanning(int32_t ALength, double AAlpha);
  // (1 − α)/2 − cos(2πn/(N−1))/2 + (α/2)·cos(4πn/(N−1)), 0 < α < 0.5.
  static IRefGenerator Blackman(int32_t ALength, double AAlpha);
  // Classic five-term flat-top; peak 4.64, or 1 when normalised.
  static IRefGenerator Flattop(int32_t ALength, bool ANormalized);
  // Not normalised: the peak is the sum of the coefficients' magnitudes.
  static IRefGenerator FlattopNew(int32_t ALength, TkyxFlattopNewType AType);
  // I₀(β·√(1 − x²))/I₀(β) with β = π·α, α > 0.
  static IRefGenerator Kaiser(int32_t ALength, double AAlpha);
  // Tapered cosine, 0 ≤ α ≤ 1 (0: all ones, 1: Hann).
  static IRefGenerator Tukey(int32_t ALength, double AAlpha);
  // ARatio·sin(2πf·(n − c))/(π·(n − c)), 2·f·ARatio at the centre c;
  // odd length, 0 < f ≤ 0.5, ARatio ≠ 0.
  static IRefGenerator Sinc(int32_t ALength, double AFrequency, double ARatio);
  // 1, 2, ..., 2, 1, 0, ...: weights that fold a two-sided spectrum.
  static IRefGenerator HalfSpectrum(int32_t AFullSpectrumSize);
  // Logarithmically spaced from AFrom to ATo (both exact); length > 1,
  // AFrom and ATo > 0.
  static IRefGenerator Logariphmic(int32_t ALength, double AFrom, double ATo);
  // AA0 + k·ARatio; a zero crossing on the grid comes out exactly 0.
  static IRefGenerator Arithmetic(int32_t ALength, double AA0, double ARatio);
  // AA0·ARatio^k by repeated multiplication.
  static IRefGenerator Geometric(int32_t ALength, double AA0, double ARatio);
  // Fractional-octave frequencies on the grid AReferenceFrequency·2^(k·step)
  // covering AStartingFrequency .. AEndingFrequency (each end may be passed
  // by a tenth of a step; the last value is at most AEndingFrequency).
  static IRefGenerator FrequenciesByOctave(double AStartingFrequency, double AEndingFrequency, double AStepInOctaves,
                                           double AReferenceFrequency);
  // Linear gains of a weighting curve at AStartingFrequency + k·AStep hertz.
  static IRefGenerator FrequencyWeightingCurve(TkyxFrequencyWeightingCurveType ACurve, double AStartingFrequency,
                                               double AStep, int32_t ALength);

protected:
  virtual void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const;
  virtual void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const;
  virtual std::string ParamsGet() const;
  virtual std::string NameGet() const;

  // MultiplyInternal through GenerateInternal, a block at a time, without
  // allocating.
  void MultiplyByGenerated(double* ABuffer, int32_t APositionFrom, int32_t ACount) const;
  void RangeCheck(int32_t APositionFrom, int32_t ACount) const;

  int32_t FLength = 0;
};

// --- The family -------------------------------------------------------------------

class TkyxWindowFunctionGenerator_Uniform : public TkyxWindowFunctionGenerator {
public:
  using TkyxWindowFunctionGenerator::TkyxWindowFunctionGenerator;
};

class TkyxWindowFunctionGenerator_Rectangular : public TkyxWindowFunctionGenerator {
public:
  using TkyxWindowFunctionGenerator::TkyxWindowFunctionGenerator;
};

// Shared by the symmetric cosine-sum windows: the phase step 2π/(N−1). A
// one-point window takes the centre phase π, so it holds its peak value.
class TkyxWindowFunctionGenerator_CosineSum : public TkyxWindowFunctionGenerator {
public:
  explicit TkyxWindowFunctionGenerator_CosineSum(int32_t ALength);

protected:
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  double PhaseOf(int32_t n, double AStep) const { return double(n) * AStep + FPhase0; }

  double FdW = 0;
  double FPhase0 = 0;
};

class TkyxWindowFunctionGenerator_Hanning : public TkyxWindowFunctionGenerator_CosineSum {
public:
  TkyxWindowFunctionGenerator_Hanning(int32_t ALength, double AAlpha);

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;
  std::string NameGet() const override;

private:
  double FAlpha, FA2;
};

class TkyxWindowFunctionGenerator_Blackman : public TkyxWindowFunctionGenerator_CosineSum {
public:
  TkyxWindowFunctionGenerator_Blackman(int32_t ALength, double AAlpha);

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;

private:
  double FAlpha, FA0, FA1, FA2, FdW2;
};

class TkyxWindowFunctionGenerator_Flattop : public TkyxWindowFunctionGenerator_CosineSum {
public:
  TkyxWindowFunctionGenerator_Flattop(int32_t ALength, bool ANormalized);

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;

private:
  bool FNormalized;
  double FdW2, FdW3, FdW4;
};

class TkyxWindowFunctionGenerator_FlattopNew : public TkyxWindowFunctionGenerator_CosineSum {
public:
  TkyxWindowFunctionGenerator_FlattopNew(int32_t ALength, TkyxFlattopNewType AType);
  const std::vector<double>& Coeffs() const { return FCoeffs; }

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;
  std::vector<double> LCoeffsGet(TkyxFlattopNewType AType) const;

private:
  TkyxFlattopNewType FType;
  std::vector<double> FCoeffs;
};

class TkyxWindowFunctionGenerator_Kaiser : public TkyxWindowFunctionGenerator {
public:
  TkyxWindowFunctionGenerator_Kaiser(int32_t ALength, double AAlpha);
  // The modified Bessel function of the first kind, order 0, by its series.
  static double BesselI0(double z);

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;
  double LowerHalfValue(int32_t n) const;

private:
  double FAlpha, FBeta, FK1, FKL, F2KL, FSymmetryFactor;
  int32_t FSymmetryCenter, FSymmetryHalfLength;
};

class TkyxWindowFunctionGenerator_Tukey : public TkyxWindowFunctionGenerator {
public:
  TkyxWindowFunctionGenerator_Tukey(int32_t ALength, double AAlpha);

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;

private:
  double FAlpha, FIndexFactor, FIndexBound1Factor, FIndexBound2Factor;
  int32_t FIndexBound1, FIndexBound2;
};

class TkyxWindowFunctionGenerator_Sinc : public TkyxWindowFunctionGenerator {
public:
  TkyxWindowFunctionGenerator_Sinc(int32_t ALength, double AFrequency, double ARatio);

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;
  double LowerHalfValue(int32_t n) const;

private:
  double FFrequency, FRatio, FFrequencyW, FRatioW, FRatioW0;
  int32_t FIndexZero, FSymmetryLength;
};

class TkyxWindowFunctionGenerator_HalfSpectrum : public TkyxWindowFunctionGenerator {
public:
  using TkyxWindowFunctionGenerator::TkyxWindowFunctionGenerator;

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
};

class TkyxWindowFunctionGenerator_Logariphmic : public TkyxWindowFunctionGenerator {
public:
  TkyxWindowFunctionGenerator_Logariphmic(int32_t ALength, double AFrom, double ATo);

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;

private:
  double FFrom, FTo, FFromLog, FLogStep;
};

// Sequences whose every value follows from the one before it.
class TkyxWindowFunctionGenerator_RegularSequence : public TkyxWindowFunctionGenerator {
public:
  TkyxWindowFunctionGenerator_RegularSequence(int32_t ALength, double AA0, double ARatio);

  // The value that follows AX; the base has no rule (assertion).
  virtual void NextValueGenerate(double AX, double& AY) const;

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;

  double FA0, FRatio;
};

class TkyxWindowFunctionGenerator_Arithmetic : public TkyxWindowFunctionGenerator_RegularSequence {
public:
  TkyxWindowFunctionGenerator_Arithmetic(int32_t ALength, double AA0, double ARatio);
  void NextValueGenerate(double AX, double& AY) const override;

protected:
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;
  double ValueAt(int64_t n) const;

private:
  bool FZeroCrossing = false;
  int64_t FZeroIndex = 0;
};

class TkyxWindowFunctionGenerator_Geometric : public TkyxWindowFunctionGenerator_RegularSequence {
public:
  TkyxWindowFunctionGenerator_Geometric(int32_t ALength, double AA0, double ARatio);
  void NextValueGenerate(double AX, double& AY) const override;
};

class TkyxWindowFunctionGenerator_FrequenciesByOctave : public TkyxWindowFunctionGenerator_Geometric {
public:
  TkyxWindowFunctionGenerator_FrequenciesByOctave(double AStartingFrequency, double AEndingFrequency,
                                                  double AStepInOctaves, double AReferenceFrequency);
  void NextValueGenerate(double AX, double& AY) const override;
  // The number of values a generator built from these arguments gives; 0
  // when no grid point lies within a tenth of a step of the range (no
  // generator can be built then). All arguments > 0.
  static int32_t GridLengthGet(double AStartingFrequency, double AEndingFrequency, double AStepInOctaves,
                               double AReferenceFrequency);

protected:
  std::string ParamsGet() const override;

private:
  struct TGrid {
    int32_t Length;
    double A0, Ratio;
  };
  TkyxWindowFunctionGenerator_FrequenciesByOctave(const TGrid& AGrid, double AEndingFrequency,
                                                  double AReferenceFrequency);
  static TGrid GridOf(double AStartingFrequency, double AEndingFrequency, double AStepInOctaves,
                      double AReferenceFrequency);

  double FEndingFrequency, FReferenceFrequency;
};

class TkyxWindowFunctionGenerator_FrequencyWeightingCurve : public TkyxWindowFunctionGenerator {
public:
  TkyxWindowFunctionGenerator_FrequencyWeightingCurve(TkyxFrequencyWeightingCurveType ACurve,
                                                      double AStartingFrequency, double AStep, int32_t ALength);

protected:
  // The linear gain of ACurve at AFrequency hertz.
  static double GainAt(TkyxFrequencyWeightingCurveType ACurve, double AFrequency);
  void GenerateInternal(double* AValues, int32_t APositionFrom, int32_t ACount) const override;
  void MultiplyInternal(double* ABuffer, int32_t APositionFrom, int32_t ACount) const override;
  std::string ParamsGet() const override;
  std::string NameGet() const override;

private:
  void CurveCheck() const;

  TkyxFrequencyWeightingCurveType FCurve;
  double FStartingFrequency, FStep;
};

}  // namespace kyx
