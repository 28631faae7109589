/*
 * Keeps a device's stream formats as a sorted list without duplicates and picks the entry that
 * suits a wanted rate and depth. Adding looks for a match first, then fills a new entry and moves
 * it to its sorted place; loading drops unusable and repeated entries and sorts once at the end.
 * Index lookups give -1 on a miss, and their boolean partners hand out a pointer to an entry the
 * list still owns. The text fillers put entries or speaker masks into the line objects, from which
 * the static readers take them back.
 */
#include "app/Sources/Samplings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/SampleRateDefs.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

// Caption passes an integer and then a text, so a translation needs placeholders that fit these
// two arguments.
std::string SSampling_CaptionFormat = "%d bit, %s";
std::string SSampling_CaptionMergedFormat = "%d x %d bits, %s";
std::string SSamplingReference_Invalid = "<choose input and output with compatible sampling>";

namespace {

// The deepest sample a stream format can carry.
constexpr uint16_t CSamplingBitsMax = 64;

void Samplings_Initialize() {
  ModuleTextsRegister({
      {"SSampling_CaptionFormat", &SSampling_CaptionFormat},
      {"SSampling_CaptionMergedFormat", &SSampling_CaptionMergedFormat},
      {"SSamplingReference_Invalid", &SSamplingReference_Invalid},
  });
}

// How far a depth lies from 16 bits on a logarithmic scale: 0 for 16, equal
// for 8 and 32.
double SamplingDepthKey(uint16_t ABits) { return std::fabs(1.0 - std::log(double(ABits)) / std::log(16.0)); }

// -1, 0, 1; values within max(1e-12, 1e-12 * the smaller magnitude) are equal.
int SamplingKeyCompare(double A, double B) {
  // Has to come first: a depth of 0 gives an infinite key, and the difference of two infinities is
  // NaN, which would pass the tolerance test as unequal and make an item sort after its own equal.
  if (A == B) return 0;
  // 8 and 32 bits both give a key of 0.25 in theory (log 8 / log 16 = 0.75, log 32 / log 16 =
  // 1.25), but the floating-point results may differ in the last digits. The tolerance keeps such
  // noise from deciding the order.
  const double tolerance = std::max(1e-12, 1e-12 * std::min(std::fabs(A), std::fabs(B)));
  if (std::fabs(A - B) <= tolerance) return 0;
  return A < B ? -1 : 1;
}

// Compares instead of subtracting, because the difference of two unsigned rates or masks would
// wrap around.
template <class T>
int SamplingOrdinalCompare(T A, T B) {
  return A < B ? -1 : A > B ? 1 : 0;
}

// The list's order: rate, then the depth keys of actual and container bits.
// Items whose keys are all equal (8 and 32 bits, one format in several
// channel layouts) are ordered by actual bits, container bits and mask, so
// that the order never depends on the order of adding.
int SamplingSortCompare(const TSampling* A, const TSampling* B) {
  // At one rate the depths 8, 16, 24 and 32 come out as 16 (key 0), 24 (about 0.146), then 8 and
  // 32 (0.25 both), with 8 first through the tie-break on actual bits.
  int c = SamplingOrdinalCompare(A->SampleRate(), B->SampleRate());
  if (c == 0) c = SamplingKeyCompare(SamplingDepthKey(A->ActualBits()), SamplingDepthKey(B->ActualBits()));
  if (c == 0) c = SamplingKeyCompare(SamplingDepthKey(A->ContainerBits()), SamplingDepthKey(B->ContainerBits()));
  if (c == 0) c = SamplingOrdinalCompare(A->ActualBits(), B->ActualBits());
  if (c == 0) c = SamplingOrdinalCompare(A->ContainerBits(), B->ContainerBits());
  if (c == 0) c = SamplingOrdinalCompare(A->ChannelsMask(), B->ChannelsMask());
  return c;
}

// Whether candidate S replaces the choice C of the same rate for the wanted
// depth ABits.
bool SamplingNearerDepth(const TSampling* S, const TSampling* C, uint16_t ABits) {
  const uint16_t s = S->ActualBits();
  const uint16_t c = C->ActualBits();
  // An exact depth beats any other, and among exact ones the smaller container wins: for 24 wanted
  // bits, 24 in 24 replaces 24 in 32, but not the other way round.
  if (s == ABits) return c != ABits || S->ContainerBits() < C->ContainerBits();
  if (s == c) return S->ContainerBits() < C->ContainerBits();
  // The distance is linear here, unlike the sort key, and the strict comparison leaves the present
  // choice on a tie: with 24 wanted and 16 chosen, 32 is also 8 away and does not replace it. The
  // signed casts allow a negative difference.
  return std::abs(int32_t(s) - int32_t(ABits)) < std::abs(int32_t(c) - int32_t(ABits));
}

}  // namespace

// --- TSampling ---------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSampling) {
  // These defaults repeat the initializers of the fields, and LoadLimitsApply falls back on them,
  // so a change has to be made in both places.
  b.Prop("SampleRate", &TSampling::SampleRate, &TSampling::SampleRateSet).Default(48000);
  b.Prop("SampleBits", &TSampling::SampleBits, &TSampling::SampleBitsSet).Default(16);
  b.Prop("SampleValidBits", &TSampling::SampleValidBits, &TSampling::SampleValidBitsSet).Default(16);
  b.Prop("SpeakerPositions", &TSampling::SpeakerPositions, &TSampling::SpeakerPositionsSet)
      .Default(TSpeakerPositions{spFL, spFR});
}

TSampling::TSampling(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

// The setters do no range check; whether the values make sense together is decided by IsInvalid,
// since a single field cannot tell. The name passed on has to be the one the property is
// registered under.
void TSampling::SampleRateSet(uint32_t AValue) { PropertyUpdate("SampleRate", FSampleRate, AValue); }

void TSampling::SampleBitsSet(uint16_t AValue) { PropertyUpdate("SampleBits", FSampleBits, AValue); }

void TSampling::SampleValidBitsSet(uint16_t AValue) { PropertyUpdate("SampleValidBits", FSampleValidBits, AValue); }

void TSampling::SpeakerPositionsSet(TSpeakerPositions AValue) {
  PropertyUpdateT("SpeakerPositions", FSpeakerPositions, AValue);
}

// A 0 in either depth field counts as not given, so the other field answers for it. With 32
// container bits and 0 valid bits both depths are 32.
uint16_t TSampling::ActualBits() const { return FSampleValidBits != 0 ? FSampleValidBits : FSampleBits; }

uint16_t TSampling::ContainerBits() const { return FSampleBits != 0 ? FSampleBits : FSampleValidBits; }

int32_t TSampling::ChannelsCount() const { return SpeakerPositionsCount(ChannelsMask()); }

uint32_t TSampling::ChannelsMask() const { return SpeakerPositionsToMask(FSpeakerPositions); }

TkyxSampleFormat TSampling::SampleFormat() const {
  // Takes the two stored fields as they are, so a 0 is passed on and not replaced as ActualBits
  // and ContainerBits would do.
  return TkyxSampleFormat::Create(CheckedCast<uint8_t>(FSampleBits), CheckedCast<uint8_t>(FSampleValidBits));
}

TkyxSampleFormat TSampling::SampleFormatOf(const TSampling* ASampling) {
  return ASampling != nullptr ? ASampling->SampleFormat() : TkyxSampleFormat::Empty();
}

std::string TSampling::Caption() const {
  // The container is not shown: 24 bits in a 24-bit and in a 32-bit container give the same
  // caption at the same rate, so a caption does not identify an item.
  return Format(SSampling_CaptionFormat, {int32_t(ActualBits()), SampleRateToStr(static_cast<int32_t>(FSampleRate))});
}

std::string TSampling::ID() const {
  const int64_t r = FSampleRate;
  const int32_t b = FSampleBits;
  const int32_t v = FSampleValidBits;
  // For 48000 Hz, 32 container and 24 valid bits give "48000.24[32]", while 16 and 16, 16 and 0,
  // or 0 and 16 all give "48000.16". Pairs that FindIndex treats as the same depth thus share an
  // ID.
  if (v == b || b == 0) return Format("%d.%d", {r, v});
  if (v != 0) return Format("%d.%d[%d]", {r, v, b});
  return Format("%d.%d", {r, b});
}

bool TSampling::IsEqualTo(const TSampling* ASampling) const {
  // Compares the stored fields, so 16 container bits with 16 valid bits differ from 16 with 0,
  // although FindIndex matches the two.
  return ASampling != nullptr && ASampling->FSampleRate == FSampleRate && ASampling->FSampleBits == FSampleBits &&
         ASampling->FSampleValidBits == FSampleValidBits && ASampling->FSpeakerPositions == FSpeakerPositions;
}

bool TSampling::Match(const TSampling* ASampling) const {
  return ASampling != nullptr && ASampling->FSampleRate == FSampleRate && ASampling->ActualBits() == ActualBits();
}

bool TSampling::IsInvalid() const {
  // The last two tests together also hold the actual bits to the maximum. A 0 in one depth field
  // alone never fails the last test, because both depths then have the same value.
  return FSampleRate == 0 || ContainerBits() > CSamplingBitsMax || ActualBits() > ContainerBits();
}

void TSampling::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // A listed sampling must stay recognizable as invalid until its list looks at it; with defaults
  // filled in, it would turn into a 48000 Hz stereo format that the device may not accept.
  if (dynamic_cast<TSamplings*>(inherited::Owner()) != nullptr || !IsInvalid()) return;
  // All four values are replaced together, even if only one was wrong, so that no mixture of
  // loaded and default values remains. The fields are written directly, without the setters and
  // their announcements.
  FSampleRate = static_cast<uint32_t>(DefaultGet("SampleRate").AsInt64());
  FSampleBits = static_cast<uint16_t>(DefaultGet("SampleBits").AsInt64());
  FSampleValidBits = static_cast<uint16_t>(DefaultGet("SampleValidBits").AsInt64());
  FSpeakerPositions = TSpeakerPositions::FromBits(static_cast<uint32_t>(DefaultGet("SpeakerPositions").AsInt64()));
}

// --- TSamplings --------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSamplings) { b.Prop("Items", &TSamplings::Items); }

TSamplings::TSamplings(TkyxPersistent* AOwner) : TkyxRTTI_Object_Collection<TSampling>(AOwner) {
  // The item list gets ItemCreate as its factory, so that items it makes itself are TSampling
  // objects too.
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TSamplings::ItemCreate));
}

TSamplings::~TSamplings() { delete FItems; }

TkyxRTTI_Object_Default* TSamplings::ItemCreate(TkyxPersistent* AOwner, int32_t) {
  return Create<TSampling>(AOwner);
}

void TSamplings::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  TkyxPropertyChangeNotifications* notifications = PropertyChangeNotificationsExisting();
  // Notifications that were never created count as unlocked. LoadLimitsApply relies on this test:
  // it holds the lock while it drops and sorts items, so tidying a loaded list does not mark it as
  // modified.
  if (!InDestroy() && (notifications == nullptr || !notifications->Locked())) FModified = true;
  inherited::DoPropertyChanged(AInitiator, APropertyName);
}

int32_t TSamplings::CountGet() const { return FItems->CountGet(); }

// The cast is unchecked and relies on the list holding nothing but TSampling objects, which is
// what ItemCreate and Add put in.
TSampling* TSamplings::ItemGet(int32_t AIndex) const { return static_cast<TSampling*>(FItems->ItemTGet(AIndex)); }

int32_t TSamplings::IndexOf(TSampling* ASampling) const { return FItems->IndexOf(ASampling); }

int32_t TSamplings::ChannelCountMax() const {
  int32_t result = 0;
  for (int32_t i = 0; i < Count(); ++i) result = std::max(result, ItemGet(i)->ChannelsCount());
  return result;
}

void TSamplings::SortItems() {
  FItems->Sort([](TkyxRTTI_Object_Default* A, TkyxRTTI_Object_Default* B) {
    return SamplingSortCompare(static_cast<TSampling*>(A), static_cast<TSampling*>(B));
  });
}

TSampling* TSamplings::Add(uint32_t ASampleRate, uint16_t ASampleBits, uint16_t ASampleValidBits,
                           TSpeakerPositions ASpeakerPositions) {
  TSampling* item = nullptr;
  // A match is returned with its stored values untouched: adding 16 container bits and 0 valid
  // bits returns an existing 16 and 16 item of that rate and layout.
  if (Find(ASampleRate, ASampleBits, ASampleValidBits, ASpeakerPositions, item)) return item;
  item = Create<TSampling>(this);
  // The values are set before the item joins the list, so an observer of the insertion sees a
  // finished sampling.
  try {
    item->SampleRateSet(ASampleRate);
    item->SampleBitsSet(ASampleBits);
    item->SampleValidBitsSet(ASampleValidBits);
    item->SpeakerPositionsSet(ASpeakerPositions);
    FItems->Add(item);
  } catch (...) {
    // Adding may fail after the item is already in the list, for example in an observer. From then
    // on the list owns it, and deleting it here would leave a dangling entry.
    if (FItems->IndexOf(item) < 0) delete item;
    throw;
  }
  // The list is kept sorted, so the new item only has to move before the
  // first item that sorts after it (where a stable sort puts it too). A list
  // whose items were changed in place out of order is sorted in full.
  const int32_t last = Count() - 1;
  // The value last means that no item sorting after the new one has been found yet.
  int32_t position = last;
  // The loop goes on after the place is found, because the remaining neighbours still have to be
  // checked for order. With 44100 and 96000 listed, a new 48000 starts at index 2, finds 96000 at
  // index 1 and is moved there.
  for (int32_t i = 0; i < last; ++i) {
    if (i > 0 && SamplingSortCompare(ItemGet(i - 1), ItemGet(i)) > 0) {
      SortItems();
      return item;
    }
    if (position == last && SamplingSortCompare(item, ItemGet(i)) < 0) position = i;
  }
  // Moved as the full sort moves items: without an announcement of its own
  // (observers heard "ItemAdded").
  if (position != last) FItems->TkyxPersistentObjectList::Move(last, position);
  return item;
}

TSampling* TSamplings::Add(uint32_t ASampleRate, uint16_t ASampleBits, uint16_t ASampleValidBits,
                           int32_t AChannelCount) {
  return Add(ASampleRate, ASampleBits, ASampleValidBits,
             SpeakerPositionsFromMask(SpeakerPositionsDefaultGet(AChannelCount)));
}

void TSamplings::Clear() { FItems->Clear(); }

int32_t TSamplings::FindIndex(uint32_t ASampleRate, uint16_t ASampleBits, uint16_t ASampleValidBits,
                              TSpeakerPositions ASpeakerPositions) const {
  // The same fallback as in ContainerBits and ActualBits, applied to the arguments. A search for 0
  // container and 24 valid bits becomes 24 in 24, so it does not match 24 in 32.
  const uint16_t container = ASampleBits != 0 ? ASampleBits : ASampleValidBits;
  const uint16_t actual = ASampleValidBits != 0 ? ASampleValidBits : ASampleBits;
  for (int32_t i = 0; i < Count(); ++i) {
    const TSampling* item = ItemGet(i);
    if (item->SampleRate() == ASampleRate && item->SpeakerPositions() == ASpeakerPositions &&
        item->ContainerBits() == container && item->ActualBits() == actual)
      return i;
  }
  return -1;
}

bool TSamplings::Find(uint32_t ASampleRate, uint16_t ASampleBits, uint16_t ASampleValidBits,
                      TSpeakerPositions ASpeakerPositions, TSampling*& AItem) const {
  const int32_t index = FindIndex(ASampleRate, ASampleBits, ASampleValidBits, ASpeakerPositions);
  // The output is overwritten on a miss too, so a caller cannot keep an earlier choice in the same
  // variable.
  AItem = index >= 0 ? ItemGet(index) : nullptr;
  return index >= 0;
}

int32_t TSamplings::IndexOf_(uint32_t ASampleRate, uint16_t ASampleValidBits,
                             TSpeakerPositions ASpeakerPositions) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TSampling* item = ItemGet(i);
    // Looks at the stored valid bits and ignores the container. An item with 16 container bits and
    // 0 valid bits is therefore not found by a search for 16.
    if (item->SampleRate() == ASampleRate && item->SpeakerPositions() == ASpeakerPositions &&
        item->SampleValidBits() == ASampleValidBits)
      return i;
  }
  return -1;
}

bool TSamplings::Find_(uint32_t ASampleRate, uint16_t ASampleValidBits, TSpeakerPositions ASpeakerPositions,
                       TSampling*& AItem) const {
  const int32_t index = IndexOf_(ASampleRate, ASampleValidBits, ASpeakerPositions);
  AItem = index >= 0 ? ItemGet(index) : nullptr;
  return index >= 0;
}

int32_t TSamplings::IndexOfID(const std::string& AID) const {
  // Items that differ only in their speaker positions have the same ID, so the first of them in
  // list order is found.
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemGet(i)->ID() == AID) return i;
  return -1;
}

bool TSamplings::Find(const std::string& AID, TSampling*& AItem) const {
  const int32_t index = IndexOfID(AID);
  AItem = index >= 0 ? ItemGet(index) : nullptr;
  return index >= 0;
}

int32_t TSamplings::IndexOfNearest(uint32_t ASampleRate, uint16_t ASampleActualBits) const {
  int32_t result = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    const TSampling* item = ItemGet(i);
    if (item->SampleRate() != ASampleRate) continue;
    // With 16, 24 and 32 bits listed at the rate and 20 wanted, 16 is taken first and stays, since
    // 24 is just as far away; the sort order thus settles ties in favour of the depth nearer to
    // 16.
    if (result < 0 || SamplingNearerDepth(item, ItemGet(result), ASampleActualBits)) result = i;
  }
  return result;
}

bool TSamplings::FindBest(uint32_t ASampleRate, uint16_t ASampleActualBits, TSampling*& AItem) const {
  const int32_t index = IndexOfNearest(ASampleRate, ASampleActualBits);
  AItem = index >= 0 ? ItemGet(index) : nullptr;
  return index >= 0;
}

int32_t TSamplings::IndexOfClosest(uint32_t ASampleRateDesired, uint16_t ASampleActualBits) const {
  int32_t result = -1;
  int64_t distanceMin = std::numeric_limits<int32_t>::max();
  for (int32_t i = 0; i < Count(); ++i) {
    const TSampling* item = ItemGet(i);
    // Widened before subtracting: 44100 - 48000 in unsigned 32-bit arithmetic would wrap to a huge
    // distance instead of 3900.
    const int64_t distance = std::llabs(int64_t(item->SampleRate()) - int64_t(ASampleRateDesired));
    // Equal distances have to pass: items of the chosen rate still compete by depth, and a second
    // rate equally far away may still win.
    if (distance > distanceMin) continue;
    distanceMin = distance;
    if (result < 0) {
      result = i;
      continue;
    }
    const TSampling* choice = ItemGet(result);
    // A different rate that gets here is nearer or equally near and always replaces the choice.
    // For 46050 wanted, 44100 and 48000 are both 1950 away, so the later 48000 wins; within one
    // rate the depth rule decides.
    if (item->SampleRate() != choice->SampleRate() || SamplingNearerDepth(item, choice, ASampleActualBits))
      result = i;
  }
  return result;
}

bool TSamplings::FindClosest(uint32_t ASampleRateDesired, uint16_t ASampleActualBits, TSampling*& AItem) const {
  const int32_t index = IndexOfClosest(ASampleRateDesired, ASampleActualBits);
  AItem = index >= 0 ? ItemGet(index) : nullptr;
  return index >= 0;
}

bool TSamplings::FindClosest(const TSampling* ATargetSampling, TSpeakerPositions ASpeakerPositions,
                             TSampling*& ASampling) const {
  // Cleared first, so that the early return also leaves nullptr in the output.
  ASampling = nullptr;
  if (Count() == 0 || ATargetSampling == nullptr) return false;
  if (Find(ATargetSampling->SampleRate(), ATargetSampling->SampleBits(), ATargetSampling->SampleValidBits(),
           ASpeakerPositions, ASampling))
    return true;
  // The second try accepts another container: a target of 24 bits in 24 finds a listed 24 in 32 of
  // the same rate and positions.
  return Find_(ATargetSampling->SampleRate(), ATargetSampling->ActualBits(), ASpeakerPositions, ASampling);
}

TSampling* TSamplings::ClosestGet(TSampling* ASampling) const {
  // The one case where the result is not an item of this list; it may also be nullptr, if that was
  // passed in.
  if (Count() == 0) return ASampling;
  TSampling* result = nullptr;
  if (ASampling != nullptr) {
    // Only this step respects the speaker positions. The later ones go by rate and depth, so a
    // caller that depends on the channel layout has to read it from the result.
    if (FindClosest(ASampling, ASampling->SpeakerPositions(), result)) return result;
    if (FindClosest(ASampling->SampleRate(), ASampling->ActualBits(), result)) return result;
    if (FindClosest(ASampling->SampleRate(), 16, result)) return result;
  }
  if (FindClosest(48000, 16, result)) return result;
  return ItemGet(0);
}

bool TSamplings::SampleRateSupported(uint32_t ASampleRate) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemGet(i)->SampleRate() == ASampleRate) return true;
  return false;
}

bool TSamplings::SpeakerPositionsExists(TSpeakerPositions ASpeakerPositions) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemGet(i)->SpeakerPositions() == ASpeakerPositions) return true;
  return false;
}

namespace {

// Clears AStrings and runs AFill inside one update.
template <class F>
void SamplingStringsFill(TStrings* AStrings, F AFill) {
  AStrings->BeginUpdate();
  try {
    AStrings->Clear();
    AFill();
  } catch (...) {
    // The update is closed on failure too, since an open one would leave the strings stuck in
    // their updating state. They then hold the lines added so far, not their former contents.
    AStrings->EndUpdate();
    throw;
  }
  AStrings->EndUpdate();
}

}  // namespace

void TSamplings::CaptionsToStrings(TSpeakerPositions ASpeakerPositions, TStrings* AStrings) const {
  SamplingStringsFill(AStrings, [&] {
    for (int32_t i = 0; i < Count(); ++i) {
      TSampling* item = ItemGet(i);
      // The line carries a pointer to the item, not a copy, and SamplingFromStrings casts it back.
      // The lines have to be refilled before they are used again once items were removed.
      if (item->SpeakerPositions() == ASpeakerPositions) AStrings->AddObject(item->Caption(), item);
    }
  });
}

void TSamplings::CaptionsToStringsCompatible(const TSamplings* AOther, TSpeakerPositions ASpeakerPositions,
                                             TStrings* AStrings) const {
  KYX_ASSERT(AOther != nullptr);
  SamplingStringsFill(AStrings, [&] {
    for (int32_t i = 0; i < Count(); ++i) {
      TSampling* item = ItemGet(i);
      // Only the rate has to be shared; the depth and the positions of the other list's items play
      // no part.
      if (item->SpeakerPositions() == ASpeakerPositions && AOther->SampleRateSupported(item->SampleRate()))
        AStrings->AddObject(item->Caption(), item);
    }
  });
}

void TSamplings::SpeakerConfigsToStrings(TStrings* AStrings) const {
  SamplingStringsFill(AStrings, [&] {
    for (int32_t row = CSpeakerPositionsConfigCount - 1; row >= 0; --row) {
      // The mask itself travels in the line's object slot instead of a real object. Such lines are
      // meant for SpeakerConfigIndexInStrings and SpeakerConfigFromStrings, never for
      // SamplingFromStrings, which expects object pointers.
      const uint32_t mask = SpeakerPositionsConfigGet(row).Mask;
      if (SpeakerPositionsExists(SpeakerPositionsFromMask(mask)))
        AStrings->AddObject(SpeakerPositionsCaption(mask), TkyxStringUtils::ObjectOfValue(mask));
    }
  });
}

int32_t TSamplings::SpeakerConfigIndexInStrings(TSpeakerPositions ASpeakerPositions, const TStrings* AStrings) {
  const uint32_t mask = SpeakerPositionsToMask(ASpeakerPositions);
  for (int32_t i = 0; i < AStrings->Count(); ++i)
    if (TkyxStringUtils::ValueOfObject<uint32_t>(AStrings->Objects(i)) == mask) return i;
  return -1;
}

TSpeakerPositions TSamplings::SpeakerConfigFromStrings(const TStrings* AStrings, int32_t AIndex) {
  // AIndex has to be an existing line, so a -1 from SpeakerConfigIndexInStrings must be handled
  // before calling this.
  return SpeakerPositionsFromMask(TkyxStringUtils::ValueOfObject<uint32_t>(AStrings->Objects(AIndex)));
}

TSampling* TSamplings::SamplingFromStrings(const TStrings* AStrings, int32_t AIndex) {
  // Gives nullptr for a line without an object or with an object of another class.
  return dynamic_cast<TSampling*>(AStrings->Objects(AIndex));
}

void TSamplings::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  TkyxPropertyChangeNotifications* notifications = PropertyChangeNotifications();
  notifications->Lock();
  try {
    // Runs backwards so that a deletion does not shift the indexes still to be visited. An item is
    // compared only with those before it, so the first of several equal ones stays: of 16 and 16
    // followed by 16 and 0 at one rate and layout, the second is dropped.
    for (int32_t i = Count() - 1; i >= 0; --i) {
      const TSampling* item = ItemGet(i);
      bool drop = item->IsInvalid();
      for (int32_t j = 0; j < i && !drop; ++j) {
        const TSampling* earlier = ItemGet(j);
        drop = earlier->SampleRate() == item->SampleRate() && earlier->SpeakerPositions() == item->SpeakerPositions() &&
               earlier->ContainerBits() == item->ContainerBits() && earlier->ActualBits() == item->ActualBits();
      }
      if (drop) FItems->Delete(i);
    }
    // Sorted after the deletions, because loaded items arrive in the order of the file, while Add
    // and the tie rules of the lookups count on a sorted list.
    SortItems();
  } catch (...) {
    // The lock is released on failure as well; otherwise later changes would no longer set the
    // modified flag.
    notifications->Unlock();
    throw;
  }
  notifications->Unlock();
}

void Samplings_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("Samplings"))
    units->UnitRegister("Samplings", &Samplings_Initialize, nullptr, 2, false);
}

}  // namespace kyx
