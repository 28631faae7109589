/*
 * Keeps a lasting record of how format verifications went by listening to property changes instead
 * of being called by the code that verifies. The registry turns a pin into a key, finds or makes
 * the logger for that key under one lock, and lets the logger subscribe to the pin's option lists.
 * From then on a "Status" announcement runs through OptionsChanged and TagStatusLog into an entry,
 * and SaveRequest writes the file at once or leaves it to the thread's save batch. A pin has to be
 * announced before it gets its first stream-format option. Finalize detaches the shared state
 * under the lock, writes what is pending and frees all loggers.
 */
#include "lib/KS/ksPinFormatOptionLogs.h"

#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/KnownFolders.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

using TksPinFormatOptionLogs_Logger = TkyxKSFilterPinStreamFormatTagOptionLogger;
using TksPinFormatOptionLogs_Registry = TkyxKSFilterPinStreamFormatTagOptionLoggers;

// Status, AttemptCount and ts are loaded through plain setters, not through StatusUpdate.
// Otherwise reading an old log would count a new attempt and overwrite the stored time.
KYX_IMPLEMENT_CLASS(TkyxKSFilterPinStreamFormatTagOptionLogger::_tStatus) {
  b.Prop("Status", &_tStatus::Status, &_tStatus::StatusStore);
  b.Prop("OptionId", &_tStatus::OptionId, &_tStatus::OptionIdStore);
  b.Prop("LastResult", &_tStatus::LastResult, &_tStatus::LastResultSet);
  b.Prop("AttemptCount", &_tStatus::AttemptCount, &_tStatus::AttemptCountStore);
  b.Prop("ts", &_tStatus::ts, &_tStatus::tsStore);
}
// The logger publishes nothing of its own. What goes to the file is its entry list, which
// AfterConstruction and Save hand to the storage directly.
KYX_IMPLEMENT_CLASS(TkyxKSFilterPinStreamFormatTagOptionLogger) {}
KYX_IMPLEMENT_CLASS(TkyxKSFilterPinStreamFormatTagOptionLoggers::_tIndexEntry) {
  b.Prop("Pin", &_tIndexEntry::Pin, &_tIndexEntry::PinSet);
  b.Prop("FLP", &_tIndexEntry::FLP, &_tIndexEntry::FLPSet);
}

namespace {

constexpr char CksPinFormatOptionLogs_Folder[] = "ks";
constexpr char CksPinFormatOptionLogs_IndexFile[] = "pinlog_index.qzl";
// Loading and saving must use the same name, and files of earlier runs carry it already. The same
// holds for the log name below.
constexpr char CksPinFormatOptionLogs_IndexName[] = "loggers";
constexpr char CksPinFormatOptionLogs_LogName[] = "options";
constexpr char CksPinFormatOptionLogs_Extension[] = ".qzl";

// The registry's state: the loggers by pin key (owned), the log folder and
// the index file.
struct TksPinFormatOptionLogs_State {
  // The map may grow while loggers are in use. Holding them by pointer keeps their addresses
  // fixed, which the event subscriptions and the pointers returned by LoggerFind depend on.
  std::map<std::string, std::unique_ptr<TksPinFormatOptionLogs_Logger>> Loggers;
  std::string Folder;
  std::string IndexFLP;
};

// The depth of the save batches living on this thread.
thread_local int32_t GksPinFormatOptionLogs_BatchDepth = 0;

// Made by the first PinCreatedNotify, freed at the module's end.
TksPinFormatOptionLogs_State* GksPinFormatOptionLogs_State = nullptr;

// Guards the state's creation, every insertion with its index save, and
// lookups (a lookup must not meet a map that another thread is changing).
// It outlives the module's end, so that a pin made during the exit still
// finds a lock.
TCriticalSection& ksPinFormatOptionLogs_Lock() {
  // The language guarantees a single creation even when several threads make the first call
  // together. Nothing deletes the object.
  static auto* lock = new TCriticalSection;
  return *lock;
}

// The log file's full path from the folder and an index entry's FLP.
std::string ksPinFormatOptionLogs_FullPath(const std::string& AFolder, const std::string& AFLP) {
  // Drops the leading backslash, so "\a.qzl" becomes a.qzl inside the folder. An empty AFLP would
  // make substr throw, so callers check with FLPIsBareFileName first.
  return PathJoin(AFolder, AFLP.substr(1));
}

// A free name for the pin's log: its address, then "_" and a counter, in the
// folder; a name another logger holds counts as taken even before its
// first save.
std::string ksPinFormatOptionLogs_FileNameChoose(const TksPinFormatOptionLogs_State& AState, const void* APin) {
  std::set<std::string> held;
  // Loggers are constructed with full paths, so these compare directly with the candidate built
  // below.
  for (const auto& [key, logger] : AState.Loggers) held.insert(logger->LogFileFLP());
  const std::string base = PathJoin(AState.Folder, Format("%p", {APin}));
  std::string path = base + CksPinFormatOptionLogs_Extension;
  // An address can return in a later run or after a pin was freed, so the plain name may belong to
  // another pin's log. The second try ends in "_00000001.qzl", the third in "_00000002.qzl".
  for (uint32_t counter = 1; PathEntryExists(path) || held.count(path) != 0; ++counter)
    path = base + Format("_%.8x", {static_cast<int64_t>(counter)}) + CksPinFormatOptionLogs_Extension;
  return path;
}

// The index rebuilt from the registry and written over the old one.
void ksPinFormatOptionLogs_IndexSave(const TksPinFormatOptionLogs_State& AState) {
  std::unique_ptr<TksPinFormatOptionLogs_Registry::_tIndex> index(Create<TksPinFormatOptionLogs_Registry::_tIndex>());
  // The part cut off each log path to leave the name stored in the index. The assertion in the
  // loop catches a logger whose file lies elsewhere.
  const std::string prefix = PathJoin(AState.Folder, "");
  for (const auto& [key, logger] : AState.Loggers) {
    TksPinFormatOptionLogs_Registry::_tIndexEntry* entry = index->AddDefault();
    entry->PinSet(key);
    const std::string& path = logger->LogFileFLP();
    KYX_ASSERT(path.compare(0, prefix.size(), prefix) == 0);
    // The inverse of ksPinFormatOptionLogs_FullPath. The backslash is required: at the next load
    // FLPIsBareFileName rejects an entry without it, and the pin would lose its log.
    entry->FLPSet("\\" + path.substr(prefix.size()));
  }
  // A failure here is passed on to the caller of PinCreatedNotify, unlike a failed write of a
  // single log, which Save swallows.
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, index.get(), CksPinFormatOptionLogs_IndexName,
                                            AState.IndexFLP, CksPinFormatOptionLogs_IndexName, false,
                                            TFileDurability::Volatile);
}

// The state of a new run: the folder, the index and a logger for each of its
// entries. Nothing is kept when a step fails.
std::unique_ptr<TksPinFormatOptionLogs_State> ksPinFormatOptionLogs_StateLoad() {
  auto state = std::make_unique<TksPinFormatOptionLogs_State>();
  state->Folder = TksPinFormatOptionLogs_Registry::LogFolderForce();
  state->IndexFLP = PathJoin(state->Folder, CksPinFormatOptionLogs_IndexFile);
  // No index is the normal case of a first run; the registry then starts empty and the file
  // appears with the first new pin.
  if (!FileExists(state->IndexFLP)) return state;
  std::unique_ptr<TksPinFormatOptionLogs_Registry::_tIndex> index(Create<TksPinFormatOptionLogs_Registry::_tIndex>());
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, index.get(), CksPinFormatOptionLogs_IndexName,
                                            state->IndexFLP, CksPinFormatOptionLogs_IndexName, false);
  for (int32_t i = 0; i < index->Count(); ++i) {
    const TksPinFormatOptionLogs_Registry::_tIndexEntry* entry = index->ItemTGet(i);
    // A damaged or planted index must not make the program read or write
    // outside the log folder.
    if (!TksPinFormatOptionLogs_Registry::FLPIsBareFileName(entry->FLP())) continue;
    // Creating the logger also reads its log file, so a log that cannot be read stops the whole
    // load here. The smart pointers then free everything made so far.
    std::unique_ptr<TksPinFormatOptionLogs_Logger> logger(
        Create<TksPinFormatOptionLogs_Logger>(ksPinFormatOptionLogs_FullPath(state->Folder, entry->FLP())));
    // Checked explicitly because emplace does nothing for a key that exists; the second log would
    // vanish from the registry and from the next index without a word.
    if (state->Loggers.count(entry->Pin()) != 0)
      throw EListError(Format("Duplicate pin log key: %s", {entry->Pin()}));
    state->Loggers.emplace(entry->Pin(), std::move(logger));
  }
  return state;
}

}  // namespace

// --- The log of one pin ------------------------------------------------------------------

bool TkyxKSFilterPinStreamFormatTagOptionLogger::_tStatus::StatusUpdate(
    TkyxKSFilterPinStreamFormatTagOptionStatus AStatus) {
  if (AStatus == FStatus) return false;
  FStatus = AStatus;
  // Only a change into this status counts. The sequence started, failed, started gives 2 attempts,
  // while a repeated "started" has already returned above.
  if (AStatus == kyxsftosVerificationStarted) ++FAttemptCount;
  Fts = TkyxHighResolutionTimeProvider::GetCurrentTime();
  return true;
}

// Copies the fields directly, so the copy keeps the original's attempt count and time. The cast is
// unchecked: the destination must be a _tStatus.
void TkyxKSFilterPinStreamFormatTagOptionLogger::_tStatus::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = static_cast<_tStatus*>(ADest);
  dest->FAttemptCount = FAttemptCount;
  dest->FLastResult = FLastResult;
  dest->FOptionId = FOptionId;
  dest->FStatus = FStatus;
  dest->Fts = Fts;
}

// Only creates the empty entry list; the file is read in AfterConstruction.
TkyxKSFilterPinStreamFormatTagOptionLogger::TkyxKSFilterPinStreamFormatTagOptionLogger(
    const std::string& ALogFileFLP)
    : FLogFileFLP(ALogFileFLP) {
  FLogEntries = Create<_tStatusLog>();
}

TkyxKSFilterPinStreamFormatTagOptionLogger::~TkyxKSFilterPinStreamFormatTagOptionLogger() {
  // The index holds borrowed pointers to entries the list owns, so it is emptied before they are
  // freed.
  FLogEntryIndex.clear();
  delete FLogEntries;
}

void TkyxKSFilterPinStreamFormatTagOptionLogger::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  // A pin without a log file starts with no entries; the file is made by the first save.
  if (!FileExists(FLogFileFLP)) return;
  TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(FileReadAll(FLogFileFLP), FLogEntries, CksPinFormatOptionLogs_LogName,
                                                CksPinFormatOptionLogs_LogName);
  // The storage fills only the list, so the lookup index is rebuilt from it. If two entries share
  // an OptionId, emplace keeps the first, and that one receives later updates.
  for (int32_t i = 0; i < FLogEntries->Count(); ++i) {
    _tStatus* entry = FLogEntries->ItemTGet(i);
    FLogEntryIndex.emplace(entry->OptionId(), entry);
  }
}

// The entry returned stays owned by the log's list; callers must not delete it.
TkyxKSFilterPinStreamFormatTagOptionLogger::_tStatus* TkyxKSFilterPinStreamFormatTagOptionLogger::LogEntryFind(
    const std::string& AOptionId) const {
  const auto found = FLogEntryIndex.find(AOptionId);
  return found == FLogEntryIndex.end() ? nullptr : found->second;
}

std::string TkyxKSFilterPinStreamFormatTagOptionLogger::OptionIdGet(
    const TkyxKSFilterPinStreamFormatTagOptionBase* ATag) {
  KYX_ASSERT(ATag != nullptr);
  // An example is "48000HzX2X16 - ", the range's text, then " - (ex)". The id is compared with ids
  // saved by earlier runs, so changing any of the three AsString texts makes old entries
  // unfindable and starts new ones beside them.
  return ATag->StreamFormatOption()->AsString() + " - " + ATag->Parent()->AsString() + " - " + ATag->AsString();
}

void TkyxKSFilterPinStreamFormatTagOptionLogger::PinCreatedNotify(TkyxKSFilterPin* APin) {
  KYX_ASSERT(APin != nullptr);
  KYX_ASSERT_MSG(APin->StreamFormatOptions()->Count() == 0, "The pin has stream-format options already");
  // Only the top list is subscribed here. Data ranges and tags are picked up later, as
  // OptionsChanged hears of each added item.
  OptionListFollow(APin->StreamFormatOptions());
}

void TkyxKSFilterPinStreamFormatTagOptionLogger::OptionListFollow(TObject* AList) {
  // The subscription covers items added from now on, the loops below those already present. Both
  // are needed, or tags created before their owner joined its list would go unlogged.
  PropertyChangeNotificationAddTo(AList, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxKSFilterPinStreamFormatTagOptionLogger::OptionsChanged));
  if (auto* list = dynamic_cast<TkyxObjectList*>(AList)) {
    for (int32_t i = 0; i < list->Count(); ++i) OptionFollow(list->Items(i));
  } else if (auto* persistentList = dynamic_cast<TkyxPersistentObjectList*>(AList)) {
    for (int32_t i = 0; i < persistentList->Count(); ++i) OptionFollow(persistentList->ItemGet(i));
  }
}

// Goes down one level per call, from format to data ranges to tags, in turn with OptionListFollow.
// Tags end the recursion, and an object of another type is ignored.
void TkyxKSFilterPinStreamFormatTagOptionLogger::OptionFollow(TObject* AOption) {
  if (auto* format = dynamic_cast<TkyxKSFilterPinStreamFormatOption*>(AOption))
    OptionListFollow(format->DataRanges());
  else if (auto* range = dynamic_cast<TkyxKSFilterPinStreamFormatDataRangeOption*>(AOption))
    OptionListFollow(range->Tags());
  else if (auto* tag = dynamic_cast<TkyxKSFilterPinStreamFormatTagOptionBase*>(AOption))
    PropertyChangeNotificationAddTo(tag, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxKSFilterPinStreamFormatTagOptionLogger::OptionsChanged));
}

// One handler serves both lists and tags and tells them apart by the property name. The names must
// equal the announced ones; "Status" is the literal used by the tag option's StatusSet.
void TkyxKSFilterPinStreamFormatTagOptionLogger::OptionsChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                                TObject* AInitiator,
                                                                const std::string& APropertyName) {
  if (APropertyName == "ItemAdded") {
    OptionFollow(AInitiator);
  } else if (APropertyName == "Status") {
    if (auto* tag = dynamic_cast<TkyxKSFilterPinStreamFormatTagOptionBase*>(AInitiator)) TagStatusLog(tag);
  }
}

void TkyxKSFilterPinStreamFormatTagOptionLogger::TagStatusLog(TkyxKSFilterPinStreamFormatTagOptionBase* ATag) {
  const std::string id = OptionIdGet(ATag);
  bool changed = false;
  if (_tStatus* entry = LogEntryFind(id)) {
    changed = entry->StatusUpdate(ATag->Status());
    // The result is taken only together with a changed status. It belongs to that status because
    // VerificationEnd stores its result before it sets the status.
    if (changed) entry->LastResultSet(ATag->LastResult());
  } else {
    _tStatus* created = nullptr;
    try {
      created = Create<_tStatus>(id);
      created->StatusUpdate(ATag->Status());
      created->LastResultSet(ATag->LastResult());
      // The index comes first and the list second, so that a failed Add can be undone by erasing
      // the id. The id was not found above, so the erase cannot hit another entry.
      FLogEntryIndex.emplace(id, created);
      FLogEntries->Add(created);
    } catch (const std::exception&) {
      // The log loses this entry; the verification goes on.
      FLogEntryIndex.erase(id);
      // Once the list holds the entry it also frees it, so the entry is deleted here only when it
      // never got in.
      if (created != nullptr && FLogEntries->IndexOf(created) < 0) delete created;
      return;
    }
    changed = true;
  }
  if (changed) SaveRequest();
}

void TkyxKSFilterPinStreamFormatTagOptionLogger::SaveRequest() {
  // Batches are counted per thread, so a change made on a thread without a batch is written at
  // once even while another thread holds one.
  if (TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch::IsActive()) {
    FSavePending = true;
    return;
  }
  Save();
}

void TkyxKSFilterPinStreamFormatTagOptionLogger::Save() {
  // Cleared before the write, so a log whose write fails is not tried again at the batch's end but
  // with its next change.
  FSavePending = false;
  try {
    TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, FLogEntries, CksPinFormatOptionLogs_LogName, FLogFileFLP,
                                              CksPinFormatOptionLogs_LogName, false, TFileDurability::Volatile);
  } catch (const std::exception&) {
    // The next change writes the whole log again.
  }
}

// --- The registry ------------------------------------------------------------------------

void TkyxKSFilterPinStreamFormatTagOptionLoggers::_tIndexEntry::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = static_cast<_tIndexEntry*>(ADest);
  dest->FPin = FPin;
  dest->FFLP = FFLP;
}

std::string TkyxKSFilterPinStreamFormatTagOptionLoggers::PinKeyGet(TkyxKSFilterPin* APin) {
  KYX_ASSERT(APin != nullptr && APin->Filter() != nullptr);
  // Id 3 gives "Pin#3" followed directly by the device path. Nothing in the key depends on
  // addresses, so it can match a key stored by an earlier run. The pin must already belong to a
  // filter.
  return "Pin#" + std::to_string(APin->IdGet()) + APin->Filter()->PathGet();
}

std::string TkyxKSFilterPinStreamFormatTagOptionLoggers::LogFolderForce() {
  const std::string folder = PathJoin(KnownFolderPath(TKnownFolder::Runtime, true), CksPinFormatOptionLogs_Folder);
  const int error = PrivateDirectoryForce(folder);
  if (error != 0)
    throw EOSError(Format("Unable to create folder \"%s\"\r\nError: %s", {folder, OSErrorText(error)}), error);
  return folder;
}

bool TkyxKSFilterPinStreamFormatTagOptionLoggers::FLPIsBareFileName(const std::string& AFLP) {
  // The length check also rejects a lone backslash, which would name the folder itself.
  if (AFLP.size() < 2 || AFLP.front() != '\\') return false;
  const std::string name = AFLP.substr(1);
  // Any ".." is refused, even inside a name: "\a.qzl" passes, while "\..\a.qzl" and "\a..b.qzl" do
  // not.
  return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

TkyxKSFilterPinStreamFormatTagOptionLogger* TkyxKSFilterPinStreamFormatTagOptionLoggers::LoggerFind(
    const std::string& APinKey) {
  TCriticalSectionGuard guard(ksPinFormatOptionLogs_Lock());
  // Does not load the index: until the first PinCreatedNotify the answer is nullptr for every key.
  // The lock covers only the lookup; the returned logger lives until Finalize.
  if (GksPinFormatOptionLogs_State == nullptr) return nullptr;
  const auto found = GksPinFormatOptionLogs_State->Loggers.find(APinKey);
  return found == GksPinFormatOptionLogs_State->Loggers.end() ? nullptr : found->second.get();
}

void TkyxKSFilterPinStreamFormatTagOptionLoggers::PinCreatedNotify(TkyxKSFilterPin* APin) {
  KYX_ASSERT(APin != nullptr);
  const std::string key = PinKeyGet(APin);
  TkyxKSFilterPinStreamFormatTagOptionLogger* logger = nullptr;
  {
    TCriticalSectionGuard guard(ksPinFormatOptionLogs_Lock());
    // If loading raises, the pointer stays null and the next pin tries the load again.
    if (GksPinFormatOptionLogs_State == nullptr) GksPinFormatOptionLogs_State = ksPinFormatOptionLogs_StateLoad().release();
    TksPinFormatOptionLogs_State& state = *GksPinFormatOptionLogs_State;
    const auto found = state.Loggers.find(key);
    if (found != state.Loggers.end()) {
      logger = found->second.get();
    } else {
      // The name is chosen under the same lock that adds the logger, so two pins made at once
      // cannot pick the same file.
      std::unique_ptr<TksPinFormatOptionLogs_Logger> created(
          Create<TksPinFormatOptionLogs_Logger>(ksPinFormatOptionLogs_FileNameChoose(state, APin)));
      logger = created.get();
      state.Loggers.emplace(key, std::move(created));
      // Needed only for a new key. A known pin keeps its file, so the index already describes it.
      ksPinFormatOptionLogs_IndexSave(state);
    }
  }
  // Runs after the lock is released. The raw pointer stays good because loggers leave the registry
  // only in Finalize.
  logger->PinCreatedNotify(APin);
}

// Calling the function is enough to create the lock at module start.
void TkyxKSFilterPinStreamFormatTagOptionLoggers::Initialize() { ksPinFormatOptionLogs_Lock(); }

void TkyxKSFilterPinStreamFormatTagOptionLoggers::Finalize() {
  TksPinFormatOptionLogs_State* state = nullptr;
  {
    TCriticalSectionGuard guard(ksPinFormatOptionLogs_Lock());
    // Detached under the lock, so that later lookups find no state; saving and freeing then run
    // without holding it. A second call finds null and returns.
    state = std::exchange(GksPinFormatOptionLogs_State, nullptr);
  }
  if (state == nullptr) return;
  // A batch still open keeps no change from its log.
  for (const auto& [key, logger] : state->Loggers)
    if (logger->FSavePending) logger->Save();
  delete state;
}

// --- Save batches ------------------------------------------------------------------------

TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch::TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch() {
  ++GksPinFormatOptionLogs_BatchDepth;
}

TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch::~TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch() {
  // The counter belongs to the thread, so a batch must end on the thread that began it. With two
  // nested batches the inner end leaves 1 and returns; the outer reaches 0 and writes.
  if (--GksPinFormatOptionLogs_BatchDepth != 0) return;
  // Loggers live until the module ends, so the pending ones are found in the
  // registry; a module already ended has none left to write.
  TCriticalSectionGuard guard(ksPinFormatOptionLogs_Lock());
  if (GksPinFormatOptionLogs_State == nullptr) return;
  for (const auto& [key, logger] : GksPinFormatOptionLogs_State->Loggers)
    if (logger->FSavePending) logger->Save();
}

bool TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch::IsActive() { return GksPinFormatOptionLogs_BatchDepth > 0; }

namespace {

void ksPinFormatOptionLogs_Initialize() { TkyxKSFilterPinStreamFormatTagOptionLoggers::Initialize(); }
void ksPinFormatOptionLogs_Finalize() { TkyxKSFilterPinStreamFormatTagOptionLoggers::Finalize(); }

}  // namespace

void kyxksPinFormatOptionLogs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Makes repeated registration harmless.
  if (!units->IsUnitRegistered("ksPinFormatOptionLogs"))
    units->UnitRegister("ksPinFormatOptionLogs", &ksPinFormatOptionLogs_Initialize, &ksPinFormatOptionLogs_Finalize, 2,
                        false);
}

}  // namespace kyx
