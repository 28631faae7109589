#pragma once
// The streaming pin input/output: everything the block and real-time
// variants share. It chooses the pin's interface and medium, builds the
// connect request, opens the pin instance with KsCreatePin, changes its
// format, drives its state (STOP, ACQUIRE, PAUSE, RUN) with a per-state log,
// reads latency and position, and offers the rates, channel counts and
// sample formats that the pin's format options allow once connecting with
// them worked.
//
//   IRef<IkyxKSFilterPinIO> io = pin->IOGet();   // a block or real-time one
//   if (io->SampleRateAccept(48000)) ...
//   WAVEFORMATEXTENSIBLE wfx = io->WaveFormatGet();
//   HRESULT hr = io->StateSet(KSSTATE_RUN);      // opens the pin when closed
//
// The variants supply buffer handling, Process and the virtual hooks below.
// Requests answer HRESULTs; exceptions come from consistency checks only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksPinFormatOptions.h"
#include "lib/KS/ksUser.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/LightLock.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

class TkyxKSFilterPinIO_Base;
class IkyxKSFilterTopology;
class TkyxKSFilterTopology;

inline constexpr TGUID IID_IkyxKSFilterPinIO_StateLog{
    0x1FD93E19, 0x1107, 0x4285, {0x94, 0xCC, 0x60, 0x95, 0xC1, 0x47, 0xE0, 0x20}};
// The notifying contract, which the stub refuses.
inline constexpr TGUID IID_IkyxNotifyable{0xD20F9415, 0x916B, 0x4EBC, {0x94, 0xD2, 0x14, 0xC9, 0x81, 0xDA, 0xF8, 0x4D}};

// --- The connect request ---------------------------------------------------------

// The buffer KsCreatePin receives: the connection, then the data format and
// the wave format. Its head is laid out as KSPIN_CONNECT.
struct TkyxKSFilterPinIO_Connect {
  KSPIN_INTERFACE Interface;
  KSPIN_MEDIUM Medium;
  uint32_t PinId;
  HANDLE PinToHandle;
  KSPRIORITY Priority;
  TkyxKSFilterPinIO_ConnectionFormat fmt;

  const KSPIN_CONNECT* AsKSPinConnect() const { return reinterpret_cast<const KSPIN_CONNECT*>(this); }
};
static_assert(sizeof(TkyxKSFilterPinIO_Connect) == 176, "TkyxKSFilterPinIO_Connect: 176 bytes");
static_assert(offsetof(TkyxKSFilterPinIO_Connect, Interface) == 0 &&
              offsetof(TkyxKSFilterPinIO_Connect, Medium) == 24 && offsetof(TkyxKSFilterPinIO_Connect, PinId) == 48 &&
              offsetof(TkyxKSFilterPinIO_Connect, PinToHandle) == 56 &&
              offsetof(TkyxKSFilterPinIO_Connect, Priority) == 64 && offsetof(TkyxKSFilterPinIO_Connect, fmt) == 72 &&
              offsetof(TkyxKSFilterPinIO_Connect, fmt) + offsetof(TkyxKSFilterPinIO_ConnectionFormat, wfx) == 136);
static_assert(sizeof(KSPIN_CONNECT) == offsetof(TkyxKSFilterPinIO_Connect, fmt) &&
                  offsetof(KSPIN_CONNECT, Priority) == offsetof(TkyxKSFilterPinIO_Connect, Priority),
              "The head of the connect request is a KSPIN_CONNECT");

// --- State log ------------------------------------------------------------------------

enum TkyxKSFilterPinIO_StateLogEntryStatus : int32_t {
  kyxksfpioslesUnassigned,
  kyxksfpioslesAttempted,
  kyxksfpioslesProcessed
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxKSFilterPinIO_StateLogEntryStatus)

// When each connection state was last asked for and last reached.
class IkyxKSFilterPinIO_StateLog : public virtual IInterface {
public:
  // The performance counter in milliseconds.
  virtual double CurrentTime__msGet() = 0;
  // E_INVALIDARG above RUN; E_ACCESSDENIED while the state was never asked
  // for (never reached, for the second).
  virtual HRESULT LastEnterAttempted__msGet(TKSSTATE AState, double& ATime__ms) = 0;
  virtual HRESULT LastEnterProcessed__msGet(TKSSTATE AState, double& ATime__ms) = 0;
};

class TkyxKSFilterPinIO_StateLog;

class TkyxKSFilterPinIO_StateLogEntry : public TObject {
public:
  explicit TkyxKSFilterPinIO_StateLogEntry(TkyxKSFilterPinIO_StateLog* ALog) : FLog(ALog) {}

  TkyxKSFilterPinIO_StateLog* Log() const { return FLog; }
  TkyxKSFilterPinIO_StateLogEntryStatus Status() const;
  // Asserts Attempted or Processed.
  double LastEnterAttempted__ms() const;
  // Asserts Processed.
  double LastEnterProcessed__ms() const;
  HRESULT LastEnterResult() const { return FLastEnterResult; }

  // A state-set request begins: attempted now, not processed.
  void EnterBegin();
  // It ended with AResult: processed now when that is a success.
  void EnterProcess(HRESULT AResult);

private:
  TkyxKSFilterPinIO_StateLog* FLog;
  double FTimeLastAttempted__ms = -1.0;
  double FTimeLastProcessed__ms = -1.0;
  HRESULT FLastEnterResult = E_UNEXPECTED;
};

// One entry per state STOP, ACQUIRE, PAUSE, RUN, owned by the log.
class TkyxKSFilterPinIO_StateLog : public TObject {
public:
  TkyxKSFilterPinIO_StateLog();
  ~TkyxKSFilterPinIO_StateLog() override;
  TkyxKSFilterPinIO_StateLog(const TkyxKSFilterPinIO_StateLog&) = delete;
  TkyxKSFilterPinIO_StateLog& operator=(const TkyxKSFilterPinIO_StateLog&) = delete;

  // AState must be STOP to RUN (assertion).
  TkyxKSFilterPinIO_StateLogEntry* ItemGet(TKSSTATE AState) const;
  // The performance counter in milliseconds.
  static double CurrentTime__ms();

private:
  TkyxKSFilterPinIO_StateLogEntry* FItems[4] = {};
};

// --- The pin handle's KS object ----------------------------------------------------

// Owns the pin instance's handle on behalf of its pin I/O and tells it of
// closing and of state-set requests (logged in its state log).
class TkyxKSUser_FilterPinIO : public TkyxKSUser {
public:
  // AKSParent: the pin's KS object (over the filter handle).
  TkyxKSUser_FilterPinIO(TkyxKSUser* AKSParent, TkyxKSFilterPinIO_Base* AOwner);

  TkyxKSFilterPinIO_Base* PinIO() const { return FPinIO; }
  // The owner lets the object go (it is being freed).
  void PinIOClear() { FPinIO = nullptr; }

protected:
  void ClosedNotify() override;
  void ClosingNotify() override;
  void StateChangingNotify(TKSSTATE AState) override;
  void StateChangedNotify(TKSSTATE AState, HRESULT AResult) override;

private:
  TkyxKSFilterPinIO_Base* FPinIO;
};

// --- The streaming base ----------------------------------------------------------------

class TkyxKSFilterPinIO_Base : public TkyxKSFilterPinIO, public virtual IkyxKSFilterPinIO_StateLog {
  KYX_DECLARE_CLASS(TkyxKSFilterPinIO_Base, TkyxKSFilterPinIO)
public:
  // Create with kyx::Create (through a variant).
  explicit TkyxKSFilterPinIO_Base(TkyxKSFilterPin* APin);
  ~TkyxKSFilterPinIO_Base() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // TkyxKSFilterPinIO
  int32_t Connect_LastResult_OccuredCount(int32_t AResult) override;

  // IkyxKSUser (the pin handle)
  HANDLE HandleGet() override;
  bool IsValidCheck() override;
  uint32_t LastOSErrorCodeGet() override;

  // IkyxKSFilterPinIO_StateLog
  double CurrentTime__msGet() override;
  HRESULT LastEnterAttempted__msGet(TKSSTATE AState, double& ATime__ms) override;
  HRESULT LastEnterProcessed__msGet(TKSSTATE AState, double& ATime__ms) override;

  // IkyxKSFilterPinIO (Process, OverrunCountGet and ModeFlagsGet are the
  // variant's)
  int32_t ChannelCountMaxGet() override;
  int32_t ChannelCountMaxValidGet() override;
  uint32_t ChannelMaskMaxValidGet() override;
  KSDATAFORMAT DataFormatGet() override;
  IRef<IkyxKSFilterPinIOHandler> HandlerGet() override;
  void HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler) override;
  bool IsStopPendingCheck() override;
  TkyxKSFilterPinIOMode ModeGet() override;
  uint32_t PriorityClassGet() override;
  uint32_t PrioritySubClassGet() override;
  HRESULT PrioritySet(uint32_t AClass, uint32_t ASubClass) override;
  bool IsResetPendingCheck() override;
  TKSSTATE StateGet() override;
  HRESULT StateSet(TKSSTATE AState) override;
  WAVEFORMATEXTENSIBLE WaveFormatGet() override;
  void Close() override;
  HRESULT Initialize() override;
  HRESULT StreamingLatency__msGet(double& ALatency, TkyxKSFilterPinIOStreamingLatencyComponent AComponent) override;
  HRESULT StreamingPositionGet(int64_t& APosition, int32_t& ALoopSize) override;
  HRESULT StreamingPositionQuery(TStreamingPositionInfo& AInfo) override;
  HRESULT WaveFormatSet(const WAVEFORMATEXTENSIBLE& AFormat) override;
  bool ChannelCountAccept(uint32_t ASampleRate, int32_t AChannelCount) override;
  std::vector<int32_t> ChannelCountOptionsEnum(uint32_t ASampleRate) override;
  bool SampleFormatAccept(uint32_t ASampleRate, int32_t AChannelCount, TkyxSampleFormat ASampleFormat) override;
  std::vector<TkyxSampleFormat> SampleFormatOptionsEnum(uint32_t ASampleRate, int32_t AChannelCount) override;
  bool SampleRateAccept(uint32_t ASampleRate) override;
  std::vector<uint32_t> SampleRateOptionsEnum() override;
  std::vector<TObject*> SupportedFormatsEnum() override;
  std::vector<WAVEFORMATEXTENSIBLE> WaveFormatsCompatibleEnum(uint32_t ASampleRate, int32_t AChannelCount,
                                                              TkyxSampleFormat ASampleFormat,
                                                              uint32_t AChannelMask) override;

  // The topology of the pin instance, made on first use.
  IRef<IkyxKSFilterTopology> TopologyGet();

  // The notifying contract. Its state reader would clash with the pin I/O's
  // connection state, so it is reached through this object.
  IkyxNotifyable* Notifyable();
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() const { return FChangeNotifications; }
  TkyxFreeNotifications* FreeNotificationsGet() const { return FFreeNotifications; }
  // Announces a property change ("State", "Format_Wave", ...), under
  // AnnouncementsLock.
  void Announce(const std::string& APropertyName);
  // Held while a change is announced: a subscriber that leaves the change
  // list under it waits for a delivery on another thread to end. Listeners
  // may carry the change to the main thread under it; the main thread enters
  // it through a serving wait.
  TCriticalSection& AnnouncementsLock() { return FAnnouncementsCS; }
  // Holds announcements back (nested, from any thread), so observers see one
  // change. The unlock that ends the last hold of a probe batch announces
  // what the batch changed (see TkyxKSFilterPinIO_ProbeBatch).
  void NotificationsLock();
  void NotificationsUnlock();

  // Runs Initialize unless it ran with options found, or it runs now, or
  // the pin handle is closing; a handle it opened is closed again.
  void EnsureInitialized();
  // The first pending reset (from 0) and the last (to 0) announce "State".
  void ResetPendingBegin();
  void ResetPendingEnd();

  // Whether a streaming range: audio PCM or IEEE float with a wave-format
  // specifier (wildcards allowed).
  static bool DataRangeSupportedCheck(const IRef<IkyxKSDataRange>& ADataRange);

  // State and parts the variants work with.
  TkyxKSUser_FilterPinIO* KS() const { return FKS; }
  const TkyxKSFilterPinIO_Connect& Connect() const { return FConnect; }
  TkyxKSFilterPinIO_StateLog* StateLog() const { return FStateLog; }
  const KSALLOCATOR_FRAMING* AllocatorFraming() const { return FPAllocatorFraming; }
  const KSALLOCATOR_FRAMING_EX* AllocatorFramingEx() const { return FPAllocatorFramingEx; }
  uint32_t AllocatorFramingExSize() const { return FAllocatorFramingExSize; }
  bool Initialized() const { return FInitialized; }
  HRESULT InitializeResult() const { return FInitializeResult; }
  int32_t WaveFormatVersion() const { return FWaveFormatVersion; }
  // On the thread that announces the end of a probe batch, and only there:
  // true when the pin, open, announced a wave format during the batch; the
  // format is the last one so announced. Observers take it as they would
  // have taken it from that announcement, although the pin may be closed by
  // the time the batch ends.
  bool ProbeEndFormatGet(WAVEFORMATEXTENSIBLE& AFormat) const;
  uint32_t Connect_Attempts() const { return FConnect_Attempts; }
  uint32_t Connect_Attempts_Succeeded() const { return FConnect_Attempts_Succeeded; }
  const std::map<HRESULT, int32_t>& Connect_Results() const { return FConnect_Results; }

protected:
  friend class TkyxKSUser_FilterPinIO;
  friend class TkyxKSFilterPinIO_ProbeBatch;

  // After the pin handle closed: the pin judges its instantiation anew.
  virtual void HandleClosed();
  // Before the pin handle closes: a closing pin that streams stops first.
  virtual void HandleClosing();
  // Called after the framing was read from the open pin.
  virtual HRESULT AllocatorFramingApply();
  // Called after the framing was dropped.
  virtual void AllocatorFramingRelease();
  // True when the variant connected itself; its result in AResult.
  virtual bool ConnectOverride(const WAVEFORMATEXTENSIBLE& AFormat, HRESULT& AResult);
  // Before a live format change: RUN to PAUSE, PAUSE to STOP.
  virtual HRESULT FormatChangePrepare(const WAVEFORMATEXTENSIBLE& AFormat);
  // Hands a buffer to the data handler unless a stop is pending; true when
  // the handler succeeded.
  virtual bool HandlerBufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize);
  // The looped buffer's size; E_NOTIMPL here.
  virtual HRESULT BufferSizeGet(uint32_t& ASize);
  // KSPRIORITY_NORMAL here.
  virtual uint32_t PriorityClassDefaultGet();
  // StateEnter, announcing "State" when asked and the call succeeded or the
  // state changed.
  virtual HRESULT StateTransition(TKSSTATE AState, bool AAnnounce);
  // One state change, opening the pin first when closed.
  virtual HRESULT StateEnter(TKSSTATE AState);
  // Whether the pin just connected with a candidate format streams; S_FALSE
  // here.
  virtual HRESULT ConnectionVerify();

  // The steps of opening and formatting.
  HRESULT InterfaceSelect();
  HRESULT SupportedFormatsLoad();
  HRESULT SupportedFormatsVerify(TkyxKSFilterPinIO_Connect& AFirstVerified, bool& AFirstVerifiedFound);
  HRESULT TagOptionVerify(TkyxKSFilterPinStreamFormatTagOptionBase* ATag, TkyxKSFilterPinIO_Connect& ARequest,
                          int32_t& AVerifiedCount, TkyxKSFilterPinIO_Connect& AFirstVerified);
  HRESULT ConnectWith(const TkyxKSFilterPinIO_Connect& ARequest);
  HRESULT _Connect(const WAVEFORMATEXTENSIBLE& AFormat);
  HRESULT AllocatorFramingLoad();
  void AllocatorFramingFree();
  HRESULT DataFormatChange(const WAVEFORMATEXTENSIBLE& AFormat);
  // The first tag, in option order, that W is the format of.
  TkyxKSFilterPinStreamFormatTagOptionBase* TagOptionByWaveFormatFind(const WAVEFORMATEXTENSIBLE& AFormat);
  bool IsPinGone() const;
  // Frees the framing read from the pin without telling the variant.
  void AllocatorFramingBuffersFree();

  TkyxKSFilterPinIO_Connect& ConnectRef() { return FConnect; }

private:
  class _tNotifyable;

  uint32_t FChannelCountMax = 0;
  uint32_t FChannelCountMaxValid = 0;
  uint32_t FChannelMaskMaxValid = 0;
  uint32_t FConnect_Attempts = 0;
  uint32_t FConnect_Attempts_Succeeded = 0;
  std::map<HRESULT, int32_t> FConnect_Results;
  TkyxKSFilterPinIO_Connect FConnect{};
  // Set by the client's thread, taken by the pin's own threads for every
  // buffer: only ever copied or swapped under FHandlerLock.
  IRef<IkyxKSFilterPinIOHandler> FHandler;
  TLightLock FHandlerLock;
  bool FInitialized = false;
  HRESULT FInitializeResult = E_UNEXPECTED;
  TkyxKSUser_FilterPinIO* FKS = nullptr;
  std::atomic<int32_t> FResetPendingCount{0};
  TkyxKSFilterPinIO_StateLog* FStateLog = nullptr;
  std::atomic<int32_t> FStopPendingCount{0};
  int32_t FWaveFormatVersion = 0;
  std::atomic<int32_t> FWaveFormatUpdatePendingCount{0};
  TkyxPropertyChangeNotifications* FChangeNotifications = nullptr;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
  TkyxNotifyableImpl* FNotifyableImpl = nullptr;
  TCriticalSection FAnnouncementsCS{TCriticalSection::suAllowed};
  KSALLOCATOR_FRAMING* FPAllocatorFraming = nullptr;
  KSALLOCATOR_FRAMING_EX* FPAllocatorFramingEx = nullptr;
  uint32_t FAllocatorFramingExSize = 0;
  bool _FInitializing = false;
  TkyxKSFilterTopology* FTopology = nullptr;
  _tNotifyable* FNotifyable = nullptr;
  // Held-back announcements, guarded by FAnnouncementsCS: the depth of the
  // holds and of those that are not probe batches, whether a batch was
  // among them, the state when the depth left 0, the names the batches
  // alone held back since and the last format an open pin announced since.
  struct TProbeSnapshot {
    WAVEFORMATEXTENSIBLE Format{};
    bool Open = false;
    bool ResetPending = false;
    int32_t ChannelCountMax = 0;
    uint32_t ChannelMaskMaxValid = 0;
    TKSSTATE StreamState = KSSTATE_STOP;
    std::map<HRESULT, int32_t> ConnectResults;
  };
  TProbeSnapshot ProbeSnapshotTake() const;
  void NotificationsLockTake(bool AProbeBatch);
  void NotificationsUnlockGive(bool AProbeBatch);
  // The names the end of a probe batch announces, "State" first.
  std::vector<std::string> ProbeEndNamesGet() const;
  void ProbeEndAnnounce(const std::vector<std::string>& ANames, bool AFormatHeard,
                        const WAVEFORMATEXTENSIBLE& AFormat);
  int32_t FHoldDepth = 0;
  int32_t FHoldOtherDepth = 0;
  bool FHoldProbeBatch = false;
  TProbeSnapshot FHoldBefore;
  std::vector<std::string> FHoldDropped;
  bool FHoldFormatHeard = false;
  WAVEFORMATEXTENSIBLE FHoldFormat{};
  std::atomic<std::thread::id> FProbeEndThread{};
  bool FProbeEndFormatHeard = false;
  WAVEFORMATEXTENSIBLE FProbeEndFormat{};
};

// --- Probe batches ---------------------------------------------------------------------

// Held while a caller tries many formats on one pin I/O in a row (set, read
// back, close, the next): the pin I/O's announcements ("State",
// "Format_Wave", ...) are held back for as long as it lives, whichever thread
// makes them, so its observers do not react to every intermediate format.
// The pin I/O compares against its state from when its first hold began
// (a batch's or another one's); when the last hold ends, if a batch was
// among them, its observers hear once of what changed: "State" when the
// format, the open state (handle valid or not), a pending reset, the channel
// maxima the options allow, the streaming state or the connect results
// differ; "Format_Wave" when the wave format in effect differs or the pin,
// open, announced a format meanwhile; and once each every other name that
// was held back. Nothing is announced when nothing was held back, or only
// "State" and "Format_Wave" whose causes are back to where they began.
// Batches nest and overlap, on one thread or several. A pin I/O that is not
// the streaming base is left alone.
class TkyxKSFilterPinIO_ProbeBatch {
public:
  explicit TkyxKSFilterPinIO_ProbeBatch(IkyxKSFilterPinIO* AIO);
  ~TkyxKSFilterPinIO_ProbeBatch();
  TkyxKSFilterPinIO_ProbeBatch(const TkyxKSFilterPinIO_ProbeBatch&) = delete;
  TkyxKSFilterPinIO_ProbeBatch& operator=(const TkyxKSFilterPinIO_ProbeBatch&) = delete;

private:
  IRef<IkyxKSFilterPinIO> FHold;
  TkyxKSFilterPinIO_Base* FIO = nullptr;
};

}  // namespace kyx
