// Misuse and refusals that the thread primitives report through assertions.
// Kept out of the thread binary that also runs under ThreadSanitizer, which
// itself stops at such misuse and does not start threads in a child forked
// from a threaded process.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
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

namespace {

// Every later clone/clone3 of this process fails with EAGAIN.
bool RefuseNewThreads() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int32_t NeverRuns(void* ran) {
  *static_cast<bool*>(ran) = true;
  return 5;
}

TEST(Thread, FailedCreationLeavesAnObjectThatIsNotJoinable) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    if (!RefuseNewThreads()) _exit(10);
    bool ran = false;
    {
      Common::Thread t(NeverRuns, &ran);
      if (t.GetHandle() != pthread_t{}) _exit(11);
      if (t.GetExitCode() != -1) _exit(12);
      t.Wait();  // nothing to join
      if (t.Wait(10)) _exit(13);
      t.Terminate();  // nothing to end
      if (t.GetExitCode() != -1) _exit(14);
    }  // not joinable: destroyed without the joinable-thread assertion
    if (ran) _exit(15);
    _exit(0);
  }
  close(err[1]);
  std::string logged;
  char chunk[512];
  ssize_t n;
  while ((n = read(err[0], chunk, sizeof chunk)) > 0) logged.append(chunk, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << logged;
  ASSERT_NE(WEXITSTATUS(status), 10) << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << logged;
  EXPECT_NE(logged.find("Assertion failed: !\"pthread_create failed\", file core/common/unix/thread_unix, "
                        "line 115"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("Wait() not called"), std::string::npos) << logged;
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
