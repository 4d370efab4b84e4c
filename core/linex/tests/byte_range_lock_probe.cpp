// Test program: byte-range lock steps on one file, through the lock layer,
// one output line per step.
//
//   byte_range_lock_probe PATH STEP...
//
//   open:X            a descriptor of PATH (read-write) named X
//   sh:X:START:LEN    a shared lock of X over the range (LEN 0: to the end)
//   ex:X:START:LEN    an exclusive one
//   un:X:START:LEN    the release of that range
//   close:X           X closed through the layer
//   kinds             this process's locks, as
//                     KIND:ACCESS:FIRST-LAST (FLOCK:READ:0-EOF,
//                     POSIX:WRITE:20-24...) sorted and joined by ","; "-"
//                     for none
//
// A step that succeeds prints "ok", one that fails its errno's name.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/byte_range_lock.h"

namespace {

std::string ErrnoName(int error) {
  switch (error) {
    case EAGAIN: return "EAGAIN";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case EINVAL: return "EINVAL";
    case EBADF: return "EBADF";
    default: return "E" + std::to_string(error);
  }
}

std::string Outcome(int result) { return result == 0 ? "ok" : ErrnoName(errno); }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Each lock is listed in the fdinfo of the descriptor it was taken
// through, and every descriptor here is an open of its own, so the lines
// of all descriptors name each lock once. /proc/locks is not read: it is
// read a page at a time from a list every process on the machine changes,
// so on a busy machine one entry may show twice or not at all.
std::string Kinds() {
  std::vector<std::string> kinds;
  const std::string pid = std::to_string(::getpid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", error)) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"
      if (line.rfind("lock:", 0) != 0) continue;
      std::istringstream fields(line.substr(5));
      std::string number, kind, mode, access, owner, file, first, last;
      fields >> number >> kind >> mode >> access >> owner >> file >> first >> last;
      if (owner == pid) kinds.push_back(kind + ":" + access + ":" + first + "-" + last);
    }
  }
  std::sort(kinds.begin(), kinds.end());
  std::string joined;
  for (const std::string& kind : kinds) joined += (joined.empty() ? "" : ",") + kind;
  return joined.empty() ? "-" : joined;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: byte_range_lock_probe PATH STEP...\n");
    return 2;
  }
  const char* path = argv[1];
  std::map<std::string, int> fds;
  for (int i = 2; i < argc; ++i) {
    std::vector<std::string> step = Split(argv[i], ':');
    std::string out;
    if (step.size() == 1 && step[0] == "kinds") {
      out = Kinds();
    } else if (step.size() == 2 && step[0] == "open") {
      int fd = GetDescriptor(path, O_RDWR | O_CREAT, 0644);
      out = fd >= 0 ? "ok" : ErrnoName(errno);
      if (fd >= 0) fds[step[1]] = fd;
    } else if (step.size() == 2 && step[0] == "close" && fds.count(step[1])) {
      out = Outcome(LinuxExClose(fds[step[1]]));
      fds.erase(step[1]);
    } else if (step.size() == 4 && (step[0] == "sh" || step[0] == "ex" || step[0] == "un") && fds.count(step[1])) {
      struct flock64 lock {};
      lock.l_type = step[0] == "sh" ? F_RDLCK : step[0] == "ex" ? F_WRLCK : F_UNLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = std::strtoll(step[2].c_str(), nullptr, 10);
      lock.l_len = std::strtoll(step[3].c_str(), nullptr, 10);
      out = Outcome(LinuxExRangeLock(fds[step[1]], F_SETLK64, &lock));
    } else {
      std::fprintf(stderr, "bad step %s\n", argv[i]);
      return 2;
    }
    std::printf("%s\n", out.c_str());
  }
  for (const auto& [name, fd] : fds) LinuxExClose(fd);
  return 0;
}
