// Operating-system error codes in the numbering the engine tests.
//
// The engine was written against a system whose calls report numbered error
// codes (33 for a lock conflict, 158 for an unlock of a range that is not
// locked, 5 for access denied, ...) and some of its decisions depend on the
// number: a lock that fails with one of a few codes means "this volume cannot
// lock", and the engine then stops locking. The file layer therefore reports
// every failure as one of these codes, translated from errno in one place
// (ErrorFromErrno). An errno with no counterpart is kept as
// kErrorErrnoBase | errno, so no information is lost and it never collides
// with a code the engine tests.
//
// This layer raises no exceptions: callers in higher layers turn a code and
// its SysErrorMessage text into their own exception.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorNotLocked = 158;
inline constexpr uint32_t kErrorLockFailed = 167;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorFileTooLarge = 223;
// A name the code page cannot hold (the file-system seam's EILSEQ).
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
inline constexpr uint32_t kErrorIoDevice = 1117;
// Codes at or above this carry an errno with no counterpart in the low bits.
inline constexpr uint32_t kErrorErrnoBase = 0x20000000u;

// Translates an errno value into the numbering above.
uint32_t ErrorFromErrno(int error);

// The system's text for a code, one sentence ending with a full stop.
std::string SysErrorMessage(uint32_t code);

}  // namespace platform
