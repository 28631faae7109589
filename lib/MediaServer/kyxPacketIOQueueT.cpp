/*
 * Instantiates the queue once here, as the header's extern template declaration expects.
 */
#include "lib/MediaServer/kyxPacketIOQueueT.h"

namespace kyx {

template class TkyxPacketIOQueue<TkyxMediaStreamIOQueuePacket>;

}  // namespace kyx
