/*
 * Checks how device and power broadcasts reach the receivers registered for them. A receiver is
 * registered with a filter, a broadcast is raised, and the receiver keeps a copy of what it was
 * sent for the test to compare. Broadcasts raised on the main thread arrive before the call
 * returns, while those from another thread wait until the main thread runs CheckSynchronize. The
 * receivers live on the test's stack, so every successful registration is undone before its test
 * ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsDeviceNotification.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx {
namespace {

const TGUID CKsDN_ClassA{0xAAAA0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID CKsDN_ClassB{0xAAAA0002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

struct TKsDN_Message {
  uint32_t Msg;
  uintptr_t WParam;
  std::vector<uint8_t> Record;
};

class TKsDN_Receiver : public IKsMessageReceiver {
public:
  // ALParam is either zero, which leaves the record empty, or the address of a record whose first
  // four bytes give its whole length. The bytes are copied so that a test can inspect them after
  // the call without relying on the sender's memory.
  void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) override {
    std::vector<uint8_t> record;
    if (ALParam != 0) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(ALParam);
      uint32_t size;
      std::memcpy(&size, bytes, 4);
      record.assign(bytes, bytes + size);
    }
    Messages.push_back({AMessage, AWParam, std::move(record)});
  }
  std::vector<TKsDN_Message> Messages;
};

DEV_BROADCAST_DEVICEINTERFACE_A KsDN_Filter(const TGUID& AClass) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = AClass;
  return filter;
}

TEST(KsDeviceNotification, RegistrationRefusesWhatIsNotADeviceInterfaceFilter) {
  TKsDN_Receiver receiver;
  DEV_BROADCAST_DEVICEINTERFACE_A good = KsDN_Filter(CKsDN_ClassA);
  DEV_BROADCAST_DEVICEINTERFACE_A otherType = good;
  otherType.dbcc_devicetype = 2;
  DEV_BROADCAST_DEVICEINTERFACE_A tooShort = good;
  // Twelve bytes end just before the class GUID, which starts at offset 12, so such a filter
  // cannot name a class.
  tooShort.dbcc_size = 12;
  struct TCase {
    IKsMessageReceiver* Recipient;
    const void* Filter;
    uint32_t Flags;
  };
  for (const TCase& c : {TCase{nullptr, &good, 0}, TCase{&receiver, nullptr, 0}, TCase{&receiver, &otherType, 0},
                         TCase{&receiver, &tooShort, 0}, TCase{&receiver, &good, 1}}) {
    // Cleared for each case, so that the code left by the previous refusal cannot pass for this
    // one's.
    ks::SetLastError(0);
    EXPECT_EQ(ks::RegisterDeviceNotificationA(c.Recipient, c.Filter, c.Flags), 0u);
    EXPECT_EQ(ks::GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(ks::UnregisterDeviceNotification(12345));
  EXPECT_EQ(ks::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(KsDeviceNotification, ArrivalsCarryTheRecordToTheirClassAndToAllClassReceivers) {
  TKsDN_Receiver classA, all;
  DEV_BROADCAST_DEVICEINTERFACE_A filterA = KsDN_Filter(CKsDN_ClassA), filterAll = KsDN_Filter(TGUID{});
  const HDEVNOTIFY a = ks::RegisterDeviceNotificationA(&classA, &filterA, DEVICE_NOTIFY_WINDOW_HANDLE);
  const HDEVNOTIFY b = ks::RegisterDeviceNotificationA(&all, &filterAll, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  const std::string path = "\\\\?\\kyx#card#{guid}\\wave";
  // Only the all-class receiver hears of class B. The removal for class A reaches both, and so do
  // the two broadcasts that carry no class, which makes 3 messages for classA and 4 for all.
  KsDeviceInterfaceArrival(CKsDN_ClassB, path);  // on the main thread: at once
  KsDeviceInterfaceRemoveComplete(CKsDN_ClassA, path);
  KsDeviceNodesChanged();
  KsPowerBroadcast(PBT_APMSUSPEND);
  ASSERT_EQ(classA.Messages.size(), 3u);
  ASSERT_EQ(all.Messages.size(), 4u);
  EXPECT_EQ(all.Messages[0].WParam, DBT_DEVICEARRIVAL);
  EXPECT_EQ(classA.Messages[0].WParam, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(classA.Messages[1].Msg, WM_DEVICECHANGE);
  EXPECT_EQ(classA.Messages[1].WParam, DBT_DEVNODES_CHANGED);
  EXPECT_TRUE(classA.Messages[1].Record.empty());
  EXPECT_EQ(classA.Messages[2].Msg, WM_POWERBROADCAST);
  EXPECT_EQ(classA.Messages[2].WParam, PBT_APMSUSPEND);

  const std::vector<uint8_t>& record = all.Messages[0].Record;
  // The name starts at offset 28 and the size adds 32 to its length. For this path of 24
  // characters the record has 56 bytes: text in 28 to 51, the terminator at 52 and zero padding up
  // to 55.
  ASSERT_EQ(record.size(), 32 + path.size());
  uint32_t type, reserved;
  std::memcpy(&type, record.data() + 4, 4);
  std::memcpy(&reserved, record.data() + 8, 4);
  EXPECT_EQ(type, DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(std::memcmp(record.data() + 12, &CKsDN_ClassB, 16), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 28)), path);
  EXPECT_EQ(record.back(), 0);

  EXPECT_TRUE(ks::UnregisterDeviceNotification(a));
  EXPECT_TRUE(ks::UnregisterDeviceNotification(b));
  KsDeviceNodesChanged();
  EXPECT_EQ(classA.Messages.size(), 3u);
  EXPECT_EQ(all.Messages.size(), 4u);
}

// A worker's post waits in the main thread's queue; a registration dropped
// before the queue is served hears nothing.
TEST(KsDeviceNotificationThread, AWorkersPostArrivesThroughTheMainThreadsQueue) {
  TKsDN_Receiver kept, dropped;
  DEV_BROADCAST_DEVICEINTERFACE_A filter = KsDN_Filter(TGUID{});
  const HDEVNOTIFY k = ks::RegisterDeviceNotificationA(&kept, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  const HDEVNOTIFY d = ks::RegisterDeviceNotificationA(&dropped, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  std::thread worker([] { KsDeviceInterfaceArrival(CKsDN_ClassA, "p"); });
  // Joined first, so the post has been made by the time the empty list is checked.
  worker.join();
  EXPECT_TRUE(kept.Messages.empty());
  // Dropped while the message is still queued: who receives it is settled at delivery, not when it
  // was posted.
  EXPECT_TRUE(ks::UnregisterDeviceNotification(d));
  EXPECT_TRUE(CheckSynchronize(0));
  ASSERT_EQ(kept.Messages.size(), 1u);
  EXPECT_EQ(kept.Messages[0].WParam, DBT_DEVICEARRIVAL);
  EXPECT_TRUE(dropped.Messages.empty());
  EXPECT_TRUE(ks::UnregisterDeviceNotification(k));
}

}  // namespace
}  // namespace kyx
