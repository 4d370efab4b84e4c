// For tests of code that logs: attaches a fresh file to the process-wide
// setup log for the life of the object and gives back what was written.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/safe_close/safe_close.h"
#include "linux_install/setup_log/setup_log.h"

class SetupLogCapture {
 public:
  explicit SetupLogCapture(int level = SetupLog::kInfo) {
    path_ = testing::TempDir() + "setup_log_XXXXXX";
    int fd = ::mkstemp(path_.data());
    if (fd >= 0) SafeClose(fd);
    file_ = std::fopen(path_.c_str(), "a");
    EXPECT_NE(file_, nullptr) << path_;
    SetupLog::Instance().SetFile(file_);
    SetupLog::Instance().SetLevel(level);
  }
  ~SetupLogCapture() {
    SetupLog::Instance().SetFile(nullptr);
    SetupLog::Instance().SetLevel(SetupLog::kInfo);
    if (file_) SafeFclose(file_);
    ::unlink(path_.c_str());
  }
  SetupLogCapture(const SetupLogCapture&) = delete;
  SetupLogCapture& operator=(const SetupLogCapture&) = delete;

  // Everything written, time stamps included.
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // One entry per line with the time stamp and its colon cut off; a line
  // without a stamp (raw bytes) starts with "!".
  std::vector<std::string> Messages() const {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:)");
    std::vector<std::string> messages;
    std::istringstream in(Text());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      messages.push_back(std::regex_search(line, m, stamp) ? line.substr(m.length()) : "!" + line);
    }
    return messages;
  }
  void Clear() const { EXPECT_EQ(::truncate(path_.c_str(), 0), 0); }

 private:
  std::string path_;
  FILE* file_ = nullptr;
};
