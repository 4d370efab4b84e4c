/*
 * Sends fixed-size text records to other scheduler processes through their fifos and decodes the
 * numbers held in wait file names. WriteWaitRecord opens the fifo first, then takes the lock
 * beside it, then writes the block that FormatWaitRecord fills. When the open fails, it turns to
 * the file name instead: ParseWaitName3 yields a pid, and IsProcessAlive decides whether the file
 * is removed.
 */
#include "schedule/linux/lib/wait_records.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/linex/process_fd.h"
#include "schedule/linux/lib/flockhelper.h"
#include "schedule/linux/lib/sched_dirs.h"

namespace Scheduler {
namespace {

constexpr const char* kWaitSuffix = ".wait";

bool HasWaitSuffix(const std::string& name) {
  size_t n = std::strlen(kWaitSuffix);
  // The strict comparison refuses a bare ".wait" with nothing before it.
  return name.size() > n && name.compare(name.size() - n, n, kWaitSuffix) == 0;
}

}  // namespace

std::string GetWaitLockPath() {
  std::unique_ptr<rio_dir> dir = GetWaitDataDir();
  return DirPath(dir.get()) + "wait.lock";
}

bool FormatWaitRecord(const WaitRecord& record, char (&block)[kWaitRecordSize]) {
  // Clearing first gives the zero padding after the text. Six ten-digit numbers, five spaces and
  // the newline take 66 bytes, so the text always fits.
  std::memset(block, 0, sizeof block);
  std::snprintf(block, sizeof block, "%u %u %u %u %u %u\n", record.Values[0], record.Values[1],
                record.Values[2], record.Values[3], record.Values[4], record.Values[5]);
  return true;
}

bool ParseWaitName3(const std::string& name, uint32_t& a, uint32_t& b, uint32_t& c) {
  if (!HasWaitSuffix(name)) return false;
  unsigned x, y, z;
  char tail[8] = {};
  if (std::sscanf(name.c_str(), "%u_%u_%u%5s", &x, &y, &z, tail) != 4) return false;
  // Refuses four-number names: "1_2_3_4.wait" also converts four items, but leaves "_4.wa" in
  // `tail`.
  if (std::strcmp(tail, kWaitSuffix) != 0) return false;
  a = x;
  b = y;
  c = z;
  return true;
}

bool ParseWaitName4(const std::string& name, uint32_t& first, uint32_t& second, uint32_t& third,
                    uint32_t& fourth) {
  if (!HasWaitSuffix(name)) return false;
  unsigned w, x, y, z;
  char tail[8] = {};
  if (std::sscanf(name.c_str(), "%u_%u_%u_%u%5s", &w, &x, &y, &z, tail) != 5) return false;
  if (std::strcmp(tail, kWaitSuffix) != 0) return false;
  first = w;
  third = x;
  second = y;
  fourth = z;
  return true;
}

namespace {

// A process that has ended but is not collected yet still answers kill.
bool IsZombie(uint32_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  LinuxEx::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  char buffer[512];
  ssize_t n = ::read(fd.Get(), buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  buffer[n] = '\0';
  // The command name in parentheses may itself hold spaces or ")", so the state letter is looked
  // for after the last ")".
  const char* close = std::strrchr(buffer, ')');
  return close != nullptr && close[1] == ' ' && close[2] == 'Z';
}

}  // namespace

bool IsProcessAlive(uint32_t pid) {
  // A larger number would turn negative as a pid_t, and kill takes zero and negative values as
  // process groups.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return !IsZombie(pid);
}

bool WriteWaitRecord(const std::string& fifo_path, const WaitRecord& record) {
  // With O_NONBLOCK, opening a fifo that has no reader fails at once instead of blocking.
  LinuxEx::ScopedFd fifo(::open(fifo_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fifo.Valid()) {
    size_t slash = fifo_path.find_last_of('/');
    std::string name = slash == std::string::npos ? fifo_path : fifo_path.substr(slash + 1);
    // Only the three-number form names its waiter's process (the third
    // number); a four-number name tells nothing of its owner, whose fifo
    // may simply not be open yet, so it stays.
    uint32_t a, b, pid;
    if (ParseWaitName3(name, a, b, pid) && !IsProcessAlive(pid)) ::unlink(fifo_path.c_str());
    return false;
  }
  // Only a fifo takes records; anything else at the path is not ours to
  // write into.
  struct stat st;
  if (::fstat(fifo.Get(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  flockhelper lock(fifo_path + ".lock");
  if (lock.LockExclusive(true) != 0) return false;
  char block[kWaitRecordSize];
  FormatWaitRecord(record, block);
  ssize_t n;
  do {
    // The block is below Linux's PIPE_BUF of 4096, so it goes in whole or not at all; a full fifo
    // gives an error, hence false.
    n = ::write(fifo.Get(), block, sizeof block);
  } while (n < 0 && errno == EINTR);
  fifo.Reset();
  lock.Unlock();
  return n == static_cast<ssize_t>(sizeof block);
}

}  // namespace Scheduler
