/*
 * Deletes a tree depth first, working from directory descriptors. Each entry is first tried as a
 * plain unlink, and a refusal that can mean a directory leads to opening, emptying and removing
 * it. The two helpers call each other for nested levels and share one error slot, which keeps the
 * first failure while the walk goes on.
 */
#include "core/linex/remove_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/safe_close/safe_close.h"

namespace LinuxEx {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

void Keep(int& first_error, int error) {
  if (first_error == 0) first_error = error;
}

// Empties the directory `name` of `parent` (opened without following a
// link), then removes it.
void RemoveDirectoryAt(int parent, const char* name, int& first_error);

// Removes the entry `name` of `parent`, whatever it is.
void RemoveEntryAt(int parent, const char* name, int& first_error) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  // EPERM can also come from a file that may not be deleted; the open then fails with ENOTDIR, and
  // that is the error kept.
  if (errno != EISDIR && errno != EPERM) {
    Keep(first_error, errno);
    return;
  }
  RemoveDirectoryAt(parent, name, first_error);
}

void RemoveDirectoryAt(int parent, const char* name, int& first_error) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Keep(first_error, errno);
    return;
  }
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    Keep(first_error, errno);
    SafeClose(fd);
    return;
  }
  while (dirent* entry = ::readdir(dir.get())) {
    if (::strcmp(entry->d_name, ".") == 0 || ::strcmp(entry->d_name, "..") == 0) continue;
    RemoveEntryAt(fd, entry->d_name, first_error);
  }
  // Closes fd as well, which the stream owns once fdopendir succeeds.
  dir.reset();
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) Keep(first_error, errno);
}

}  // namespace

int RemoveTree(const std::string& path) {
  int first_error = 0;
  RemoveEntryAt(AT_FDCWD, path.c_str(), first_error);
  return first_error;
}

}  // namespace LinuxEx
