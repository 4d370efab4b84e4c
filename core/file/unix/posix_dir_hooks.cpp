// The backup / restore requests of a POSIX directory. Until the backup
// streams are built, a POSIX directory answers them as not supported.
#include "core/file/unix/posix_dir.h"

#include "core/file/unix/file_error.h"

Common::Error PosixBackupFile(posix_dir&, void*) {
  return MakeFileCodeError(kPosixFileModule.Site("PosixBackupFile", 2960), kFileNotSupported);
}

Common::Error PosixRestoreFile(posix_dir&, void*) {
  return MakeFileCodeError(kPosixFileModule.Site("PosixRestoreFile", 2970), kFileNotSupported);
}
