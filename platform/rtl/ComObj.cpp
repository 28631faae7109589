/*
 * Turns a result code into an exception whose message is the caller's text if there is one, else
 * the code's system text, else the code itself in hexadecimal.
 */
#include "platform/rtl/ComObj.h"

#include "platform/rtl/Format.h"

namespace kyx {

// HRESULT is signed while the labels have their top bit set, so the code is compared as unsigned:
// 0x80004005, a negative number as an HRESULT, still finds its case.
std::string HResultMessage(HRESULT ACode) {
  // The system's texts, without their final period as the platform shows them.
  switch (static_cast<uint32_t>(ACode)) {
    case 0x8000FFFFu: return "Catastrophic failure";
    case 0x80004001u: return "Not implemented";
    case 0x8007000Eu: return "Not enough storage is available to complete this operation";
    case 0x80070057u: return "The parameter is incorrect";
    case 0x80004002u: return "No such interface supported";
    case 0x80004003u: return "Invalid pointer";
    case 0x80070006u: return "The handle is invalid";
    case 0x80004004u: return "Operation aborted";
    case 0x80004005u: return "Unspecified error";
    case 0x80070005u: return "Access is denied";
    default: return {};
  }
}

namespace {
std::string OleErrorMessage(std::string AMessage, HRESULT ACode) {
  if (!AMessage.empty()) return AMessage;
  std::string text = HResultMessage(ACode);
  if (!text.empty()) return text;
  return "OLE error " + IntToHex(static_cast<uint32_t>(ACode), 8);
}
}  // namespace

EOleSysError::EOleSysError(std::string AMessage, HRESULT AErrorCode)
    : EOleError(OleErrorMessage(std::move(AMessage), AErrorCode)), FErrorCode(AErrorCode) {}

void OleError(HRESULT AErrorCode) { throw EOleSysError({}, AErrorCode); }

}  // namespace kyx
