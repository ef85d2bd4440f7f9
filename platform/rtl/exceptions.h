// Exceptions raised inside the libraries. Every failure derives from Exception.
#pragma once

#include <exception>

#include "platform/rtl/types.h"

namespace kym {

class Exception : public std::exception {
public:
    explicit Exception(AnsiString message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const AnsiString& Message() const { return FMessage; }
    void SetMessage(const AnsiString& message) { FMessage = message; }

private:
    AnsiString FMessage;
};

#define KYM_DECLARE_EXCEPTION(Name, Base) \
    class Name : public Base {            \
    public:                               \
        using Base::Base;                 \
    };

KYM_DECLARE_EXCEPTION(EAbort, Exception)
KYM_DECLARE_EXCEPTION(EConvertError, Exception)
KYM_DECLARE_EXCEPTION(EListError, Exception)
KYM_DECLARE_EXCEPTION(EInvalidOperation, Exception)
KYM_DECLARE_EXCEPTION(EInvalidArgument, Exception)
KYM_DECLARE_EXCEPTION(EOutOfResources, Exception)
KYM_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
KYM_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception)
KYM_DECLARE_EXCEPTION(EStreamError, Exception)
KYM_DECLARE_EXCEPTION(EReadError, EStreamError)
KYM_DECLARE_EXCEPTION(EWriteError, EStreamError)
KYM_DECLARE_EXCEPTION(EFOpenError, EStreamError)
KYM_DECLARE_EXCEPTION(EFCreateError, EStreamError)
KYM_DECLARE_EXCEPTION(EInOutError, Exception)
KYM_DECLARE_EXCEPTION(ERegistryException, Exception)
KYM_DECLARE_EXCEPTION(EIniFileException, Exception)

// A failed system call: the message is the system's text, the code is errno.
class EOSError : public Exception {
public:
    EOSError(AnsiString message, int code) : Exception(std::move(message)), FErrorCode(code) {}
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// Raises EOSError for errno (or the given code) with the system's text.
[[noreturn]] void RaiseLastOSError(int code = 0);

} // namespace kym
