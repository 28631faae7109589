#include "platform/ks/KsDriver.h"

#include <cstring>

namespace kyx {

uint32_t KsAnswer(const TKsIoRequest& ARequest, const void* AData, uint32_t ASize, uint32_t& AReturned) {
  AReturned = ASize;
  if (ARequest.Output == nullptr && ARequest.OutputSize == 0 && ASize > 0) return ERROR_MORE_DATA;
  if (ARequest.OutputSize < ASize) return ERROR_INSUFFICIENT_BUFFER;
  if (ASize > 0) std::memcpy(ARequest.Output, AData, ASize);
  return ERROR_SUCCESS;
}

}  // namespace kyx
