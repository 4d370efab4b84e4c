// With the system's newt, S-Lang and popt hidden (removed inside the
// sandbox's throwaway /usr), the private copies must serve.
#include "core/newt_binding/text_ui_loader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;

const char* const kLibraryDirs[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib/x86_64-linux-gnu"};

// Private copies of the system libraries in a fresh directory, then the
// system's copies removed.
class HiddenSystemLibraries : public testing::Environment {
 public:
  void SetUp() override {
    // Checked first because the loops below delete library files: a failed ASSERT returns from
    // SetUp before anything is removed.
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    originals_ = (fs::temp_directory_path() / "newt_originals_XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so originals_ names the real directory
    // from here on.
    ASSERT_NE(::mkdtemp(originals_.data()), nullptr);
    // The copies must be taken before the removal below. Each is stored under its unversioned
    // name, the one the tests pass to PrivateCopy.
    Keep("libnewt.so.0.52", "libnewt.so");
    Keep("libslang.so.2", "libslang.so");
    Keep("libpopt.so.0", "libpopt.so");
    for (const char* dir : kLibraryDirs) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        for (const char* prefix : {"libnewt.so", "libslang.so", "libpopt.so"})
          if (name.rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
      }
    }
    // If a soname still loaded, the loader would choose the system copy and the tests would say
    // nothing about the private ones.
    ASSERT_EQ(::dlopen("libnewt.so.0.52", RTLD_NOW), nullptr);
    ASSERT_EQ(::dlopen("libpopt.so.0", RTLD_NOW), nullptr);
  }
  void TearDown() override { fs::remove_all(originals_); }

  // A fresh private copy of `name` in a new directory of its own.
  static std::string PrivateCopy(const std::string& name, const std::string& dir) {
    std::string path = dir + "/" + name;
    fs::copy_file(originals_ + "/" + name, path);
    return path;
  }

 private:
  void Keep(const char* soname, const char* private_name) {
    for (const char* dir : kLibraryDirs) {
      std::string path = std::string(dir) + "/" + soname;
      if (::access(path.c_str(), F_OK) == 0) {
        fs::copy_file(fs::canonical(path), originals_ + "/" + private_name);
        return;
      }
    }
    FAIL() << "no system copy of " << soname;
  }
  static inline std::string originals_;
};

// GoogleTest owns the object and deletes it; registering it during static initialisation gets
// SetUp run before the first test.
testing::Environment* const kHidden = testing::AddGlobalTestEnvironment(new HiddenSystemLibraries);

std::string FreshDir() {
  std::string dir = (fs::temp_directory_path() / "newt_private_XXXXXX").string();
  return ::mkdtemp(dir.data()) ? dir : std::string();
}

// dladdr reports the path the library was loaded by, so the result compares directly with the path
// given to dlopen, even after the file is deleted.
std::string LibraryOf(void* address) {
  Dl_info info{};
  return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

TEST(NewtBindingSandboxTest, PrivatePoptServesWhenTheSystemHasNone) {
  std::string dir = FreshDir();
  std::string private_copy = HiddenSystemLibraries::PrivateCopy("libpopt.so", dir);
  // The demo takes the first four arguments: the private path, delete, native (system names first)
  // and "-" for no symbol check. popt parses the rest.
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = POPT_DEMO,
       .arguments = {private_copy, "delete", "native", "-", "--name", "vault", "a", "b"},
       .capture_output = true,
       .capture_error = true});
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  EXPECT_EQ(r.output, "source=" + private_copy + "\nname=vault verbose=0\narg=a\narg=b\n");
  EXPECT_FALSE(fs::exists(private_copy));
  fs::remove_all(dir);
}

TEST(NewtBindingSandboxTest, MissingPrivateCopiesEndWithStatus255) {
  // exit(-1) reaches the parent as 255, the low eight bits. EXPECT_EXIT runs the call in a child,
  // so the test process survives.
  EXPECT_EXIT(NewtBinding::LoadTextUiLibrary(NewtBinding::kPoptSonames, "/nonexistent/libpopt.so",
                                             true),
              testing::ExitedWithCode(255), "^/nonexistent/libpopt.so: cannot open shared object");
  // The pair loader tries the private newt quietly first and exits only on the private S-Lang, so
  // the message names libslang.so.
  EXPECT_EXIT(NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames,
                                                 "/nonexistent/libnewt.so",
                                                 "/nonexistent/libslang.so", true),
              testing::ExitedWithCode(255), "^/nonexistent/libslang.so: cannot open shared object");
}

TEST(NewtBindingSandboxTest, PrivateSlangLoadsBeforeThePrivateNewt) {
  std::string dir = FreshDir();
  std::string newt = HiddenSystemLibraries::PrivateCopy("libnewt.so", dir);
  std::string slang = HiddenSystemLibraries::PrivateCopy("libslang.so", dir);
  // The private newt alone cannot load: its S-Lang is nowhere.
  EXPECT_FALSE(NewtBinding::LoadLibraryTry(newt.c_str()));
  // The system newt and the private newt alone both fail, so S-Lang is loaded first; the dynamic
  // loader then meets newt's dependency with the S-Lang already in the process.
  NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, newt.c_str(), slang.c_str(), false);
  EXPECT_FALSE(fs::exists(newt));
  EXPECT_FALSE(fs::exists(slang));
  EXPECT_EQ(LibraryOf(NewtBinding::ResolveTextUiSymbol("newtInit")), newt);
  EXPECT_EQ(LibraryOf(NewtBinding::ResolveTextUiSymbol("SLang_Version")), slang);
  fs::remove_all(dir);
}

}  // namespace
