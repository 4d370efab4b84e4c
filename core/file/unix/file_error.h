// File errors with a file-system cause: the code and message follow errno
// (a missing file, a full disk, a denied access...), the paths involved are
// parameters of the record, and the POSIX error is chained as the cause.
#pragma once

#include "core/common/error.h"
#include "core/include/file/file.h"

// Reads errno (and leaves it as it was). `default_code` (a file-facility
// code, whose message goes with it) is used when errno names nothing more
// specific. With two paths the record answers "path1" and "path2", with one
// "path", with none it is a plain text record.
Common::Error MakeFileError(const Common::ErrorSite& site, Common::ErrorCode default_code,
                            const char* path1 = nullptr, const char* path2 = nullptr);

// A record of `code` and its message with `path` as parameter "path", for a
// failure that errno does not describe: no errno mapping, no POSIX cause.
Common::Error MakeFilePathError(const Common::ErrorSite& site, Common::ErrorCode code, const char* path);

// The file code that `error_number` maps to under `default_code`.
Common::ErrorCode FileCodeForErrno(int error_number, Common::ErrorCode default_code);

// Source module of the POSIX file, directory and iterator code.
inline constexpr Common::ErrorModule kPosixFileModule{0x3D9EA26F, 0x1BFDEE7E,
                                                      "core/file/unix/posixsp"};
