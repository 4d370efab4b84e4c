/*
 * Lets separate processes exclude, announce and await each other by number. A mutex is an
 * exclusive lock on a numbered file; a running server is a shared lock on the "server" file in its
 * numbered directory, which clients detect by trying the exclusive lock. A waiting client sleeps
 * on a fifo in that directory. The server locks before it notifies, and the client opens its fifo
 * before it probes, so whichever comes second sees the other. A wake-up is only a hint: the client
 * probes again after it.
 */
#include "schedule/linux/lib/named_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/safe_close/safe_close.h"
#include "schedule/linux/lib/sched_dirs.h"
#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/sched_settings.h"
#include "schedule/linux/lib/wait_records.h"

namespace Scheduler {
namespace {

// NotifyClients repeats this text in its sscanf pattern to get the pid back, so the two must
// change together.
constexpr const char* kClientPrefix = "client.fifo.";
constexpr const char kStarted[] = "Started\n";

const std::string& MutexesPath() { return KeptDirPath<GetMutexesDir>(); }
const std::string& ServersPath() { return KeptDirPath<GetServersDir>(); }

}  // namespace

std::string GetMutexName(uint32_t number) {
  std::string path = MutexesPath() + std::to_string(static_cast<int>(number));
  SchedLog(100, kLogScheduler, 0, "%s:%s:ret=%s", "Mutex", "GetMutexName", path.c_str());
  return path;
}

std::string GetServerDir(uint32_t number) {
  std::string path = ServersPath() + std::to_string(number);
  SchedLog(100, kLogScheduler, 0, "%s:%s:ret=%s", "Server", "GetServerDir", path.c_str());
  return path;
}

std::string GetFifoName(uint32_t number) {
  std::string path = GetServerDir(number) + "/" + kClientPrefix + std::to_string(static_cast<int>(::getpid()));
  SchedLog(100, kLogScheduler, 0, "%s:%s:Name %s.", "Client", "GetFifoName", path.c_str());
  return path;
}

int crontab_mutex::Lock() {
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start.no=%d", "Mutex", "Lock", static_cast<int>(number_));
  // Assigning the new helper destroys an earlier one and so releases a lock this object still
  // held. Otherwise a second Lock would wait on its own first one, because two helpers on one path
  // exclude each other.
  lock_ = std::make_unique<flockhelper>(GetMutexName(number_));
  int r = lock_->LockExclusive(true);
  if (r == 0)
    SchedLog(30, kLogScheduler, 0, "%s:%s:Mutex %d Lock OK.", "Mutex", "Lock", static_cast<int>(number_));
  else
    SchedLog(30, kLogScheduler, 0, "%s:%s:Mutex %d Lock failed(%d).", "Mutex", "Lock", static_cast<int>(number_), r);
  return r;
}

int crontab_mutex::TryLock() {
  // Unlike Lock, this keeps an existing helper: a repeated call while the mutex is held returns 0
  // from the helper's state, and one after a failure tries again on the same open file.
  if (!lock_) lock_ = std::make_unique<flockhelper>(GetMutexName(number_));
  int r = lock_->TryLockExclusive();
  if (r == 0)
    SchedLog(30, kLogScheduler, 0, "%s:%s:Mutex %d TryLock OK.", "Mutex", "TryLock", static_cast<int>(number_));
  else
    SchedLog(30, kLogScheduler, 0, "%s:%s:Mutex %d TryLock failed(%d).", "Mutex", "TryLock",
             static_cast<int>(number_), r);
  return r;
}

void crontab_mutex::Unlock() {
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start.no=%d", "Mutex", "Unlock", static_cast<int>(number_));
  if (lock_) {
    lock_->Unlock();
    lock_.reset();
  }
}

crontab_server::crontab_server(uint32_t number) : number_(number) {
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start.no=%d", "Server", "crontab_server", static_cast<int>(number));
}

bool crontab_server::Start() {
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start.no=%d", "Server", "Start", static_cast<int>(number_));
  lock_ = std::make_unique<flockhelper>(GetServerDir(number_) + "/server");
  // The lock is shared, so several processes can run as the same server number at once. The wait
  // covers the moment in which a client's probe holds the file exclusively.
  int r = lock_->LockShared(true);
  if (r != 0) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Server %d Lock failed(%d).", "Server", "Start", static_cast<int>(number_), r);
    lock_.reset();
    return false;
  }
  SchedLog(30, kLogScheduler, 0, "%s:%s:OK.no=%d.", "Server", "Start", static_cast<int>(number_));
  // This must follow the lock: a client woken earlier would probe, find no server and go back to
  // sleep.
  NotifyClients();
  return true;
}

bool crontab_server::Stop() {
  // Destroying the helper closes the file, which gives up the lock. Clients are not told; they
  // find out at their next probe.
  lock_.reset();
  SchedLog(100, kLogScheduler, 0, "%s:%s:OK.no=%d", "Server", "Stop", static_cast<int>(number_));
  return true;
}

bool crontab_server::NotifyClients() {
  SchedLog(30, kLogScheduler, 0, "%s:%s:Notify server %d clients.", "Server", "NotifyClients",
           static_cast<int>(number_));
  const std::string dir = GetServerDir(number_);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  // The names are collected first, so that removing stale fifos does not alter the directory while
  // it is being read.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strncmp(e->d_name, kClientPrefix, std::strlen(kClientPrefix)) == 0) names.push_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    int pid = 0;
    // "client.fifo.4711" gives 4711. A name without a number leaves pid at 0, and the check for a
    // dead owner is then skipped.
    std::sscanf(name.c_str(), "client.fifo.%d", &pid);
    if (pid != 0 && !IsProcessAlive(static_cast<uint32_t>(pid))) {
      SchedLog(30, kLogScheduler, 0, "%s:%s:Dead client fifo %s.", "Server", "NotifyClients", path.c_str());
      ::unlink(path.c_str());
      continue;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) {
      SchedLog(30, kLogScheduler, 0, "%s:%s:Invalid client fifo %s.", "Server", "NotifyClients", path.c_str());
      ::unlink(path.c_str());
      continue;
    }
    // Never block on a fifo: a live client that has not opened its fifo
    // yet checks the server itself before it waits.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With O_NONBLOCK the open fails with ENXIO when nobody has the fifo open for reading.
    if (fd < 0) continue;
    SchedLog(30, kLogScheduler, 0, "%s:%s:Sending message to %s.", "Server", "NotifyClients", path.c_str());
    // Sends the 8 bytes of "Started\n" without the terminating zero. The client discards the
    // content; becoming readable is what wakes it.
    ssize_t ignored = ::write(fd, kStarted, sizeof kStarted - 1);
    (void)ignored;
    SafeClose(fd);
  }
  return true;
}

bool crontab_client::CheckServer() {
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start", "Client", "CheckServer");
  // Locking creates the file and its directory if needed. When the exclusive lock succeeds, no
  // server holds its shared one; the probe's destructor releases it on return. Any failure to get
  // the lock, not just a held one, counts as a running server.
  flockhelper probe(GetServerDir(number_) + "/server");
  bool runs = probe.TryLockExclusive() != 0;
  SchedLog(30, kLogScheduler, 0, runs ? "%s:%s:%d OK." : "%s:%s:%d fail.", "Client", "CheckServer",
           static_cast<int>(number_));
  return runs;
}

int CreateClientFifo(uint32_t number, std::string& path) {
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start", "Client", "CreateClientFifo");
  // Set before anything can fail, because the caller names the path in its own log line. The fifo
  // may be there already from an earlier pass of crontab_client::Start, which keeps it between
  // waits.
  path = GetFifoName(number);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISFIFO(st.st_mode)) {
      SchedLog(100, kLogScheduler, 0, "%s:%s:Fifo %s exists.", "Client", "CreateClientFifo", path.c_str());
      return 0;
    }
    ::unlink(path.c_str());
  }
  // The server directory may not exist yet when no server ever ran.
  const std::string dir = GetServerDir(number);
  std::error_code ignored;
  // create_directories is true only when it made the directory, so the mode of an existing one is
  // left alone.
  if (!std::filesystem::exists(dir, ignored) && std::filesystem::create_directories(dir, ignored))
    ::chmod(dir.c_str(), 0770);
  int r = ::mknod(path.c_str(), S_IFIFO | 0660, 0);
  // The mode given to mknod is cut by the umask; chmod restores the full 0660.
  if (r == 0) ::chmod(path.c_str(), 0660);
  SchedLog(30, kLogScheduler, 0, "%s:%s:mknod %s ret=%d", "Client", "CreateClientFifo", path.c_str(), r);
  return r;
}

bool WaitOnClientFifoUsingPoll(int fd) {
  ReadSchedulerSettings();
  const bool use_select = GetUseSelectInsteadOfPoll();
  const char* name = use_select ? "WaitOnClientFifoUsingSelect" : "WaitOnClientFifoUsingPoll";
  if (!use_select) SchedLog(100, kLogScheduler, 0, "%s:%s:Start, fd=%d.", "Client", name, fd);
  while (true) {
    int r;
    if (use_select) {
      fd_set read_set;
      FD_ZERO(&read_set);
      FD_SET(fd, &read_set);
      r = ::select(fd + 1, &read_set, nullptr, nullptr, nullptr);
    } else {
      pollfd p{fd, POLLIN | POLLPRI, 0};
      r = ::poll(&p, 1, -1);
    }
    // A writer that has already closed the fifo also ends the wait: poll reports the hang-up, and
    // select sees end of file as readable.
    if (r == 1) {
      SchedLog(100, kLogScheduler, 0, "%s:%s:OK, fd=%d.", "Client", name, fd);
      return true;
    }
    if (r == 0 || errno == EINTR) continue;
    if (errno == ENOMEM) {
      ::sleep(1);
      continue;
    }
    SchedLog(100, kLogScheduler, 0, "%s:%s:Fail, fd=%d, %d.", "Client", name, fd, errno);
    return false;
  }
}

// Without `wait` this is a single probe and no fifo is made. With it, each pass opens the fifo,
// probes, sleeps, drains and closes, until a probe finds the server. The fifo is removed on
// success and after a failed open or wait.
bool crontab_client::Start(bool wait) {
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start.", "Client", "Start");
  std::string fifo;
  bool made = false;
  while (true) {
    int fd = -1;
    if (wait) {
      // The fifo is made and opened before the server is checked, so a
      // server that starts in between cannot be missed.
      if (CreateClientFifo(number_, fifo) != 0) {
        SchedLog(30, kLogScheduler, 0, "%s:%s:Create fifo %s Fail.", "Client", "Start", fifo.c_str());
        return false;
      }
      made = true;
      fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        ::unlink(fifo.c_str());
        SchedLog(30, kLogScheduler, 0, "%s:%s:Open fifo %s Fail.", "Client", "Start", fifo.c_str());
        return false;
      }
    }
    if (CheckServer()) {
      SchedLog(50, kLogServer, 0, "server %d is ready.", static_cast<int>(number_));
      if (fd >= 0) SafeClose(fd);
      if (made) ::unlink(fifo.c_str());
      return true;
    }
    if (!wait) {
      SchedLog(30, kLogScheduler, 0, "%s:%s:Server fail.", "Client", "Start");
      return false;
    }
    SchedLog(50, kLogServer, 0, "Waiting for server %d.", static_cast<int>(number_));
    bool ok = WaitOnClientFifoUsingPoll(fd);
    // Drain what the server wrote; the next pass checks again.
    char buffer[64];
    // The descriptor does not block, so the loop ends at end of file (0) or when the fifo is empty
    // but still has a writer (-1).
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    // The next pass opens the fifo afresh. A descriptor whose writer has gone would keep reporting
    // the hang-up, and the wait would return at once each time.
    SafeClose(fd);
    if (!ok) {
      ::unlink(fifo.c_str());
      return false;
    }
  }
}

}  // namespace Scheduler
