/*
 * Drives ChildProcess::Create with real programs, mostly small bash scripts, and checks exit
 * status, output, errors and leftovers. Shell builds the StartInfo, StringStream collects what a
 * piped handle delivers, and CreateError turns a throw into a value to compare. Tests read a
 * stream's text only after Wait, which joins the reader threads. Some tests change the working
 * directory, a standard descriptor or environment variables of the whole process and undo that
 * afterwards. NoChildLeft looks at every child of the process, so no other child may be running at
 * that moment.
 */
#include "enterprise/common/child_process/child_process.h"
#include "enterprise/common/child_process/communication_posix.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/linex/tests/linex_test_util.h"

namespace {

using ChildProcess::Create;
using ChildProcess::StartInfo;
using ChildProcess::StdHandleRedirect;

// A stream that collects what it is given; it can be told to fail.
class StringStream : public o_file {
 public:
  explicit StringStream(bool fail = false) : fail_(fail) {}
  using o_file::Write;
  void Write(const void* data, uint32_t size, uint32_t& done) override {
    done = 0;
    ++writes;
    if (fail_) {
      SetLastError(Common::Error(Common::ErrorSite{1, 2, "test", "Write", 3}, kFileWriteError));
      return;
    }
    // Write runs on a reader thread. Tests read text without this lock, which holds only because
    // Wait has joined the readers.
    std::lock_guard<std::mutex> lock(mutex_);
    text.append(static_cast<const char*>(data), size);
    done = size;
  }
  std::string text;
  int writes = 0;

 private:
  bool fail_;
  std::mutex mutex_;
};

// Widens byte by byte, so it is right for ASCII text only.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string N(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

// What Create threw, or an empty error.
Common::Error CreateError(const StartInfo& info) {
  try {
    auto control = Create(info);
    // Reaps the child if Create unexpectedly succeeds; the empty error returned then fails the
    // caller's Failed check.
    control->Wait();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

bool NoChildLeft() {
  int status;
  // ECHILD means no child at all, running or unreaped. A running one gives 0, and an exited one
  // gives its pid.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  // The listing includes the descriptor opendir itself uses; leaving it out makes two snapshots
  // comparable.
  int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(std::atoi(e->d_name));
  ::closedir(dir);
  return fds;
}

StartInfo Shell(const std::string& script) {
  StartInfo info;
  info.arguments = {u"/bin/bash", u"-c", U(script)};
  return info;
}

TEST(ChildProcessTest, FailuresBeforeTheProgramRuns) {
  // Goes with the test, whichever check ends it.
  LinexTest::TempDir temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string scratch = temp.Path();
  // Paths under a directory that this test knows is missing.
  const std::string missing = scratch + "/missing";
  const std::string missing_dir = missing + "/linex-dir";
  const std::string missing_program = missing + "/prog";
  const std::string missing_output = missing + "/out.txt";
  // The cmdline parameter shows the arguments joined by commas in brackets. The table keeps
  // c_str() pointers, so these strings must outlive it.
  const std::string missing_program_line = "[" + missing_program + "]";
  // A directory: found, but exec refuses it in the child.
  std::string not_a_program = scratch + "/subdir";
  std::filesystem::create_directory(not_a_program);
  // A null pointer or a zero error_number means the case does not check that field.
  struct Case {
    const char* what;
    StartInfo info;
    Common::ErrorCode code;
    const char* libc_call;
    const char* file;
    int error_number;
    const char* cmdline;
  } cases[] = {
      {"program not on PATH",
       [] { StartInfo i; i.arguments = {u"no-such-program-cp", u"x y"}; return i; }(),
       0x25d0002, "execvp", nullptr, ENOENT, "[no-such-program-cp,x y]"},
      {"exec refuses the file (reported by the child)",
       [&] { StartInfo i; i.arguments = {U(not_a_program)}; return i; }(),
       0x25d0002, "execvp", nullptr, EACCES, nullptr},
      {"missing path", [&] { StartInfo i; i.arguments = {U(missing_program)}; return i; }(),
       0x25d0002, "execvp", nullptr, ENOENT, missing_program_line.c_str()},
      {"missing working directory",
       [&] {
         StartInfo i;
         i.arguments = {u"/bin/true"};
         i.working_directory = U(missing_dir);
         return i;
       }(),
       0x25d0002, "chdir", missing_dir.c_str(), ENOENT, "[/bin/true]"},
      {"output file in a missing directory",
       [&] {
         StartInfo i;
         i.arguments = {u"/bin/true"};
         i.standard_output = StdHandleRedirect::ToFile(U(missing_output));
         return i;
       }(),
       0x25d0002, "open", missing_output.c_str(), ENOENT, "[/bin/true]"},
      {"piped output without stream",
       [] {
         StartInfo i;
         i.arguments = {u"/bin/true"};
         i.standard_output.kind = StdHandleRedirect::Pipe;
         return i;
       }(),
       0x25d0003, nullptr, nullptr, 0, nullptr},
      {"redirect kind 7",
       [] {
         StartInfo i;
         i.arguments = {u"/bin/true"};
         // No case of RedirectStdHandle matches 7, so its default branch throws, before the fork.
         i.standard_error.kind = 7;
         return i;
       }(),
       0x25d0001, nullptr, nullptr, 0, nullptr},
      {"variable name with an equals sign",
       [] {
         StartInfo i;
         i.arguments = {u"/bin/true"};
         // setenv refuses a name containing an equals sign. Taken as raw text, this entry would
         // read PATH=/tmp/evil:=x and change the search path.
         i.environment = {{u"PATH=/tmp/evil:", u"x"}};
         return i;
       }(),
       0x25d0002, "setenv", nullptr, EINVAL, "[/bin/true]"},
      {"empty variable name",
       [] {
         StartInfo i;
         i.arguments = {u"/bin/true"};
         i.environment = {{u"", u"x"}};
         return i;
       }(),
       0x25d0002, "setenv", nullptr, EINVAL, "[/bin/true]"},
      {"empty command line", StartInfo{}, 0x25d0005, nullptr, nullptr, 0, ""},
      {"unterminated quote", [] { StartInfo i; i.command_line = u"echo \"abc"; return i; }(),
       0x25d0005, nullptr, nullptr, 0, "echo \"abc"},
  };
  for (const Case& c : cases) {
    Common::Error error = CreateError(c.info);
    ASSERT_TRUE(error.Failed()) << c.what;
    EXPECT_EQ(error.Code(), c.code) << c.what;
    const Common::ErrorRecord* r = error.Record();
    if (c.libc_call) {
      EXPECT_STREQ(r->AnsiParam("libcCall"), c.libc_call) << c.what;
    }
    if (c.file) {
      EXPECT_EQ(N(r->WideParam("file")), c.file) << c.what;
    }
    if (c.cmdline) {
      EXPECT_EQ(N(r->WideParam("cmdline")), c.cmdline) << c.what;
    }
    if (c.error_number) {
      // The platform failure is the next record in the chain, and its code parameter holds the
      // errno value.
      ASSERT_NE(r->next, nullptr) << c.what;
      EXPECT_EQ(r->next->code, Common::kPosixErrorCode) << c.what;
      EXPECT_EQ(r->next->NumberParam("code"), static_cast<uint64_t>(c.error_number)) << c.what;
    }
    if (c.code == 0x25d0001) {
      EXPECT_TRUE(r->Text().empty()) << c.what;
    }
    if (c.code == 0x25d0002) {
      EXPECT_EQ(r->Text(), u"Cannot launch child process due to platform API error.");
    }
    if (c.code == 0x25d0003) {
      EXPECT_EQ(r->Text(), u"Empty callback is given during child process creation.");
    }
    if (c.code == 0x25d0005) {
      EXPECT_EQ(r->Text(),
                u"Failed to split command line on tokens during child process creation.");
    }
    // A child that was forked before the failure must have been reaped by the time Create throws.
    EXPECT_TRUE(NoChildLeft()) << c.what;
  }
}

TEST(ChildProcessTest, ScriptWithoutInterpreterLineRunsUnderSh) {
  LinexTest::TempDir temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string dir = temp.Path();
  // Without a #! line the kernel refuses the file with ENOEXEC, so a shell has to run it. $0 must
  // be the script's path and $1 the argument.
  std::ofstream(dir + "/plain") << "echo \"$0 $1\"\nexit 3\n";
  std::filesystem::permissions(dir + "/plain", std::filesystem::perms(0755));
  auto out = std::make_shared<StringStream>();
  StartInfo info;
  info.arguments = {U(dir + "/plain"), u"one"};
  info.standard_output = StdHandleRedirect(out);
  EXPECT_EQ(Create(info)->Wait(), 3);
  EXPECT_EQ(out->text, dir + "/plain one\n");
}

TEST(ChildProcessTest, RelativeProgramIsTakenFromOurDirectory) {
  LinexTest::TempDir temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string dir = temp.Path();
  std::ofstream(dir + "/tool") << "#!/bin/sh\npwd\n";
  std::filesystem::permissions(dir + "/tool", std::filesystem::perms(0755));
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  // ./tool exists only under this directory, while the child is told to work in /. Finding the
  // tool and printing / shows that the program is resolved against our directory and run in the
  // child's.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  auto out = std::make_shared<StringStream>();
  StartInfo info;
  info.arguments = {u"./tool"};
  info.working_directory = u"/";
  info.standard_output = StdHandleRedirect(out);
  int status = Create(info)->Wait();
  // Restored before the checks, since the working directory belongs to the whole process.
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out->text, "/\n");
}

TEST(ChildProcessTest, ShellAndTokenizedCommandLines) {
  StartInfo shell;
  shell.run_in_shell = true;
  shell.command_line = u"exit 5";
  EXPECT_EQ(Create(shell)->Wait(), 5);

  auto out = std::make_shared<StringStream>();
  StartInfo split;
  // Splits into printf, [%s], a b, c d and e: quotes and the backslash keep blanks inside a token.
  // printf repeats its format for each of the three arguments.
  split.command_line = u"printf '[%s]' 'a b' c\\ d \"e\"";
  split.standard_output = StdHandleRedirect(out);
  EXPECT_EQ(Create(split)->Wait(), 0);
  EXPECT_EQ(out->text, "[a b][c d][e]");
}

TEST(ChildProcessTest, WaitKillAndPid) {
  auto control = Create(Shell("exit 9"));
  EXPECT_GT(control->GetPid(), 0);
  EXPECT_EQ(control->Wait(), 9);
  // After the first Wait there is no child, so the calls below return -1 without a system call.
  EXPECT_EQ(control->GetPid(), -1);
  EXPECT_EQ(control->Wait(), -1);
  EXPECT_EQ(control->Kill(), -1);

  auto sleeper = Create(Shell("sleep 30"));
  EXPECT_EQ(sleeper->Kill(), 0);
  // SIGKILL ended it, so there is no exit status and Wait gives -1, long before the 30 seconds are
  // up.
  EXPECT_EQ(sleeper->Wait(), -1);
}

TEST(ChildProcessTest, PipedOutputAndErrorSeparatelyOrTogether) {
  auto out = std::make_shared<StringStream>();
  auto err = std::make_shared<StringStream>();
  StartInfo info = Shell("echo out; echo err >&2; exit 2");
  info.standard_output = StdHandleRedirect(out);
  info.standard_error = StdHandleRedirect(err);
  EXPECT_EQ(Create(info)->Wait(), 2);
  EXPECT_EQ(out->text, "out\n");
  EXPECT_EQ(err->text, "err\n");

  auto both = std::make_shared<StringStream>();
  StartInfo merged = Shell("echo out; echo err >&2");
  merged.standard_output = StdHandleRedirect(both);
  merged.standard_error.kind = StdHandleRedirect::Pipe;  // no stream: ignored
  merged.error_into_output = true;
  EXPECT_EQ(Create(merged)->Wait(), 0);
  // Both handles share one pipe, so the text keeps the order in which the script wrote it.
  EXPECT_EQ(both->text, "out\nerr\n");
}

TEST(ChildProcessTest, HandlesNotRedirectedAreInheritedOrNull) {
  auto out = std::make_shared<StringStream>();
  // $$ is the shell's own pid, so the links describe the handles of the shell and not those of
  // readlink. The loop prints a line for any descriptor from 3 to 1024 that is still open.
  StartInfo info = Shell(
      "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; "
      "for n in {3..1024}; do [ -e /proc/$$/fd/$n ] && echo open $n; done; echo end");
  info.standard_input = StdHandleRedirect::ToNullDevice();
  info.standard_error = StdHandleRedirect::ToNullDevice();
  info.standard_output = StdHandleRedirect(out);
  // Lacks O_CLOEXEC, so exec alone would pass it on; the expected output has no open line for it.
  int stray = ::open("/proc/self/status", O_RDONLY);
  EXPECT_EQ(Create(info)->Wait(), 0);
  ::close(stray);
  EXPECT_EQ(out->text, "/dev/null\n/dev/null\nend\n");
}

TEST(ChildProcessTest, FilesAsStandardHandles) {
  LinexTest::TempDir temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string dir = temp.Path();
  std::ofstream(dir + "/in") << "from file\n";
  StartInfo info = Shell("cat; echo err >&2");
  info.standard_input = ChildProcess::StdInputRedirect::ToFile(U(dir + "/in"));
  info.standard_output = StdHandleRedirect::ToFile(U(dir + "/out"));
  info.standard_error = StdHandleRedirect::ToFile(U(dir + "/err"));
  EXPECT_EQ(Create(info)->Wait(), 0);
  std::ifstream out(dir + "/out"), err(dir + "/err");
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(line, "from file");
  std::getline(err, line);
  EXPECT_EQ(line, "err");
  EXPECT_EQ(std::filesystem::status(dir + "/out").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644) & ~std::filesystem::perms(::umask(0) & 0777));
}

TEST(ChildProcessTest, RedirectionsHoldWhenOneOfOurStandardDescriptorsIsClosed) {
  // With one of our descriptors 0, 1, 2 closed, the child's own pipes and
  // files take those numbers; each standard handle must still end up where
  // it was asked to go.
  LinexTest::TempDir temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string dir = temp.Path();
  for (int closed : {0, 1, 2}) {
    std::string out_path = dir + "/out" + std::to_string(closed);
    // read meets end of file at once on the null device and returns 1. The echo after && is
    // skipped, and 1 becomes the exit status expected below.
    StartInfo info = Shell("echo out; echo err >&2; read -r line && echo \"in:$line\"");
    info.standard_input = StdHandleRedirect::ToNullDevice();
    info.standard_output = StdHandleRedirect::ToFile(U(out_path));
    info.standard_error = StdHandleRedirect::ToNullDevice();
    int saved = ::dup(closed);
    // With 0 to 2 open, dup must give 3 or more, so the copy does not fill the slot about to be
    // freed.
    ASSERT_GE(saved, 3);
    ::close(closed);
    // Wait never returns -2, so this value left over means Create threw. The throw is caught so
    // that the descriptor is put back before any check.
    int status = -2;
    try {
      status = Create(info)->Wait();
    } catch (const Common::Error&) {
    }
    ASSERT_EQ(::dup2(saved, closed), closed);
    ::close(saved);
    EXPECT_EQ(status, 1) << "closed " << closed;
    std::ifstream in(out_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "out\n") << "closed " << closed;
  }
}

TEST(ChildProcessTest, StandardInputPipe) {
  auto out = std::make_shared<StringStream>();
  StartInfo info = Shell("tr a-z A-Z");
  info.standard_input.kind = StdHandleRedirect::Pipe;
  info.standard_output = StdHandleRedirect(out);
  auto control = Create(info);
  {
    // tr ends only at end of input, which comes when the write end closes. The block destroys
    // input before Wait, which would otherwise block for good.
    std::unique_ptr<o_file> input = control->TakeInputStream();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(control->TakeInputStream(), nullptr);
    input->Write("hello", 5);
    EXPECT_FALSE(input->Bad());
  }
  EXPECT_EQ(control->Wait(), 0);
  EXPECT_EQ(out->text, "HELLO");
}

TEST(ChildProcessTest, WritingToAClosedInputIsAnErrorNotASignal) {
  StartInfo info = Shell("exec 0<&-; sleep 0.2");
  info.standard_input.kind = StdHandleRedirect::Pipe;
  auto control = Create(info);
  std::unique_ptr<o_file> input = control->TakeInputStream();
  // The child has exited by now, so nobody holds the reading end when the write comes.
  EXPECT_EQ(control->Wait(), 0);
  uint32_t done = 7;
  input->Write("x", 1, done);
  EXPECT_EQ(done, 0u);
  ASSERT_TRUE(input->Bad());
  Common::Error error = input->TakeLastError();
  EXPECT_EQ(error.Code(), 0x40027u);
  EXPECT_EQ(error.Record()->Text(), u"The reading end of a pipe is closed.");
  sigset_t pending;
  sigpending(&pending);
  // The signal must not be left pending either, or it could strike once unblocked.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ChildProcessTest, OtherWriteFailuresAbortTheCommunication) {
  // A descriptor that cannot be written: EBADF rather than a closed pipe.
  ChildProcess::InputCommunicationLogic input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  uint32_t done = 7;
  input.Write("x", 1, done);
  EXPECT_EQ(done, 0u);
  ASSERT_TRUE(input.Bad());
  Common::Error error = input.TakeLastError();
  // Unlike the closed pipe, reported as 0x40027, this failure gets the module's own code with
  // errno as its cause.
  EXPECT_EQ(error.Code(), 0x25d0004u);
  EXPECT_EQ(error.Record()->Text(), u"Communication with child process has been aborted.");
  ASSERT_NE(error.Record()->next, nullptr);
  EXPECT_EQ(error.Record()->next->NumberParam("code"), static_cast<uint64_t>(EBADF));
}

TEST(ChildProcessTest, FailingStreamStopsItsReaderOnly) {
  auto failing = std::make_shared<StringStream>(true);
  // A million bytes is more than a pipe holds by default, so a reader that merely stopped with the
  // pipe open would leave head blocked and Wait hanging.
  StartInfo info = Shell("head -c 1000000 /dev/zero; exit 4");
  info.standard_output = StdHandleRedirect(failing);
  EXPECT_EQ(Create(info)->Wait(), 4);
  EXPECT_EQ(failing->writes, 1);
}

TEST(ChildProcessTest, EnvironmentEntriesOverrideOurs) {
  ::setenv("CP_KEEP", "kept", 1);
  ::setenv("CP_REPLACE", "old", 1);
  auto out = std::make_shared<StringStream>();
  StartInfo info = Shell("printf '%s %s %s' \"$CP_KEEP\" \"$CP_REPLACE\" \"$CP_NEW\"");
  // Entries are merged with our environment: CP_KEEP is not listed here and still reaches the
  // child.
  info.environment = {{u"CP_REPLACE", u"new"}, {u"CP_NEW", u"added"}};
  info.standard_output = StdHandleRedirect(out);
  EXPECT_EQ(Create(info)->Wait(), 0);
  EXPECT_EQ(out->text, "kept new added");
  ::unsetenv("CP_KEEP");
  ::unsetenv("CP_REPLACE");
}

TEST(ChildProcessTest, ProgramSearchUsesTheChildsPath) {
  LinexTest::TempDir temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string dir = temp.Path();
  std::ofstream(dir + "/cp-probe") << "#!/bin/sh\nexit 42\n";
  std::filesystem::permissions(dir + "/cp-probe", std::filesystem::perms(0755));
  StartInfo info;
  info.arguments = {u"cp-probe"};
  // cp-probe exists only in this temporary directory, so status 42 shows that the search used the
  // child's PATH.
  info.environment = {{u"PATH", U(dir)}};
  EXPECT_EQ(Create(info)->Wait(), 42);
}

TEST(ChildProcessTest, TenMebibytesOnBothPipesAtOnce) {
  auto out = std::make_shared<StringStream>();
  auto err = std::make_shared<StringStream>();
  // 10485760 is 10 * 2^20, the size checked below. Both pipes carry far more than they can hold,
  // so reading one to its end before the other would stall the script.
  StartInfo info = Shell("yes out | head -c 10485760 & yes err | head -c 10485760 >&2; wait");
  info.standard_output = StdHandleRedirect(out);
  info.standard_error = StdHandleRedirect(err);
  EXPECT_EQ(Create(info)->Wait(), 0);
  EXPECT_EQ(out->text.size(), 10u << 20);
  EXPECT_EQ(err->text.size(), 10u << 20);
  EXPECT_EQ(out->text.find("err"), std::string::npos);
  EXPECT_EQ(err->text.find("out"), std::string::npos);
}

TEST(ChildProcessTest, FiftyConcurrentChildrenLeakNoDescriptor) {
  std::set<int> before = OpenDescriptors();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([i, &good] {
      auto out = std::make_shared<StringStream>();
      auto err = std::make_shared<StringStream>();
      StartInfo info = Shell("echo " + std::to_string(i) + "; echo e >&2");
      info.standard_output = StdHandleRedirect(out);
      info.standard_error = StdHandleRedirect(err);
      if (Create(info)->Wait() == 0 && out->text == std::to_string(i) + "\n" && err->text == "e\n")
        ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 50);
  // All controls are gone once the threads are joined, so no pipe end may remain.
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
