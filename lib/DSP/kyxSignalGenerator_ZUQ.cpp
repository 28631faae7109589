/*
 * Turns WAV images held as resources into sample data that is played in a loop. A load picks the
 * resource for kind and rate, validates the image, brings it to 16-bit stereo and scales the first
 * channel to double. The generator keeps that result in FRCSignal and the data it plays, converted
 * to the playing rate where needed, in FSamples. ReleaseCheck drops both when kind or rate no
 * longer fits, and LoadCheck fills them only when nothing is loaded, so the release has to come
 * first.
 */
#include "lib/DSP/kyxSignalGenerator_ZUQ.h"
#include "lib/DSP/kyxDSP_Registration.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <span>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/DataExchange/kyxRIFFCore.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_ZUQ.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Resources.h"

namespace kyx {

// Defined in the source that the build generates from lib/DSP/resources.
void kyxSignalGenerator_ZUQ_ResourcesRegister();

namespace {

constexpr std::array<const char*, 6> CResourceNames{"ZUQ1", "ZUQ2", "ZUQ3", "ZUQ4", "ZUQ5", "ZUQ6"};
constexpr uint32_t CStoredSampleRate = 48000;
// 1 / 32767 as the stored signals have always been scaled; -32768 lands just
// below -1.
constexpr double CSampleScale = 3.051850947599719e-05;

// Both ResourceRead overloads call this before their first lookup, so registration does not depend
// on the order of static initialization. If the registration throws, call_once lets the next call
// try again.
void ResourcesRegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] { kyxSignalGenerator_ZUQ_ResourcesRegister(); });
}

[[noreturn]] void ReadErrorRaise(const std::string& AMessage) { throw EReadError(AMessage); }

TkyxRIFFChunkData* SubchunkDataOf(const TkyxRIFFChunkContainer& ARoot, int32_t AIndex) {
  return ARoot.Subchunks()->ItemGet(AIndex)->Data();
}

// The checks of a WAV image, in order; the caller prefixes their messages.
struct TWaveCheckResult {
  WAVEFORMATEXTENSIBLE Format{};
  const uint8_t* Data = nullptr;
  uint32_t FrameCount = 0;
};

// Data in the result is a bare pointer obtained from ARoot's 'data' chunk, so the caller must keep
// the tree alive until the samples are copied. WaveRead does so by holding root to its end.
TWaveCheckResult WaveCheck(const TkyxRIFFChunkContainer& ARoot) {
  TWaveCheckResult r;
  const auto* list = dynamic_cast<const TkyxRIFFChunkDataT<TkyxRIFFData_LIST>*>(ARoot.Data());
  if (!(ARoot.TypeId() == TkyxRIFFChunkId::Of("RIFF")) || list == nullptr ||
      !list->Match(TkyxRIFFData_LIST{TkyxRIFFChunkId::Of("WAVE")}))
    ReadErrorRaise("Not a WAVE file");

  int32_t index = 0;
  if (!ARoot.Subchunks()->Lookup<PCMWAVEFORMAT>(index, 0)) ReadErrorRaise("Chunk 'fmt' could not be found.");
  const TkyxRIFFChunkData* fmt = SubchunkDataOf(ARoot, index);
  if (fmt->DataIs<PCMWAVEFORMAT>()) {
    const PCMWAVEFORMAT f = fmt->DataGet<PCMWAVEFORMAT>();
    // The three format structures share their leading fields, so a shorter one can be copied onto
    // the front of the extensible one. Fields it lacks, such as SubFormat, stay zero from the
    // initialization.
    std::memcpy(static_cast<void*>(&r.Format), &f, sizeof(f));
  } else if (fmt->DataIs<WAVEFORMATEX>()) {
    const WAVEFORMATEX f = fmt->DataGet<WAVEFORMATEX>();
    std::memcpy(static_cast<void*>(&r.Format), &f, sizeof(f));
  } else if (fmt->DataIs<WAVEFORMATEXTENSIBLE>()) {
    r.Format = fmt->DataGet<WAVEFORMATEXTENSIBLE>();
  } else {
    ReadErrorRaise("The 'fmt' chunk size is not yet supported.");
  }

  const uint16_t tag = r.Format.Format.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // An extensible header names its real sample format in SubFormat; the tag alone does not tell
    // PCM from float.
    if (!(r.Format.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) && !(r.Format.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
      ReadErrorRaise("The file's SubFormat " + GUIDToString(r.Format.SubFormat) + "is not yet supported.");
  } else if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) {
    ReadErrorRaise("Format Tag is not yet supported.");
  }

  if (!ARoot.Subchunks()->Lookup<TkyxWAV_data>(index, 0)) ReadErrorRaise("Chunk 'data' could not be found.");
  const TkyxRIFFChunkContainer* data = ARoot.Subchunks()->ItemGet(index);
  const uint32_t dataSize = data->Size();
  const uint16_t blockAlign = r.Format.Format.nBlockAlign;
  // A block align of 0 describes no frame at all; dividing by it is no check.
  if (blockAlign == 0 || dataSize % blockAlign != 0) ReadErrorRaise("Invalid size of 'data' chunk.");
  r.Data = data->Data()->PData();
  r.FrameCount = dataSize / blockAlign;

  // The 'fact' chunk is optional: without one the count from the data size stands, and with one
  // both counts must agree.
  if (ARoot.Subchunks()->Lookup<TkyxWAV_fact>(index, 0)) {
    const TkyxRIFFChunkData* fact = SubchunkDataOf(ARoot, index);
    // A 'fact' chunk the reader cannot take as the 4-byte record is no count
    // that could agree with the data.
    if (!fact->DataIs<TkyxWAV_fact>() || fact->DataGet<TkyxWAV_fact>().dwSampleLength != r.FrameCount)
      ReadErrorRaise("The 'fact' chunk data encountered are not yet supported.");
  }
  return r;
}

bool IsPCM16(const WAVEFORMATEXTENSIBLE& AFormat) {
  const uint16_t tag = AFormat.Format.wFormatTag;
  const bool pcm = tag == WAVE_FORMAT_PCM || (tag == WAVE_FORMAT_EXTENSIBLE && AFormat.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
  return pcm && AFormat.Format.wBitsPerSample == 16;
}

}  // namespace

// --- TkyxZUQSignalRC ---------------------------------------------------------------------

std::string TkyxZUQSignalRC::ResourceNameGet(TkyxZUQSignalKind ASignalKind) {
  // The cast to an unsigned type lets one comparison reject both ends: a negative value becomes
  // huge, and the 255 of a reset signal is also beyond the 6 names. The order of the names has to
  // follow the order of the kinds.
  if (size_t(ASignalKind) >= CResourceNames.size())
    throw EkyxCaseExpressionNotHandled(nullptr, "TkyxZUQSignalRC.ResourceNameGet", "Invalid signal kind",
                                       TypeInfo<TkyxZUQSignalKind>(), int64_t(ASignalKind));
  return CResourceNames[size_t(ASignalKind)];
}

TkyxZUQWaveData TkyxZUQSignalRC::WaveRead(std::string_view ABytes) {
  const auto* image = reinterpret_cast<const uint8_t*>(ABytes.data());
  const std::unique_ptr<TkyxRIFFChunkContainer> root =
      TkyxRIFFChunkContainer::CreateFromBuffer(image, TkyxRIFFPackage::DataClassesDefault(), image + ABytes.size());

  TWaveCheckResult wave;
  // Only the checks are inside the try block, which is why errors from parsing the image above
  // keep their own type and text.
  try {
    wave = WaveCheck(*root);
  } catch (const Exception& E) {
    ReadErrorRaise("Invalid resource: " + E.Message());
  }

  TkyxZUQWaveData result;
  result.SampleRate = wave.Format.Format.nSamplesPerSec;
  result.FrameCount = wave.FrameCount;
  result.Frames.resize(size_t(wave.FrameCount) * 2);
  const WAVEFORMATEX& f = wave.Format.Format;
  // Copying unchanged is right only for 16-bit PCM; any other layout of four
  // bytes per stereo frame goes through the converters like the rest.
  if (f.nBlockAlign == 4 && f.nChannels == 2 && IsPCM16(wave.Format)) {
    // An empty vector may return a null pointer from data(), and memcpy must not be given one even
    // for 0 bytes, hence the test.
    if (wave.FrameCount > 0) std::memcpy(result.Frames.data(), wave.Data, size_t(wave.FrameCount) * 4);
    return result;
  }

  const IRef<IkyxMediaFormat> source = MediaFormatCreateFromWaveFormat(wave.Format);
  const IRef<IkyxMediaFormat> target = TkyxMediaFormat_WaveData::CoCreate<int16_t>(2, 0x3);
  IRef<IkyxMediaFormatConverter> toLeft;
  IRef<IkyxMediaFormatConverter> toRight;
  // Each pair is a source channel and a target channel. Both converters read source channel 0 and
  // write into the same buffer, one filling the even entries and the other the odd ones.
  const std::array<int32_t, 2> left{0, 0};
  const std::array<int32_t, 2> right{0, 1};
  // The converters step through the source by the format's frame size: a
  // block align that differs from it would read past the data.
  uint32_t frameSize = 0;
  if (FAILED(source->BufferSizeCalculate(1, frameSize)) || frameSize != f.nBlockAlign ||
      FAILED(source->GetConverterTo(target, left, toLeft)) || FAILED(source->GetConverterTo(target, right, toRight)))
    ReadErrorRaise("Failed to initialize converter");
  if (FAILED(toLeft->Convert2(wave.Data, result.Frames.data(), wave.FrameCount)) ||
      FAILED(toRight->Convert2(wave.Data, result.Frames.data(), wave.FrameCount)))
    ReadErrorRaise("Failed to convert samples");
  return result;
}

TkyxZUQWaveData TkyxZUQSignalRC::ResourceRead(std::string_view AResourceName) {
  ResourcesRegisterOnce();
  std::string bytes;
  if (!RawDataResourceGet(AResourceName, bytes))
    throw EResNotFound(Format("Resource %s not found", {std::string(AResourceName)}));
  return WaveRead(bytes);
}

// The result may have another rate than the preferred one, and nothing is resampled here, so
// callers must look at SampleRate. For BMH at 44100 the variant "ZUQ1_44100" is tried first; where
// a variant does not exist, the kind's own resource is read instead.
TkyxZUQWaveData TkyxZUQSignalRC::ResourceRead(TkyxZUQSignalKind ASignalKind, uint32_t ASampleRatePreferred) {
  ResourcesRegisterOnce();
  const std::string name = ResourceNameGet(ASignalKind);
  if (ASampleRatePreferred != CStoredSampleRate) {
    const std::string variant = Format("%s_%d", {name, int64_t(ASampleRatePreferred)});
    std::string bytes;
    if (RawDataResourceGet(variant, bytes)) return WaveRead(bytes);
  }
  return ResourceRead(name);
}

TkyxZUQSignalRC TkyxZUQSignalRC::Create(TkyxZUQSignalKind ASignalKind, uint32_t ASampleRatePreferred) {
  const TkyxZUQWaveData wave = ResourceRead(ASignalKind, ASampleRatePreferred);
  auto samples = std::make_shared<std::vector<double>>(wave.FrameCount);
  // Index i × 2 takes the first channel of each stereo frame. A stored 32767 becomes 1.0 and 16384
  // becomes about 0.50002.
  for (uint32_t i = 0; i < wave.FrameCount; ++i) (*samples)[i] = double(wave.Frames[size_t(i) * 2]) * CSampleScale;
  TkyxZUQSignalRC result;
  result.SignalKind = ASignalKind;
  result.SampleRate = wave.SampleRate;
  result.Samples = std::move(samples);
  return result;
}

bool TkyxZUQSignalRC::IsLoaded() const { return SampleRate != 0 && SamplesCount() > 0; }

void TkyxZUQSignalRC::Reset() {
  SignalKind = TkyxZUQSignalKind(255);
  SampleRate = 0;
  Samples.reset();
}

// --- The loader of the multitone description ----------------------------------------------

namespace {

// Hands the stored BMH period to the multitone description. It goes through TkyxZUQSignalRC and
// not through a generator, so a generator whose LoadCheck asks the description for a signal is not
// entered a second time. The samples are copied, because the shared vector must not change, and
// the rate returned is that of the resource, not necessarily the preferred one.
class TStoredBMHLoader final : public TInterfacedObject, public IkyxZUQ_StoredSignalLoader {
public:
  TkyxZUQ_StoredSignal Load(uint32_t ASampleRatePreferred) override {
    const TkyxZUQSignalRC rc = TkyxZUQSignalRC::Create(kyxzuqskBMH, ASampleRatePreferred);
    TkyxZUQ_StoredSignal result;
    if (rc.Samples) result.Samples = *rc.Samples;
    result.SampleRate = rc.SampleRate;
    return result;
  }
};

}  // namespace

// The description stands below this module and reaches the stored period
// only through the loader installed here. A loader that is there already
// (a test's) stays.
void kyxSignalGenerator_ZUQ_LoaderInstall() {
  if (!ZUQ_StoredSignalLoaderGet()) ZUQ_StoredSignalLoaderSet(MakeRef<TStoredBMHLoader>());
}

// --- TkyxSignalGenerator_ZUQ ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSignalGenerator_ZUQ) {}

TkyxSignalGenerator_ZUQ::TkyxSignalGenerator_ZUQ() = default;

TkyxSignalGenerator_ZUQ::~TkyxSignalGenerator_ZUQ() {
  FRCSignal.Reset();
  FSamples.reset();
}

// The rate is compared with the one FSamples was made for, not with the resource's. A signal
// resampled from 48000 to 96000 Hz would otherwise be dropped at every check. Rounding keeps a
// signal made for 44100 when the property says 44100.4.
void TkyxSignalGenerator_ZUQ::ReleaseCheck() {
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  if (FRCSignal.SignalKind == properties->ZUQSignalKind() &&
      Round(properties->SampleRateGet()) == int64_t(FSamples_SampleRate))
    return;
  FRCSignal.Reset();
  FSamples.reset();
}

// Returns at once when a signal is loaded, without asking whether it still fits the properties;
// that is the task of ReleaseCheck.
void TkyxSignalGenerator_ZUQ::LoadCheck() {
  if (FRCSignal.IsLoaded()) return;
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  const TkyxZUQSignalKind kind = properties->ZUQSignalKind();
  const int64_t rate64 = std::max<int64_t>(Round(properties->SampleRateGet()), 0);
  // The rate is kept as an int32_t in FSamples_SampleRate and passed as one to the resampler, so
  // it must fit.
  KYX_ASSERT(rate64 <= INT32_MAX);
  const auto rate = uint32_t(rate64);

  // Nothing is kept from a load that fails part way.
  FRCSignal.Reset();
  FSamples.reset();
  TkyxZUQSignalRC loaded = TkyxZUQSignalRC::Create(kind, rate);
  std::shared_ptr<const std::vector<double>> samples;
  if (loaded.SampleRate == rate) {
    // With equal rates the pointer is shared, so the resource's samples are played without a
    // second copy.
    samples = loaded.Samples;
  } else if (kind != kyxzuqskBMH) {
    const std::vector<double> empty;
    // Both operands are const vectors, so the reference binds to one of them without copying, and
    // a missing sample vector reads as an empty one.
    const std::vector<double>& stored = loaded.Samples ? *loaded.Samples : empty;
    const TkyxMath::tDouble::tVector named =
        TkyxMath::v("ZUQ::" + EnumCaptionGet(TypeInfo<TkyxZUQSignalKind>(), kind, " "),
                    std::span<const double>(stored.data(), stored.size()));
    samples = std::make_shared<const std::vector<double>>(
        named.resample(int32_t(loaded.SampleRate), int32_t(rate)).Value()->ToArray());
  } else {
    samples = std::make_shared<const std::vector<double>>(TkyxMath::tZUQ::BMH(rate)->SignalGet().ToArray());
  }
  // The members are assigned only after everything that can fail in loading and converting is
  // done, so an exception above leaves the generator empty and the next call loads again.
  // FSamples_SampleRate takes the requested rate, while FRCSignal.SampleRate remains the
  // resource's.
  FRCSignal = std::move(loaded);
  FSamples = std::move(samples);
  FSamples_SampleRate = int32_t(rate);
}

int32_t TkyxSignalGenerator_ZUQ::PeriodLengthGet() {
  LoadCheck();
  const size_t count = FSamples ? FSamples->size() : 0;
  // SamplesGenerate uses this count as a divisor, so it must not be 0.
  KYX_ASSERT(count >= 1);
  KYX_ASSERT(count <= size_t(INT32_MAX));
  return int32_t(count);
}

int32_t TkyxSignalGenerator_ZUQ::PeriodDuration_samplesGet() { return PeriodLengthGet(); }

void TkyxSignalGenerator_ZUQ::PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) {
  TkyxSignalGeneratorBase::PropertiesUpdate(AProperties);
  // The order matters: with the old signal still loaded, LoadCheck would return at once and the
  // old kind or rate would go on playing.
  ReleaseCheck();
  LoadCheck();
}

void TkyxSignalGenerator_ZUQ::Reset() {
  TkyxSignalGeneratorBase::Reset();
  ReleaseCheck();
}

void TkyxSignalGenerator_ZUQ::SignalKindSet(TkyxZUQSignalKind AValue) {
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  if (properties->ZUQSignalKind() == AValue) return;
  properties->ZUQSignalKindSet(AValue);
  // Only drops the signal. Loading waits for the next PropertiesUpdate, period query or block, so
  // calling PropertiesUpdate first keeps the load out of the rendering.
  ReleaseCheck();
}

void TkyxSignalGenerator_ZUQ::SamplesGenerate(double* ASamples, uint32_t ACount) {
  // This call has to come before FSamples is read, because it loads the signal when there is none.
  const uint32_t period = uint32_t(PeriodLengthGet());
  const double volume = PropertiesGet()->Volume();
  const double* source = FSamples->data();
  // The position comes from the base's SamplesProcessed, not from an index of its own. The
  // remainder is taken in 64 bits and is below period, so the cast back loses nothing.
  auto position = uint32_t(uint64_t(SamplesProcessed()) % period);
  uint32_t written = 0;
  while (written < ACount) {
    // Copies in runs that end at the period's end, which avoids a remainder for each sample. With
    // a period of 638 and blocks of 960, the first block takes 638 and 322 samples; the second
    // starts at 322 and takes 316, 638 and 6.
    const uint32_t run = std::min(ACount - written, period - position);
    for (uint32_t j = 0; j < run; ++j) ASamples[written + j] = volume * source[position + j];
    written += run;
    position = 0;
  }
}

}  // namespace kyx
