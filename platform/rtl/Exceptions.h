#pragma once
// The platform's exception classes. Every failure of the program is raised as
// an Exception (or a descendant) that carries its message text; messages are
// UTF-8. Descendants add no state unless they say so.

#include <cstdint>
#include <exception>
#include <string>

namespace kyx {

class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage);
  ~Exception() override;

  const std::string& Message() const noexcept { return FMessage; }
  void MessageSet(std::string AMessage) { FMessage = std::move(AMessage); }
  const char* what() const noexcept override { return FMessage.c_str(); }
  // The C++ name of the most derived exception class, without namespaces.
  std::string ClassName() const;

private:
  std::string FMessage;
};

#define KYX_EXCEPTION_CLASS(Name_, Parent_)          \
  class Name_ : public Parent_ {                     \
  public:                                            \
    using Parent_::Parent_;                          \
  }

KYX_EXCEPTION_CLASS(EAbort, Exception);
KYX_EXCEPTION_CLASS(EHeapException, Exception);
KYX_EXCEPTION_CLASS(EOutOfMemory, EHeapException);
KYX_EXCEPTION_CLASS(EInvalidPointer, EHeapException);
KYX_EXCEPTION_CLASS(EInOutError, Exception);
KYX_EXCEPTION_CLASS(EExternal, Exception);
KYX_EXCEPTION_CLASS(EIntError, EExternal);
KYX_EXCEPTION_CLASS(EDivByZero, EIntError);
KYX_EXCEPTION_CLASS(ERangeError, EIntError);
KYX_EXCEPTION_CLASS(EIntOverflow, EIntError);
KYX_EXCEPTION_CLASS(EMathError, EExternal);
KYX_EXCEPTION_CLASS(EInvalidOp, EMathError);
KYX_EXCEPTION_CLASS(EZeroDivide, EMathError);
KYX_EXCEPTION_CLASS(EOverflow, EMathError);
KYX_EXCEPTION_CLASS(EUnderflow, EMathError);
KYX_EXCEPTION_CLASS(EInvalidArgument, EMathError);
KYX_EXCEPTION_CLASS(EInvalidCast, Exception);
KYX_EXCEPTION_CLASS(EConvertError, Exception);
KYX_EXCEPTION_CLASS(EAssertionFailed, Exception);
KYX_EXCEPTION_CLASS(EIntfCastError, Exception);
KYX_EXCEPTION_CLASS(EVariantError, Exception);
KYX_EXCEPTION_CLASS(EPropertyError, Exception);
KYX_EXCEPTION_CLASS(EPropReadOnly, Exception);
KYX_EXCEPTION_CLASS(EPropWriteOnly, Exception);
KYX_EXCEPTION_CLASS(EListError, Exception);
KYX_EXCEPTION_CLASS(EStringListError, Exception);
KYX_EXCEPTION_CLASS(EInvalidOperation, Exception);
KYX_EXCEPTION_CLASS(EComponentError, Exception);
KYX_EXCEPTION_CLASS(EFilerError, Exception);
KYX_EXCEPTION_CLASS(EClassNotFound, EFilerError);
KYX_EXCEPTION_CLASS(EReadError, EFilerError);
KYX_EXCEPTION_CLASS(EWriteError, EFilerError);
KYX_EXCEPTION_CLASS(EStreamError, Exception);
KYX_EXCEPTION_CLASS(EFileStreamError, EStreamError);
KYX_EXCEPTION_CLASS(EFCreateError, EFileStreamError);
KYX_EXCEPTION_CLASS(EFOpenError, EFileStreamError);
KYX_EXCEPTION_CLASS(EThread, Exception);
KYX_EXCEPTION_CLASS(ENotSupportedException, Exception);
KYX_EXCEPTION_CLASS(EArgumentException, Exception);
KYX_EXCEPTION_CLASS(EArgumentOutOfRangeException, EArgumentException);
KYX_EXCEPTION_CLASS(EAbstractError, Exception);
KYX_EXCEPTION_CLASS(EArgumentNilException, EArgumentException);
KYX_EXCEPTION_CLASS(EFileNotFoundException, Exception);
KYX_EXCEPTION_CLASS(ENotImplemented, Exception);
// A resource of the program is missing: "Resource %s not found".
KYX_EXCEPTION_CLASS(EResNotFound, Exception);

// An operating-system call failed; ErrorCode is errno (or the call's own code).
class EOSError : public Exception {
public:
  EOSError(std::string AMessage, int32_t AErrorCode = 0);
  int32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  int32_t FErrorCode;
};

// Raises EOSError for errno with the platform's message layout
// "System Error.  Code: %d.\n%s".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int AErrorCode, const std::string& AAdditionalInfo = {});

}  // namespace kyx
