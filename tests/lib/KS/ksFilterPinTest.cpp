// Pins on virtual cards: the stub pin I/O, the jack and data-range answers
// of drivers (raw answers through a pass-through driver), the instance
// counts a driver does not know, and node control changes reaching a
// subscriber on an events thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksTopology.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/KS/ksPassThroughDriverFixture.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"

namespace kyx {
namespace {

// Runs filters and their pins against a virtual card and checks what the pins make of the driver's
// answers. The fixture puts a pass-through driver over the card's own one, and PinOf opens a
// filter through it, so a test can replace single answers with AnswerSet and count requests with
// RequestsCount. The filter stays in the fixture while a test uses its pins and is let go before
// the driver is unregistered. The event test opens the card's path directly and runs on the real
// clock, because it waits for a callback from another thread.
constexpr char CksFilterPinTest_Prefix[] = "raw:";

// Passes every request to the card's object, except the pin properties a
// test answers with raw bytes (a size query learns their count) or an error
// code; counts the property requests it sees.
class TksFilterPinTestRawDriver : public TksPassThroughDriver {
public:
  // The prefix is the one PinOf puts before a card path; that is how a filter's requests come by
  // this driver.
  explicit TksFilterPinTestRawDriver(IKsDriver* ACardDriver)
      : TksPassThroughDriver(ACardDriver, CksFilterPinTest_Prefix, "raw answers") {}
};

// Collects the messages of exceptions that are handed to the application handler instead of
// reaching the caller, so a test can tell a reported failure from a silent one.
class TksFilterPinTestReports : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  // Both reference methods forward to TInterfacedObject, so references held through the handler
  // interface and through the class share one count.
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  void HandleException(const std::exception& AException) override {
    std::lock_guard<std::mutex> lock(FLock);
    // The text is copied into a string, since what() is valid only as long as the exception lives.
    Messages.push_back(AException.what());
  }
  std::mutex FLock;
  std::vector<std::string> Messages;
};

class ksFilterPin : public ksUserQuirkCard {
public:
  // The base must run first, because FRaw is built over its FDriver. The raw driver is registered
  // before the card starts.
  void SetUp() override {
    ksUserQuirkCard::SetUp();
    if (RealClockCheck()) FClockScope.reset();
    FRaw = MakeRef<TksFilterPinTestRawDriver>(FDriver.get());
    KsDriverRegister(IRef<IKsDriver>(FRaw.get()));
    CardStart("pins");
  }
  // Undoes SetUp backwards: the filter goes while its driver is still registered, and the base,
  // which owns what FRaw wraps, comes last.
  void TearDown() override {
    FFilter.reset();
    KsDriverUnregister(FRaw.get());
    FRaw.reset();
    ksUserQuirkCard::TearDown();
  }

  // The events threads wait in slices of the clock in force; a test that
  // runs them needs the real one.
  virtual bool RealClockCheck() const { return false; }

  // Replaces FFilter on each call, so a test that needs a second pin of the same filter asks
  // FFilter->PinGet instead. The check does not stop the test, because the ASSERT macros cannot be
  // used in a function that returns a value.
  IRef<IkyxKSFilterPin> PinOf(uint32_t AFilter, uint32_t APin) {
    FFilter = TkyxKSFilter::CoCreate(CksFilterPinTest_Prefix + FCard->DevicePathGet(AFilter));
    EXPECT_TRUE(FFilter->IsValidCheck());
    return FFilter->PinGet(APin);
  }

  IRef<TksFilterPinTestRawDriver> FRaw;
  IRef<IkyxKSFilter> FFilter;
};

// Builds a jack answer: a header of Size and Count, AItems descriptions of 28 bytes, then ATail
// zero bytes. The header values are written as given and need not match the content, so (64, 3, 2)
// makes 8 + 56 = 64 bytes that claim three jacks but hold two.
std::vector<uint8_t> ksFilterPinTest_Jacks(uint32_t AHeaderSize, uint32_t ACount, uint32_t AItems, uint32_t ATail = 0) {
  std::vector<uint8_t> bytes(8 + AItems * sizeof(KSJACK_DESCRIPTION) + ATail, 0);
  std::memcpy(bytes.data(), &AHeaderSize, 4);
  std::memcpy(bytes.data() + 4, &ACount, 4);
  for (uint32_t i = 0; i < AItems; ++i) {
    KSJACK_DESCRIPTION jack{};
    // The color carries the item's index, so a test can see that the second jack was read from its
    // own offset, 8 + 28 = 36.
    jack.Color = 0x00112200 + i;
    jack.IsConnected = 1;
    std::memcpy(bytes.data() + 8 + i * sizeof(jack), &jack, sizeof(jack));
  }
  return bytes;
}

TEST_F(ksFilterPin, StreamingPinsGetAStreamingPinIOAndBridgePinsTheStub) {
  IRef<IkyxKSFilterPin> pin = PinOf(CkyxVirtualCard_WaveFilter, CkyxVirtualCard_WavePinRender);
  auto* object = dynamic_cast<TkyxKSFilterPin*>(pin.get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(pin->DataFlowGet(), KSPIN_DATAFLOW_IN);
  EXPECT_EQ(pin->CommunicationGet(), KSPIN_COMMUNICATION_SINK);
  EXPECT_EQ(pin->CommunicationStatusGet(), S_OK);
  EXPECT_TRUE(object->IsIOSupportedCheck());
  EXPECT_TRUE(object->InterfaceSupportedCheck(KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING));
  EXPECT_FALSE(object->InterfaceSupportedCheck(KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_CONTROL));

  TArrayOfIkyxKSDataRange ranges;
  EXPECT_EQ(pin->DataRangesGet(ranges, false), S_OK);
  const size_t count = ranges.size();
  EXPECT_GT(count, 0u);
  // Taken after the first call, so the checks below show that the second one answers S_FALSE from
  // the kept ranges, leaves the list filled and sends no request.
  const int32_t asked = FRaw->RequestsCount(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES);
  EXPECT_EQ(pin->DataRangesGet(ranges, false), S_FALSE);
  EXPECT_EQ(ranges.size(), count);
  EXPECT_EQ(FRaw->RequestsCount(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES), asked);

  // A streaming pin gets a streaming pin I/O, closed until it is used.
  IRef<IkyxKSFilterPinIO> io = pin->IOGet();
  EXPECT_NE(dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get()), nullptr);
  EXPECT_EQ(io->ModeGet(), kyxksfpiomRender);
  EXPECT_EQ(io->StateGet(), KSSTATE_NOTCONNECTED);
  EXPECT_EQ(io->HandleGet(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(io->IsValidCheck());
  EXPECT_EQ(io->PinGet().get(), pin.get());
  // The pin hands out the same I/O object again rather than a new one for each call.
  EXPECT_EQ(io.get(), pin->IOGet().get());

  // A bridge pin cannot stream: the stub answers "nothing here".
  IRef<IkyxKSFilterPin> bridge = FFilter->PinGet(CkyxVirtualCard_WavePinRenderBridge);
  EXPECT_FALSE(dynamic_cast<TkyxKSFilterPin*>(bridge.get())->IsIOSupportedCheck());
  IRef<IkyxKSFilterPinIO> stub = bridge->IOGet();
  EXPECT_EQ(stub->ModeGet(), kyxksfpiomStub);
  EXPECT_EQ(stub->StateGet(), KSSTATE_NOTAPPLICABLE);
  EXPECT_EQ(stub->HandleGet(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(stub->IsValidCheck());
  // The stub reports Win32 error 1, and PrioritySet returns the same code wrapped as an HRESULT,
  // 0x80070001.
  EXPECT_EQ(stub->LastOSErrorCodeGet(), 1u);
  EXPECT_EQ(stub->StateSet(KSSTATE_RUN), E_ACCESSDENIED);
  EXPECT_EQ(stub->PrioritySet(1, 1), HRESULT(0x80070001));
  EXPECT_EQ(stub->Initialize(), E_ACCESSDENIED);
  EXPECT_EQ(stub->Process(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(stub->PriorityClassGet(), 1u);
  EXPECT_EQ(stub->PinGet().get(), bridge.get());
  stub.reset();
  std::string link;
  uint32_t linkPin = 99;
  EXPECT_EQ(bridge->PhysicalConnectionGet(link, linkPin), S_OK);
  EXPECT_EQ(linkPin, uint32_t(CkyxVirtualCard_TopoPinRenderIn));
  // The link names the card's device path, in which "pins" is the name SetUp gave to CardStart.
  EXPECT_NE(link.find("virtual#pins#1#"), std::string::npos) << link;
}

// A driver may send one bare description or a header with items, and may fill the header's Size in
// different ways. This fixes which shapes are accepted, and that a rejected one gives
// E_UNEXPECTED, no jacks and one report.
TEST_F(ksFilterPin, JackAnswersOfEveryShape) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    HRESULT Expected;
    size_t Jacks;
    const char* Report;
  };
  std::vector<uint8_t> bare(sizeof(KSJACK_DESCRIPTION), 0);
  // Makes the bytes unlike a header: read as one, they would say Size 0 and Count 127.
  bare[4] = 0x7F;
  // For two jacks the answer has 8 + 2 * 28 = 64 bytes. Size may be 64 (all), 56 (the items) or 28
  // (one item), but not 100. With 68 bytes, the 60 after the header are no multiple of 28. A count
  // of 0 is an error code too, but one without a report.
  const std::vector<TCase> cases = {
      {"one bare description", bare, S_OK, 1, nullptr},
      {"two with header", ksFilterPinTest_Jacks(8 + 56, 2, 2), S_OK, 2, nullptr},
      {"header Size without the header", ksFilterPinTest_Jacks(56, 2, 2), S_OK, 2, nullptr},
      {"header Size of one item", ksFilterPinTest_Jacks(28, 3, 3), S_OK, 3, nullptr},
      {"count 0", ksFilterPinTest_Jacks(8, 0, 0), HRESULT(0x80070103), 0, nullptr},
      {"bytes not 8 + 28 n", ksFilterPinTest_Jacks(68, 2, 2, 4), E_UNEXPECTED, 0, "Invalid Item Size"},
      {"count disagrees with bytes", ksFilterPinTest_Jacks(64, 3, 2), E_UNEXPECTED, 0, "Invalid Item Size"},
      {"header Size wrong", ksFilterPinTest_Jacks(100, 2, 2), E_UNEXPECTED, 0, "Invalid Header.Size"},
  };
  IRef<IkyxKSFilterPin> pin = PinOf(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoPinSpeakers);
  for (const TCase& c : cases) {
    // A new collector for each case keeps the count of messages to that case alone.
    IRef<TksFilterPinTestReports> reports(new TksFilterPinTestReports);
    TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, reports);
    FRaw->AnswerSet(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, {c.Bytes, 0});
    TArrayOfKSJACK_DESCRIPTION jacks;
    EXPECT_EQ(pin->JackDescriptionsGet(jacks), c.Expected) << c.Name;
    EXPECT_EQ(jacks.size(), c.Jacks) << c.Name;
    if (c.Report == nullptr) {
      EXPECT_TRUE(reports->Messages.empty()) << c.Name;
    } else {
      // Stops the test here if nothing was reported, since the next lines read Messages[0].
      ASSERT_EQ(reports->Messages.size(), 1u) << c.Name;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(reports->Messages[0].rfind("Failed to load Jack Descriptions: ", 0), 0u) << reports->Messages[0];
      EXPECT_NE(reports->Messages[0].find(c.Report), std::string::npos) << reports->Messages[0];
    }
  }
  TArrayOfKSJACK_DESCRIPTION jacks;
  FRaw->AnswerSet(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, {ksFilterPinTest_Jacks(64, 2, 2), 0});
  ASSERT_EQ(pin->JackDescriptionsGet(jacks), S_OK);
  EXPECT_EQ(jacks[1].Color, 0x00112201u);
}

// Jacks are asked of the filter, naming the pin: an answer for one pin
// leaves the other pin with the card's jacks, and an answer kept for a pin
// instance does not reach the filter's requests.
TEST_F(ksFilterPin, JackRequestsNameTheirOwnPinOnTheFilter) {
  IRef<IkyxKSFilterPin> speakers = PinOf(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoPinSpeakers);
  // Taken from the filter PinOf just opened, so both pins send their requests through the same
  // filter.
  IRef<IkyxKSFilterPin> lineIn = FFilter->PinGet(CkyxVirtualCard_TopoPinLineIn);
  FRaw->AnswerSet(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, {ksFilterPinTest_Jacks(64, 2, 2), 0},
                  {.Instance = 0, .PinId = CkyxVirtualCard_TopoPinSpeakers});
  // Would make a jack request fail if it were sent to a pin instance; both calls below still
  // succeed.
  FRaw->AnswerSet(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, {{}, ERROR_GEN_FAILURE}, {.Instance = 1});
  TArrayOfKSJACK_DESCRIPTION jacks;
  ASSERT_EQ(speakers->JackDescriptionsGet(jacks), S_OK);
  ASSERT_EQ(jacks.size(), 2u);
  EXPECT_EQ(jacks[1].Color, 0x00112201u);
  ASSERT_EQ(lineIn->JackDescriptionsGet(jacks), S_OK);
  // Four jacks, the first with a color the helper never writes, show that this answer came from
  // the card.
  ASSERT_EQ(jacks.size(), 4u);
  EXPECT_EQ(jacks[0].Color, 0x0000FFu);
}

// The walk over data ranges follows each range's FormatSize: a size that is
// shorter than a range header or runs past the answer fails the header
// check; it must neither read past the buffer nor stand still.
TEST_F(ksFilterPin, DataRangeWalkStaysInsideTheAnswer) {
  // Writes the header and only the FormatSize of each range; the other bytes stay zero. ABytes is
  // the true length, set apart from the stated sizes so that the two can disagree.
  auto answer = [](uint32_t AHeaderSize, uint32_t ACount, std::vector<uint32_t> AFormatSizes, size_t ABytes) {
    std::vector<uint8_t> bytes(ABytes, 0);
    std::memcpy(bytes.data(), &AHeaderSize, 4);
    std::memcpy(bytes.data() + 4, &ACount, 4);
    size_t at = 8;
    for (uint32_t size : AFormatSizes) {
      if (at + 4 <= bytes.size()) std::memcpy(bytes.data() + at, &size, 4);
      // Advances by the stated size even past the end: {64, 4096} writes at 8 and 72, then moves
      // on to 4168, where the check above would stop a further write. A size of 0 does not
      // advance, so in {0, 64} the 64 lands at 8 and the zero bytes at 72 serve as the second
      // range's size.
      at += size;
    }
    return bytes;
  };
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    size_t Ranges;  // 0: the check fails
  };
  // The 68-byte range puts the next one at 8 + 68 = 76, which is no multiple of 8; the walk must
  // go by the size as stated, without rounding. With a Count of 5 and 72 bytes, the first range
  // already ends the answer and the second has no header to read.
  const std::vector<TCase> cases = {
      {"two plain ranges", answer(8 + 128, 2, {64, 64}, 8 + 128), 2},
      {"an odd-sized range then a plain one", answer(8 + 68 + 64, 2, {68, 64}, 8 + 68 + 64), 2},
      {"header Size differs from the answer", answer(100, 1, {64}, 8 + 64), 0},
      {"FormatSize 0 would stand still", answer(8 + 128, 2, {0, 64}, 8 + 128), 0},
      {"FormatSize below a range header", answer(8 + 128, 2, {16, 64}, 8 + 128), 0},
      {"FormatSize past the answer", answer(8 + 128, 2, {64, 4096}, 8 + 128), 0},
      {"Count beyond the answer", answer(8 + 64, 5, {64}, 8 + 64), 0},
  };
  IRef<IkyxKSFilterPin> pin = PinOf(CkyxVirtualCard_WaveFilter, CkyxVirtualCard_WavePinCapture);
  for (const TCase& c : cases) {
    // The constrained ranges are used because they are not kept, so one pin can go through all
    // cases.
    FRaw->AnswerSet(KSPROPSETID_Pin, KSPROPERTY_PIN_CONSTRAINEDDATARANGES, {c.Bytes, 0});
    TArrayOfIkyxKSDataRange ranges;
    if (c.Ranges == 0) {
      // A malformed answer throws out of DataRangesGet to the caller, unlike a malformed jack
      // answer, which is reported and returned as a code.
      EXPECT_THROW(pin->DataRangesGet(ranges, true), EAssertionFailed) << c.Name;
    } else {
      EXPECT_EQ(pin->DataRangesGet(ranges, true), S_OK) << c.Name;
      EXPECT_EQ(ranges.size(), c.Ranges) << c.Name;
    }
  }
  // Constrained ranges are asked every time.
  FRaw->AnswerSet(KSPROPSETID_Pin, KSPROPERTY_PIN_CONSTRAINEDDATARANGES, {cases[0].Bytes, 0});
  const int32_t asked = FRaw->RequestsCount(KSPROPSETID_Pin, KSPROPERTY_PIN_CONSTRAINEDDATARANGES);
  TArrayOfIkyxKSDataRange ranges;
  pin->DataRangesGet(ranges, true);
  // One call makes two requests: the first learns the size, the second fetches the bytes.
  EXPECT_EQ(FRaw->RequestsCount(KSPROPSETID_Pin, KSPROPERTY_PIN_CONSTRAINEDDATARANGES), asked + 2);
}

TEST_F(ksFilterPin, PhysicalConnectionNameEndsWithTheReturnedBytes) {
  std::vector<uint8_t> bytes(8 + 6, 0);
  // Size covers the 8 bytes before the name and the 6 bytes of it, so the name's end follows from
  // 14 alone.
  const uint32_t size = 14, pinId = 5;
  std::memcpy(bytes.data(), &size, 4);
  std::memcpy(bytes.data() + 4, &pinId, 4);
  // Three UTF-16 characters, low byte first. A reader that looked for a terminator would run past
  // the buffer.
  const char name[] = {'a', 0, 'b', 0, 'c', 0};  // no terminating zero
  std::memcpy(bytes.data() + 8, name, 6);
  IRef<IkyxKSFilterPin> pin = PinOf(CkyxVirtualCard_WaveFilter, CkyxVirtualCard_WavePinCaptureBridge);
  FRaw->AnswerSet(KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, {bytes, 0});
  std::string link;
  uint32_t linkPin = 0;
  EXPECT_EQ(pin->PhysicalConnectionGet(link, linkPin), S_OK);
  EXPECT_EQ(link, "abc");
  EXPECT_EQ(linkPin, 5u);
  // A driver that succeeds with nothing to say.
  FRaw->AnswerSet(KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, {{}, 0});
  // Success with no bytes leaves no pin number or name to read, so the call must turn it into a
  // failure.
  EXPECT_EQ(pin->PhysicalConnectionGet(link, linkPin), HRESULT(0x80070507));
}

TEST_F(ksFilterPin, GlobalInstancesNotFoundIsNeverAskedAgain) {
  IRef<IkyxKSFilterPin> pin = PinOf(CkyxVirtualCard_WaveFilter, CkyxVirtualCard_WavePinRender);
  // An error code with no bytes: G stays unreadable, and the judgement rests on L from the card.
  FRaw->AnswerSet(KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES, {{}, ERROR_NOT_FOUND});
  // L {1, 0} with nothing tried yet: Blocked, and judged anew each time
  // (a Blocked pin with room reads Possible the next time).
  EXPECT_EQ(pin->InstantiationGet(), kyxksfpiBlocked);
  EXPECT_EQ(pin->InstantiationGet(), kyxksfpiPossible);
  // Only the request counts matter for this third call. They show that L is read once per
  // judgement, while the first "not found" for G is remembered.
  pin->InstantiationGet();
  EXPECT_EQ(FRaw->RequestsCount(KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES), 1);
  EXPECT_EQ(FRaw->RequestsCount(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES), 3);
}

TEST_F(ksFilterPin, HardwarePinKeepsItsJudgement) {
  IRef<IkyxKSFilterPin> pin = PinOf(CkyxVirtualCard_WaveFilter, CkyxVirtualCard_WavePinRender);
  // Both counts must be zero: with L {0, 0} but room in G, the pin would read Blocked and be asked
  // again.
  KSPIN_CINSTANCES none{0, 0};
  std::vector<uint8_t> bytes(sizeof(none));
  std::memcpy(bytes.data(), &none, sizeof(none));
  FRaw->AnswerSet(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, {bytes, 0});
  FRaw->AnswerSet(KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES, {bytes, 0});
  EXPECT_EQ(pin->InstantiationGet(), kyxksfpiHardware);
  EXPECT_EQ(pin->InstantiationGet(), kyxksfpiHardware);
  // One request for two calls: the second answer is the kept one.
  EXPECT_EQ(FRaw->RequestsCount(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES), 1);
}

// Threaded: the suite name is the sanitizer run's.
class ksFilterPinEventThread : public ksFilterPin {
  bool RealClockCheck() const override { return true; }
};

// A value changed on the card reaches a node subscriber on an events thread.
class TksFilterPinTestNodeListener : public TObject {
public:
  // Heard is raised last, so once the waiting test sees it, the node id and the thread flag are
  // already written.
  void Changed(const IRef<IkyxKSFilterNode>& ANode) {
    NodeId = ANode ? int64_t(ANode->IdGet()) : -1;
    OnMainThread = IsMainThread();
    ++Heard;
  }
  // The fields are atomic because the callback writes them on one thread while the test reads them
  // on another. Their start values differ from what the test expects, so a callback that never ran
  // cannot pass: NodeId is -2 before a call, -1 for a call without a node.
  std::atomic<int32_t> Heard{0};
  std::atomic<int64_t> NodeId{-2};
  std::atomic<bool> OnMainThread{true};
};

TEST_F(ksFilterPinEventThread, NodeControlChangeReachesItsSubscriberOnAnEventsThread) {
  FFilter = TkyxKSFilter::CoCreate(FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter));
  ASSERT_TRUE(FFilter->IsValidCheck());
  IRef<IkyxKSFilterNode> node = FFilter->TopologyGet()->NodeGet(0);
  TksFilterPinTestNodeListener listener;
  // Kept in a variable because the removal at the end must name the same callback as the
  // subscription.
  const auto proc = TkyxKSNodeEventNotifyProc::Of(&listener, &TksFilterPinTestNodeListener::Changed);
  EXPECT_EQ(node->EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, proc), S_OK);
  // The driver accepted it: only such events are watched.
  EXPECT_EQ(FCard->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, 0), 1u);

  ASSERT_TRUE(FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, -1,
                                  -20 * CkyxVirtualCard_dB));
  // The wait ends at the first callback or after 10 seconds. A lost event therefore fails the
  // check on Heard instead of hanging the run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (listener.Heard == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(listener.Heard, 1);
  EXPECT_EQ(listener.NodeId, 0);
  EXPECT_FALSE(listener.OnMainThread);

  // The listener is a local of this test, so the subscription has to end before it goes out of
  // scope. The card's count falling to 0 shows that the driver was told as well.
  EXPECT_EQ(node->EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, proc), S_OK);
  EXPECT_EQ(FCard->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, 0), 0u);
}

}  // namespace
}  // namespace kyx
