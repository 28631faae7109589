#include "tests/support/kyxTestMain.h"
#include "app/Sources/kyxSources_Registration.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"

namespace {

void rigMeasure_Register() {
  kyx::kyxSources_Register();
  kyx::kyxMediaServerVCL_Register();
}

}  // namespace

// Streaming pins write their format-option logs to the runtime folder: each
// test process gets one of its own.
int main(int argc, char** argv) {
  return kyx::TestMainRunInOwnRuntimeFolder(argc, argv, "rig-measure", &rigMeasure_Register);
}
