/*
 * Supplies the type info names of the stream enumerations and the identity test for interface
 * references.
 */
#include "lib/MediaServer/kyxMediaServerCore.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxMediaServerState, "kyxmssStopped", "kyxmssPaused", "kyxmssRunning")
KYX_ENUM_TYPEINFO(TkyxMediaStreamConnectionState, "kyxmscsDisconnected", "kyxmscsStopped", "kyxmscsPaused",
                  "kyxmscsRunning")
KYX_ENUM_TYPEINFO(TkyxStreamPositionKind, "spkRealTime", "spkFramesProcessed", "spkByUpTime")
KYX_ENUM_TYPEINFO(TkyxMediaStreamingLatencyComponent, "kyxmslcGeneric", "kyxmslcFIFO", "kyxmslcCodec",
                  "kyxmslcChipset")

bool kyxSameObject(IInterface* A, IInterface* B) {
  if (A == nullptr || B == nullptr) return A == B;
  // The cast to void* yields the start of the complete object, so two interfaces of one object
  // compare equal.
  return dynamic_cast<void*>(A) == dynamic_cast<void*>(B);
}

}  // namespace kyx
