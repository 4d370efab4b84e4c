// Closes made inside shared libraries reach the checked close once a
// program links the replacement of close and fclose.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs the probe with CORVANE_SAFE_CLOSE set to `mode` (null: unset) and
// returns its wait status.
int RunProbe(const char* what, const char* mode, const std::string& path = "-") {
  pid_t pid = fork();
  if (pid == 0) {
    if (mode)
      setenv("CORVANE_SAFE_CLOSE", mode, 1);
    else
      unsetenv("CORVANE_SAFE_CLOSE");
    // The probe's abort is expected; keep its core and sanitizer noise out.
    setenv("ASAN_OPTIONS", "detect_leaks=0:handle_abort=0", 1);
    execl(LIBRARY_CLOSE_PROBE, LIBRARY_CLOSE_PROBE, what, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

struct ProbeDir {
  ProbeDir() {
    char name[] = "/tmp/library_close_test.XXXXXX";
    dir = mkdtemp(name);
  }
  ~ProbeDir() {
    unlink((dir + "/stream").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
};

TEST(LibraryCloseTest, DoubleCloseInsideALibraryIsCaught) {
  ProbeDir tmp;
  const std::string stream = tmp.dir + "/stream";
  const struct {
    const char* what;
    const char* mode;
    int signal;  // 0: the probe exits 0
  } cases[] = {
      {"zlib-double-close", nullptr, SIGABRT},
      {"zlib-double-close", "break", SIGTRAP},
      {"zlib-double-close", "ignore", 0},
      {"stream-double-close", nullptr, SIGABRT},
      {"stream-double-close", "ignore", 0},
  };
  for (const auto& c : cases) {
    int status = RunProbe(c.what, c.mode, stream);
    SCOPED_TRACE(std::string(c.what) + " with " + (c.mode ? c.mode : "(unset)"));
    if (c.signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

}  // namespace
