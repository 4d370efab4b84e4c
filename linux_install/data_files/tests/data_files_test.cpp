// Data files from the resource archive and from the three kinds of package
// bundle (the built package container, Info-ZIP archives, shell-wrapped
// bundles made by make_wrapped_bundle.sh), and the digest check of the
// shell-wrapped kind. Every bundle and destination lives in one private
// directory of the suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "core/linex/run_program.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

const std::string kContainer = std::string(CORVANE_BINARY_DIR) + "/rpmvault/rpmvault";
const std::string kWrapScript = std::string(CORVANE_SOURCE_DIR) + "/linux_install/data_files/tests/make_wrapped_bundle.sh";
const std::string kShippedRules = std::string(CORVANE_SOURCE_DIR) + "/linux_install/distribution/archive/def_config";

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

LinuxEx::RunProgramResult RunTool(const std::string& executable, const std::vector<std::string>& arguments) {
  return LinuxEx::RunProgram(
      {.executable = executable, .arguments = arguments, .capture_output = true, .capture_error = true});
}

// unzip answers 1 for an archive behind other bytes, after a warning.
std::string MustRun(const std::string& executable, const std::vector<std::string>& arguments) {
  LinuxEx::RunProgramResult r = RunTool(executable, arguments);
  const int worst = executable == "unzip" ? 1 : 0;
  EXPECT_TRUE(r.exit_status >= 0 && r.exit_status <= worst) << LinuxEx::CommandText({.executable = executable, .arguments = arguments}) << "\n"
                              << r.error_output;
  return r.output;
}

std::string Md5Hex(const std::string& bytes) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = "md5sum", .input = bytes, .capture_output = true});
  return r.output.substr(0, 32);
}

// What a call threw: "" when nothing, else the class and the description.
std::string Outcome(const std::function<void()>& call) {
  try {
    call();
  } catch (const NoResourceError& e) {
    return std::string("NoResourceError: ") + e.Description();
  } catch (const FatalError& e) {
    return std::string("FatalError: ") + e.Description();
  }
  return "";
}

// The options' bundle for the life of the object.
class BundleOption {
 public:
  explicit BundleOption(const std::string& path) { SetOptionText(g_options.packages_bundle, path.c_str()); }
  BundleOption() { SetOptionText(g_options.packages_bundle, nullptr); }
  ~BundleOption() { SetOptionText(g_options.packages_bundle, nullptr); }
};

class DataFiles : public testing::Test {
 protected:
  // The world of the suite, made once: the packages of the container, an
  // Info-ZIP archive of them, a small one, and shell-wrapped bundles.
  static void SetUpTestSuite() {
    std::string pattern = testing::TempDir() + "data_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    world_ = new std::string(pattern);
    const std::string& w = *world_;
    fs::create_directory(w + "/members");
    members_ = new std::vector<std::string>;
    std::istringstream names(MustRun("unzip", {"-Z1", kContainer}));
    for (std::string name; std::getline(names, name);) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".rpm") members_->push_back(name);
    }
    ASSERT_FALSE(members_->empty());
    members_->push_back("voltrap26_modules.lst");
    for (const std::string& member : *members_) WriteWhole(w + "/members/" + member, MustRun("unzip", {"-p", kContainer, member}));

    std::vector<std::string> zip_arguments = {"-qj", w + "/data.zip"};
    for (const std::string& member : *members_) zip_arguments.push_back(w + "/members/" + member);
    MustRun("zip", zip_arguments);
    MustRun("zip", {"-qj", w + "/small.zip", w + "/members/voltrap26_modules.lst"});
    ASSERT_LT(fs::file_size(w + "/small.zip"), 4096u);
    // Any program will do as the installer part.
    fs::copy_file("/bin/true", w + "/installer");
    MustRun(kWrapScript, {w + "/installer", w + "/data.zip", w + "/wrapped"});
    MustRun(kWrapScript, {"-A", w + "/installer", w + "/data.zip", w + "/wrapped-A"});
  }
  static void TearDownTestSuite() {
    fs::remove_all(*world_);
    delete world_;
    delete members_;
  }

  void SetUp() override {
    out_ = World() + "/out-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directory(out_);
  }

  static const std::string& World() { return *world_; }
  static const std::vector<std::string>& Members() { return *members_; }

  // A copy of `bundle` under a path no test used before: the verified set
  // remembers paths for the whole process.
  static std::string FreshCopy(const std::string& bundle, const std::string& bytes = "") {
    static int counter = 0;
    std::string path = World() + "/copy" + std::to_string(++counter) + "-" + fs::path(bundle).filename().string();
    WriteWhole(path, bytes.empty() ? ReadWhole(bundle) : bytes);
    return path;
  }

  // The size of the installer part of the wrapped bundles.
  static std::string InstallerSize() { return std::to_string(fs::file_size(World() + "/installer")); }

  std::string out_;

 private:
  static std::string* world_;
  static std::vector<std::string>* members_;
};

std::string* DataFiles::world_ = nullptr;
std::vector<std::string>* DataFiles::members_ = nullptr;

TEST_F(DataFiles, EveryPackageFromEachKindOfBundleIsByteIdentical) {
  for (const std::string& bundle : {kContainer, World() + "/data.zip", World() + "/wrapped", World() + "/wrapped-A"}) {
    SCOPED_TRACE(bundle);
    BundleOption option(bundle);
    for (const std::string& member : Members()) {
      ExtractedDataFile file = ExtractDataFile(out_, member);
      EXPECT_EQ(file.Path(), out_ + "/" + member);
      EXPECT_EQ(ReadWhole(file.Path()), MustRun("unzip", {"-p", bundle, member})) << member;
      if (member.find(".rpm") != std::string::npos) {
        // A database of the suite's own: without one rpm makes ~/.rpmdb.
        EXPECT_FALSE(MustRun("rpm", {"-qp", "--dbpath", World() + "/rpmdb", "--nosignature", "--qf", "%{NAME}",
                                     file.Path()})
                         .empty())
            << member;
      }
    }
  }
  // A plain archive smaller than a bundle header still opens.
  BundleOption small(World() + "/small.zip");
  ExtractedDataFile list = ExtractDataFile(out_, "voltrap26_modules.lst", "kernels");
  EXPECT_EQ(list.Path(), out_ + "/kernels");
  EXPECT_EQ(ReadWhole(list.Path()), ReadWhole(World() + "/members/voltrap26_modules.lst"));
}

TEST_F(DataFiles, ResourceArchiveComesBeforeTheBundle) {
  // A shell-wrapped bundle with its own def_config and a wrong digest: the
  // rules still come from the program's archive, and the bundle is not
  // even verified.
  MustRun("zip", {"-qj", World() + "/with-rules.zip", World() + "/members/voltrap26_modules.lst"});
  WriteWhole(World() + "/members/def_config", "x.file=/etc/issue\n");
  MustRun("zip", {"-qj", World() + "/with-rules.zip", World() + "/members/def_config"});
  std::string bundle = World() + "/with-rules";
  MustRun(kWrapScript, {World() + "/installer", World() + "/with-rules.zip", bundle});
  std::string bytes = ReadWhole(bundle);
  bytes.back() ^= 1;
  bundle = FreshCopy(bundle, bytes);

  BundleOption option(bundle);
  ExtractedDataFile rules = ExtractDataFile(out_, "def_config");
  EXPECT_EQ(ReadWhole(rules.Path()), ReadWhole(kShippedRules));
  EXPECT_THAT(Outcome([&] { ExtractDataFile(out_, "voltrap26_modules.lst"); }),
              HasSubstr("has invalid content. MD5 is"));
}

TEST_F(DataFiles, MissingMembersAndUnusableBundles) {
  const std::string not_found = "NoResourceError: Data file x.rpm is not found.";
  {
    BundleOption none;
    EXPECT_EQ(Outcome([&] { ExtractDataFile(out_, "x.rpm"); }), not_found);
  }
  WriteWhole(World() + "/no-archive", std::string(10000, 'z'));
  for (const std::string& bundle : {World() + "/data.zip", World() + "/no-such-bundle", World() + "/no-archive"}) {
    BundleOption option(bundle);
    EXPECT_EQ(Outcome([&] { ExtractDataFile(out_, "x.rpm"); }), not_found) << bundle;
  }
  EXPECT_TRUE(fs::is_empty(out_));

  BundleOption option(World() + "/data.zip");
  const std::string missing_dir = out_ + "/missing";
  EXPECT_EQ(Outcome([&] { ExtractDataFile(missing_dir, "voltrap26_modules.lst"); }),
            "FatalError: Create temp file " + missing_dir + "/voltrap26_modules.lst error.");
}

TEST_F(DataFiles, NamesThatLeaveTheDirectoryAreRefused) {
  // Members with such names, as a crafted archive can hold them.
  const std::string bundle = World() + "/crafted.zip";
  MustRun("python3", {"-c",
                      "import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                      "    for name in ('../x.rpm', 'a/b.rpm', '..', 'fine.rpm'):\n"
                      "        z.writestr(name, 'payload of ' + name)\n",
                      bundle});
  fs::create_directory(out_ + "/sub");
  fs::create_directory(out_ + "/sub/a");
  BundleOption option(bundle);
  struct Case {
    std::string member;
    std::optional<std::string> target{};
  } cases[] = {{"../x.rpm"}, {"a/b.rpm"}, {".."}, {"."}, {""}, {"fine.rpm", "../fine.rpm"}, {"fine.rpm", ""},
               {"fine.rpm", "a/fine.rpm"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome([&] { ExtractDataFile(out_ + "/sub", c.member, c.target); }),
              "FatalError: File " + bundle + " has invalid content.")
        << c.member << " as " << c.target.value_or("(itself)");
  }
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out_))
    left.push_back(entry.path().string());
  EXPECT_THAT(left, testing::UnorderedElementsAre(out_ + "/sub", out_ + "/sub/a"));
  EXPECT_EQ(ReadWhole(ExtractDataFile(out_ + "/sub", "fine.rpm").Path()), "payload of fine.rpm");
}

TEST_F(DataFiles, DestinationIsReplacedAndNeverWrittenThrough) {
  BundleOption option(World() + "/data.zip");
  const std::string expected = ReadWhole(World() + "/members/voltrap26_modules.lst");
  const std::string destination = out_ + "/voltrap26_modules.lst";

  WriteWhole(destination, std::string(100000, 'o'));
  {
    ExtractedDataFile file = ExtractDataFile(out_, "voltrap26_modules.lst");
    EXPECT_EQ(ReadWhole(file.Path()), expected);
  }
  EXPECT_FALSE(fs::exists(destination)) << "the holder deletes the file";

  const std::string victim = out_ + "/victim";
  WriteWhole(victim, "keep me");
  fs::create_symlink(victim, destination);
  ExtractedDataFile file = ExtractDataFile(out_, "voltrap26_modules.lst");
  EXPECT_FALSE(fs::is_symlink(destination));
  EXPECT_EQ(ReadWhole(destination), expected);
  EXPECT_EQ(ReadWhole(victim), "keep me");
  struct stat st;
  ASSERT_EQ(::stat(destination.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(DataFiles, ExtractedFileBelongsToItsHolder) {
  BundleOption option(World() + "/data.zip");
  ExtractedDataFile first = ExtractDataFile(out_, "voltrap26_modules.lst", "first");
  ExtractedDataFile second = ExtractDataFile(out_, "voltrap26_modules.lst", "second");
  ExtractedDataFile moved(std::move(first));
  EXPECT_EQ(first.Path(), "");
  EXPECT_TRUE(fs::exists(out_ + "/first"));
  moved = std::move(second);  // the first file goes, the second is held now
  EXPECT_FALSE(fs::exists(out_ + "/first"));
  EXPECT_TRUE(fs::exists(out_ + "/second"));
  moved = ExtractedDataFile();
  EXPECT_FALSE(fs::exists(out_ + "/second"));
}

// The header of the wrapped bundle, changed, and the rest as it was.
std::string EditHeader(const std::string& bundle, const std::string& from, const std::string& to) {
  std::string bytes = ReadWhole(bundle);
  std::string header = bytes.substr(0, 4096);
  size_t at = header.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return bytes;
  header.replace(at, from.size(), to);
  header.resize(4096, '\n');
  return header + bytes.substr(4096);
}

std::string CheckFile(const std::string& path, uint64_t* position = nullptr) {
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<si_file> opened(current->OpenI(FsNameToUnicode(path).c_str(), 0));
  auto* stream = dynamic_cast<ri_file*>(opened.get());
  if (stream == nullptr) return "cannot open";
  std::string outcome = Outcome([&] { CheckInstallerData(*stream, path); });
  if (position != nullptr) *position = stream->SeekCur(0);
  return outcome;
}

TEST_F(DataFiles, DigestCheckOfShellWrappedBundles) {
  const std::string wrapped = World() + "/wrapped";
  const std::string bytes = ReadWhole(wrapped);
  const std::string header = bytes.substr(0, 4096);
  const size_t digest_at = header.find("INSTALLER_DATA_MD5=\"") + 20;
  const std::string digest = header.substr(digest_at, 32);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t data_start = 4096 + std::stoul(InstallerSize());
  const std::string truncated = bytes.substr(0, bytes.size() - 100);

  struct Case {
    const char* what;
    std::string bytes;
    std::string outcome;  // with "%s" for the bundle's path
    uint64_t position;    // of the stream afterwards
  } cases[] = {
      {"valid", bytes, "", 0},
      {"bytes after the data part are not covered", bytes + "trailing bytes", "", 0},
      {"upper-case recorded digest", EditHeader(wrapped, digest, upper),
       "FatalError: File %s has invalid content. MD5 is " + digest + " but must be " + upper + ".", 0},
      {"truncated data part", truncated,
       "FatalError: File %s has invalid content. MD5 is " + Md5Hex(truncated.substr(data_start)) + " but must be " +
           digest + ".",
       0},
      {"no installer size", EditHeader(wrapped, "let INSTALLER_SIZE=", "let INSTALLER_SIZ="),
       "FatalError: File %s has invalid content.", 0},
      {"installer size 0", EditHeader(wrapped, "let INSTALLER_SIZE=" + InstallerSize(), "let INSTALLER_SIZE=0"),
       "FatalError: File %s has invalid content.", 0},
      {"negative installer size", EditHeader(wrapped, "let INSTALLER_SIZE=", "let INSTALLER_SIZE=-"),
       "FatalError: File %s has invalid content.", 0},
      {"no data size", EditHeader(wrapped, "let INSTALLER_DATA_SIZE=", "INSTALLER_DATA_SIZE="),
       "FatalError: File %s has invalid content.", 0},
      {"no digest line", EditHeader(wrapped, "INSTALLER_DATA_MD5=\"", "INSTALLER_DATA_MD5='"),
       "FatalError: File %s has invalid content.", 0},
      {"digest line past a NUL", EditHeader(wrapped, "let INSTALLER_SIZE=", std::string("\0", 1) + "let INSTALLER_SIZE="),
       "FatalError: File %s has invalid content.", 0},
      {"short file with the shell header", "#!/bin/bash\nlet INSTALLER_SIZE=1\n",
       "FatalError: File %s has invalid content.", 0},
      {"small plain archive: not verified", ReadWhole(World() + "/small.zip"), "", fs::file_size(World() + "/small.zip")},
      {"package container: not verified", ReadWhole(kContainer), "", 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = FreshCopy(wrapped, c.bytes);
    std::string expected = c.outcome;
    if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
    uint64_t position = 99;
    EXPECT_EQ(CheckFile(path, &position), expected);
    if (expected.empty()) {
      EXPECT_EQ(position, c.position);
    }
  }
  // A directory opens, but cannot be read.
  EXPECT_EQ(CheckFile(out_), "FatalError: Read " + out_ + " error.");
}

TEST_F(DataFiles, BundleIsVerifiedOncePerProcess) {
  const std::string bundle = FreshCopy(World() + "/wrapped");
  const std::string member = "voltrap26_modules.lst";
  BundleOption option(bundle);
  ExtractDataFile(out_, member);

  // The data part changes after the check (inside the first package, not
  // the member taken): this process does not look again (the stream is
  // not even moved), a new one refuses the bundle.
  std::string bytes = ReadWhole(bundle);
  bytes[4096 + std::stoul(InstallerSize()) + 200] ^= 0x55;
  WriteWhole(bundle, bytes);
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<si_file> opened(current->OpenI(FsNameToUnicode(bundle).c_str(), 0));
  auto* stream = dynamic_cast<ri_file*>(opened.get());
  ASSERT_NE(stream, nullptr);
  stream->Seek(123);
  EXPECT_EQ(Outcome([&] { CheckInstallerData(*stream, bundle); }), "");
  EXPECT_EQ(stream->SeekCur(0), 123u);
  EXPECT_EQ(ReadWhole(ExtractDataFile(out_, member).Path()), ReadWhole(World() + "/members/" + member));

  LinuxEx::RunProgramResult fresh = RunTool(DATA_FILES_PROBE, {bundle, out_, member});
  EXPECT_EQ(fresh.exit_status, 1);
  EXPECT_THAT(fresh.output, testing::StartsWith("FatalError: File " + bundle + " has invalid content. MD5 is "));

  // A bundle that failed is checked, and fails, every time.
  const std::string bad = FreshCopy(World() + "/wrapped", bytes);
  EXPECT_THAT(CheckFile(bad), HasSubstr("MD5 is"));
  EXPECT_THAT(CheckFile(bad), HasSubstr("MD5 is"));
}

TEST_F(DataFiles, EveryErrorIsLoggedOnce) {
  SetupLogCapture log;
  BundleOption none;
  (void)Outcome([&] { ExtractDataFile(out_, "x.rpm"); });
  EXPECT_THAT(log.Messages(), ElementsAre("Data file x.rpm is not found."));
}

}  // namespace
