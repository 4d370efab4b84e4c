/*
 * Creates nameless temporary files for captured output and exchanges descriptors, so that a stream
 * can be redirected and later put back.
 */
#include "linux_install/capture/capture_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/safe_close/safe_close.h"
#include "linux_install/error/catalog_message.h"
#include "linux_install/error/error.h"
#include "linux_install/paths/paths.h"

namespace {

[[noreturn]] void RaiseTemporaryFileError(const std::string& path, int error_number) {
  constexpr Common::MessageId kFailedToCreateTemporaryFile = 1046;
  std::string text =
      FormatCatalogMessage(kFailedToCreateTemporaryFile,
                           {MessageArgument(path), MessageArgument(std::strerror(error_number))});
  throw FatalError("%s", text.c_str());
}

}  // namespace

FILE* CreateCaptureFile() {
  std::string path = MakeTempPath("tbsetup.XXXXXX");
  int fd = ::mkstemp(path.data());
  if (fd < 0) RaiseTemporaryFileError(path, errno);
  FILE* stream = ::fdopen(fd, "w+");
  if (!stream) {
    // Closing and unlinking may change errno, and the message must give the reason fdopen failed.
    int saved = errno;
    SafeClose(fd);
    ::unlink(path.c_str());
    RaiseTemporaryFileError(path, saved);
  }
  ::unlink(path.c_str());
  // The file has no name now but lives until the caller closes the stream, which also frees its
  // space.
  return stream;
}

// The duplicate keeps the first target open while its number is overwritten. A second call with
// the same arguments undoes the exchange.
void SwapFileDescriptors(int first, int second) {
  int copy = ::dup(first);
  ::dup2(second, first);
  ::dup2(copy, second);
  SafeClose(copy);
}
