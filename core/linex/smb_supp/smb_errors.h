// Error values of the share browser: the codes of its own facility (0x59)
// and the two record kinds that carry a parameter.
#pragma once

#include <string>

#include "core/common/error.h"

// The error site of the line it stands on, in `module`.
#define SMB_SITE(module) (module).Site(__func__, __LINE__)

namespace LinuxEx {

inline constexpr Common::ErrorCode kSmbOutOfMemory = 0x59002F;
inline constexpr Common::ErrorCode kSmbMountFailed = 0x590050;
inline constexpr Common::ErrorCode kSmbHostNameFailed = 0x590051;
inline constexpr Common::ErrorCode kSmbToolFailed = 0x590052;

// Record kind with the UTF-16 parameter "hostName".
extern const Common::ErrorRecordOps kHostNameErrorRecordOps;
// Record kind with the number parameter "Status" (the tool's exit status).
extern const Common::ErrorRecordOps kStatusErrorRecordOps;

// "Failed to resolve the host name due to a network error." for `host`.
[[nodiscard]] Common::Error HostNameErrorRecord(const Common::ErrorSite& site,
                                                const std::u16string& host);
// "The csamba command execution has failed." with the exit status.
[[nodiscard]] Common::Error StatusErrorRecord(const Common::ErrorSite& site, int status);
// "The remote host returns the 'OUT_OF_MEMORY' error."
[[nodiscard]] Common::Error OutOfMemoryRecord(const Common::ErrorSite& site);
// The mount failure for `share`, caused by `cause`.
[[nodiscard]] Common::Error MakeMountError(const Common::ErrorSite& site,
                                           const std::u16string& share,
                                           const Common::Error& cause);
// A file-facility error (with its text) caused by the POSIX error `number`.
[[nodiscard]] Common::Error FileErrorWithPosixCause(const Common::ErrorSite& site,
                                                    Common::ErrorCode code, int number);

}  // namespace LinuxEx
