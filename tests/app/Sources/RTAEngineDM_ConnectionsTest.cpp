// The engine's endpoint connections without streaming: the saved endpoint
// state of a device, the device a connection follows, the activation of a
// device, and the finish-on-stop session, whose connection hands out the
// endpoint's own processor and still lets the device go when it stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/rtl/Assert.h"
#include "tests/app/Sources/RTAEngineDM_ConnectionsTestSupport.h"

namespace kyx {
namespace {

// Exercises endpoint connections through effects a test can observe: the input's volume, the order
// of connection events, and the device and endpoint a connection reports. Each test builds its own
// rig, which selects the speakers and the line input on a virtual card before it creates the
// engine. That card outlives the rig, and the rig's destructor does not reset volumes, so a test
// that moves the volume has to end with the old value back. The volume checks share one pattern:
// read the value, store or activate, move the volume, then restore or stop and compare.
class RTAEngineDMConnectionsTest : public testing::Test {
protected:
  // The input's volume, moved away from AValue by a step of its range.
  static double ConnVolumeOther(TSoundcardInput* AInput, double AValue) {
    // Jumps to an end of the range, so the result differs from AValue whenever Min is below Max.
    // With a range of -96 to 0, -10 gives -96 and -96 gives 0. Callers assert that the range is
    // valid first.
    const TSteppedRange<double> range = AInput->Volume()->RangeGet();
    return AValue > range.Min ? range.Min : range.Max;
  }
};

// Counts the connection events of one connection.
class TConnEvents : public TComponent {
public:
  using TComponent::TComponent;
  // Events in order of arrival; nothing clears the list, so every expectation spells out the whole
  // history since Bind.
  std::vector<std::string> Seen;
  void Activating(TObject*) { Seen.push_back("activating"); }
  void Deactivating(TObject*) { Seen.push_back("deactivating"); }
  void Stopped(TObject*) { Seen.push_back("stopped"); }
  void Bind(TkyxRTAEngineEndpointConnection* AConnection) {
    AConnection->OnDeviceActivatingSet(TNotifyEvent::Of(this, &TConnEvents::Activating));
    AConnection->OnDeviceDeactivatingSet(TNotifyEvent::Of(this, &TConnEvents::Deactivating));
    AConnection->OnStoppedSet(TNotifyEvent::Of(this, &TConnEvents::Stopped));
  }
};

TEST_F(RTAEngineDMConnectionsTest, TheSavedStateRestoresTheDeviceItHoldsOnce) {
  TRTAConnTestRig rig;
  TSoundcardInput* input = rig.Input();
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->Volume()->RangeGet().IsValid);
  TSoundcardDevice* other = rig.Output();

  struct TCase {
    const char* Name;
    TSoundcardDevice* RestoreOf;
    bool Restored;
  };
  // Only a restore for the stored device may touch the volume. A different device or null drops
  // the stored state instead, and all three cases must leave the state empty.
  for (const TCase& c : {TCase{"its own device", input, true}, TCase{"another device", other, false},
                         TCase{"no device", nullptr, false}}) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TkyxRTAConnectionDeviceState> state(Create<TkyxRTAConnectionDeviceState>());
    const double before = input->Volume()->Uniform();
    state->DoUpdate(input, sdesuaStore);
    EXPECT_EQ(state->DeviceGet()->Instance(), input);
    ASSERT_EQ(state->PathsGet()->CountGet(), 1);
    input->Volume()->UniformSet(ConnVolumeOther(input, before));
    // A second store of the same device keeps the first state.
    state->DoUpdate(input, sdesuaStore);
    // Proves the volume really moved, and that the second store did not put it back; otherwise the
    // restored case could pass without any restore. Had that store replaced the first, the restore
    // would bring back the moved value and the first case would fail.
    ASSERT_NE(input->Volume()->Uniform(), before);
    state->DoUpdate(c.RestoreOf, sdesuaRestore);
    EXPECT_EQ(input->Volume()->IsValueEqualTo(-1, before), c.Restored);
    EXPECT_EQ(state->DeviceGet()->Instance(), nullptr);
    EXPECT_EQ(state->PathsGet()->CountGet(), 0);
    // The cases that drop the state leave the volume moved, so it is put back by hand before the
    // next pass reads it.
    input->Volume()->UniformSet(before);
  }

  std::unique_ptr<TkyxRTAConnectionDeviceState> state(Create<TkyxRTAConnectionDeviceState>());
  // A value that is neither store nor restore must raise an error, not be ignored.
  EXPECT_THROW(state->DoUpdate(input, static_cast<TSoundcardDeviceEndpointsStateUpdateAction>(7)),
               EkyxCaseExpressionNotHandled);
}

TEST_F(RTAEngineDMConnectionsTest, EachConnectionFollowsTheSelectedDeviceOfItsDirection) {
  TRTAConnTestRig rig;
  TkyxRTAEngineEndpointConnection* playback = rig.Engine()->PlaybackConnectionGet();
  TkyxRTAEngineEndpointConnection* recording = rig.Engine()->RecordingConnectionGet();
  EXPECT_EQ(playback->DeviceGet(), rig.Output());
  EXPECT_EQ(recording->DeviceGet(), rig.Input());
  EXPECT_EQ(recording->DeviceCaptionGet(), rig.Input()->Caption());
  EXPECT_EQ(recording->IsDeviceConnectedGet(), rig.Input()->Connected());
  EXPECT_FALSE(recording->IsRunningGet());

  // Another selection is followed; none leaves "(n/a)" and no device.
  TRecording* selection = ApplicationEntryGet()->Recording();
  // The change is made on the application's selection, not on the connection, which must pick it
  // up by itself.
  selection->Input()->IDSet(TRTAConnTestRig::DeviceId(CkyxHostTestCard_TopoPinMicrophone));
  ASSERT_NE(rig.Input(), nullptr);
  EXPECT_EQ(recording->DeviceGet(), rig.Input());
  selection->Input()->IDSet("");
  EXPECT_EQ(recording->DeviceCaptionGet(), "(n/a)");
  EXPECT_FALSE(recording->IsDeviceConnectedGet());
  // The caption and connected queries still answer without a selection, but DeviceGet asserts one,
  // so callers need a selected device first.
  EXPECT_THROW(recording->DeviceGet(), EAssertionFailed);
}

TEST_F(RTAEngineDMConnectionsTest, ActivatingADeviceLetsTheOtherGoFirstAndTheSameOneStays) {
  TRTAConnTestRig rig;
  auto* connection = rig.TestConnectionCreate(rig.Engine()->RTARecordingDefault);
  auto* events = Create<TConnEvents>(rig.Engine());
  events->Bind(connection);
  TSoundcardInput* line = rig.Input();
  TSoundcardDevice* microphone = nullptr;
  // Looks the microphone up among the line input's siblings, leaving the selection unchanged.
  ASSERT_TRUE(line->Owner()->Find(TRTAConnTestRig::DeviceId(CkyxHostTestCard_TopoPinMicrophone), microphone));

  connection->DeviceActivation(line, true);
  connection->DeviceActivation(line, true);
  EXPECT_EQ(events->Seen, std::vector<std::string>({"activating"}));
  EXPECT_EQ(connection->DeviceEndpointGet(), line->SoftwareEndpoint());

  // Switching devices reports no "stopped": that event belongs to Stop, not to a change of device.
  connection->DeviceActivation(microphone, true);
  EXPECT_EQ(events->Seen, std::vector<std::string>({"activating", "deactivating", "activating"}));
  EXPECT_EQ(connection->DeviceActiveGet(), microphone);
  EXPECT_THROW(connection->DeviceActivation(line, false), EAssertionFailed) << "only the active device goes";

  connection->Stop();
  // The list also shows that the rejected deactivation above raised no event.
  EXPECT_EQ(events->Seen, std::vector<std::string>({"activating", "deactivating", "activating", "deactivating", "stopped"}));
  EXPECT_EQ(connection->DeviceActiveGet(), nullptr);
  EXPECT_EQ(connection->DeviceEndpointGet(), nullptr);
  connection->Stop();
  EXPECT_EQ(events->Seen.size(), 5u) << "an idle connection's stop does nothing";
}

// The finish-on-stop session: the endpoint's own processor, no proxy, not
// running; its stop still deactivates the device and restores its state.
TEST_F(RTAEngineDMConnectionsTest, WithTheFinishOnStopSessionStopStillLetsTheDeviceGo) {
  TRTAConnTestRig rig(false);
  ASSERT_FALSE(rig.Engine()->RTASessionKeepRunningGet());
  TkyxRTAEngineEndpointConnection* recording = rig.Engine()->RecordingConnectionGet();
  TSoundcardInput* input = rig.Input();
  ASSERT_TRUE(input->Volume()->RangeGet().IsValid);
  const double before = input->Volume()->Uniform();
  // Enabled up front, so that an endpoint found not ready after Stop has been turned off rather
  // than never turned on.
  ASSERT_GE(input->SoftwareEndpoint()->IOEnable(), 0);
  IRef<TRTAConnTestSink> sink(new TRTAConnTestSink("task"));

  const IRef<IkyxMediaStreamProcessor> processor = recording->StreamProcessorCreate(
      {IRef<IkyxMediaStreamConnection>(static_cast<IkyxMediaStreamConnection*>(sink.get()))});
  ASSERT_TRUE(processor);
  EXPECT_FALSE(processor.As<TkyxRTAEngineEndpointConnection::_iStreamProcessorProxy>());
  EXPECT_EQ(recording->StreamProcessorProxyGet(), nullptr);
  EXPECT_FALSE(recording->IsRunningGet());
  // Creating the processor is enough to activate the device, even though the connection does not
  // count as running.
  EXPECT_EQ(recording->DeviceActiveGet(), input);

  // Moved only after activation, so the value Stop brings back must have been saved by then.
  input->Volume()->UniformSet(ConnVolumeOther(input, before));
  // The test still holds its processor reference here; Stop must release the device regardless.
  recording->Stop();
  EXPECT_EQ(recording->DeviceActiveGet(), nullptr);
  EXPECT_FALSE(input->SoftwareEndpoint()->IsIOReady());
  EXPECT_TRUE(input->Volume()->IsValueEqualTo(-1, before)) << "the endpoint state is restored";
}

}  // namespace
}  // namespace kyx
