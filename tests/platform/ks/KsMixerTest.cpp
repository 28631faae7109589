/*
 * Runs the mixer calls and the window messages they cause against fake drivers held in memory. A
 * fake device answers queries and keeps the session it handed out at open, so that a test can
 * raise reports through the session's event sink. A report becomes a window message: made on the
 * main thread it reaches the recording receiver at once, made on a worker it waits until
 * CheckSynchronize serves the main queue. The threaded tests therefore join or stop their workers,
 * pump the queue until it is empty, and only then compare what was recorded. Drivers must be
 * registered before ids are used, and are unregistered again because the registry outlives a
 * single test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMixer.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

// A mixer session that hands its events to whoever drives the fake device,
// and forgets them on Close, as a driver must.
class TKsMixerT_Session final : public TInterfacedObject, public IKsMixerSession {
public:
  // A report running on another thread holds Lock, so this waits for it; a report that comes later
  // finds Events null and does nothing. Events is dropped even when CloseAnswer is an error.
  MMRESULT Close() override {
    std::lock_guard guard(Lock);
    ++CloseCalls;
    Events = nullptr;
    return CloseAnswer;
  }
  // A driver thread's report: under the lock Close takes, so that no report
  // follows a finished Close.
  void ControlReport(uint32_t AId) {
    std::lock_guard guard(Lock);
    if (Events) Events->ControlChanged(AId);
  }
  void LineReport(uint32_t AId) {
    std::lock_guard guard(Lock);
    if (Events) Events->LineChanged(AId);
  }

  // Held across the call into Events and not recursive: a receiver that closes the mixer from
  // inside ControlReport on the same thread would lock it twice. A test that needs this calls
  // Events directly.
  std::mutex Lock;
  // Borrowed from the caller of Open and not to be used once Close has run.
  IKsMixerEvents* Events = nullptr;
  int32_t CloseCalls = 0;
  MMRESULT CloseAnswer = MMSYSERR_NOERROR;
};

// LastSession holds only the newest session: a second open replaces it here, while the caller
// keeps its own reference to the earlier one through ASession.
class TKsMixerT_Device final : public TInterfacedObject, public IKsMixerDevice {
public:
  TKsMixerT_Device(std::string APath, std::u16string AName) : Path(std::move(APath)), Name(std::move(AName)) {}

  MMRESULT CapsGet(MIXERCAPS2W& ACaps) override {
    // The layer zero-fills the record: a field left alone must read 0.
    EXPECT_EQ(ACaps.wMid, 0u);
    EXPECT_EQ(ACaps.cDestinations, 0u);
    ACaps.wPid = 7;
    // Copies the characters without a terminator, "Card A" as 6 units or 12 bytes. The zero-filled
    // record supplies the NUL, so a name must stay shorter than szPname.
    std::memcpy(ACaps.szPname, Name.data(), Name.size() * sizeof(char16_t));
    return MMSYSERR_NOERROR;
  }
  MMRESULT Message(uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2) override {
    return KsMixerInterfaceMessage(Path, AMessage, AParam1, AParam2);
  }
  MMRESULT Open(IKsMixerEvents* AEvents, IRef<IKsMixerSession>& ASession) override {
    // A refusal leaves both LastSession and ASession untouched, so a null LastSession shows that
    // no open got through.
    if (OpenAnswer != MMSYSERR_NOERROR) return OpenAnswer;
    LastSession = MakeRef<TKsMixerT_Session>();
    LastSession->Events = AEvents;
    ASession = LastSession;
    return MMSYSERR_NOERROR;
  }

  std::string Path;
  std::u16string Name;
  MMRESULT OpenAnswer = MMSYSERR_NOERROR;
  IRef<TKsMixerT_Session> LastSession;
};

class TKsMixerT_Driver final : public TInterfacedObject, public IKsDriver, public IKsMixerSource {
public:
  std::string NameGet() override { return "mixer fake"; }
  uint32_t Open(std::string_view, uint32_t, IRef<IKsObject>&) override { return ERROR_FILE_NOT_FOUND; }
  std::vector<IRef<IKsMixerDevice>> MixersGet() override {
    // The iterator pair converts each reference to its interface type. The list is built from
    // Devices at every call, so a test changes the ids just by editing Devices.
    return std::vector<IRef<IKsMixerDevice>>(Devices.begin(), Devices.end());
  }
  IRef<TKsMixerT_Device> DeviceAdd(const std::string& APath, const std::u16string& AName) {
    Devices.push_back(MakeRef<TKsMixerT_Device>(APath, AName));
    return Devices.back();
  }
  std::vector<IRef<TKsMixerT_Device>> Devices;
};

// A driver without mixers, registered between the two: it adds no ids.
class TKsMixerT_PlainDriver final : public TInterfacedObject, public IKsDriver {
public:
  std::string NameGet() override { return "plain fake"; }
  uint32_t Open(std::string_view, uint32_t, IRef<IKsObject>&) override { return ERROR_FILE_NOT_FOUND; }
};

// One delivered message. OnMainThread is read at delivery, not when the message was posted.
struct TKsMixerT_Message {
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  bool OnMainThread;
};

class TKsMixerT_Window : public IKsMessageReceiver {
public:
  void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) override {
    // Recorded before the hook runs, so a message whose hook throws still counts as received.
    Messages.push_back({AMessage, AWParam, ALParam, IsMainThread()});
    if (OnMessage) OnMessage(AMessage, AWParam);
  }
  std::vector<TKsMixerT_Message> Messages;
  std::function<void(uint32_t, uintptr_t)> OnMessage;
};

// Two drivers with mixers around one without; ids start at the count the
// registry had before (other tests' drivers are scoped too, so it is 0 here).
class KsMixer : public ::testing::Test {
protected:
  void SetUp() override {
    // Tests address devices relative to this count, so they would still hold if other drivers came
    // first.
    Base = ks::mixerGetNumDevs();
    First = MakeRef<TKsMixerT_Driver>();
    Second = MakeRef<TKsMixerT_Driver>();
    Plain = MakeRef<TKsMixerT_PlainDriver>();
    A = First->DeviceAdd("\\\\?\\fake#a#{1}\\topo", u"Card A");
    B = First->DeviceAdd("\\\\?\\fake#b#{1}\\topo", u"Card B");
    // The accented letter makes the byte count of the UTF-8 path differ from its UTF-16 length,
    // which a plain ASCII path could not show.
    C = Second->DeviceAdd("\\\\?\\fake#\u00e9#{2}\\t", u"Card \u00c9");
    // The order decides the ids: First takes Base + 0 and Base + 1, Plain takes none, and Second
    // takes Base + 2.
    KsDriverRegister(First);
    KsDriverRegister(Plain);
    KsDriverRegister(Second);
    Window = ks::WindowCreate(&Receiver);
    ASSERT_NE(Window, 0u);
  }
  // Second can be unregistered here for the second time, as the test of device ids already removes
  // it.
  void TearDown() override {
    ks::WindowDestroy(Window);
    KsDriverUnregister(First.get());
    KsDriverUnregister(Plain.get());
    KsDriverUnregister(Second.get());
  }

  uint32_t Base = 0;
  IRef<TKsMixerT_Driver> First, Second;
  IRef<TKsMixerT_PlainDriver> Plain;
  IRef<TKsMixerT_Device> A, B, C;
  TKsMixerT_Window Receiver;
  HWND Window = 0;
};

// Asks for the size in bytes first and then for the path itself; AMixer may be a device id or an
// open handle. Failures come back as "?" or "no NUL", so they show up as a readable mismatch in
// the caller's comparison.
std::string KsMixerT_Path(HMIXER AMixer) {
  uint32_t size = 0;
  if (ks::mixerMessage(AMixer, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<uintptr_t>(&size), 0) !=
      MMSYSERR_NOERROR)
    return "?";
  // Filled with a non-zero byte, so a terminator that was never written is noticed below.
  std::string bytes(size, 'x');
  if (ks::mixerMessage(AMixer, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<uintptr_t>(bytes.data()), size) !=
      MMSYSERR_NOERROR)
    return "?";
  // The size includes the two bytes of the UTF-16 NUL. Testing size < 2 first keeps the indexes
  // from wrapping below zero.
  if (size < 2 || bytes[size - 1] != 0 || bytes[size - 2] != 0) return "no NUL";
  return Utf16LEToUtf8(std::string_view(bytes).substr(0, size - 2));
}

TEST_F(KsMixer, DeviceIdsFollowTheDriversInRegistrationOrderAndFollowChanges) {
  ASSERT_EQ(ks::mixerGetNumDevs(), Base + 3);
  EXPECT_EQ(KsMixerT_Path(Base + 0), A->Path);
  EXPECT_EQ(KsMixerT_Path(Base + 1), B->Path);
  EXPECT_EQ(KsMixerT_Path(Base + 2), C->Path);
  // The list is taken anew: a device that leaves shifts the later ids.
  First->Devices.erase(First->Devices.begin());
  // With A gone, B moves from Base + 1 to Base + 0 and C from Base + 2 to Base + 1.
  ASSERT_EQ(ks::mixerGetNumDevs(), Base + 2);
  EXPECT_EQ(KsMixerT_Path(Base + 0), B->Path);
  EXPECT_EQ(KsMixerT_Path(Base + 1), C->Path);
  // Base + 2 is now past the end. The null pointer passed here is not what is reported, so the id
  // is judged before the parameters.
  EXPECT_EQ(ks::mixerMessage(Base + 2, DRV_QUERYDEVICEINTERFACESIZE, 0, 0), MMSYSERR_INVALHANDLE);
  KsDriverUnregister(Second.get());
  EXPECT_EQ(ks::mixerGetNumDevs(), Base + 1);
}

TEST_F(KsMixer, InterfaceMessagesAnswerThePathInUtf16WithItsNul) {
  const std::string expected = Utf8ToUtf16LE(C->Path) + std::string(2, '\0');
  uint32_t size = 0;
  ASSERT_EQ(ks::mixerMessage(Base + 2, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<uintptr_t>(&size), 0),
            MMSYSERR_NOERROR);
  EXPECT_EQ(size, expected.size());
  // The path has 16 characters and 17 UTF-8 bytes, so this is 2 * 16 + 2 = 34.
  EXPECT_EQ(size, 2 * (C->Path.size() - 1) + 2);  // "é" is two bytes in UTF-8, one unit in UTF-16

  // Four guard bytes behind the announced size reveal a write that runs over.
  std::string buffer(size + 4, '\x55');
  ASSERT_EQ(ks::mixerMessage(Base + 2, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<uintptr_t>(buffer.data()), size),
            MMSYSERR_NOERROR);
  EXPECT_EQ(buffer.substr(0, size), expected);
  EXPECT_EQ(buffer.substr(size), std::string(4, '\x55'));  // nothing past the size

  // One byte too few must give no partial path: the call answers MOREDATA and the buffer keeps its
  // fill.
  std::string shortBuffer(size - 1, '\x55');
  EXPECT_EQ(ks::mixerMessage(Base + 2, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<uintptr_t>(shortBuffer.data()),
                             size - 1),
            MMSYSERR_MOREDATA);
  EXPECT_EQ(shortBuffer, std::string(size - 1, '\x55'));
  EXPECT_EQ(ks::mixerMessage(Base + 2, DRV_QUERYDEVICEINTERFACE, 0, size), MMSYSERR_INVALPARAM);
  // The id is valid here, so the null pointer is what gets refused, unlike the same call with an
  // id past the end.
  EXPECT_EQ(ks::mixerMessage(Base + 2, DRV_QUERYDEVICEINTERFACESIZE, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(ks::mixerMessage(Base + 2, 0x0800, reinterpret_cast<uintptr_t>(&size), 0), MMSYSERR_NOTSUPPORTED);

  // An empty path is its NUL alone.
  EXPECT_EQ(KsMixerInterfaceMessage("", DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<uintptr_t>(&size), 0),
            MMSYSERR_NOERROR);
  EXPECT_EQ(size, 2u);
}

TEST_F(KsMixer, CapsAreZeroFilledAndThenTheDevicesAnswer) {
  MIXERCAPS2W caps;
  // Starts the record dirty, so zeros seen later must have been written by the call.
  std::memset(static_cast<void*>(&caps), 0xAB, sizeof(caps));
  ASSERT_EQ(ks::mixerGetDevCapsW(Base + 2, &caps, sizeof(caps)), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(caps.szPname), u"Card \u00c9");
  EXPECT_EQ(caps.wPid, 7u);
  // The device never sets NameGuid; its zero value comes from the zero fill alone.
  EXPECT_EQ(caps.NameGuid, TGUID{});
  EXPECT_EQ(ks::mixerGetDevCapsW(Base + 3, &caps, sizeof(caps)), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(ks::mixerGetDevCapsW(Base, nullptr, sizeof(caps)), MMSYSERR_INVALPARAM);
  EXPECT_EQ(ks::mixerGetDevCapsW(Base, &caps, sizeof(caps) - 1), MMSYSERR_INVALPARAM);
}

TEST_F(KsMixer, OpenAndCloseRefuseWhatTheyCannotServe) {
  HMIXER mixer = 0;
  struct TCase {
    HMIXER* Mixer;
    uintptr_t Id;
    HWND Window;
    uint32_t Flags;
    MMRESULT Expected;
  };
  const HWND dead = ks::WindowCreate(&Receiver);
  ASSERT_TRUE(ks::WindowDestroy(dead));
  // Each row differs from a valid call in one argument: no place for the handle, no flag, an extra
  // flag bit, an id past the end, a destroyed window and no window. The handle variable must stay
  // 0 throughout.
  for (const TCase& c : {TCase{nullptr, Base, Window, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},
                         TCase{&mixer, Base, Window, 0, MMSYSERR_INVALFLAG},
                         TCase{&mixer, Base, Window, CALLBACK_WINDOW | 1, MMSYSERR_INVALFLAG},
                         TCase{&mixer, Base + 3, Window, CALLBACK_WINDOW, MMSYSERR_BADDEVICEID},
                         TCase{&mixer, Base, dead, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},
                         TCase{&mixer, Base, 0, CALLBACK_WINDOW, MMSYSERR_INVALPARAM}}) {
    EXPECT_EQ(ks::mixerOpen(c.Mixer, c.Id, c.Window, 0, c.Flags), c.Expected) << c.Id << " " << c.Flags;
    EXPECT_EQ(mixer, 0u);
  }
  // Device A would have stored a session had one of these calls reached its Open successfully.
  EXPECT_FALSE(A->LastSession);

  // The device's own refusal comes through and opens nothing.
  B->OpenAnswer = MMSYSERR_ALLOCATED;
  EXPECT_EQ(ks::mixerOpen(&mixer, Base + 1, Window, 0, CALLBACK_WINDOW), MMSYSERR_ALLOCATED);
  EXPECT_EQ(mixer, 0u);

  ASSERT_EQ(ks::mixerOpen(&mixer, Base, Window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // mixerMessage takes ids and handles in the same argument, so handles start at a bound that
  // keeps them apart from the small device ids.
  EXPECT_GE(mixer, CKsMixerHandleFirst);
  EXPECT_EQ(KsMixerT_Path(mixer), A->Path);  // a handle reaches its device
  HMIXER second = 0;
  ASSERT_EQ(ks::mixerOpen(&second, Base, Window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_NE(second, mixer);

  // LastSession is now the session behind second, since the later open replaced the first. That is
  // why second closes with the error and mixer still closes with NOERROR.
  A->LastSession->CloseAnswer = MMSYSERR_ERROR;  // the session's answer is the close's
  EXPECT_EQ(ks::mixerClose(second), MMSYSERR_ERROR);
  EXPECT_EQ(ks::mixerClose(mixer), MMSYSERR_NOERROR);
  EXPECT_EQ(ks::mixerClose(mixer), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(ks::mixerClose(0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(ks::mixerMessage(mixer, DRV_QUERYDEVICEINTERFACESIZE, 0, 0), MMSYSERR_INVALHANDLE);

  // Handles are not given out again.
  HMIXER third = 0;
  ASSERT_EQ(ks::mixerOpen(&third, Base, Window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_NE(third, mixer);
  EXPECT_NE(third, second);
  EXPECT_EQ(ks::mixerClose(third), MMSYSERR_NOERROR);
}

TEST(KsMixerWindow, WindowsAreCountedHandlesThatAreNeverReused) {
  TKsMixerT_Window receiver;
  EXPECT_EQ(ks::WindowCreate(nullptr), 0u);
  EXPECT_EQ(ks::GetLastError(), ERROR_INVALID_PARAMETER);
  const HWND a = ks::WindowCreate(&receiver);
  ASSERT_NE(a, 0u);
  EXPECT_TRUE(ks::IsWindow(a));
  EXPECT_TRUE(ks::WindowDestroy(a));
  EXPECT_FALSE(ks::IsWindow(a));
  const HWND b = ks::WindowCreate(&receiver);
  EXPECT_GT(b, a);
  // Clears the code left by earlier calls, so the value checked next was set by this failure. The
  // same reset matters even more below, where the same code is expected again.
  ks::SetLastError(0);
  EXPECT_FALSE(ks::WindowDestroy(a));
  EXPECT_EQ(ks::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  ks::SetLastError(0);
  EXPECT_FALSE(ks::PostMessageW(a, 0x400, 1, 2));
  EXPECT_EQ(ks::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // On the main thread a post is delivered at once.
  EXPECT_TRUE(ks::PostMessageW(b, 0x400, 1, -2));
  // No CheckSynchronize was needed. The negative LParam must also survive the trip with its sign.
  ASSERT_EQ(receiver.Messages.size(), 1u);
  EXPECT_EQ(receiver.Messages[0].LParam, -2);
  EXPECT_TRUE(ks::WindowDestroy(b));
}

// Collects the texts of exceptions that escape a receiver while the main queue is served.
class TKsMixerT_Handler final : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override { Texts.push_back(AException.what()); }
  std::vector<std::string> Texts;
};

// A worker's posts wait for the main thread's queue; a window destroyed
// before the queue is served hears nothing, and a recipient that raises is
// reported while the next messages still arrive.
TEST(KsMixerWindowThread, WorkersPostsArriveInOrderOnTheMainThread) {
  TKsMixerT_Window kept, dropped;
  const HWND k = ks::WindowCreate(&kept);
  const HWND d = ks::WindowCreate(&dropped);
  int raised = 0;
  kept.OnMessage = [&](uint32_t AMessage, uintptr_t) {
    // Throws for the middle one of three messages, so there is one before it and one after it to
    // prove that delivery goes on.
    if (AMessage == 0x401 && raised++ == 0) throw std::runtime_error("window failed");
  };
  IRef<TKsMixerT_Handler> handler = MakeRef<TKsMixerT_Handler>();
  // The handler is global state; the previous one is kept to be put back once the queue is
  // drained.
  IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(handler);
  std::thread worker([&] {
    for (uintptr_t i = 0; i < 3; ++i) ks::PostMessageW(k, 0x400 + static_cast<uint32_t>(i), i, 0);
    ks::PostMessageW(d, 0x400, 9, 0);
  });
  worker.join();
  // The worker has finished, yet nothing has arrived: posting from a worker only queues.
  EXPECT_TRUE(kept.Messages.empty());
  EXPECT_TRUE(ks::WindowDestroy(d));
  // Serves the queue until a call reports that nothing was left to do.
  while (CheckSynchronize(0)) {
  }
  ApplicationExceptionHandlerSet(previous);
  ASSERT_EQ(kept.Messages.size(), 3u);
  for (uintptr_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kept.Messages[i].WParam, i);
    EXPECT_TRUE(kept.Messages[i].OnMainThread);
  }
  EXPECT_TRUE(dropped.Messages.empty());
  // One exception was raised and reported once, while all three messages were recorded.
  ASSERT_EQ(handler->Texts.size(), 1u);
  EXPECT_EQ(handler->Texts[0], "window failed");
  EXPECT_TRUE(ks::WindowDestroy(k));
}

TEST_F(KsMixer, ThreadReportsReachTheWindowOnTheMainThreadWithHandleAndId) {
  HMIXER mixer = 0;
  ASSERT_EQ(ks::mixerOpen(&mixer, Base + 2, Window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // An own reference keeps the session alive after mixerClose, so CloseCalls can still be read.
  IRef<TKsMixerT_Session> session = C->LastSession;
  std::thread driver([&] {
    session->ControlReport(0x1234);
    session->LineReport(0xFFFF0001u);
  });
  driver.join();
  EXPECT_TRUE(Receiver.Messages.empty());
  while (CheckSynchronize(0)) {
  }
  ASSERT_EQ(Receiver.Messages.size(), 2u);
  EXPECT_EQ(Receiver.Messages[0].Msg, MM_MIXM_CONTROL_CHANGE);
  EXPECT_EQ(Receiver.Messages[0].WParam, mixer);
  EXPECT_EQ(Receiver.Messages[0].LParam, 0x1234);
  EXPECT_EQ(Receiver.Messages[1].Msg, MM_MIXM_LINE_CHANGE);
  // The id has its top bit set and must be widened as unsigned: with a 64-bit intptr_t it is
  // 4294901761, not a negative number.
  EXPECT_EQ(Receiver.Messages[1].LParam, static_cast<intptr_t>(0xFFFF0001u));
  EXPECT_TRUE(Receiver.Messages[1].OnMainThread);

  // Queued, then the mixer closes on the main thread: the message is dropped.
  std::thread late([&] { session->ControlReport(1); });
  late.join();
  EXPECT_EQ(ks::mixerClose(mixer), MMSYSERR_NOERROR);
  EXPECT_EQ(session->CloseCalls, 1);
  while (CheckSynchronize(0)) {
  }
  EXPECT_EQ(Receiver.Messages.size(), 2u);
}

// Covers a report queued before the window is destroyed and one made afterwards, with the mixer
// open all the while. Neither may arrive, and the mixer must still close normally without its
// window.
TEST_F(KsMixer, ThreadReportsStopWithWindowDestroy) {
  HMIXER mixer = 0;
  ASSERT_EQ(ks::mixerOpen(&mixer, Base, Window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  IRef<TKsMixerT_Session> session = A->LastSession;
  std::thread driver([&] { session->ControlReport(5); });
  driver.join();
  EXPECT_TRUE(ks::WindowDestroy(Window));
  std::thread after([&] { session->ControlReport(6); });
  after.join();
  while (CheckSynchronize(0)) {
  }
  EXPECT_TRUE(Receiver.Messages.empty());
  EXPECT_EQ(ks::mixerClose(mixer), MMSYSERR_NOERROR);
  Window = ks::WindowCreate(&Receiver);  // for TearDown
}

// A driver whose session reports from its own thread without pause until
// Close ends the thread, as a watcher of a sound card does.
class TKsMixerT_ThreadSession final : public TInterfacedObject, public IKsMixerSession {
public:
  explicit TKsMixerT_ThreadSession(IKsMixerEvents* AEvents) {
    // Started in the constructor body, when FStop, Reports and FThread are already initialised.
    // The first reports may come before Open has even returned the session.
    FThread = std::thread([this, AEvents] {
      for (uint32_t id = 0; !FStop.load(); ++id) {
        AEvents->ControlChanged(id);
        // Counted after the call, so a count of 50 means that 50 calls of ControlChanged have
        // returned.
        Reports.fetch_add(1);
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the program, so the thread is stopped
  // here if nobody closed the session.
  ~TKsMixerT_ThreadSession() override { Close(); }
  // Can be called twice, since joinable is false after the first join. The join waits for a
  // ControlChanged in progress, so a caller must not hold a lock which that call needs, or both
  // would wait forever.
  MMRESULT Close() override {
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
    return MMSYSERR_NOERROR;
  }
  std::atomic<int64_t> Reports{0};

private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

class TKsMixerT_ThreadDevice final : public TInterfacedObject, public IKsMixerDevice {
public:
  MMRESULT CapsGet(MIXERCAPS2W&) override { return MMSYSERR_NOERROR; }
  MMRESULT Message(uint32_t, uintptr_t, uintptr_t) override { return MMSYSERR_NOTSUPPORTED; }
  MMRESULT Open(IKsMixerEvents* AEvents, IRef<IKsMixerSession>& ASession) override {
    LastSession = MakeRef<TKsMixerT_ThreadSession>(AEvents);
    ASession = LastSession;
    return MMSYSERR_NOERROR;
  }
  IRef<TKsMixerT_ThreadSession> LastSession;
};

class TKsMixerT_ThreadDriver final : public TInterfacedObject, public IKsDriver, public IKsMixerSource {
public:
  std::string NameGet() override { return "thread fake"; }
  uint32_t Open(std::string_view, uint32_t, IRef<IKsObject>&) override { return ERROR_FILE_NOT_FOUND; }
  std::vector<IRef<IKsMixerDevice>> MixersGet() override { return {Device}; }
  IRef<TKsMixerT_ThreadDevice> Device = MakeRef<TKsMixerT_ThreadDevice>();
};

// The driver thread reports while mixerClose runs: reports served before
// the close arrive, and none arrives once it returned, those still queued
// included. Closing from a worker, likewise nothing is posted after the
// close returned.
TEST(KsMixerThread, NothingArrivesOnceMixerCloseReturnedWhileADriverThreadKeepsReporting) {
  IRef<TKsMixerT_ThreadDriver> driver = MakeRef<TKsMixerT_ThreadDriver>();
  // Taken before the driver is registered, which makes it the id of the driver's single device.
  const uint32_t base = ks::mixerGetNumDevs();
  KsDriverRegister(driver);
  TKsMixerT_Window receiver;
  const HWND window = ks::WindowCreate(&receiver);
  for (int round = 0; round < 10; ++round) {
    // Even rounds close on the main thread, odd ones on a worker, five of each.
    const bool fromWorker = round % 2 == 1;
    HMIXER mixer = 0;
    ASSERT_EQ(ks::mixerOpen(&mixer, base, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    IRef<TKsMixerT_ThreadSession> session = driver->Device->LastSession;
    while (session->Reports.load() < 50) std::this_thread::yield();
    while (CheckSynchronize(0)) {
    }
    // Messages are delivered on the main thread only, so this count cannot move until the queue is
    // pumped again, although the driver thread keeps queueing reports.
    const size_t beforeClose = receiver.Messages.size();
    EXPECT_GT(beforeClose, 0u) << round;
    if (fromWorker) {
      std::thread closer([&] { EXPECT_EQ(ks::mixerClose(mixer), MMSYSERR_NOERROR); });
      // The main thread blocks here without serving its queue, so a close from a worker must not
      // wait for the main thread.
      closer.join();
    } else {
      EXPECT_EQ(ks::mixerClose(mixer), MMSYSERR_NOERROR);
    }
    // Gives reports queued between the count above and the close their chance to arrive; they must
    // be dropped instead.
    while (CheckSynchronize(0)) {
    }
    EXPECT_EQ(receiver.Messages.size(), beforeClose) << round;
    for (const TKsMixerT_Message& m : receiver.Messages) {
      // Handles are not reused, so a message left over from an earlier round would carry a
      // different one.
      EXPECT_EQ(m.WParam, mixer);
      EXPECT_TRUE(m.OnMainThread);
    }
    receiver.Messages.clear();
  }
  ks::WindowDestroy(window);
  KsDriverUnregister(driver.get());
}

// A window told of a change on the main thread (a driver reporting there)
// closes its mixer from inside the message: the close does not wait for the
// report it runs in.
TEST_F(KsMixer, AWindowClosesItsMixerFromInsideAMainThreadReport) {
  HMIXER mixer = 0;
  ASSERT_EQ(ks::mixerOpen(&mixer, Base, Window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // Taken straight from the session because ControlReport would hold the session's Lock during the
  // message, and Close needs that lock on this same thread.
  IKsMixerEvents* events = A->LastSession->Events;
  // Starts as an error, so the check below also fails if the hook never ran.
  MMRESULT closed = MMSYSERR_ERROR;
  Receiver.OnMessage = [&](uint32_t, uintptr_t AMixer) { closed = ks::mixerClose(AMixer); };
  events->ControlChanged(3);  // on the main thread: delivered at once
  EXPECT_EQ(closed, MMSYSERR_NOERROR);
  ASSERT_EQ(Receiver.Messages.size(), 1u);
  EXPECT_EQ(Receiver.Messages[0].LParam, 3);
  // Null shows that the session's Close ran within the message.
  EXPECT_EQ(A->LastSession->Events, nullptr);
}

}  // namespace
}  // namespace kyx
