#pragma once
// Measured data written as plain text, one point per line with two or three
// numbers (frequency, magnitude and optionally phase), such as the
// frequency-response files of measurement microphones.
//
//   std::vector<std::string> names, errors;
//   TArrayOfArrayOfkyxMeasuredData data;
//   MeasuredDataTextLoad(FileToAnsiString(path), names, data, errors);
//   // errors: "0: Freq  dB  Phase" for a title line; data[0].Data: the points

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyx {

enum TkyxMeasuredDataKind : uint8_t {
  kyxmdkSpectrum,
  kyxmdkSignal,
  kyxmdkImpedance,
  kyxmdkPhase,
  kyxmdkSpectrum_dBV,
  kyxmdkSpectrum_dBSPL
};

struct TkyxMeasuredData_Spectrum {
  double Frequency__Hz = 0;
  double Magnitude__dB = 0;
  double Phase__Deg = 0;

  // The three values by index, in the order above.
  double& Fields(int32_t AIndex);
  double Fields(int32_t AIndex) const;
};

namespace kyxDataTransformation {

// One measured point: a spectrum point or, at the same place, a sample.
union TkyxMeasuredData {
  TkyxMeasuredData_Spectrum Spectrum{};
  double Sample;
};
static_assert(sizeof(TkyxMeasuredData) == 24);

}  // namespace kyxDataTransformation

using TArrayOfkyxMeasuredData = std::vector<kyxDataTransformation::TkyxMeasuredData>;

// The points of one channel.
struct TkyxMeasuredDataChannel {
  int32_t ChannelIndex = 0;
  uint32_t SampleRate__Hz = 0;
  TkyxMeasuredDataKind Kind = kyxmdkSpectrum;
  TArrayOfkyxMeasuredData Data;
};
using TArrayOfArrayOfkyxMeasuredData = std::vector<TkyxMeasuredDataChannel>;

// Reads AText (a file's bytes in the system code page). Lines are split at
// CR and LF, empty ones dropped. A line is a point when, after tabs became
// blanks, leading blanks were dropped and "," became ".", it has at least 3
// characters, starts with a sign, a point or a digit, holds a blank after
// its first character and splits at blanks into 2 or 3 finite numbers
// (phase 0 when missing). With at least one point: ANames holds one empty
// name and AData one channel (index 0, sample rate 0, kyxmdkSpectrum) with
// the points in file order; otherwise both are empty. Every other line adds
// "<n>: <line as it stood>" to AErrors, n counting the non-empty lines from
// 0. Nothing raises.
void MeasuredDataTextLoad(std::string_view AText, std::vector<std::string>& ANames,
                          TArrayOfArrayOfkyxMeasuredData& AData, std::vector<std::string>& AErrors);

}  // namespace kyx
