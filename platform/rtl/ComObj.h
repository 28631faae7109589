#pragma once
// Result codes turned into exceptions, as the platform's COM layer does for
// the operations that raise instead of answering a code:
//
//   OleCheck(format->BufferSizeCalculate(frames, bytes));   // EOleSysError on failure
//   try { ... } catch (const EOleSysError& e) { e.ErrorCode(); }

#include <cstdint>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/HResult.h"

namespace kyx {

KYX_EXCEPTION_CLASS(EOleError, Exception);

// A failing result code. An empty message becomes the code's system text
// ("The parameter is incorrect" for E_INVALIDARG), or "OLE error 80070001"
// for a code without one.
class EOleSysError : public EOleError {
public:
  EOleSysError(std::string AMessage, HRESULT AErrorCode);
  HRESULT ErrorCode() const noexcept { return FErrorCode; }

private:
  HRESULT FErrorCode;
};

// The system text of the result codes of HResult.h; "" for other codes.
std::string HResultMessage(HRESULT ACode);

// Raises EOleSysError carrying AErrorCode.
[[noreturn]] void OleError(HRESULT AErrorCode);
// Raises EOleSysError when AResult is a failure code.
inline void OleCheck(HRESULT AResult) {
  if (FAILED(AResult)) OleError(AResult);
}

}  // namespace kyx
