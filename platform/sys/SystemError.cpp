/*
 * Translates errno values into the engine's numbered error codes and gives each code a
 * one-sentence text. ErrorFromErrno is the single place where errno becomes a code;
 * SysErrorMessage turns any code back into text, including the codes that carry an untranslated
 * errno above kErrorErrnoBase. Neither function keeps state.
 */
#include "platform/sys/SystemError.h"

#include <cerrno>
#include <cstring>

namespace platform {

// Several errno values fold into one code (EACCES, EPERM and EISDIR all become
// kErrorAccessDenied), so the original errno cannot be recovered from those codes.
uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case ETXTBSY: return kErrorSharingViolation;
    case EOPNOTSUPP: return kErrorNotSupported;
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    // Out of lock records, or a volume whose lock service is not running.
    // Deliberately not a code that makes the engine stop locking: running
    // without locks on a shared file is worse than refusing to run.
    case ENOLCK: return kErrorLockFailed;
    case EBUSY: return kErrorBusy;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EFBIG: return kErrorFileTooLarge;
    case EILSEQ: return kErrorNoUnicodeTranslation;
    case EIO: return kErrorIoDevice;
    // Unlisted errno values keep their number in the low bits: an errno of 71 becomes 0x20000047.
    // This assumes errno values stay below kErrorErrnoBase.
    default: return kErrorErrnoBase | static_cast<uint32_t>(error);
  }
}

// Known codes get fixed text. Codes at or above kErrorErrnoBase get the system's text for their
// errno. Anything else falls through to a generic message.
std::string SysErrorMessage(uint32_t code) {
  switch (code) {
    case kErrorSuccess: return "The operation completed successfully.";
    case kErrorInvalidFunction: return "Incorrect function.";
    case kErrorFileNotFound: return "The system cannot find the file.";
    case kErrorPathNotFound: return "The system cannot find the path.";
    case kErrorTooManyOpenFiles: return "The system cannot open the file: too many files are open.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is invalid.";
    case kErrorNotEnoughMemory: return "Not enough storage is available to process this command.";
    case kErrorWriteProtect: return "The media is write protected.";
    case kErrorSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case kErrorLockViolation:
      return "The process cannot access the file because another process has locked a portion of the file.";
    case kErrorHandleEof: return "Reached the end of the file.";
    case kErrorNotSupported: return "The request is not supported.";
    case kErrorFileExists: return "The file exists.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorDiskFull: return "There is not enough space on the disk.";
    case kErrorNotLocked: return "The segment is already unlocked.";
    case kErrorLockFailed: return "Unable to lock a region of a file.";
    case kErrorBusy: return "The requested resource is in use.";
    case kErrorFilenameTooLong: return "The filename or extension is too long.";
    case kErrorFileTooLarge: return "The file size exceeds the limit allowed and cannot be saved.";
    case kErrorNoUnicodeTranslation:
      return "No mapping for the Unicode character exists in the target multi-byte code page.";
    case kErrorIoDevice: return "The request could not be performed because of an I/O device error.";
    default: break;
  }
  // Subtracting the base recovers the errno: 0x20000047 yields 71, and its strerror_r text gets a
  // trailing full stop.
  if (code >= kErrorErrnoBase) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = strerror_r(static_cast<int>(code - kErrorErrnoBase), buffer, sizeof buffer);
    return std::string(text) + ".";
  }
  // A code below the base with no case here, such as 7, reads "Unknown error 7."
  return "Unknown error " + std::to_string(code) + ".";
}

}  // namespace platform
