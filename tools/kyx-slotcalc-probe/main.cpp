// kyx-slotcalc-probe: the derived slots of one channel of an analysis buffer
// client for one block of samples, as JSON.
//
//   kyx-slotcalc-probe [--rate HZ] [--thd-fundamental HZ] --kinds NAME[,NAME...] < samples.f64
//
// Standard input holds the samples as raw float64 in the machine's byte
// order; their count is the acquisition (and scope) length. The probe builds
// reference buffers for that length at --rate (whole hertz, default 48000)
// with --thd-fundamental as the distortion fundamental (default 1000 Hz, no
// search range, no correction, no impedance reference, no IRW window), and
// one channel's buffers. It forces the slot of every named kind (the stored
// names, e.g. dsbskSpectrum_AcquisionMagnitude__dB), watches each, writes
// the samples into dsbskAcquision, stamps it with the sample count and lets
// the channel recompute, then prints one object
//   {"<kind>": {"x": [axis], "y": [slot]}, ...}
// in the order of --kinds; a value that is not finite prints as null.
// Exit code 0; 1 when a slot cannot be built or computed (the message on
// standard error); 2 for bad arguments or input.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;
using namespace kyx::BufferClient_RTA;

namespace {

int Usage(const std::string& AProblem) {
  if (!AProblem.empty()) std::fprintf(stderr, "kyx-slotcalc-probe: %s\n", AProblem.c_str());
  std::fprintf(stderr,
               "usage: kyx-slotcalc-probe [--rate HZ] [--thd-fundamental HZ] --kinds NAME[,NAME...] "
               "< samples (raw float64)\n");
  return 2;
}

// The kinds named in AText, comma-separated; false with the offending name.
bool SlotCalcProbe_KindsParse(std::string_view AText, std::vector<_tSlotKind>& AKinds, std::string& ABad) {
  const TTypeInfo* info = TypeInfo<_tSlotKind>();
  while (true) {
    const size_t comma = AText.find(',');
    const std::string_view name = AText.substr(0, comma);
    const int64_t value = name.empty() ? -1 : GetEnumValue(info, name);
    if (value < 0) {
      ABad = std::string(name);
      return false;
    }
    AKinds.push_back(static_cast<_tSlotKind>(value));
    if (comma == std::string_view::npos) return true;
    AText.remove_prefix(comma + 1);
  }
}

bool SlotCalcProbe_SamplesRead(std::FILE* AInput, std::vector<double>& ASamples, std::string& AProblem) {
  std::vector<char> bytes;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), AInput)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  if (bytes.empty()) {
    AProblem = "no samples on standard input";
    return false;
  }
  if (bytes.size() % sizeof(double) != 0) {
    AProblem = "standard input is not a whole number of float64 samples (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (bytes.size() / sizeof(double) > size_t(INT32_MAX)) {
    AProblem = "too many samples";
    return false;
  }
  ASamples.resize(bytes.size() / sizeof(double));
  std::memcpy(ASamples.data(), bytes.data(), bytes.size());
  for (size_t i = 0; i < ASamples.size(); ++i) {
    if (!std::isfinite(ASamples[i])) {
      AProblem = "sample " + std::to_string(i) + " is not a finite number";
      return false;
    }
  }
  return true;
}

void SlotCalcProbe_VectorAppend(std::string& AOut, const IRef<IkyxVectorOfDouble>& AVector) {
  AOut += '[';
  const int32_t count = AVector ? AVector->DimentionGet() : 0;
  char text[32];
  for (int32_t i = 0; i < count; ++i) {
    const double value = AVector->ElementGet(i);
    if (i > 0) AOut += ',';
    if (std::isfinite(value)) {
      std::snprintf(text, sizeof(text), "%.17g", value);
      AOut += text;
    } else {
      AOut += "null";
    }
  }
  AOut += ']';
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t rate = 48000;
  double fundamental = 1000.0;
  std::vector<_tSlotKind> kinds;
  bool kindsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return Usage(std::string("missing value of ") + argv[i]);
    const std::string_view text = argv[++i];
    if (name == "--rate") {
      if (!kyxRig_NumberParse(text, rate) || rate == 0)
        return Usage("--rate must be a whole number of hertz above 0: " + std::string(text));
    } else if (name == "--thd-fundamental") {
      if (!kyxRig_NumberParse(text, fundamental) || !std::isfinite(fundamental) || fundamental < 0)
        return Usage("--thd-fundamental must be a number of hertz, at least 0: " + std::string(text));
    } else if (name == "--kinds") {
      std::string bad;
      if (!SlotCalcProbe_KindsParse(text, kinds, bad)) return Usage("unknown slot kind: \"" + bad + "\"");
      kindsGiven = true;
    } else {
      return Usage("unknown option " + std::string(name));
    }
  }
  if (!kindsGiven) return Usage("--kinds is required");

  std::vector<double> samples;
  std::string problem;
  if (!SlotCalcProbe_SamplesRead(stdin, samples, problem)) return Usage(problem);
  const int32_t count = static_cast<int32_t>(samples.size());

  try {
    const auto reference = _tReferenceBuffers::Create2(rate, count, count, 0, nullptr, fundamental, 0.0, 0.0,
                                                       nullptr, 0, 0, 0, 0);
    auto channel = std::make_unique<_tChannelBuffers>(reference.get(), 0, _tSpectrumData{}, _tSpectrumData{});

    std::vector<std::unique_ptr<TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>>> links;
    for (const _tSlotKind kind : kinds)
      links.push_back(std::make_unique<TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>>(channel->SlotGetForce(kind)));
    std::vector<IRef<IkyxVectorOfDouble>> axes;
    for (const _tSlotKind kind : kinds) axes.push_back(channel->Slot_ArgGet(kind));

    TkyxDataSlotVectorOfDouble* acquisition = channel->SlotGetForce(dsbskAcquision);
    std::memcpy(acquisition->Buffer->PDataGet(), samples.data(), samples.size() * sizeof(double));
    acquisition->Updated(count);
    channel->Flushed();

    // Composed first, so that a failure prints no partial object.
    const TTypeInfo* info = TypeInfo<_tSlotKind>();
    std::string out = "{";
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (k > 0) out += ',';
      out += "\"" + GetEnumName(info, kinds[k]) + "\":{\"x\":";
      SlotCalcProbe_VectorAppend(out, axes[k]);
      out += ",\"y\":";
      SlotCalcProbe_VectorAppend(out, channel->SlotGetForce(kinds[k])->Vector);
      out += '}';
    }
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    links.clear();
    channel.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyx-slotcalc-probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
