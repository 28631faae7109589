/*
 * Registers nothing of its own: the card's registration simply runs the media server's.
 */
#include "lib/VirtualCard/kyxVirtualCard_Registration.h"

#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxVirtualCard_Register() { kyxMediaServer_Register(); }

}  // namespace kyx
