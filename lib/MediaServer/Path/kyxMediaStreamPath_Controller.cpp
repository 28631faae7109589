#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"

namespace kyx {
}  // namespace kyx
