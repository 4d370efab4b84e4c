/*
 * Copies resources out of the archive block by block, either into a private directory made once
 * per process or over an absolute path. ExtractResource opens the resource, picks the destination
 * by the first character of the target and takes the mode from the resource name. A failed read or
 * write ends the process, whereas a library that does not load is only logged and its path still
 * returned. The private directory is a static object, so its destructor also runs when a failure
 * leaves through std::exit. GetInstallSO either extracts in the same way or just builds a path.
 */
#include "linux_install/resources/resource_extraction.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/common/resource/resource.h"
#include "core/common/safe_assert.h"
#include "core/file/atomic_file.h"
#include "core/file/unix/fs_name.h"
#include "core/include/file/file.h"
#include "core/linex/process_fd.h"
#include "linux_install/paths/paths.h"
#include "linux_install/resources/resource_failure.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

// Private copies hold one block in memory at a time; ReplaceWithResource collects the whole
// resource.
constexpr size_t kCopyBlock = 102400;

// The run's private directory: made on first use, emptied and removed when
// the process that made it exits (a forked child that exits leaves it).
class PrivateDirectory {
 public:
  static PrivateDirectory& Instance() {
    static PrivateDirectory directory;
    return directory;
  }

  const std::string& Path() {
    if (path_.empty()) {
      std::string pattern = GetHomeOrVarTmp() + "/tbsetup.XXXXXX";
      // mkdtemp fills in the X characters in place, so the pattern becomes the real path. path_ is
      // set only afterwards, which leaves the destructor nothing to remove if this fails.
      if (!::mkdtemp(pattern.data())) ExitWithWriteFailure(pattern, errno);
      path_ = pattern;
      owner_ = ::getpid();
    }
    return path_;
  }

  ~PrivateDirectory() {
    // A forked child inherits this object; without the process check its exit would delete files
    // the parent still uses.
    if (path_.empty() || ::getpid() != owner_) return;
    if (DIR* dir = ::opendir(path_.c_str())) {
      // Names are gathered first because deleting entries during readdir leaves it open which ones
      // it still returns.
      std::vector<std::string> names;
      while (dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          names.push_back(entry->d_name);
      ::closedir(dir);
      for (const std::string& name : names) ::unlink((path_ + "/" + name).c_str());
    }
    ::rmdir(path_.c_str());
  }

 private:
  PrivateDirectory() = default;
  std::string path_;
  pid_t owner_ = 0;
};

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// The match may be anywhere in the name: "libfake.so.text" gets 0644, "tool" gets 0755.
mode_t ModeFor(const char* name) {
  return Contains(name, ".so") || Contains(name, ".txt") ? 0644 : 0755;
}

// A library failure as one short reason: the system's text of the errno
// underneath, else the text of the failure itself.
std::string ErrorText(const Common::Error& error) {
  // Walks from the outermost record inwards and stops at the first one that carries an errno.
  for (const Common::ErrorRecord* record = error.Record(); record; record = record->next)
    if (record->code == Common::kPosixErrorCode)
      return std::strerror(static_cast<int>(record->NumberParam("code")));
  return error.Record() ? UnicodeToFsName(error.Record()->Text()) : std::string();
}

void CopyIntoPrivateFile(si_file& resource, const std::string& path, mode_t mode) {
  // Our own directory: an earlier copy under the same name goes first.
  ::unlink(path.c_str());
  // O_EXCL insists on a new file, so the open fails if something has taken the name since the
  // unlink.
  LinuxEx::ScopedFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.Valid()) ExitWithWriteFailure(path, errno);
  std::unique_ptr<char[]> block(new char[kCopyBlock]);
  for (;;) {
    uint32_t got = 0;
    resource.Read(block.get(), kCopyBlock, got);
    // Zero bytes mean either the end or a failure, and only LastError tells them apart. Without
    // the check a truncated copy would count as complete.
    if (got == 0) {
      Common::Error error = resource.LastError();
      if (error.Failed()) {
        fd.Reset();
        ::unlink(path.c_str());
        ExitWithWriteFailure(path, ErrorText(error));
      }
      break;
    }
    if (!WriteAll(fd.Get(), block.get(), got)) {
      // Saved first, since closing and unlinking may change errno.
      int saved = errno;
      fd.Reset();
      ::unlink(path.c_str());
      ExitWithWriteFailure(path, saved);
    }
  }
  // A delayed write error may show up only on close. Release gives up ownership, so the descriptor
  // is not closed a second time.
  if (SafeClose(fd.Release()) != 0) {
    int saved = errno;
    ::unlink(path.c_str());
    ExitWithWriteFailure(path, saved);
  }
}

// Reads everything before touching the target, so a resource that fails halfway leaves the
// existing file as it was.
void ReplaceWithResource(si_file& resource, const std::string& path, mode_t mode) {
  std::string data;
  std::unique_ptr<char[]> block(new char[kCopyBlock]);
  for (;;) {
    uint32_t got = 0;
    resource.Read(block.get(), kCopyBlock, got);
    if (got == 0) break;
    data.append(block.get(), got);
  }
  if (Common::Error error = resource.LastError(); error.Failed())
    ExitWithWriteFailure(path, ErrorText(error));
  if (Common::Error error = ReplaceFileAtomically(path, data.data(), data.size(), mode);
      error.Failed())
    ExitWithWriteFailure(path, ErrorText(error));
}

}  // namespace

std::string GetHomeOrVarTmp() {
  const char* home = std::getenv("HOME");
  struct stat info;
  // All conditions must hold: an absolute path, a directory, the effective user as owner, and no
  // write bit for group or others. Mode 0700 passes, 0770 does not.
  if (home && *home == '/' && ::stat(home, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return home;
  return "/var/tmp";
}

const std::string& GetInstallDir() {
  static const std::string dir =
      GetBrandLibDir() + "/" + NarrowResourceString("product_short_name", "QuillstreamAgent");
  return dir;
}

std::string ExtractResource(const char* name, const char* target, bool load) {
  SAFE_ASSERT(name);
  // Contains and the path building below cannot take a null pointer.
  if (!name) name = "";
  if (!target) target = name;
  std::unique_ptr<si_file> resource(Common::OpenResourceFile(name));
  if (!resource) {
    SAFE_ASSERT(resource.get());
    ExitWithMissingResource(name);
  }
  bool shared_library = Contains(name, ".so");
  std::string path;
  if (target[0] == '/') {
    path = target;
    ReplaceWithResource(*resource, path, ModeFor(name));
  } else {
    path = PrivateDirectory::Instance().Path() + "/" + target;
    CopyIntoPrivateFile(*resource, path, ModeFor(name));
  }
  // Removing the file after loading does no harm, because the mapping keeps its contents alive.
  // The file goes even when loading failed.
  if (shared_library && load) {
    // Never closed: the library stays for the life of the process.
    if (!::dlopen(path.c_str(), RTLD_LAZY)) {
      const char* message = ::dlerror();
      SetupLog::Instance().Error("dlopen error: %s.", message ? message : "");
    }
    ::unlink(path.c_str());
  }
  return path;
}

std::string GetInstallSO(const char* name, bool from_uninstall_dir) {
  SetupLog::Instance().Debug("GetInstallSO(%s,%d)", name, from_uninstall_dir ? 1 : 0);
  if (from_uninstall_dir) return GetInstallDir() + "/uninstall/" + name;
  // Not loaded here, so the file stays for the caller until the private directory is removed at
  // exit.
  return ExtractResource(name, name, false);
}
