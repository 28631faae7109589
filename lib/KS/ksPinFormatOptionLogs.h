#pragma once
// The logs of the pin format options: for every pin that can stream, what
// became of each format-tag option it tried (its verification status, the
// last result, how often a verification started and when the status last
// changed), kept across runs of the program.
//
// The logs live in the folder "ks" of the user's runtime folder (private to
// the user, mode 0700): the index "pinlog_index.qzl" maps each pin's key to
// its log file, and each pin's log file holds its entries. Both are the
// object storage's XML, the index under the name and alias "loggers", a log
// under "options". A log file is written again after each entry that is new
// or changed; inside a save batch (a probe pass over many formats) a changed
// log is written once, when the batch ends.
//
//   // at the creation of a pin that can stream:
//   TkyxKSFilterPinStreamFormatTagOptionLoggers::PinCreatedNotify(pin);
//   // from then on every "Status" announced by one of the pin's tag options
//   // reaches the pin's log.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "lib/KS/ksPinFormatOptions.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/HResult.h"

namespace kyx {

class TkyxKSFilterPin;

// --- The log of one pin ---------------------------------------------------------------

class TkyxKSFilterPinStreamFormatTagOptionLogger : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxKSFilterPinStreamFormatTagOptionLogger, TkyxPersistent)
public:
  // One format-tag option's entry. Published: Status, OptionId, LastResult,
  // AttemptCount, ts.
  class _tStatus : public TkyxSonyx_Persistent {
    KYX_DECLARE_CLASS(_tStatus, TkyxSonyx_Persistent)
  public:
    // The status of an entry that has none yet (stored ordinals are 0..3).
    static constexpr TkyxKSFilterPinStreamFormatTagOptionStatus CStatusNone =
        TkyxKSFilterPinStreamFormatTagOptionStatus(0xFF);

    // The class factory's form (loading).
    _tStatus() = default;
    explicit _tStatus(const std::string& AOptionId) : FOptionId(AOptionId) {}

    // An equal status changes nothing and answers false. Otherwise the status
    // is stored, "VerificationStarted" counts one attempt, ts becomes the
    // current local time, and the answer is true.
    bool StatusUpdate(TkyxKSFilterPinStreamFormatTagOptionStatus AStatus);
    void LastResultSet(HRESULT AResult) { FLastResult = AResult; }

    TkyxKSFilterPinStreamFormatTagOptionStatus Status() const { return FStatus; }
    const std::string& OptionId() const { return FOptionId; }
    HRESULT LastResult() const { return FLastResult; }
    // Read-only for the program; the storage alone sets it.
    uint32_t AttemptCount() const { return FAttemptCount; }
    TDateTime ts() const { return Fts; }

  protected:
    void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

  private:
    // The storage's setters.
    void StatusStore(TkyxKSFilterPinStreamFormatTagOptionStatus AValue) { FStatus = AValue; }
    void OptionIdStore(const std::string& AValue) { FOptionId = AValue; }
    void AttemptCountStore(uint32_t AValue) { FAttemptCount = AValue; }
    void tsStore(TDateTime AValue) { Fts = AValue; }

    uint32_t FAttemptCount = 0;
    HRESULT FLastResult = -1;
    std::string FOptionId;
    TkyxKSFilterPinStreamFormatTagOptionStatus FStatus = CStatusNone;
    TDateTime Fts = 0;
  };
  using _tStatusLog = TkyxSonyx_PersistentItemsT<_tStatus>;

  // ALogFileFLP: the full path of the pin's log file, loaded (at the end of
  // the creation) when it exists. A log file the storage cannot read raises.
  explicit TkyxKSFilterPinStreamFormatTagOptionLogger(const std::string& ALogFileFLP);
  ~TkyxKSFilterPinStreamFormatTagOptionLogger() override;
  void AfterConstruction() override;

  // Follows the pin's stream-format options down to their tag options, whose
  // status changes go into this log. The pin must have no stream-format
  // options yet (assertion).
  void PinCreatedNotify(TkyxKSFilterPin* APin);

  const std::string& LogFileFLP() const { return FLogFileFLP; }
  _tStatusLog* LogEntries() const { return FLogEntries; }
  // The entry of AOptionId, or nullptr.
  _tStatus* LogEntryFind(const std::string& AOptionId) const;

  // The texts of the tag's stream-format option, its data-range option and
  // the tag itself, joined with " - ".
  static std::string OptionIdGet(const TkyxKSFilterPinStreamFormatTagOptionBase* ATag);

private:
  void OptionsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  // Subscribes to a list of options and to every item it holds already (a
  // sub-list may have been filled before its owner entered its list).
  void OptionListFollow(TObject* AList);
  void OptionFollow(TObject* AOption);
  void TagStatusLog(TkyxKSFilterPinStreamFormatTagOptionBase* ATag);
  // Writes the log file; a failure leaves the old file whole and is not
  // passed on: a log must not fail the verification it records.
  void Save();
  // Save at once, or, inside a save batch on this thread, mark the log as
  // changed for the batch's end.
  void SaveRequest();

  friend class TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch;
  friend class TkyxKSFilterPinStreamFormatTagOptionLoggers;

  std::string FLogFileFLP;
  bool FSavePending = false;
  std::unordered_map<std::string, _tStatus*> FLogEntryIndex;
  _tStatusLog* FLogEntries = nullptr;
};

// --- The registry of all pin logs -----------------------------------------------------

// Class operations only. The registry holds one logger per pin key, made on
// the pin's first creation and kept until the module ends, so that a pin
// created again (same id, same device path) finds its log again.
class TkyxKSFilterPinStreamFormatTagOptionLoggers {
public:
  TkyxKSFilterPinStreamFormatTagOptionLoggers() = delete;

  // One line of the index. Published: Pin (the pin's key) and FLP (the log
  // file's name in the log folder, after a backslash).
  class _tIndexEntry : public TkyxSonyx_Persistent {
    KYX_DECLARE_CLASS(_tIndexEntry, TkyxSonyx_Persistent)
  public:
    const std::string& Pin() const { return FPin; }
    void PinSet(const std::string& AValue) { FPin = AValue; }
    const std::string& FLP() const { return FFLP; }
    void FLPSet(const std::string& AValue) { FFLP = AValue; }

  protected:
    void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

  private:
    std::string FPin;
    std::string FFLP;
  };
  using _tIndex = TkyxSonyx_PersistentItemsT<_tIndexEntry>;

  // Finds or makes the pin's logger and attaches it to the pin. The first
  // call reads the index: an entry whose FLP is not a bare file name after
  // its backslash is ignored. A malformed index or log file, a key listed
  // twice, a log folder that cannot be made private and a failed index save
  // raise.
  static void PinCreatedNotify(TkyxKSFilterPin* APin);

  // "Pin#", the pin id in decimal and the filter's device path.
  static std::string PinKeyGet(TkyxKSFilterPin* APin);
  // The folder "ks" in the user's runtime folder, made when missing (mode
  // 0700; an existing one of another user or a link raises EOSError).
  static std::string LogFolderForce();
  // The logger registered under APinKey, or nullptr.
  static TkyxKSFilterPinStreamFormatTagOptionLogger* LoggerFind(const std::string& APinKey);
  // Whether AFLP names a file directly in the log folder: a backslash, then
  // a name without '/', '\' or "..".
  static bool FLPIsBareFileName(const std::string& AFLP);

  // The module's start and end. The end frees every logger and forgets the
  // index, as a new run of the program starts without them; tests call it
  // for that reason.
  static void Initialize();
  static void Finalize();
};

// --- Save batches -----------------------------------------------------------------------

// While a batch lives, the status changes made on its thread still reach the
// logs at once, but a changed log file is written only when the outermost
// batch of the thread ends (once, whatever the number of changes). A probe
// that tries many formats in a row holds one, so that it writes each pin's
// log once instead of twice per format. Batches nest.
class TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch {
public:
  TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch();
  ~TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch();
  TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch(const TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch&) = delete;
  TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch& operator=(const TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch&) =
      delete;

  // Whether a batch lives on the calling thread.
  static bool IsActive();
};

// Called by the library's registration.
void kyxksPinFormatOptionLogs_UnitRegister();

}  // namespace kyx
