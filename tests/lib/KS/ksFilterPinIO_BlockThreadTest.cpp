// Block pin I/O across threads: a render part submitted while another
// thread stops the pin never reaches the driver.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/lib/KS/ksFilterPinIO_BlockFixture.h"

namespace kyx {
namespace {

class ksFilterPinIO_BlockThread : public ksFilterPinIO_BlockBase {
public:
  void SetUp() override {
    ksFilterPinIO_BlockBase::SetUp();
    CardStart("blockthread");
  }
};

TEST_F(ksFilterPinIO_BlockThread, ARenderPartWhileTheStopIsPendingIsNotReadyEvenInRun) {
  FWrap->Rules.FakeStream = true;
  TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  ASSERT_EQ(block->StateSet(KSSTATE_RUN), S_OK);
  std::vector<uint8_t> data(3840);
  KSSTREAM_HEADER header{};
  header.Size = sizeof(header);
  header.FrameExtent = header.DataUsed = static_cast<uint32_t>(data.size());
  header.Data = data.data();
  OVERLAPPED overlapped{};
  overlapped.hEvent = ks::CreateEventW(true, false);

  FWrap->Rules.HoldState = KSSTATE_STOP;
  HRESULT stopped = E_UNEXPECTED;
  std::thread stopper([&] { stopped = block->StateSet(KSSTATE_STOP); });
  for (int i = 0; i < 5000 && !FWrap->StateHeldCheck(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(FWrap->StateHeldCheck());
  // The STOP request is held before the card: the card still runs, but
  // the stop is on its way.
  EXPECT_TRUE(block->IsStopPendingCheck());
  EXPECT_EQ(block->Process(&header, &overlapped), HRESULT(0x80070015));
  EXPECT_TRUE(FWrap->StreamsKept.empty());
  FWrap->StateHeldRelease();
  stopper.join();
  EXPECT_EQ(stopped, S_OK);
  EXPECT_FALSE(block->IsStopPendingCheck());
  EXPECT_EQ(block->StateGet(), KSSTATE_STOP);
  ks::CloseHandle(overlapped.hEvent);
}

}  // namespace
}  // namespace kyx
