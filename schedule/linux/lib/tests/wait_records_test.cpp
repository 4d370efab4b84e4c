// Wait file names, wait records and their delivery into a waiter's fifo.
#include "schedule/linux/lib/wait_records.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "schedule/linux/lib/tests/sched_test_util.h"

namespace {

using namespace Scheduler;

TEST(WaitRecordsTest, WaitNames) {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(ParseWaitName4("1_2_3_4.wait", a, b, c, d));
  EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), std::vector<uint32_t>({1, 3, 2, 4}));
  ASSERT_TRUE(ParseWaitName3("5_6_4242.wait", a, b, c));
  EXPECT_EQ(std::vector<uint32_t>({a, b, c}), std::vector<uint32_t>({5, 6, 4242}));
  struct Case {
    const char* name;
    bool three;
    bool four;
  } cases[] = {
      {"7_8_9.txt", false, false}, {".wait", false, false},     {"7_8.wait", false, false},
      {"7_8_9.waitx", false, false}, {"a_8_9.wait", false, false}, {"1_2_3_4.wait", false, true},
      {"1_2_3.wait", true, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ParseWaitName3(k.name, a, b, c), k.three) << k.name;
    EXPECT_EQ(ParseWaitName4(k.name, a, b, c, d), k.four) << k.name;
  }
}

TEST(WaitRecordsTest, RecordBlockAndLiveness) {
  char block[kWaitRecordSize];
  std::memset(block, 'x', sizeof block);
  ASSERT_TRUE(FormatWaitRecord({{1, 2, 3, 4, 5, 4294967295u}}, block));
  const std::string text = "1 2 3 4 5 4294967295\n";
  EXPECT_EQ(std::string(block, text.size()), text);
  for (size_t i = text.size(); i < sizeof block; ++i) ASSERT_EQ(block[i], 0) << i;

  EXPECT_FALSE(IsProcessAlive(0));
  EXPECT_TRUE(IsProcessAlive(static_cast<uint32_t>(::getpid())));
  EXPECT_TRUE(IsProcessAlive(1));  // init: alive even where we may not signal it
  EXPECT_FALSE(IsProcessAlive(static_cast<uint32_t>(SchedTest::GonePid())));
  EXPECT_FALSE(IsProcessAlive(0xFFFFFFFFu));
}

TEST(WaitRecordsTest, DeliveryIntoFifos) {
  SchedTest::TempDir dir;
  const std::string dead = std::to_string(SchedTest::GonePid());
  const std::string live = std::to_string(::getpid());

  // No reader, and the name shows a dead process: a leftover, removed.
  std::string leftover = dir.Path() + "/5_6_" + dead + ".wait";
  ASSERT_EQ(::mkfifo(leftover.c_str(), 0600), 0);
  EXPECT_FALSE(WriteWaitRecord(leftover, {{1, 2, 3, 4, 5, 6}}));
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // A waiter on one task names no process: its fifo, not yet opened by the
  // waiter that made it, stays whatever its last number is.
  for (const std::string& last : {dead, live, std::string("0")}) {
    std::string path = dir.Path() + "/5_6_7_" + last + ".wait";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(WriteWaitRecord(path, {{1, 2, 3, 4, 5, 6}}));
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  // ...and once its waiter opens it, the next record reaches it.
  {
    std::string path = dir.Path() + "/5_6_7_" + dead + ".wait";
    int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(WriteWaitRecord(path, {{2, 7, 1, 5, 1, 0}}));
    char block[2048];
    EXPECT_EQ(::read(reader, block, sizeof block), 1024);
    ::close(reader);
  }
  // No reader, but the waiter lives: left for its owner.
  std::string waiting = dir.Path() + "/5_6_" + live + ".wait";
  ASSERT_EQ(::mkfifo(waiting.c_str(), 0600), 0);
  EXPECT_FALSE(WriteWaitRecord(waiting, {{1, 2, 3, 4, 5, 6}}));
  EXPECT_TRUE(std::filesystem::exists(waiting));

  // A reader gets exactly one 1024-byte block.
  int reader = ::open(waiting.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(WriteWaitRecord(waiting, {{9, 8, 7, 6, 5, 4}}));
  char block[2048];
  ssize_t n = ::read(reader, block, sizeof block);
  EXPECT_EQ(n, 1024);
  EXPECT_EQ(std::string(block), "9 8 7 6 5 4\n");
  ::close(reader);

  // A regular file at a wait path is not written into.
  std::string plain = dir.Path() + "/1_1_" + live + ".wait";
  std::ofstream(plain) << "";
  EXPECT_FALSE(WriteWaitRecord(plain, {{1, 2, 3, 4, 5, 6}}));
  EXPECT_EQ(SchedTest::ReadFile(plain), "");
}

TEST(WaitRecordsTest, ConcurrentWritersNeverInterleave) {
  SchedTest::TempDir dir;
  std::string path = dir.Path() + "/1_2_" + std::to_string(::getpid()) + ".wait";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  int keep_open = ::open(path.c_str(), O_WRONLY);  // the fifo never sees end of file
  std::vector<std::thread> writers;
  std::atomic<int> written{0};
  constexpr int kWriters = 8, kEach = 8;
  for (uint32_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (uint32_t i = 0; i < kEach; ++i)
        if (WriteWaitRecord(path, {{w, i, w, i, w, i}})) ++written;
    });
  }
  std::string all;
  char buffer[4096];
  while (all.size() < size_t(kWriters * kEach) * kWaitRecordSize) {
    ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) all.append(buffer, static_cast<size_t>(n));
    else ::usleep(1000);
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(written.load(), kWriters * kEach);
  for (size_t off = 0; off < all.size(); off += kWaitRecordSize) {
    unsigned v[6];
    ASSERT_EQ(std::sscanf(all.c_str() + off, "%u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6);
    EXPECT_TRUE(v[0] == v[2] && v[2] == v[4] && v[1] == v[3] && v[3] == v[5]) << off;
  }
  ::close(keep_open);
  ::close(reader);
}

}  // namespace
