/*
 * Gathers small system helpers, some of which keep results in process-wide tables, each guarded by
 * its own mutex. Passwd look-ups and executable searches ask their cache first and go to the
 * system when an entry is missing or no longer good. POpen starts a shell command through
 * StartProcess and records the stream with the child's process id; PClose needs that record to
 * reap the child. The libc version, parsed once, decides which way UnmountWithRetry takes.
 */
#include "core/linex/linux_misc.h"

#include <errno.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <vector>

#include "core/common/mutex.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc_internal.h"
#include "core/linex/process_assert.h"
#include "core/safe_close/safe_close.h"

namespace LinuxEx {
namespace {

constexpr const char* kModule = "core/linex/linux_misc";

// ---- passwd cache ----

constexpr time_t kPasswdEntryLifetime = 20;
constexpr long kPasswdBufferLimit = 0x100000;

std::atomic<Internal::PasswdClock> g_passwd_clock{nullptr};
std::atomic<Internal::PasswdLookup> g_passwd_lookup{nullptr};
// Set by the cache's destructor, so that a look-up made late in process exit goes straight to the
// system instead of touching a destroyed map and mutex.
std::atomic<bool> g_passwd_cache_destroyed{false};

struct CachedPasswd {
  PasswdEntry entry;
  time_t stamp;
};

struct PasswdCache {
  Common::Mutex mutex;
  std::map<uint32_t, CachedPasswd> entries;
  ~PasswdCache() { g_passwd_cache_destroyed = true; }
};

PasswdCache& GetPasswdCache() {
  static PasswdCache cache;
  return cache;
}

time_t PasswdNow() {
  Internal::PasswdClock clock = g_passwd_clock.load();
  return clock ? clock() : ::time(nullptr);
}

bool UncachedPasswdLookup(uint32_t user_id, PasswdEntry& entry) {
  Internal::PasswdLookup lookup = g_passwd_lookup.load();
  return lookup ? lookup(user_id, entry) : Internal::LookUpPasswdEntry(user_id, entry);
}

// A miss is cached as a default entry, so it is told by its content: id 0xFFFFFFFF together with
// an empty name. This is why the callers can ignore the look-up's own return value.
bool PasswdFound(const PasswdEntry& entry) {
  return entry.user_id != 0xFFFFFFFF || !entry.user_name.empty();
}

// ---- executable search ----

struct ExecutableCache {
  Common::Mutex mutex;
  std::map<std::string, std::string> paths;
};

ExecutableCache& GetExecutableCache() {
  // Never destroyed: a search may still run while other statics go away.
  static ExecutableCache* cache = new ExecutableCache;
  return *cache;
}
// Built during static initialisation, as the other process-wide tables.
[[maybe_unused]] ExecutableCache& g_executable_cache_init = GetExecutableCache();

constexpr const char* kFixedSearchList[] = {"/sbin/",    "/usr/sbin/", "/usr/local/sbin/",
                                            "/bin/",     "/usr/bin/",  "/usr/local/bin/",
                                            "/lib/udev/"};

// ---- popen table ----

struct POpenTable {
  Common::Mutex mutex;
  std::map<FILE*, pid_t> children;
};

POpenTable& GetPOpenTable() {
  static POpenTable table;
  return table;
}
[[maybe_unused]] POpenTable& g_popen_table_init = GetPOpenTable();

void SleepMicroseconds(useconds_t microseconds) {
  // usleep may refuse 1000000 or more with EINVAL. The second pause of UnmountWithRetry is exactly
  // that long, so a full second of sleep stands in for it.
  if (::usleep(microseconds) != 0 && errno == EINVAL) ::sleep(1);
}

}  // namespace

// ---- libc version ----

GlibcVersion ParseGlibcVersion(const char* text) {
  GlibcVersion v{0, 0, 0};
  int n = text ? std::sscanf(text, "%d.%d.%d", &v.major, &v.minor, &v.patch) : 0;
  // An empty text makes sscanf return -1, which ends here as well. "2.31" gives two numbers and so
  // passes as {2, 31, 0}.
  if (n < 2) return GlibcVersion{0, 0, 0};
  if (n < 3) v.patch = 0;
  return v;
}

GlibcVersion RunningGlibcVersion() {
  static const GlibcVersion version = ParseGlibcVersion(::gnu_get_libc_version());
  return version;
}

// Compares numbers, not text: 2.9 is older than 2.11 because 9 < 11. An equal version is not
// older.
bool IsGlibcOlderThan(const GlibcVersion& required) {
  GlibcVersion running = RunningGlibcVersion();
  if (running.major != required.major) return running.major < required.major;
  if (running.minor != required.minor) return running.minor < required.minor;
  return running.patch < required.patch;
}

// ---- passwd ----

namespace Internal {

void SetPasswdCacheHooks(PasswdClock clock, PasswdLookup lookup) {
  g_passwd_clock = clock;
  g_passwd_lookup = lookup;
}

void ClearPasswdCache() {
  PasswdCache& cache = GetPasswdCache();
  Common::ScopedLock<Common::Mutex> lock(cache.mutex);
  cache.entries.clear();
}

bool LookUpPasswdEntry(uint32_t user_id, PasswdEntry& entry) {
  entry = PasswdEntry{};
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no size; the first buffer then has 16384 bytes.
  if (size < 1 || size > kPasswdBufferLimit) size = 0x4000;
  std::vector<char> buffer;
  passwd pw;
  passwd* result = nullptr;
  while (true) {
    buffer.resize(static_cast<size_t>(size));
    int rc = ::getpwuid_r(user_id, &pw, buffer.data(), buffer.size(), &result);
    // The limit is tested before doubling: starting from 0x4000, a buffer of 0x100000 may still
    // double, and 0x200000 is the last size tried. ERANGE at that size counts as a failed look-up.
    if (rc == ERANGE && size <= kPasswdBufferLimit) {
      size *= 2;
      continue;
    }
    // An unknown user is no error for getpwuid_r: it returns 0 and leaves the result null, so both
    // have to be checked.
    if (rc != 0 || !result) return false;
    break;
  }
  // The strings of pw point into the local buffer and must be copied before it goes away.
  entry.user_id = pw.pw_uid;
  entry.group_id = pw.pw_gid;
  entry.user_name = pw.pw_name ? pw.pw_name : "";
  entry.gecos = pw.pw_gecos ? pw.pw_gecos : "";
  entry.home_directory = pw.pw_dir ? pw.pw_dir : "";
  entry.shell = pw.pw_shell ? pw.pw_shell : "";
  return true;
}

}  // namespace Internal

bool GetPasswdEntry(uint32_t user_id, PasswdEntry& entry, bool force_refresh) {
  if (g_passwd_cache_destroyed) {
    UncachedPasswdLookup(user_id, entry);
    return PasswdFound(entry);
  }
  PasswdCache& cache = GetPasswdCache();
  // Held during the system look-up too, so threads asking for the same user wait and then share
  // one fresh entry. The price is that a slow look-up holds up requests for other users.
  Common::ScopedLock<Common::Mutex> lock(cache.mutex);
  time_t now = PasswdNow();
  auto it = cache.entries.find(user_id);
  // An entry stamped 100 is still served at 120 and looked up again at 121.
  if (it == cache.entries.end() || force_refresh || it->second.stamp < now - kPasswdEntryLifetime) {
    // Cleared first, so that a failing look-up hook cannot leave the caller's old values to be
    // cached as this user's entry.
    entry = PasswdEntry{};
    UncachedPasswdLookup(user_id, entry);
    cache.entries[user_id] = CachedPasswd{entry, now};
  } else {
    entry = it->second.entry;
  }
  return PasswdFound(entry);
}

// ---- mount points ----

bool CreateNetMountDir(std::string& path) {
  path.clear();
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char templ[] = "/tmp/.mnt_net_XXXXXX";
  if (!::mkdtemp(templ)) return false;
  path = templ;
  return true;
}

bool EnsureDirectory(const std::string& path) {
  struct stat st;
  // Only the last path component is created, so a missing parent gives false. Success here means
  // that nothing had to be made or that mkdir worked; an existing path is not checked for being a
  // directory.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return ::mkdir(path.c_str(), 0700) == 0;
  return true;
}

bool UnmountWithRetry(const std::string& path, int flags) {
  static const bool old_libc = IsGlibcOlderThan(GlibcVersion{2, 11, 0});
  // Detaching takes the mount out of the tree even while it is in use, so this way needs no
  // retries and ignores `flags`.
  if (!old_libc) return ::umount2(path.c_str(), MNT_DETACH) == 0;

  if (::umount(path.c_str()) == 0) return true;
  if (errno != EBUSY) return false;
  // Up to two more tries, after 0.2 s and then 1 s. An error other than EBUSY ends them at once,
  // since waiting only helps with a busy mount.
  if (flags & kUnmountRetryBusy) {
    for (useconds_t pause : {200000u, 1000000u}) {
      SleepMicroseconds(pause);
      if (::umount(path.c_str()) == 0) return true;
      if (errno != EBUSY) return false;
    }
  }
  if (flags & kUnmountForce) return ::umount2(path.c_str(), MNT_FORCE) == 0;
  return false;
}

// ---- executables ----

std::string FindExecutable(const std::string& name) {
  ExecutableCache& cache = GetExecutableCache();
  Common::ScopedLock<Common::Mutex> lock(cache.mutex);
  auto it = cache.paths.find(name);
  if (it != cache.paths.end()) {
    // A cached path is served only while it is still executable. An empty path, left by an earlier
    // miss, is dropped and searched again, so a program installed later is found.
    if (!it->second.empty() && ::access(it->second.c_str(), X_OK) == 0) return it->second;
    cache.paths.erase(it);
  }

  std::vector<std::string> dirs(std::begin(kFixedSearchList), std::end(kFixedSearchList));
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      size_t colon = rest.find(':');
      std::string_view element = rest.substr(0, colon);
      // Ends the walk, not just this element: "/opt/a::/opt/b" adds "/opt/a/" alone.
      if (element.empty()) break;
      std::string dir(element);
      // With the closing slash "/usr/bin" equals the fixed "/usr/bin/" and is not searched twice.
      if (dir.back() != '/') dir.push_back('/');
      bool known = false;
      for (const std::string& d : dirs) known = known || d == dir;
      if (!known) dirs.push_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  // A reference into the map, so the loop fills the cache entry directly; it stays empty when no
  // directory has the program.
  std::string& found = cache.paths[name];
  for (const std::string& dir : dirs) {
    std::string candidate = dir + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      found = candidate;
      break;
    }
  }
  return found;
}

// ---- file systems ----

const char* GetFileSystemTypeName(uint32_t type) {
  // Several numbers can share a name, so a name does not lead back to one number. The results are
  // string literals, which the caller must not free.
  switch (type) {
    case 0x2f: return "qnx4fs";
    case 0x1373: return "devfs";
    case 0x137d: case 0xef51: case 0xef53: return "ext2";
    case 0x137f: case 0x138f: case 0x2468: case 0x2478: return "minix";
    case 0x4244: return "hfs";
    case 0x4d44: return "vfat";
    case 0x517b: return "smbfs";
    case 0x564c: return "ncpfs";
    case 0x6969: return "nfs";
    case 0x7275: return "romfs";
    case 0x72b6: return "jffs2";
    case 0x9660: return "isofs";
    case 0x9fa0: return "procfs";
    case 0x9fa1: return "openprom";
    case 0x9fa2: return "usbfs";
    case 0xadf5: return "adfs";
    case 0xadff: return "affs";
    case 0x11954: return "ufs";
    case 0x414a53: return "efs";
    case 0x1021994: return "tmpfs";
    case 0x12fd16d: return "xiafs";
    case 0x12ff7b4: return "xenix";
    case 0x12ff7b5: case 0x12ff7b6: return "sysvfs";
    case 0x12ff7b7: return "coh";
    case 0x15013346: return "udf";
    case 0x1badface: return "bfs";
    case 0x28cd3d45: return "cramfs";
    case 0x3153464a: return "jfs";
    case 0x42465331: return "befs";
    case 0x52654973: return "reiserfs";
    case 0x5346544e: return "ntfs";
    case 0x58465342: return "xfs";
    case 0x73757245: return "coda";
    case 0x9123683e: return "btrfs";
    case 0x958458f6: return "hugetlbfs";
    case 0xa501fcf5: return "vxfs";
    case 0xf995e849: return "hpfs";
    case 0xff534d42: return "cifs";
    default: return "";
  }
}

// ---- popen ----

FILE* POpen(const std::string& command, const char* mode, char** environment) {
  (void)mode;  // the stream always reads the command's output
  // On entry the child's descriptor to redirect, its standard output; after the start, our read
  // end of the pipe.
  int out_fd = 1;
  pid_t pid = StartProcess(command.c_str(), true, nullptr, &out_fd, environment);
  if (pid == -1) return nullptr;
  ::fcntl(out_fd, F_SETFD, FD_CLOEXEC);
  FILE* stream = ::fdopen(out_fd, "r");
  // Without a stream the descriptor is still ours to close. It goes before the wait, as a child
  // blocked on a full pipe would otherwise never end.
  if (!stream) {
    SafeClose(out_fd);
    WaitProcess(pid);
    return nullptr;
  }
  POpenTable& table = GetPOpenTable();
  Common::ScopedLock<Common::Mutex> lock(table.mutex);
  table.children.emplace(stream, pid);
  return stream;
}

int PClose(FILE* stream) {
  pid_t pid = -1;
  {
    POpenTable& table = GetPOpenTable();
    Common::ScopedLock<Common::Mutex> lock(table.mutex);
    auto it = table.children.find(stream);
    if (it != table.children.end()) {
      pid = it->second;
      // Erased before the stream is closed: a POpen in another thread may get the same FILE
      // address right after the close, and its record must not be mixed up with this one.
      table.children.erase(it);
    }
  }
  if (pid == -1) {
    LINEX_ASSERT(kModule, !"ERROR file descriptor was not created by POpen");
    return -1;
  }
  // Closing and waiting happen outside the lock, so a long-running command does not block other
  // streams. The close comes first, so that a child still writing fails instead of waiting for a
  // reader.
  SafeFclose(stream);
  return WaitProcess(pid);
}

}  // namespace LinuxEx
