// Fixtures of the sandboxed task tests: records, tasks stored on disk, their
// values, the scheduler's clock held at a local time, and helper processes
// (a TCP listener, a lock held by flock(1)).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "schedule/linux/lib/crontab_task.h"
#include "schedule/linux/lib/crontab_user.h"
#include "schedule/linux/lib/scheduler_time.h"
#include "schedule/linux/lib/task_values.h"
#include "schedule/linux/lib/tests/sched_sandbox_util.h"

namespace TaskTest {

using namespace Scheduler;

inline task_api Record(uint32_t id, uint32_t flags = TASK_FLAG_ENABLED) {
  task_api r;
  std::memset(&r, 0, sizeof r);
  r.Id = id;
  r.Task.Flags = flags;
  return r;
}

inline void SetTime(TaskTime& t, int hour, int minute) { t = {0, uint8_t(minute), uint8_t(hour)}; }

inline void SetStamp(TaskStamp& s, const struct tm& f) {
  s.Time = {uint8_t(f.tm_sec), uint8_t(f.tm_min), uint8_t(f.tm_hour)};
  s.Date.Day = uint8_t(f.tm_mday);
  s.Date.Month = uint8_t(f.tm_mon + 1);
  SetStampYear(s.Date, uint16_t(f.tm_year + 1900));
}

inline void SetStampAt(TaskStamp& s, int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm f {};
  ::localtime_r(&t, &f);
  SetStamp(s, f);
}

// Seconds of a local clock time in the current TZ.
inline int64_t Local(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm f {};
  f.tm_year = year - 1900;
  f.tm_mon = month - 1;
  f.tm_mday = day;
  f.tm_hour = hour;
  f.tm_min = minute;
  f.tm_sec = second;
  f.tm_isdst = -1;
  return static_cast<int64_t>(::mktime(&f));
}

// The scheduler's clock: held at `Held` seconds, or running `Offset`
// seconds ahead of the real one.
struct TestClock {
  static inline int64_t held = 0;
  static inline int64_t offset = 0;
  static std::chrono::system_clock::time_point Held() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(held));
  }
  static std::chrono::system_clock::time_point Ahead() {
    return std::chrono::system_clock::now() + std::chrono::seconds(offset);
  }
  static void Hold(int64_t seconds) {
    held = seconds;
    SetClockForTesting(&TestClock::Held);
  }
  static void RunAhead(int64_t seconds) {
    offset = seconds;
    SetClockForTesting(&TestClock::Ahead);
  }
};

inline std::string TaskDir(uint32_t uid, uint32_t id) {
  return SchedSandbox::kDataDir + "tasks/user" + std::to_string(uid) + "/" + std::to_string(id);
}

inline void SetValue(uint32_t uid, uint32_t id, const std::string& name, const std::string& text) {
  std::filesystem::create_directories(TaskDir(uid, id));
  ASSERT_EQ(WriteTaskValue(name, uid, id, text.data(), text.size()), 0u) << name;
}

inline uint32_t Value(uint32_t uid, uint32_t id, const std::string& name, uint32_t missing = 0xDEAD) {
  uint32_t v = 0;
  ReadTaskValueUInt(name, uid, id, v, missing);
  return v;
}

inline void MakeParent(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

// Stores the record as the task's file (and the task's directory).
inline void Store(crontab_user& user, task_api& record) {
  crontab_task task(record.Id, &user, &record, nullptr);
  ASSERT_EQ(task.SaveLocked(0), 0u);
}

inline task_api Loaded(crontab_user& user, uint32_t id) {
  task_api r = Record(id, 0);
  crontab_task task(id, &user, &r, nullptr);
  EXPECT_EQ(task.Load(), 0u) << "task " << id;
  return r;
}

// A child process running argv with its standard output on a pipe.
class Helper {
 public:
  explicit Helper(std::vector<std::string> argv) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Helper() {
    Stop();
    if (out_ >= 0) ::close(out_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  // The first line the helper writes.
  std::string Line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  pid_t Pid() const { return pid_; }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }
  // The helper's exit status after it ended by itself.
  int Reap() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A TCP listener on 127.0.0.1 that accepts and closes every connection.
inline const char* kListener =
    "import socket\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen(16)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "while True:\n"
    "    c, _ = s.accept()\n"
    "    c.close()\n";

// CPU seconds this process has used so far (user and system).
inline double CpuSeconds() {
  struct timespec t {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Fixture: TZ set, no tasks, no root crontab, the clock put back after.
class TaskSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::filesystem::remove_all(SchedSandbox::kDataDir + "tasks");
    SchedSandbox::Drop("root");
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    std::filesystem::remove_all(SchedSandbox::kDataDir + "tasks");
    SchedSandbox::Drop("root");
    ::unsetenv("TZ");
    ::tzset();
  }
  void Zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  crontab_user user_{0, "root"};
};

}  // namespace TaskTest
