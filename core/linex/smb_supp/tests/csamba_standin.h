// The world of the share-browser tests, inside the sandbox only: the SMB
// tool's stand-in at /bin/csamba with the answers each test sets, the trace
// of its runs (a private one: its command lines carry passwords), the
// fixture directories it mounts, and a look at the mounts.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/standins/standins.h"

namespace SmbTest {

inline constexpr const char* kToolPath = "/bin/csamba";
inline const std::string kStateDir = Standins::kRoot + "/answers/csamba";
inline const std::string kTracePath = Standins::kRoot + "/csamba.trace";

// One rule of the stand-in: the first rule whose `args` begin the command
// line (and that has runs left) answers it.
struct Answer {
  std::vector<std::string> args;
  std::vector<std::string> lines{};
  // Printed after the lines as it stands (no newline of its own).
  std::string raw{};
  int status = 0;
  // Only the first `times` matching runs; 0 for all.
  int times = 0;
  double pause = 0;
  // Ends the run by this signal.
  int signal = 0;
  // "mount" runs: "bind" puts `source` onto the mount point, "fuse" starts
  // `program` there (its root answers EHOSTDOWN while `down_flag` exists);
  // empty reports success without mounting.
  std::string mount{};
  std::string source{};
  std::string program{};
  std::string down_flag{};
};

inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += JsonString(items[i]);
  }
  return out + "]";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CsambaStandin {
 public:
  CsambaStandin() {
    std::filesystem::create_directories(kStateDir);
    EXPECT_EQ(Standins::Install("csamba", kToolPath), kToolPath);
    Reset();
  }
  ~CsambaStandin() {
    std::error_code ignored;
    std::filesystem::remove(kToolPath, ignored);
    std::filesystem::remove_all(kStateDir, ignored);
    std::filesystem::remove(kTracePath, ignored);
  }
  CsambaStandin(const CsambaStandin&) = delete;
  CsambaStandin& operator=(const CsambaStandin&) = delete;

  // Adds a rule after those already set.
  CsambaStandin& On(const Answer& answer) {
    rules_.push_back(answer);
    Write();
    return *this;
  }

  // No rules, no runs counted, an empty trace.
  void Reset() {
    rules_.clear();
    Write();
    std::error_code ignored;
    std::filesystem::remove(kStateDir + "/counts.json", ignored);
    std::filesystem::remove(kTracePath, ignored);
  }

  void RemoveTool() { std::filesystem::remove(kToolPath); }

  // One line per run: its arguments joined by blanks.
  std::vector<std::string> Trace() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(kTracePath));
    for (std::string line; std::getline(in, line);) {
      // The first field names the tool.
      std::string joined;
      bool first = true;
      for (size_t tab = line.find('\t'); tab != std::string::npos; first = false) {
        size_t next = line.find('\t', tab + 1);
        if (!first) joined += ' ';
        joined += Standins::Internal::Unescape(line.substr(tab + 1, next - tab - 1));
        tab = next;
      }
      lines.push_back(joined);
    }
    return lines;
  }

  // Runs whose line is `prefix` or begins with `prefix` and a blank.
  size_t Runs(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& line : Trace())
      if (line == prefix || line.rfind(prefix + " ", 0) == 0) ++count;
    return count;
  }

  std::string TraceMode() const {
    struct stat st;
    if (::stat(kTracePath.c_str(), &st) != 0) return "none";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    return mode;
  }

  // A directory for a bind mount, holding the file "marker" with `name`.
  std::string ShareDirectory(const std::string& name) const {
    std::string dir = kStateDir + "/shares/" + name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/marker") << name;
    return dir;
  }

 private:
  void Write() const {
    std::string json = "{\"rules\": [";
    for (size_t i = 0; i < rules_.size(); ++i) {
      const Answer& a = rules_[i];
      json += i ? ",\n" : "\n";
      json += "{\"args\": " + JsonList(a.args) + ", \"lines\": " + JsonList(a.lines) +
              ", \"raw\": " + JsonString(a.raw) + ", \"status\": " + std::to_string(a.status) +
              ", \"times\": " + std::to_string(a.times) + ", \"pause\": " + std::to_string(a.pause) +
              ", \"signal\": " + std::to_string(a.signal) + ", \"mount\": " + JsonString(a.mount) +
              ", \"source\": " + JsonString(a.source) + ", \"program\": " + JsonString(a.program) +
              ", \"down_flag\": " + JsonString(a.down_flag) + "}";
    }
    json += "]}\n";
    const std::string path = kStateDir + "/answers.json";
    std::ofstream(path + ".new") << json;
    std::filesystem::rename(path + ".new", path);
  }

  std::vector<Answer> rules_;
};

// Mount points of this process's namespace, in the order of mountinfo.
inline std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::istringstream in(ReadFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    std::string decoded;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    points.push_back(decoded);
  }
  return points;
}

inline bool IsMounted(const std::string& path) {
  for (const std::string& point : MountPoints())
    if (point == path) return true;
  return false;
}

// The browser's mount-point directories now in /tmp.
inline std::vector<std::string> NetMountDirectories() {
  std::vector<std::string> dirs;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
    if (entry.path().filename().string().rfind(".mnt_net_", 0) == 0) dirs.push_back(entry.path());
  return dirs;
}

inline std::vector<std::string> NetMounts() {
  std::vector<std::string> mounted;
  for (const std::string& point : MountPoints())
    if (point.rfind("/tmp/.mnt_net_", 0) == 0) mounted.push_back(point);
  return mounted;
}

// Clears what a failed test may have left, so the next one starts clean.
inline void SweepNetMounts() {
  for (const std::string& point : NetMounts()) ::umount2(point.c_str(), MNT_DETACH);
  for (const std::string& dir : NetMountDirectories()) ::rmdir(dir.c_str());
}

}  // namespace SmbTest
