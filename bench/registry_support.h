// What the registry benchmarks share: a registry over a root directory of
// their own, one key of n string values, and the peer that puts the same
// bytes on disk the safe way (write, fsync, rename).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/common/registry/linux/reg_linux.h"
#include "core/include/common/registry/registry.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

inline Common::RegKey* OpenBenchKey(const std::string& root) {
  Common::RegKey* hklm = nullptr;
  if (Common::Registry::DoCreateRegistry(&hklm, Common::kHkeyLocalMachine, root,
                                         Common::Registry::StandardTreeWithUser(u"/home/bench/.Corvane"))
          .Failed())
    return nullptr;
  Common::RegKey* key = nullptr;
  Common::Error error = hklm->CreateSubkey(u"Software\\Corvane\\Bench\\Values", &key);
  delete hklm;
  return error.Failed() ? nullptr : key;
}

inline std::u16string Name(size_t i) {
  std::string s = "value" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

inline bool SetAll(Common::RegKey* key, size_t n, size_t from, size_t step, const std::u16string& tag) {
  for (size_t i = from; i < n; i += step) {
    Common::RegValue* value = nullptr;
    if (key->CreateValue(Name(i).c_str(), &value).Failed()) return false;
    std::u16string text = tag + Name(i);
    bool ok = !value->SetValue(Common::RegValueData(text)).Failed();
    delete value;
    if (!ok) return false;
  }
  return true;
}

// The peer: the same bytes written to a temporary file, fsynced and renamed.
inline double PeerWrite(const std::string& dir, const std::string& bytes) {
  auto start = Clock::now();
  std::string temp = dir + "/peer.tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  fsync(fd);
  close(fd);
  rename(temp.c_str(), (dir + "/peer.config").c_str());
  return Ms(start);
}

}  // namespace bench
