// Misuse and refusals that the thread primitives report through assertions.
// Kept out of the thread binary that also runs under ThreadSanitizer, which
// itself stops at such misuse and does not start threads in a child forked
// from a threaded process.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "core/common/mutex.h"
#include "core/common/static_mutex.h"
#include "core/common/thread.h"
#include "core/common/tests/syscall_refusal.h"

namespace {

int32_t NeverRuns(void* ran) {
  *static_cast<bool*>(ran) = true;
  return 5;
}

TEST(Thread, FailedCreationLeavesAnObjectThatIsNotJoinable) {
  const RefusedChild child = RunWithRefusedCalls({__NR_clone3, __NR_clone}, EAGAIN, [] {
    bool ran = false;
    {
      Common::Thread t(NeverRuns, &ran);
      if (t.GetHandle() != pthread_t{}) return 11;
      if (t.GetExitCode() != -1) return 12;
      t.Wait();  // nothing to join
      if (t.Wait(10)) return 13;
      t.Terminate();  // nothing to end
      if (t.GetExitCode() != -1) return 14;
    }  // not joinable: destroyed without the joinable-thread assertion
    return ran ? 15 : 0;
  });
  ASSERT_TRUE(WIFEXITED(child.status)) << child.logged;
  ASSERT_FALSE(child.FilterRefused()) << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.logged;
  EXPECT_NE(child.logged.find("Assertion failed: !\"pthread_create failed\", file core/common/unix/thread_unix, "
                              "line 115"),
            std::string::npos)
      << child.logged;
  EXPECT_EQ(child.logged.find("Wait() not called"), std::string::npos) << child.logged;
}

std::string AssertionLine(const char* expression, const char* file, int line) {
  return std::string("Assertion failed: ") + expression + ", file " + file + ", line " +
         std::to_string(line);
}

TEST(Mutex, UnlockByAThreadThatDoesNotHoldItAsserts) {
  Common::Mutex m;
  m.Lock();
  testing::internal::CaptureStderr();
  Common::Thread other(
      [](void* p) -> int32_t {
        static_cast<Common::Mutex*>(p)->Unlock();
        return 0;
      },
      &m);
  other.Wait();
  const std::string logged = testing::internal::GetCapturedStderr();
  m.Unlock();
  EXPECT_NE(logged.find(AssertionLine("ret == 0 && \"Probably unlock from non-owner thread!\"",
                                      "core/common/unix/mutex_unix", 51)),
            std::string::npos)
      << logged;
}

TEST(StaticMutex, ConstructionInStorageThatIsNotZeroAsserts) {
  alignas(Common::StaticMutex) unsigned char storage[sizeof(Common::StaticMutex)];
  std::memset(storage, 0xA5, sizeof storage);
  testing::internal::CaptureStderr();
  new (storage) Common::StaticMutex;  // never used or destroyed: its fields are garbage
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(AssertionLine("!(Guard[0] || Guard[1] || Guard[2])", "core/common/static_mutex", 20)),
            std::string::npos)
      << logged;
}

}  // namespace
