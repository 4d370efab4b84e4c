// Small Linux services: the running GNU libc version, a cached passwd
// look-up, mount points for network shares, the search for an executable,
// file-system names, and a popen-like stream over StartProcess.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace LinuxEx {

struct GlibcVersion {
  int32_t major;
  int32_t minor;
  int32_t patch;
};

// "%d.%d.%d"; fewer than two numbers give {0, 0, 0}, a missing patch is 0.
GlibcVersion ParseGlibcVersion(const char* text);
// The running libc's version, parsed once.
GlibcVersion RunningGlibcVersion();
// True when the running libc is older than `required`.
bool IsGlibcOlderThan(const GlibcVersion& required);

struct PasswdEntry {
  uint32_t user_id = 0xFFFFFFFF;
  uint32_t group_id = 0xFFFFFFFF;
  std::string user_name;
  std::string password;  // never filled: the system's password field is not copied
  std::string gecos;
  std::string home_directory;
  std::string shell;
};

// The passwd entry of `user_id`, from a cache whose entries (misses too) live
// 20 seconds unless `force_refresh` is given. False when there is no entry.
bool GetPasswdEntry(uint32_t user_id, PasswdEntry& entry, bool force_refresh = false);

// A fresh private directory "/tmp/.mnt_net_XXXXXX"; false when mkdtemp fails.
bool CreateNetMountDir(std::string& path);
// Creates the directory (mode 0700) when the path is missing; false only when
// that mkdir fails.
bool EnsureDirectory(const std::string& path);

enum UnmountFlags : int {
  kUnmountForce = 1,      // MNT_FORCE as the last resort
  kUnmountRetryBusy = 2,  // wait and retry while busy
};
// Unmounts `path`: with libc 2.11 or newer by detaching it at once, with an
// older libc by retrying while busy and forcing at the end, as `flags` ask.
bool UnmountWithRetry(const std::string& path, int flags);

// Full path of an executable `name` in the system directories ("/sbin/",
// "/usr/sbin/", "/usr/local/sbin/", "/bin/", "/usr/bin/", "/usr/local/bin/",
// "/lib/udev/") and then along PATH (up to its first empty element); empty
// when none is found.
std::string FindExecutable(const std::string& name);

// The lower-case name of a statfs f_type ("ext2", "nfs", "cifs", ...), or the
// empty string for a number outside the table.
const char* GetFileSystemTypeName(uint32_t type);

// Starts `command` through the shell with its standard output on the
// returned stream (the loader variables are dropped from its environment).
// `mode` is accepted for the familiar shape; the stream always reads. Null
// when the command cannot be started. Quote outside text with ShellQuote.
FILE* POpen(const std::string& command, const char* mode, char** environment = nullptr);
// Closes a stream from POpen and returns the command's exit code (-1 when it
// was ended by a signal). A stream not made by POpen is left open: -1.
int PClose(FILE* stream);

}  // namespace LinuxEx
