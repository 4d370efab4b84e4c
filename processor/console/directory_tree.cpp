#include <libgen.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "processor/console/console_converter.h"

namespace Processor {

int MakeDirectoryTree(const char* path, mode_t mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return 1;
  }
  if (std::strcmp(path, ".") == 0 || std::strcmp(path, "/") == 0) return 0;
  // dirname may write into its argument.
  std::vector<char> copy(path, path + std::strlen(path) + 1);
  const std::string parent = dirname(copy.data());
  // "//" may be its own parent.
  if (parent != path && MakeDirectoryTree(parent.c_str(), mode) != 0) return 1;
  if (mkdir(path, mode) == 0) return 0;
  if (errno != EEXIST) return 1;
  // A file of that name is not the directory the caller goes on to use.
  struct stat info {};
  if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  errno = ENOTDIR;
  return 1;
}

}  // namespace Processor
