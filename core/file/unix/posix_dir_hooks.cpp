// Change notification and the backup / restore requests of a POSIX
// directory. Until the notification poller and the backup streams are
// built, a POSIX directory answers them as not supported.
#include "core/file/unix/posix_dir.h"

#include "core/file/unix/file_error.h"

void posix_dir::EnableNotification(NotificationSink* sink) {
  if (sink == nullptr && watch_ == nullptr) return;
  SetLastError(MakeFileCodeError(kPosixFileModule.Site("EnableNotification", 2950), kFileNotSupported));
}

void posix_dir::RearmNotification() {}

Common::Error PosixBackupFile(posix_dir&, void*) {
  return MakeFileCodeError(kPosixFileModule.Site("PosixBackupFile", 2960), kFileNotSupported);
}

Common::Error PosixRestoreFile(posix_dir&, void*) {
  return MakeFileCodeError(kPosixFileModule.Site("PosixRestoreFile", 2970), kFileNotSupported);
}
