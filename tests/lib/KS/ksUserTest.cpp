// The kernel-streaming user layer against a small driver of this file whose
// answers each test scripts, so that every answer rule of the layer can be
// shown on its own; what a virtual card can show runs on one
// (ksUserQuirkCardTest.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/KS/ksPropertyDescription.h"
#include "lib/KS/ksUser.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"

namespace kyx {
namespace {

// Checks how TkyxKSUser turns driver answers into results, cached state and property descriptions.
// The ksUserCard fixture registers a driver that opens this path only, and hands out one shared
// file object. A request travels from the user object through the handle to that object, which
// logs it and then runs the answer function the test has set. Tests compare the layer's result
// with the log, so they also see which requests were never sent. An answer function must be set
// before the request it is to serve. Result codes, texts and module helpers are tested without the
// driver.
constexpr const char* CksUserTestPath = "\\\\?\\ksusertest#card";

// A copy of the figures of one request, not a pointer to it, so an entry can still be read after
// the request and its buffers are gone.
struct TksUserTestRequest {
  uint32_t IoControlCode;
  TGUID Set;
  uint32_t Id;
  uint32_t Flags;
  uint32_t InputSize;
  uint32_t OutputSize;
};

// The file object of the scripted card: it logs every request and lets the
// test decide the answer.
class TksUserTestObject : public TInterfacedObject, public IKsObject {
public:
  using TAnswer = std::function<uint32_t(IKsIo* AIo, uint32_t& AReturned)>;

  // An answer function left empty means ERROR_NOT_FOUND. It is called with FLock free, because it
  // may itself call Keep, which takes that lock; std::mutex cannot be taken twice by one thread.
  TAnswer OnProperty;
  TAnswer OnEnableEvent;

  // Returns a copy made under the lock, so a test can walk the entries while another request is
  // being recorded.
  std::vector<TksUserTestRequest> LogGet() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLog;
  }
  // Keeps a request the card means to complete later (or never).
  void Keep(IKsIo* AIo) {
    std::lock_guard<std::mutex> lock(FLock);
    // The stored reference keeps the request alive after the answer function has returned
    // ERROR_IO_PENDING. It is held until Closed empties the list.
    FKept.emplace_back(AIo);
  }

  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override {
    // Recording comes before the answer, so requests that are refused or stay pending are counted
    // in the log too.
    Record(AIo);
    return OnProperty ? OnProperty(AIo, AReturned) : ERROR_NOT_FOUND;
  }
  uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) override {
    Record(AIo);
    return OnEnableEvent ? OnEnableEvent(AIo, AReturned) : ERROR_NOT_FOUND;
  }
  uint32_t DisableEvent(IKsIo* AIo, uint32_t&) override {
    Record(AIo);
    return ERROR_NOT_FOUND;
  }
  uint32_t Stream(IKsIo* AIo, uint32_t&) override {
    Record(AIo);
    return ERROR_NOT_SUPPORTED;
  }
  uint32_t PinCreate(const KSPIN_CONNECT*, uint32_t, uint32_t, IRef<IKsObject>&) override { return ERROR_NOT_SUPPORTED; }
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING&, IRef<IKsObject>&) override { return ERROR_NOT_SUPPORTED; }
  void Cancel(IKsIo* AIo) override {
    // A request may be completed once only, so one that already has its outcome keeps it;
    // otherwise the canceller gets ERROR_OPERATION_ABORTED with 0 bytes.
    if (!AIo->CompletedCheck()) AIo->Complete(ERROR_OPERATION_ABORTED, 0);
  }
  void Closed() override {
    std::lock_guard<std::mutex> lock(FLock);
    FKept.clear();
  }

private:
  void Record(IKsIo* AIo) {
    const TKsIoRequest& request = AIo->RequestGet();
    TksUserTestRequest entry{request.IoControlCode, {}, 0, 0, request.InputSize, request.OutputSize};
    // An input too short for a property header is logged with zero set, id and flags instead of
    // being read past its end. Event requests start with the same three fields, so their set, id
    // and flags land in the entry as well.
    if (request.InputSize >= sizeof(KSPROPERTY)) {
      const auto* property = static_cast<const KSPROPERTY*>(request.Input);
      entry.Set = property->Set;
      entry.Id = property->Id;
      entry.Flags = property->Flags;
    }
    // The entry is complete by now, so the lock covers nothing but the append.
    std::lock_guard<std::mutex> lock(FLock);
    FLog.push_back(entry);
  }

  std::mutex FLock;
  std::vector<TksUserTestRequest> FLog;
  std::vector<IRef<IKsIo>> FKept;
};

// Every open of the test path yields the same file object, so the script and the log carry on when
// a test closes one handle and opens another.
class TksUserTestDriver : public TInterfacedObject, public IKsDriver {
public:
  explicit TksUserTestDriver(IRef<TksUserTestObject> AObject) : FObject(std::move(AObject)) {}
  std::string NameGet() override { return "ksUserTest"; }
  uint32_t Open(std::string_view APath, uint32_t, IRef<IKsObject>& AObject) override {
    if (APath != CksUserTestPath) return ERROR_FILE_NOT_FOUND;
    AObject = IRef<IKsObject>(FObject.get());
    return ERROR_SUCCESS;
  }

private:
  IRef<TksUserTestObject> FObject;
};

// The input is read as a property header without a look at its size, so this may be called only
// for requests that carry at least a KSPROPERTY. AFlag matches if one of its bits is set, which
// lets GET and SET be told apart even with further flags present.
bool ksUserTestIsStateRequest(IKsIo* AIo, uint32_t AFlag) {
  const TKsIoRequest& request = AIo->RequestGet();
  const auto* property = static_cast<const KSPROPERTY*>(request.Input);
  return property->Set == KSPROPSETID_Connection && property->Id == KSPROPERTY_CONNECTION_STATE &&
         (property->Flags & AFlag) != 0;
}

// Answers a 4-byte value as a driver that is well behaved does.
uint32_t ksUserTestAnswer(IKsIo* AIo, int32_t AValue, uint32_t& AReturned) {
  return KsAnswer(AIo->RequestGet(), &AValue, sizeof(AValue), AReturned);
}

// Each test gets a new object and driver, hence an empty log and no script. The driver is
// registered before a test can call Open, and the fixture's own reference keeps it alive while
// TearDown unregisters it.
class ksUserCard : public testing::Test {
protected:
  void SetUp() override {
    FObject = MakeRef<TksUserTestObject>();
    FDriver = MakeRef<TksUserTestDriver>(FObject);
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  }
  void TearDown() override { KsDriverUnregister(FDriver.get()); }

  // The caller owns the handle; the tests pass it straight to HandleSet, after which the user
  // object closes it. The overlapped flag is what allows a request on it to stay pending.
  HANDLE Open() {
    HANDLE handle = ks::CreateFileW(CksUserTestPath, ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                    ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return handle;
  }

  size_t StateRequestsCount(uint32_t AFlag) {
    size_t count = 0;
    for (const TksUserTestRequest& r : FObject->LogGet())
      if (r.Set == KSPROPSETID_Connection && r.Id == KSPROPERTY_CONNECTION_STATE && (r.Flags & AFlag) != 0) ++count;
    return count;
  }

  IRef<TksUserTestObject> FObject;
  IRef<TksUserTestDriver> FDriver;
};

// A card that reports its state until it answers "not ready" to everything.
struct TksUserTestNotReadyCard {
  int32_t State = KSSTATE_RUN;
  bool NotReady = false;
  uint32_t operator()(IKsIo* AIo, uint32_t& AReturned) {
    // This test stands before the others so that a refused SET leaves State as it was.
    if (NotReady) return ERROR_NOT_READY;
    if (ksUserTestIsStateRequest(AIo, KSPROPERTY_TYPE_GET)) return ksUserTestAnswer(AIo, State, AReturned);
    if (ksUserTestIsStateRequest(AIo, KSPROPERTY_TYPE_SET)) {
      // The new state of a SET request arrives in the output buffer, which for property requests
      // carries the value in both directions. The copy takes 4 bytes, the size of State.
      std::memcpy(&State, AIo->RequestGet().Output, 4);
      return ERROR_SUCCESS;
    }
    return ERROR_NOT_FOUND;
  }
};

// --- Result codes -----------------------------------------------------------------

TEST(ksUserResultCodes, WindowsErrorsBecomeResultsAndTheCodeIsKept) {
  struct TCase {
    int32_t Code;
    HRESULT Result;
    uint32_t Kept;
  };
  // An error code gives 0x80070000 with its low 16 bits: 0x12345 becomes 0x80072345, while the
  // kept code stays the full 0x12345. "More data" and "pending" are no failures and give S_FALSE,
  // but their codes are kept so that a caller can tell them apart.
  const TCase cases[] = {
      {0, S_OK, 0},
      {static_cast<int32_t>(ERROR_MORE_DATA), S_FALSE, ERROR_MORE_DATA},
      {static_cast<int32_t>(ERROR_IO_PENDING), S_FALSE, ERROR_IO_PENDING},
      {static_cast<int32_t>(ERROR_NOT_READY), static_cast<HRESULT>(0x80070015u), ERROR_NOT_READY},
      {static_cast<int32_t>(ERROR_NOT_FOUND), static_cast<HRESULT>(0x80070490u), ERROR_NOT_FOUND},
      {0x12345, static_cast<HRESULT>(0x80072345u), 0x12345},
      // An HRESULT passes unchanged.
      {static_cast<int32_t>(0x80004005u), static_cast<HRESULT>(0x80004005u), 0x80004005u},
  };
  // The mapping needs neither a parent nor a handle.
  TkyxKSUser user(nullptr, nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(user.OSErrorResultGet(c.Code), c.Result);
    EXPECT_EQ(user.LastOSErrorCodeGet(), c.Kept);
    // The same table is run through the thread's last error, which must give the same result and
    // kept code as passing the code directly.
    ks::SetLastError(static_cast<uint32_t>(c.Code));
    EXPECT_EQ(user.LastOSErrorResultGet(true), c.Result);
    EXPECT_EQ(user.LastOSErrorCodeGet(), c.Kept);
  }
  // With false the stale last error is ignored: the result is S_OK and the code kept from the last
  // case is reset to 0.
  ks::SetLastError(ERROR_NOT_FOUND);
  EXPECT_EQ(user.LastOSErrorResultGet(false), S_OK);
  EXPECT_EQ(user.LastOSErrorCodeGet(), 0u);
}

// --- Handles and property requests -----------------------------------------------

TEST_F(ksUserCard, ANodeWithoutAHandleSendsOnItsFiltersHandle) {
  TkyxKSUser filter(nullptr, nullptr);
  TkyxKSUser topology(&filter, nullptr);
  // Two parents stand above the node, so the search for a handle has to climb more than one step:
  // node, topology, filter.
  TkyxKSUser node(&topology, nullptr);
  // No handle anywhere in the chain: the request fails, no card hears it.
  KSP_NODE request{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET}, 3, 0};
  int32_t level = 0;
  EXPECT_TRUE(FAILED(node.PropertyIOControl(&request, sizeof(request), &level, 4)));
  EXPECT_EQ(node.StateGet(), KSSTATE_NOTCONNECTED);
  EXPECT_TRUE(FObject->LogGet().empty());

  filter.HandleSet(Open());
  FObject->OnProperty = [](IKsIo* AIo, uint32_t& AReturned) { return ksUserTestAnswer(AIo, -6000, AReturned); };
  EXPECT_EQ(node.HandleEffectiveGet(), filter.HandleGet());
  uint32_t returned = 0;
  EXPECT_EQ(node.PropertyIOControl(&request, sizeof(request), &level, 4, returned), S_OK);
  EXPECT_EQ(level, -6000);
  EXPECT_EQ(returned, 4u);
  auto log = FObject->LogGet();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].IoControlCode, IOCTL_KS_PROPERTY);
  EXPECT_EQ(log[0].InputSize, sizeof(KSP_NODE));
  EXPECT_EQ(log[0].Id, static_cast<uint32_t>(KSPROPERTY_AUDIO_VOLUMELEVEL));
  // The node's own state is not the filter's: without a handle it has none.
  EXPECT_EQ(node.StateGet(), KSSTATE_NOTCONNECTED);
}

TEST_F(ksUserCard, AnAnswerOfNoBytesCountsAsTheWholeBufferForReadsOnly) {
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  FObject->OnProperty = [](IKsIo*, uint32_t& AReturned) {
    AReturned = 0;
    return ERROR_SUCCESS;
  };
  // The size is filled in only where the request reads and there is a buffer: GET with 4 bytes
  // reports 4, SET with 4 bytes stays at 0, and GET without a buffer has nothing to count.
  struct TCase {
    uint32_t Flags;
    uint32_t Size;
    uint32_t Returned;
  };
  const TCase cases[] = {
      {KSPROPERTY_TYPE_GET, 4, 4},
      {KSPROPERTY_TYPE_BASICSUPPORT, 40, 40},
      {KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, 8, 8},
      {KSPROPERTY_TYPE_SET, 4, 0},
      {KSPROPERTY_TYPE_GET, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Flags);
    KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, c.Flags};
    uint8_t buffer[40] = {};
    // 99 is none of the expected sizes, so a count the layer failed to write would show.
    uint32_t returned = 99;
    EXPECT_EQ(user.PropertyIOControl(&request, sizeof(request), c.Size ? buffer : nullptr, c.Size, returned), S_OK);
    EXPECT_EQ(returned, c.Returned);
  }
}

TEST_F(ksUserCard, ASizeQueryAnswersMoreDataWithTheSize) {
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  FObject->OnProperty = [](IKsIo* AIo, uint32_t& AReturned) {
    const char name[] = "Line In";
    // The size includes the terminating zero: 7 characters and 1 make the 8 bytes that the query
    // without a buffer reports. The second call with 8 bytes of room then succeeds and clears the
    // kept ERROR_MORE_DATA.
    return KsAnswer(AIo->RequestGet(), name, sizeof(name), AReturned);
  };
  KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, KSPROPERTY_TYPE_GET}, 1, 0};
  uint32_t returned = 0;
  EXPECT_EQ(user.PropertyIOControl(&request, sizeof(request), nullptr, 0, returned), S_FALSE);
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(user.LastOSErrorCodeGet(), ERROR_MORE_DATA);
  char name[8] = {};
  EXPECT_EQ(user.PropertyIOControl(&request, sizeof(request), name, sizeof(name), returned), S_OK);
  EXPECT_STREQ(name, "Line In");
  EXPECT_EQ(user.LastOSErrorCodeGet(), 0u);
}

// --- Connection state -------------------------------------------------------------

TEST_F(ksUserCard, TheStateIsCachedUntilASetRequestOrAClose) {
  TkyxKSUser user(nullptr, nullptr);
  TksUserTestNotReadyCard card;
  card.State = KSSTATE_PAUSE;
  FObject->OnProperty = std::ref(card);
  EXPECT_EQ(user.StateGet(), KSSTATE_NOTCONNECTED);
  EXPECT_EQ(KSStateToString(user.StateGet()), "!NOT CONNECTED");
  user.HandleSet(Open());
  EXPECT_EQ(user.StateGet(), KSSTATE_PAUSE);
  EXPECT_EQ(user.StateGet(), KSSTATE_PAUSE);
  // Two reads cost one request, as the second came from the cache.
  EXPECT_EQ(StateRequestsCount(KSPROPERTY_TYPE_GET), 1u);
  EXPECT_EQ(user.StateSet(KSSTATE_RUN), S_OK);
  // A SET drops the cached state instead of storing the requested one, so the next read asks the
  // card again and the count of GET requests goes from 1 to 2.
  EXPECT_EQ(user.StateCached(), KSSTATE_INVALID);
  EXPECT_EQ(user.StateGet(), KSSTATE_RUN);
  EXPECT_EQ(StateRequestsCount(KSPROPERTY_TYPE_GET), 2u);
  user.Close();
  EXPECT_EQ(user.StateGet(), KSSTATE_NOTCONNECTED);
  EXPECT_EQ(user.StateLastValid(), KSSTATE_NOTCONNECTED);
  EXPECT_EQ(user.StateLastStatus(), S_FALSE);
}

TEST_F(ksUserCard, AStateAnswerOfTheWrongSizeLeavesTheStateUnknown) {
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  FObject->OnProperty = [](IKsIo* AIo, uint32_t& AReturned) {
    const int32_t value = KSSTATE_PAUSE;
    std::memcpy(AIo->RequestGet().Output, &value, 4);
    // The card writes a full PAUSE but claims 2 bytes. The state read is therefore INVALID, while
    // the last valid state still takes the value found in the buffer.
    AReturned = 2;
    return ERROR_SUCCESS;
  };
  EXPECT_EQ(user.StateGetForce(), KSSTATE_INVALID);
  EXPECT_EQ(user.StateLastValid(), KSSTATE_PAUSE);
  EXPECT_EQ(KSStateToString(user.StateCached()), "!INVALID");
}

// Writes down each hook with its arguments in the order they come. The two close hooks also note
// whether the handle is valid, which shows on which side of the actual close they run.
class TksUserTestHookedUser : public TkyxKSUser {
public:
  using TkyxKSUser::TkyxKSUser;
  std::vector<std::string> Calls;

protected:
  void ClosedNotify() override { Calls.push_back("closed " + std::to_string(IsValidCheck())); }
  void ClosingNotify() override { Calls.push_back("closing " + std::to_string(IsValidCheck())); }
  void StateChangingNotify(TKSSTATE AState) override { Calls.push_back("changing " + std::to_string(AState)); }
  void StateChangedNotify(TKSSTATE AState, HRESULT AResult) override {
    Calls.push_back("changed " + std::to_string(AState) + " " + std::to_string(AResult));
  }
};

TEST_F(ksUserCard, TheHooksRunAroundSetRequestsAndTheClose) {
  TksUserTestHookedUser user(nullptr, nullptr);
  user.HandleSet(Open());
  TksUserTestNotReadyCard card;
  card.State = KSSTATE_STOP;
  // std::function would copy the card; the reference lets the change of NotReady further down
  // reach the one that answers.
  FObject->OnProperty = std::ref(card);
  EXPECT_EQ(user.StateSet(KSSTATE_PAUSE), S_OK);
  EXPECT_EQ(user.StateGet(), KSSTATE_PAUSE);  // a read calls no hook
  card.NotReady = true;
  user.StateSet(KSSTATE_RUN);
  user.Close();
  user.Close();  // nothing to close any more
  // PAUSE is 2 and RUN is 3. The changed hook runs after a failed SET too and gets its result. The
  // closing hook still sees a valid handle, the closed hook does not, and the second Close adds no
  // entry.
  const std::vector<std::string> expected{"changing 2", "changed 2 0", "changing 3",
                                          "changed 3 " + std::to_string(HResultFromWin32(ERROR_NOT_READY)),
                                          "closing 1", "closed 0"};
  EXPECT_EQ(user.Calls, expected);
}

TEST_F(ksUserCard, AStateRequestWithAValueOtherThanFourBytesFailsTheConsistencyCheck) {
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  int64_t state = KSSTATE_RUN;
  // The 8-byte value is caught before anything is sent, which the empty log confirms.
  EXPECT_THROW(user.PropertyIOControl(&request, sizeof(request), &state, sizeof(state)), EAssertionFailed);
  EXPECT_TRUE(FObject->LogGet().empty());
}

// --- General requests --------------------------------------------------------------

TEST_F(ksUserCard, AGeneralRequestThatStaysPendingAnswersAtOnce) {
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  FObject->OnEnableEvent = [&](IKsIo* AIo, uint32_t&) {
    // The request has to be kept before "pending" is answered, since the card holds no other
    // reference to it.
    FObject->Keep(AIo);
    return ERROR_IO_PENDING;
  };
  KSEVENT request{KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ENABLE};
  KSEVENTDATA data{};
  uint32_t returned = 0;
  EXPECT_EQ(user.IOControl(IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data), returned), S_FALSE);
  EXPECT_EQ(user.LastOSErrorCodeGet(), ERROR_IO_PENDING);
  ASSERT_EQ(FObject->LogGet().size(), 1u);
  EXPECT_EQ(FObject->LogGet()[0].IoControlCode, IOCTL_KS_ENABLE_EVENT);
  // The pending request refers to data, which is declared after user and would be destroyed before
  // it; closing here ends the request while data still exists.
  user.Close();  // the card gives the request up
}

// Some drivers refuse an overlapped request at first and have the outcome
// in the completion record a moment later: the layer asks the record, sleeps
// 1 ms and asks once more.
TEST_F(ksUserCard, ARequestRefusedAsAnInvalidFunctionIsAskedForTwiceMore) {
  // On this clock the layer's 1 ms sleep lasts until the test advances it, so the moment between
  // the two questions can be hit exactly.
  IRef<TManualClockService> clock = MakeRef<TManualClockService>();
  TClockServiceScope scope(IRef<IClockService>(clock.get()));
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  OVERLAPPED record{};
  record.hEvent = ks::CreateEventW(true, false);
  FObject->OnEnableEvent = [](IKsIo*, uint32_t&) { return ERROR_INVALID_FUNCTION; };
  KSEVENT request{KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ENABLE};
  KSEVENTDATA data{};
  uint32_t returned = 0;
  struct TCase {
    bool OutcomeArrives;
    HRESULT Result;
  };
  for (const TCase c : {TCase{false, HResultFromWin32(ERROR_INVALID_FUNCTION)}, TCase{true, S_OK}}) {
    SCOPED_TRACE(c.OutcomeArrives);
    bool slept = false;
    // The test thread is itself held in IOControl during the sleep, so a second thread has to
    // supply the outcome and move the clock.
    std::thread late([&] {
      // The layer sleeps between its two questions; the outcome arrives then.
      slept = clock->WaitersAwait(1);
      if (c.OutcomeArrives) {
        // Both fields are in place before the clock moves, so the woken layer finds status and
        // byte count (8) together at its second question.
        record.InternalHigh = 8;
        record.Internal = ERROR_SUCCESS;
      }
      clock->Advance(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(user.IOControl(IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data), returned, &record),
              c.Result);
    late.join();
    EXPECT_TRUE(slept);
  }
  EXPECT_EQ(FObject->LogGet().size(), 2u);  // the driver is asked once per call

  // Other failures are not asked again, and no record means no retry.
  FObject->OnEnableEvent = [](IKsIo*, uint32_t&) { return ERROR_NOT_FOUND; };
  EXPECT_EQ(user.IOControl(IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data), returned),
            HResultFromWin32(ERROR_NOT_FOUND));
  FObject->OnEnableEvent = [](IKsIo*, uint32_t&) { return ERROR_INVALID_FUNCTION; };
  // With this marker in place of a record there is nothing to ask later, so the first failure
  // stands. A sleep here would not end either, as no thread advances the clock any more.
  EXPECT_EQ(user.IOControl(IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data), returned,
                           CKSNoOverlapped),
            HResultFromWin32(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(clock->WaitersCount(), 0);
  ks::CloseHandle(record.hEvent);
}

// --- Property descriptions ---------------------------------------------------------

// A card whose basic-support answer is scripted: the header read reports
// HeaderReturned bytes, the description read writes DescriptionBytes.
struct TksUserTestDescriptionCard {
  // 40 bytes of header, 16 of members header and 8 for one range of two 32-bit bounds make 64.
  // This is the size the header states; DescriptionBytes is what the second read really delivers,
  // so a test can make the two disagree.
  uint32_t DescriptionSize = 40 + 16 + 8;
  uint32_t HeaderReturned = 40;
  uint32_t DescriptionBytes = 40 + 16 + 8;
  uint32_t ValueType = 3;  // VT_I4
  // Flags and Sizes gain one entry per request, so their length is also the number of requests the
  // layer made.
  std::vector<uint32_t> Flags;
  std::vector<uint32_t> Sizes;
  uint32_t operator()(IKsIo* AIo, uint32_t& AReturned) {
    const TKsIoRequest& request = AIo->RequestGet();
    Flags.push_back(static_cast<const KSPROPERTY*>(request.Input)->Flags);
    Sizes.push_back(request.OutputSize);
    // At least 40 bytes, so that the header copied below fits even if the script delivers less.
    std::vector<uint8_t> answer(std::max(DescriptionBytes, 40u), 0);
    KSPROPERTY_DESCRIPTION header{};
    header.AccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;
    header.DescriptionSize = DescriptionSize;
    header.PropTypeSet = {KSPROPTYPESETID_General, ValueType, 0};
    header.MembersListCount = 1;
    std::memcpy(answer.data(), &header, sizeof(header));
    // One range, -96 to 0.
    if (answer.size() >= 64) {
      const KSPROPERTY_MEMBERSHEADER members{KSPROPERTY_MEMBER_RANGES, 8, 1, 0};
      const KSPROPERTY_BOUNDS_LONG bounds{-96, 0};
      // The members header follows the 40-byte header, and the bounds start at 40 + 16 = 56.
      std::memcpy(answer.data() + 40, &members, sizeof(members));
      std::memcpy(answer.data() + 56, &bounds, sizeof(bounds));
    }
    // The first read is recognised by its room of exactly one header. It gets 40 bytes written
    // whatever HeaderReturned claims, so the claimed size can be wrong without harm to the buffer.
    if (request.OutputSize == sizeof(header)) {
      std::memcpy(request.Output, answer.data(), sizeof(header));
      AReturned = HeaderReturned;
      return ERROR_SUCCESS;
    }
    // Some drivers write as much as they reported, whatever room they got.
    std::memcpy(request.Output, answer.data(), DescriptionBytes);
    AReturned = DescriptionBytes;
    return ERROR_SUCCESS;
  }
};

TEST_F(ksUserCard, ADescriptionHeaderOfTheWrongSizeIsRefusedOrWidensTheBuffer) {
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  struct TCase {
    uint32_t DescriptionSize;
    uint32_t HeaderReturned;
    HRESULT Result;
    size_t Requests;
  };
  // The claimed header size divided by 40 gives the number of items to make room for: 80 means
  // two, so 2 * 64 = 128 bytes. With 0x80000000 the doubled size is 2^32, which would wrap to 0 in
  // 32 bits, so it is refused after the first read.
  const TCase cases[] = {
      {64, 20, E_INVALIDARG, 1},         // shorter than a header
      {20, 40, E_INVALIDARG, 1},         // a description shorter than its header
      {0, 40, E_INVALIDARG, 1},
      {0x80000000u, 80, E_INVALIDARG, 1},  // twice that is beyond 32 bits
      {64, 80, S_OK, 2},                 // two items: room for 128 bytes
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DescriptionSize);
    TksUserTestDescriptionCard card;
    card.DescriptionSize = c.DescriptionSize;
    card.HeaderReturned = c.HeaderReturned;
    // The second read gets DescriptionSize bytes of room; this driver writes
    // twice that, which only the widened buffer holds (AddressSanitizer
    // shows the overrun otherwise).
    card.DescriptionBytes = c.Requests == 2 ? 2 * c.DescriptionSize : 40;
    FObject->OnProperty = std::ref(card);
    KSP_NODE request{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY},
                     2, 0};
    IRef<IkyxKSPropertyDescription> description;
    const HRESULT result = user.PropertyDescriptionGet(&request, sizeof(request), 0, description,
                                                       TypeInfo<TKSPROPERTY_AUDIO>());
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(static_cast<bool>(description), c.Result == S_OK);
    ASSERT_EQ(card.Sizes.size(), c.Requests);
    if (c.Requests == 2) {
      // The wider buffer does not show in the request: the layer still asks for 64 bytes, not 128.
      EXPECT_EQ(card.Sizes[1], c.DescriptionSize);
    }
    // Basic support is asked, GET is not; the topology flag stays.
    for (uint32_t flags : card.Flags)
      EXPECT_EQ(flags, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY);
    // The caller's flags are changed for the query only and are back after failures as well as
    // after success.
    EXPECT_EQ(request.Property.Flags, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
  }
}

TEST_F(ksUserCard, ADescriptionIsBuiltFromTheAnswerWithTheDefaultTypeWhereTheCardNamesNone) {
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  TksUserTestDescriptionCard card;
  FObject->OnProperty = std::ref(card);
  KSP_NODE request{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET}, 2, 0};
  struct TCase {
    uint32_t CardType;
    uint16_t Default;
    uint32_t Type;
  };
  // The default steps in only where the card names type 0: {0, 3} gives 3, while {19, 3} keeps the
  // card's 19. With neither, the type stays 0 and the description is still built.
  for (const TCase c : {TCase{3, 0, 3}, TCase{0, 3, 3}, TCase{0, 0, 0}, TCase{19, 3, 19}}) {
    // Puts both inputs into one number for the trace, such as 1903 for card type 19 with default
    // 3.
    SCOPED_TRACE(c.CardType * 100 + c.Default);
    card.ValueType = c.CardType;
    IRef<IkyxKSPropertyDescription> description;
    ASSERT_EQ(user.PropertyDescriptionGet(&request, sizeof(request), c.Default, description,
                                          TypeInfo<TKSPROPERTY_AUDIO>()),
              S_OK);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->PropTypeSetGet().Id, c.Type);
    EXPECT_EQ(description->IdGet(), static_cast<uint32_t>(KSPROPERTY_AUDIO_VOLUMELEVEL));
    EXPECT_TRUE(description->Match(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL));
    ASSERT_EQ(description->MembersListGet()->CountGet(), 1);
    auto range = description->MembersListGet()->ItemGet(0)->ItemGet(0).As<IkyxKSPropertyMember_Range>();
    ASSERT_TRUE(range);
    if (c.Type == 3) {  // the card's bounds read as signed 32-bit values
      EXPECT_EQ(range->MinimumGet().AsInteger(), -96);
      EXPECT_EQ(range->MaximumGet().AsInteger(), 0);
    }
  }
  // A type beyond 16 bits is no description; the one asked before is gone.
  card.ValueType = 0x10003;
  // Starts with a description in place, so that the failing call can be seen to clear it. The low
  // 16 bits of the card's type are 3, so cutting it down would have passed for a valid type.
  IRef<IkyxKSPropertyDescription> description = KSPropertyDescriptionDefaultCreate(KSPROPSETID_Audio, 4);
  EXPECT_EQ(user.PropertyDescriptionGet(&request, sizeof(request), 3, description), E_UNEXPECTED);
  EXPECT_FALSE(description);
  // A card that fails the request leaves its code.
  FObject->OnProperty = [](IKsIo*, uint32_t&) { return ERROR_NOT_FOUND; };
  EXPECT_EQ(user.PropertyDescriptionGet(&request, sizeof(request), 3, description), HResultFromWin32(ERROR_NOT_FOUND));
  EXPECT_EQ(request.Property.Flags, KSPROPERTY_TYPE_GET);
}

TEST_F(ksUserCard, ADescriptionShorterThanItsHeaderSaysIsRefused) {
  TkyxKSUser user(nullptr, nullptr);
  user.HandleSet(Open());
  TksUserTestDescriptionCard card;
  card.DescriptionSize = 64;
  // The header promises 64 bytes and is itself in order, so a second read goes out. That one
  // delivers 48, and the mismatch is refused.
  card.DescriptionBytes = 48;
  FObject->OnProperty = std::ref(card);
  KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET};
  IRef<IkyxKSPropertyDescription> description;
  EXPECT_EQ(user.PropertyDescriptionGet(&request, sizeof(request), 0, description), E_INVALIDARG);
  EXPECT_EQ(card.Sizes.size(), 2u);
  EXPECT_EQ(request.Flags, KSPROPERTY_TYPE_GET);
}

// --- Texts --------------------------------------------------------------------------

TEST(ksUserTexts, StatesReadByTheirLowByte) {
  // The low byte is read as a signed number: 0x103 gives 3 and so RUN, and 0x80 gives -128, which
  // has no name. The negative values are the layer's own states beside the driver's 0 to 3.
  const std::pair<TKSSTATE, const char*> cases[] = {
      {0, "STOP"},           {1, "ACQUIRE"},         {2, "PAUSE"},
      {3, "RUN"},            {-3, "!INVALID"},       {-2, "!n/a"},
      {-1, "!NOT CONNECTED"}, {7, "!!unknown(7)"},   {0x103, "RUN"},
      {0x80, "!!unknown(-128)"}, {-4, "!!unknown(-4)"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(KSStateToString(state), text) << state;
}

TEST(ksUserTexts, PropertyIdsByTheirNameLessTheSetsPrefix) {
  KSPROPERTY pin{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(KSPropertyIdToString(TypeInfo<TKSPROPERTY_PIN>(), &pin), "CTYPES");
  KSPROPERTY volume{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(KSPropertyIdToString(TypeInfo<TKSPROPERTY_AUDIO>(), &volume), "VOLUMELEVEL");
  // An id outside the type's names is printed as a number instead of being looked up. Without type
  // information the bare number appears in brackets, and a null request gets a text of its own.
  KSPROPERTY beyond{KSPROPSETID_Pin, 99, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(KSPropertyIdToString(TypeInfo<TKSPROPERTY_PIN>(), &beyond), "(out of bounds: 99)");
  EXPECT_EQ(KSPropertyIdToString(nullptr, &beyond), "[99]");
  EXPECT_EQ(KSPropertyIdToString(TypeInfo<TKSPROPERTY_PIN>(), nullptr), "{! unassigned}");
}

// --- Module helpers ------------------------------------------------------------------

TEST(ksUserHelpers, TheWaveFormatSizeCountsTheExtraBytes) {
  KSDATAFORMAT format{};
  // Set to a value other than 0 so that the reset by the call can be seen.
  format.SampleSize = 8;
  WAVEFORMATEX wave{};
  wave.cbSize = 22;
  KSDataFormatWaveSizeSet(format, wave);
  // 64 bytes of KSDATAFORMAT, 18 of WAVEFORMATEX and 22 extra bytes make 104; without the extra
  // bytes it is 82.
  EXPECT_EQ(format.FormatSize, 104u);
  EXPECT_EQ(format.SampleSize, 0u);
  wave.cbSize = 0;
  KSDataFormatWaveSizeSet(format, wave);
  EXPECT_EQ(format.FormatSize, 82u);
}

TEST(ksUserHelpers, TimeStampsComeFromTheChosenCounter) {
  TClockServiceScope scope(MakeRef<TManualClockService>(123456789, 987654321));
  TStreamingPositionInfo info;
  int64_t stamp = 0;
  info.TimeStampUpdate(nullptr);  // nothing to write
  info.TimeStampUpdate(&stamp);
  // The manual clock stands still between the two readings, so the stamp and a fresh query must be
  // equal. The counter used before one is chosen is the performance counter.
  EXPECT_EQ(stamp, TkyxTimeCounter_PerformanceCounter::ClassRef()->QueryTickCount());
  EXPECT_NE(stamp, 0);
  info.TimeCounter = TkyxTimeCounter_FileTime::ClassRef();
  info.TimeStampUpdate(&stamp);
  // After the switch the stamp is the second value the clock was created with.
  EXPECT_EQ(stamp, 987654321);
}

TEST(ksUserHelpers, EntryPointsThatAreMissingAreSeen) {
  EXPECT_NE(KSEntryPoints().KsCreatePin, nullptr);
  EXPECT_NE(KSEntryPoints().KsCreateAllocator, nullptr);
  EXPECT_NE(KSEntryPoints().KsSynchronousDeviceControl, nullptr);
  // The table is shared by the whole process, so it has to be loaded again below, or later users
  // would find null pointers.
  KSEntryPointsClear();
  EXPECT_EQ(KSEntryPoints().KsCreatePin, nullptr);
  EXPECT_EQ(KSEntryPoints().KsSynchronousDeviceControl, nullptr);
  KSEntryPointsLoad();
  // The table answers as the layer does: a filter handle that is not open.
  HANDLE pin = INVALID_HANDLE_VALUE;
  KSPIN_CONNECT connect{};
  EXPECT_EQ(KSEntryPoints().KsCreatePin(INVALID_HANDLE_VALUE, &connect, ks::GENERIC_READ, &pin),
            ks::KsCreatePin(INVALID_HANDLE_VALUE, &connect, ks::GENERIC_READ, &pin));
}

}  // namespace
}  // namespace kyx
