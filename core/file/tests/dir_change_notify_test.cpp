#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/file/unix/dir_change_notify.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"

namespace {

using namespace std::chrono_literals;

// The poller looks at each of up to ten directories about once a second,
// and only a second look can see a change. A quiet wait covers more than
// one look at every watched directory. The delivery wait is generous, since
// only a failing run waits it out and a loaded machine delays the poller.
constexpr auto kDeliveryWait = 30s;
constexpr auto kQuietWait = 1500ms;

struct SinkLog {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool destroyed = false;
  std::u16string last_path;

  bool WaitFor(int wanted, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return calls >= wanted; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class RecordingSink final : public NotificationSink {
 public:
  RecordingSink(SinkLog& log, bool rearm) : log_(log), rearm_(rearm) {}
  void OnDirectoryChanged(i_dir* directory) override {
    if (rearm_) directory->RearmNotification();
    std::lock_guard<std::mutex> lock(log_.mutex);
    ++log_.calls;
    const char16_t* path = directory->GetPath();
    log_.last_path = path ? path : u"";
    log_.changed.notify_all();
  }
  void Destroy() override {
    {
      std::lock_guard<std::mutex> lock(log_.mutex);
      log_.destroyed = true;
    }
    delete this;
  }

 private:
  SinkLog& log_;
  bool rearm_;
};

class DirChangeNotifyTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dir-notify-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::unique_ptr<posix_dir> MakeDir(const std::string& name) {
    std::filesystem::create_directory(root_ + "/" + name);
    return std::make_unique<posix_dir>(root_ + "/" + name);
  }
  static void Touch(const std::string& path) { std::ofstream(path).put('x'); }
  // Whether the poller has looked at `dir` once (its record leaves the
  // (0, -1) "not yet observed" state). The poller writes the record under
  // its own lock; an atomic read sees either value whole.
  static bool Observed(posix_dir& dir, std::chrono::milliseconds limit) {
    WatchRecord* record = dir.Watch();
    if (record == nullptr) return false;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (__atomic_load_n(&record->LastSeconds, __ATOMIC_ACQUIRE) != 0 ||
          __atomic_load_n(&record->LastNanoseconds, __ATOMIC_ACQUIRE) != -1)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string root_;
};

TEST_F(DirChangeNotifyTest, OneNotificationPerChangeUntilRearmed) {
  // Three watches at once: one re-armed by the test, one re-armed by its own
  // sink, one whose directory is removed (its sink re-arms too: the failing
  // look that follows is no further change).
  SinkLog manual_log, self_log, removed_log;
  std::unique_ptr<posix_dir> manual = MakeDir("manual");
  std::unique_ptr<posix_dir> self = MakeDir("self");
  std::unique_ptr<posix_dir> removed = MakeDir("removed");
  auto* manual_sink = new RecordingSink(manual_log, false);
  auto* self_sink = new RecordingSink(self_log, true);
  auto* removed_sink = new RecordingSink(removed_log, true);
  manual->EnableNotification(manual_sink);
  self->EnableNotification(self_sink);
  removed->EnableNotification(removed_sink);
  EXPECT_FALSE(manual->Bad());
  // The directories hold their own references now.
  manual_sink->Release();
  self_sink->Release();
  removed_sink->Release();

  // Let the poller take its baselines before anything changes: a change
  // made before its first look at a directory is part of the baseline. A
  // loaded machine can delay that look for seconds.
  for (posix_dir* dir : {manual.get(), self.get(), removed.get()})
    EXPECT_TRUE(Observed(*dir, kDeliveryWait)) << "the poller never looked";
  EXPECT_EQ(manual_log.Calls(), 0);
  EXPECT_EQ(self_log.Calls(), 0);

  Touch(root_ + "/manual/a");
  Touch(root_ + "/self/a");
  std::filesystem::remove_all(root_ + "/removed");
  ASSERT_TRUE(manual_log.WaitFor(1, kDeliveryWait));
  ASSERT_TRUE(self_log.WaitFor(1, kDeliveryWait));
  ASSERT_TRUE(removed_log.WaitFor(1, kDeliveryWait));
  EXPECT_EQ(manual_log.last_path, FsNameToUnicode(root_ + "/manual/"));

  // Further changes: the self-rearming sink sees them, the others do not.
  std::filesystem::remove(root_ + "/manual/a");
  std::filesystem::remove(root_ + "/self/a");
  ASSERT_TRUE(self_log.WaitFor(2, kDeliveryWait));
  std::this_thread::sleep_for(kQuietWait);
  EXPECT_EQ(manual_log.Calls(), 1);
  EXPECT_EQ(removed_log.Calls(), 1);

  // Re-arming reports the change that happened meanwhile once; a removed
  // directory that comes back is one more change.
  std::filesystem::create_directory(root_ + "/removed");
  manual->RearmNotification();
  ASSERT_TRUE(manual_log.WaitFor(2, kDeliveryWait));
  ASSERT_TRUE(removed_log.WaitFor(2, kDeliveryWait));
  std::this_thread::sleep_for(kQuietWait);
  EXPECT_EQ(manual_log.Calls(), 2);
  EXPECT_EQ(removed_log.Calls(), 2);

  manual.reset();
  self.reset();
  removed.reset();
  EXPECT_TRUE(manual_log.destroyed);
  EXPECT_TRUE(self_log.destroyed);
  EXPECT_TRUE(removed_log.destroyed);
}

// Enables notification as a user who may start no further thread; the exit
// status tells what went wrong (0: nothing).
int EnableWithoutThreads() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) return 4;
  SinkLog log;
  auto* sink = new RecordingSink(log, false);
  posix_dir dir("/tmp");
  dir.EnableNotification(sink);
  const Common::Error error = dir.TakeLastError();
  if (error.Code() != kFileOpenError || error.Record() == nullptr ||
      error.Record()->Text() != u"Error occurred while opening the file.")
    return 5;
  if (dir.Watch() != nullptr) return 6;
  sink->Release();  // no reference was taken: this is the last one
  return log.destroyed ? 0 : 7;
}

// Runs in a fresh process of its own, where no poller has started yet.
TEST(DirChangeNotifyDeathTest, APollerThatCannotStartLeavesTheDirectoryUnwatched) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(EnableWithoutThreads()), testing::ExitedWithCode(0), "");
}

TEST_F(DirChangeNotifyTest, EnablingAgainReplacesTheSinkAndOffFreesIt) {
  SinkLog first_log, second_log;
  std::unique_ptr<posix_dir> dir = MakeDir("twice");
  auto* first = new RecordingSink(first_log, false);
  auto* second = new RecordingSink(second_log, false);
  dir->EnableNotification(first);
  WatchRecord* record = dir->Watch();
  ASSERT_NE(record, nullptr);
  first->Release();
  EXPECT_FALSE(first_log.destroyed);
  dir->EnableNotification(second);
  EXPECT_EQ(dir->Watch(), record);  // one record kept
  EXPECT_TRUE(first_log.destroyed);
  second->Release();
  EXPECT_FALSE(second_log.destroyed);

  dir->EnableNotification(nullptr);
  EXPECT_EQ(dir->Watch(), nullptr);
  EXPECT_TRUE(second_log.destroyed);
  EXPECT_FALSE(dir->Bad());
  // Switching off again, or re-arming without a watch, does nothing.
  dir->EnableNotification(nullptr);
  dir->RearmNotification();
  EXPECT_FALSE(dir->Bad());
}

TEST_F(DirChangeNotifyTest, DestroyingTheDirectoryDuringADeliveryKeepsTheRecordAlive) {
  // Shared with the sink, which the poller destroys after the test body
  // may have moved on.
  struct Gate {
    std::mutex mutex;
    std::condition_variable signal;
    bool delivering = false, may_return = false, finished = false;
  };
  auto gate = std::make_shared<Gate>();

  class BlockingSink final : public NotificationSink {
   public:
    explicit BlockingSink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void OnDirectoryChanged(i_dir* directory) override {
      std::unique_lock<std::mutex> lock(gate_->mutex);
      gate_->delivering = true;
      gate_->signal.notify_all();
      gate_->signal.wait(lock, [&] { return gate_->may_return; });
      // The record is still usable through the temporary directory.
      directory->RearmNotification();
    }
    void Destroy() override {
      std::shared_ptr<Gate> gate = gate_;
      delete this;
      std::lock_guard<std::mutex> lock(gate->mutex);
      gate->finished = true;
      gate->signal.notify_all();
    }

   private:
    std::shared_ptr<Gate> gate_;
  };

  std::unique_ptr<posix_dir> dir = MakeDir("gone");
  auto* sink = new BlockingSink(gate);
  dir->EnableNotification(sink);
  sink->Release();
  std::this_thread::sleep_for(1200ms);
  Touch(root_ + "/gone/a");
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(gate->signal.wait_for(lock, kDeliveryWait, [&] { return gate->delivering; }));
  }
  dir.reset();  // switches off while the sink runs: the sink must survive
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    EXPECT_FALSE(gate->finished);
    gate->may_return = true;
    gate->signal.notify_all();
    // When the delivery ends, the record goes and with it the sink.
    EXPECT_TRUE(gate->signal.wait_for(lock, kDeliveryWait, [&] { return gate->finished; }));
  }
}

}  // namespace
