/*
 * Builds file error records that carry paths as named parameters and takes their code from errno
 * where it says something specific. Two operation tables differ only in how they look up and list
 * parameters, one for a single path and one for a pair. MakeFileError picks the table by the paths
 * it is given and chains the POSIX error, while MakeFilePathError uses the given code and ignores
 * errno.
 */
#include "core/file/unix/file_error.h"

#include <cerrno>
#include <cstring>

namespace {

// The path sits in slot 0, in the order in which the builder's SetParam calls fill the record. Any
// other name, a null one included, goes on to the module's parameters.
const char* PathParam(const Common::ErrorRecord* record, const char* name) {
  if (name != nullptr && std::strcmp(name, "path") == 0)
    return static_cast<const char*>(record->Resolve(record->Slots()[0]));
  return Common::ErrorRecordModuleParam(name);
}

const char* TwoPathParam(const Common::ErrorRecord* record, const char* name) {
  if (name != nullptr && std::strcmp(name, "path1") == 0)
    return static_cast<const char*>(record->Resolve(record->Slots()[0]));
  if (name != nullptr && std::strcmp(name, "path2") == 0)
    return static_cast<const char*>(record->Resolve(record->Slots()[1]));
  return Common::ErrorRecordModuleParam(name);
}

// These names must match the ones that the lookup functions above compare with.
std::string PathNames(const Common::ErrorRecord*) { return "path,$module"; }
std::string TwoPathNames(const Common::ErrorRecord*) { return "path1,path2,$module"; }

const Common::ErrorRecordOps kFilePathErrorOps = {
    Common::ErrorOps::Destroy,  Common::ErrorOps::Clone, Common::ErrorOps::WideText,
    Common::ErrorOps::NoNumber, PathParam,               Common::ErrorOps::NoWide,
    PathNames};

const Common::ErrorRecordOps kFileTwoPathErrorOps = {
    Common::ErrorOps::Destroy,  Common::ErrorOps::Clone, Common::ErrorOps::WideText,
    Common::ErrorOps::NoNumber, TwoPathParam,            Common::ErrorOps::NoWide,
    TwoPathNames};

}  // namespace

Common::ErrorCode FileCodeForErrno(int error_number, Common::ErrorCode default_code) {
  switch (error_number) {
    case EEXIST: return kFileExists;
    case ENOMEM: return kFileNoMemory;
    case ENOENT: return kFileNotFound;
    case ENOSPC: return kFileDiskFull;
    case EOPNOTSUPP: return kFileNotSupported;
    case EROFS: return kFileReadOnly;
    case EPERM:
    case EACCES:
    // A refused lock can also be reported as EACCES, so a caller that was locking keeps
    // kFileLockFailed. With kFileReadError as default the same errno gives kFileAccessDenied.
    case ETXTBSY: return default_code == kFileLockFailed ? kFileLockFailed : kFileAccessDenied;
    case EBUSY:
    case ENODEV:
    case ENOMEDIUM: return kFileNotReady;
    // EIO, for instance, is not listed, so a failed read keeps the caller's kFileReadError.
    default: return default_code;
  }
}

Common::Error MakeFilePathError(const Common::ErrorSite& site, Common::ErrorCode code, const char* path) {
  const char16_t* message = FileErrorMessage(code);
  Common::ErrorRecordBuilder builder(&kFilePathErrorOps, code, site, 1);
  if (message != nullptr) builder.SetText(message);
  // A null path is stored as an empty string, so the parameter exists in either case.
  builder.SetParam(0, path != nullptr ? path : "");
  return builder.Build();
}

Common::Error MakeFileError(const Common::ErrorSite& site, Common::ErrorCode default_code,
                            const char* path1, const char* path2) {
  // Saved first, because building the record may change errno.
  int error_number = errno;
  Common::ErrorCode code = FileCodeForErrno(error_number, default_code);
  const char16_t* message = FileErrorMessage(code);
  Common::Error error;
  // The second path counts only together with the first; given alone it is dropped and a plain
  // record results.
  if (path1 != nullptr && path2 != nullptr) {
    Common::ErrorRecordBuilder builder(&kFileTwoPathErrorOps, code, site, 2);
    if (message != nullptr) builder.SetText(message);
    builder.SetParam(0, path1);
    builder.SetParam(1, path2);
    error = builder.Build();
  } else if (path1 != nullptr) {
    Common::ErrorRecordBuilder builder(&kFilePathErrorOps, code, site, 1);
    if (message != nullptr) builder.SetText(message);
    builder.SetParam(0, path1);
    error = builder.Build();
  } else {
    error = message != nullptr ? Common::Error(site, code, message) : Common::Error(site, code);
  }
  error.AddPosixError(error_number);
  // Puts the value back, so the caller can still test errno after making the error.
  errno = error_number;
  return error;
}
