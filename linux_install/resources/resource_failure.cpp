/*
 * Turns a failed extraction into a catalog message on standard error and ends the process. An
 * errno is first made into text, so both forms of write failure share one path and are logged too;
 * a missing resource is only printed.
 */
#include "linux_install/resources/resource_failure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux_install/error/catalog_message.h"
#include "linux_install/setup_log/setup_log.h"

namespace {
enum : Common::MessageId {
  kFailedToCreateTemporaryFile = 1046,  // "Failed to create temporary file '{0}': {1}"
  kFailedToOpenFile = 1048,             // "Failed to open file '{0}': {1}"
};
}  // namespace

void ExitWithMissingResource(const char* name) {
  std::string text = FormatCatalogMessage(kFailedToOpenFile, {u"ZipData", MessageArgument(name)});
  std::fprintf(stderr, "%s", text.c_str());
  std::fprintf(stderr, "\n%s\n", name);
  // The exit status keeps the low eight bits of -1, which is 255.
  std::exit(-1);
}

void ExitWithWriteFailure(const std::string& path, int error_number) {
  ExitWithWriteFailure(path, std::strerror(error_number));
}

void ExitWithWriteFailure(const std::string& path, const std::string& reason) {
  std::string text = FormatCatalogMessage(kFailedToCreateTemporaryFile,
                                          {MessageArgument(path), MessageArgument(reason)});
  SetupLog::Instance().Error("%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(-1);
}
