/*
 * Checks the library loader with the system's newt, S-Lang and popt in place, mostly from outside:
 * child programs are run and judged by exit status, output and which files remain. The popt tests
 * copy the system library into a scratch directory and pass that path as the private copy, so the
 * reported source path tells which of two equal libraries was loaded. The newt pair is loaded in a
 * death-test child that reports on standard error, and the window test drives a real newt screen
 * through tmux.
 */
#include "core/newt_binding/text_ui_loader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/linex/run_program.h"
#include "tests/support/tmux_server.h"

namespace {

using LinuxEx::RunProgram;
using LinuxEx::RunProgramResult;

class ScratchDir {
 public:
  ScratchDir() {
    path_ = (std::filesystem::temp_directory_path() / "newt_binding_XXXXXX").string();
    // On failure the path is emptied, so the destructor's remove_all has nothing to delete.
    if (!::mkdtemp(path_.data())) path_.clear();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The system's copy of a library, found the way the loader finds it.
std::string SystemLibrary(const char* soname) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib/"}) {
    std::string path = std::string(dir) + soname;
    if (Exists(path)) return std::filesystem::canonical(path).string();
  }
  // With no copy found, the empty path makes the caller's copy_file throw, which fails the test.
  return {};
}

RunProgramResult RunPoptDemo(std::vector<std::string> arguments) {
  return RunProgram({.executable = POPT_DEMO,
                     .arguments = std::move(arguments),
                     .capture_output = true,
                     .capture_error = true});
}

TEST(NewtBindingTest, ProgramsDoNotLinkTheLibraries) {
  for (const char* program : {POPT_DEMO, NEWT_WINDOW_DEMO}) {
    RunProgramResult r = RunProgram(
        {.executable = "readelf", .arguments = {"-d", program}, .capture_output = true});
    ASSERT_EQ(r.exit_status, 0) << program;
    // Shows that readelf did list dependencies; without it, empty output would pass the checks
    // below.
    EXPECT_NE(r.output.find("(NEEDED)"), std::string::npos);
    for (const char* library : {"libnewt", "libslang", "libpopt"})
      EXPECT_EQ(r.output.find(library), std::string::npos) << program << " needs " << library;
  }
}

TEST(NewtBindingTest, SystemPoptIsPreferredAndThePrivateFileStillGoes) {
  ScratchDir dir;
  std::string private_copy = dir / "libpopt.so";
  std::filesystem::copy_file(SystemLibrary("libpopt.so.0"), private_copy);

  RunProgramResult r =
      RunPoptDemo({private_copy, "delete", "native", "-", "--name=disk one", "-v", "file"});
  ASSERT_EQ(r.exit_status, 0) << r.error_output;
  // An absolute path outside the scratch directory means the system's copy was loaded, though the
  // private one was there to use.
  EXPECT_NE(r.output.find("source=/"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(dir.Path()), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("name=disk one verbose=1\narg=file\n"), std::string::npos) << r.output;
  EXPECT_FALSE(Exists(private_copy));
}

TEST(NewtBindingTest, PrivateCopyWhenForcedAndKeptWhenAsked) {
  ScratchDir dir;
  std::string private_copy = dir / "libpopt.so";
  std::filesystem::copy_file(SystemLibrary("libpopt.so.0"), private_copy);

  RunProgramResult kept = RunPoptDemo({private_copy, "keep", "private", "-", "-n", "x"});
  ASSERT_EQ(kept.exit_status, 0) << kept.error_output;
  EXPECT_NE(kept.output.find("source=" + private_copy + "\n"), std::string::npos) << kept.output;
  EXPECT_TRUE(Exists(private_copy));

  // Reuses the file the first run kept, so the keep run has to come first.
  RunProgramResult deleted = RunPoptDemo({private_copy, "delete", "private", "-"});
  ASSERT_EQ(deleted.exit_status, 0) << deleted.error_output;
  EXPECT_NE(deleted.output.find("source=" + private_copy + "\n"), std::string::npos);
  EXPECT_FALSE(Exists(private_copy));
}

// Forces the private copies of newt and S-Lang, then tells on standard
// error where newt's and S-Lang's functions come from and whether the
// private files are gone.
[[noreturn]] void LoadForcedPrivatePairAndReport() {
  {
    // Scoped so the scratch directory is gone before exit(), which runs no
    // destructors of locals.
    ScratchDir dir;
    std::string newt = dir / "libnewt.so";
    std::string slang = dir / "libslang.so";
    std::filesystem::copy_file(SystemLibrary("libnewt.so.0.52"), newt);
    std::filesystem::copy_file(SystemLibrary("libslang.so.2"), slang);
    // Set before the load, which reads it: with the flag up neither the system newt nor the
    // private newt alone is tried, and the pair goes straight to S-Lang, then newt.
    NewtBinding::ForcePrivateLibraries = 1;
    NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, newt.c_str(), slang.c_str(),
                                       false);
    Dl_info newt_info{}, slang_info{};
    dladdr(NewtBinding::ResolveTextUiSymbol("newtInit"), &newt_info);
    dladdr(NewtBinding::ResolveTextUiSymbol("SLang_Version"), &slang_info);
    // dli_fname is compared as text with the paths given to dlopen. It still holds them although
    // the files are already unlinked.
    std::fprintf(stderr, "newt=%s slang=%s deleted=%d\n",
                 newt_info.dli_fname == newt ? "private" : "other",
                 slang_info.dli_fname == slang ? "private" : "other",
                 !Exists(newt) && !Exists(slang));
  }
  std::exit(0);
}

TEST(NewtBindingTest, ForcedPrivateNewtComesWithItsPrivateSlang) {
  // In a child process of its own: the handle table is process-wide.
  EXPECT_EXIT(LoadForcedPrivatePairAndReport(), testing::ExitedWithCode(0),
              "newt=private slang=private deleted=1");
}

TEST(NewtBindingTest, FatalEndings) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exit_status;
    // Empty when the loader's wording is not pinned down; the loop then checks only that the
    // message starts with the path.
    std::string error_output;
  } cases[] = {
      {"private copy missing",
       {"/nonexistent/libpopt.so", "delete", "private", "-"},
       255,
       "/nonexistent/libpopt.so: cannot open shared object file: No such file or directory\n"},
      {"private copy is not a library", {"/etc/hostname", "keep", "private", "-"}, 255, ""},
      {"function no library has",
       {"/nonexistent/libpopt.so", "delete", "native", "poptNoSuchFunction"},
       1,
       "Symbol not found: poptNoSuchFunction\n"},
  };
  // In the symbol case the system popt loads, so the missing private path does no harm and the run
  // gets as far as the lookup, ending with 1 instead of 255.
  for (const Case& c : cases) {
    RunProgramResult r = RunPoptDemo(c.arguments);
    EXPECT_EQ(r.exit_status, c.exit_status) << c.what;
    // The demo prints to standard output only after loading and parsing, so text here would mean
    // it got past the expected failure.
    EXPECT_EQ(r.output, "") << c.what;
    if (!c.error_output.empty()) {
      EXPECT_EQ(r.error_output, c.error_output) << c.what;
    } else {
      EXPECT_EQ(r.error_output.rfind("/etc/hostname: ", 0), 0u) << c.what << ": " << r.error_output;
    }
  }
}

TEST(NewtBindingTest, WindowUnderTmux) {
  ScratchDir dir;
  std::string result = dir / "result";
  TestSupport::TmuxServer tmux(dir.Path(), "newt-binding");
  ASSERT_TRUE(tmux.Start(std::string(NEWT_WINDOW_DEMO) + " " + result, 80, 24));
  ASSERT_TRUE(tmux.WaitForScreen("Hello from the bound newt")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("Binding test"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Close"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Cancel"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Press Enter to close"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Binding test root text"), std::string::npos) << screen;

  // "Close" has the focus; pressing it opens the message box, whose text
  // was formatted once and shown as it stands.
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  // The format "Saved %d%% of %s" with 100 and "the disk" gives this text. Formatting it a second
  // time would read "% o" as a conversion and spoil it.
  ASSERT_TRUE(tmux.WaitForScreen("Saved 100% of the disk")) << tmux.Screen();
  // The demo writes the file only after the message box is dismissed, so it must not exist yet;
  // the next Enter dismisses the box.
  EXPECT_FALSE(Exists(result));
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  TestSupport::TmuxServer::Poll([&] { return Exists(result); });
  std::ifstream in(result);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "pressed");
}

}  // namespace
