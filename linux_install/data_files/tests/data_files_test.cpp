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

// The container is opened by the code under test and also by unzip, whose output supplies the
// expected bytes. It comes from the build tree, so it has to be built before this test runs; the
// script and the rules are taken from the source tree.
const std::string kContainer = std::string(CORVANE_BINARY_DIR) + "/rpmvault/rpmvault";
const std::string kWrapScript = std::string(CORVANE_SOURCE_DIR) + "/linux_install/data_files/tests/make_wrapped_bundle.sh";
const std::string kShippedRules = std::string(CORVANE_SOURCE_DIR) + "/linux_install/distribution/archive/def_config";

// Binary mode keeps package bytes unchanged. A file that cannot be opened reads as an empty
// string, the same as an empty file; FreshCopy relies on that for its empty bundle.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The ASSERT needs a void function and leaves only this helper: after a failed write the calling
// test is marked as failed but goes on.
void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Errors are captured apart from the output, because the output is often the raw content of a
// member and a warning mixed into it would spoil the byte comparison.
LinuxEx::RunProgramResult RunTool(const std::string& executable, const std::vector<std::string>& arguments) {
  return LinuxEx::RunProgram(
      {.executable = executable, .arguments = arguments, .capture_output = true, .capture_error = true});
}

// unzip answers 1 for an archive behind other bytes, after a warning.
std::string MustRun(const std::string& executable, const std::vector<std::string>& arguments) {
  LinuxEx::RunProgramResult r = RunTool(executable, arguments);
  const int worst = executable == "unzip" ? 1 : 0;
  // An EXPECT is used since a function that returns a value cannot use ASSERT. The output is
  // therefore returned even after a failure, and a negative status fails for unzip too.
  EXPECT_TRUE(r.exit_status >= 0 && r.exit_status <= worst) << LinuxEx::CommandText({.executable = executable, .arguments = arguments}) << "\n"
                              << r.error_output;
  return r.output;
}

// Expected digests come from md5sum, so they do not depend on the code under test. Its line starts
// with the 32 hex digits, followed by the name of the input, which is cut off.
std::string Md5Hex(const std::string& bytes) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = "md5sum", .input = bytes, .capture_output = true});
  return r.output.substr(0, 32);
}

// What a call threw: "" when nothing, else the class and the description.
std::string Outcome(const std::function<void()>& call) {
  // The class name goes in front of the description so that a test can tell a missing member from
  // a bad bundle. NoResourceError has to be caught first in case it is also a FatalError. Other
  // exceptions pass through. Lambdas that drop the returned ExtractedDataFile have its file
  // deleted before this function returns.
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
  // A null option means that there is no bundle, so a member that the program's own archive lacks
  // is reported as not found.
  BundleOption() { SetOptionText(g_options.packages_bundle, nullptr); }
  // The next bundle, even under a path used before, is opened afresh.
  ~BundleOption() {
    // The option is cleared, not set back to an earlier value, so two of these objects must not
    // overlap in one test.
    SetOptionText(g_options.packages_bundle, nullptr);
    ClosePackageBundles();
  }
};

// Fixture whose static part, the world, is shared by the tests, while each test extracts into its
// own out_ directory. What a test adds to the world stays there until the suite ends, so a new
// test needs names of its own or a path from FreshCopy.
class DataFiles : public testing::Test {
 protected:
  // The world of the suite, made once: the packages of the container, an
  // Info-ZIP archive of them, a small one, and shell-wrapped bundles.
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer, and the
    // pattern holds the real path afterwards.
    std::string pattern = testing::TempDir() + "data_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    world_ = new std::string(pattern);
    const std::string& w = *world_;
    fs::create_directory(w + "/members");
    members_ = new std::vector<std::string>;
    // With -Z1 unzip lists bare member names, one per line, which the loop below splits. Only
    // names that end in .rpm and have something before it are kept.
    std::istringstream names(MustRun("unzip", {"-Z1", kContainer}));
    for (std::string name; std::getline(names, name);) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".rpm") members_->push_back(name);
    }
    // Without a package the loops over Members() would pass without testing anything, and tests
    // that take Members().front() would have no element to take.
    ASSERT_FALSE(members_->empty());
    // The kernel list goes in last, so Members().front() stays a package.
    members_->push_back("voltrap26_modules.lst");
    // These copies are made by unzip and serve as the reference content for later tests as well as
    // the source for the archives below.
    for (const std::string& member : *members_) WriteWhole(w + "/members/" + member, MustRun("unzip", {"-p", kContainer, member}));

    // The -j option drops the directories, so members are stored under their bare names, as
    // ExtractDataFile asks for them.
    std::vector<std::string> zip_arguments = {"-qj", w + "/data.zip"};
    for (const std::string& member : *members_) zip_arguments.push_back(w + "/members/" + member);
    MustRun("zip", zip_arguments);
    MustRun("zip", {"-qj", w + "/small.zip", w + "/members/voltrap26_modules.lst"});
    // 4096 bytes is the size of the header of a shell-wrapped bundle. The small archive must stay
    // below it, or the tests of files shorter than a header would no longer cover that case.
    ASSERT_LT(fs::file_size(w + "/small.zip"), 4096u);
    // Any program will do as the installer part.
    fs::copy_file("/bin/true", w + "/installer");
    // The script takes the installer part, the data archive and the path of the result, and joins
    // the first two behind a header. The variant made with -A must behave like the plain one.
    MustRun(kWrapScript, {w + "/installer", w + "/data.zip", w + "/wrapped"});
    MustRun(kWrapScript, {"-A", w + "/installer", w + "/data.zip", w + "/wrapped-A"});
  }
  static void TearDownTestSuite() {
    fs::remove_all(*world_);
    delete world_;
    delete members_;
  }

  void SetUp() override {
    // The directory is named after the running test, so leftovers of one test cannot upset another
    // that checks that its directory is empty.
    out_ = World() + "/out-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directory(out_);
  }

  static const std::string& World() { return *world_; }
  static const std::vector<std::string>& Members() { return *members_; }

  // A copy of `bundle` under a path no test used before: the verified set
  // remembers paths for the whole process.
  static std::string FreshCopy(const std::string& bundle, const std::string& bytes = "") {
    // The counter makes each path new: if the third call is given ".../wrapped", the copy is
    // "copy3-wrapped".
    static int counter = 0;
    std::string path = World() + "/copy" + std::to_string(++counter) + "-" + fs::path(bundle).filename().string();
    // When bytes are given, `bundle` lends only its file name and need not exist. Empty bytes mean
    // the content of `bundle`, so an empty copy is made by naming a file that does not exist.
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
      // The holder is destroyed at the end of each round and deletes its file, so the next kind of
      // bundle finds the destination free.
      ExtractedDataFile file = ExtractDataFile(out_, member);
      EXPECT_EQ(file.Path(), out_ + "/" + member);
      // unzip reads the same bundle on its own, also the wrapped ones where the archive stands
      // behind other bytes; this is where its exit status 1 has to be accepted.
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
  // The third argument replaces the member's name as the name of the file in the directory.
  ExtractedDataFile list = ExtractDataFile(out_, "voltrap26_modules.lst", "kernels");
  EXPECT_EQ(list.Path(), out_ + "/kernels");
  EXPECT_EQ(ReadWhole(list.Path()), ReadWhole(World() + "/members/voltrap26_modules.lst"));
}

TEST_F(DataFiles, ResourceArchiveComesBeforeTheBundle) {
  // A shell-wrapped bundle with its own def_config and a wrong digest: the
  // rules still come from the program's archive, and the bundle is not
  // even verified.
  MustRun("zip", {"-qj", World() + "/with-rules.zip", World() + "/members/voltrap26_modules.lst"});
  // zip adds to an archive that already exists, so the second run below leaves with-rules.zip with
  // both the kernel list and this def_config.
  WriteWhole(World() + "/members/def_config", "x.file=/etc/issue\n");
  MustRun("zip", {"-qj", World() + "/with-rules.zip", World() + "/members/def_config"});
  std::string bundle = World() + "/with-rules";
  MustRun(kWrapScript, {World() + "/installer", World() + "/with-rules.zip", bundle});
  std::string bytes = ReadWhole(bundle);
  // The data part reaches to the end of the file, so changing its last byte breaks the digest
  // while the header and the sizes stay right.
  bytes.back() ^= 1;
  bundle = FreshCopy(bundle, bytes);

  BundleOption option(bundle);
  // This succeeds although the bundle is bad, which shows that the bundle was not consulted. The
  // kernel list is not in the program's archive, so asking for it opens the bundle and meets the
  // wrong digest.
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
  {
    BundleOption option(World() + "/data.zip");
    EXPECT_EQ(Outcome([&] { ExtractDataFile(out_, "x.rpm"); }), not_found);
  }
  // At 10000 bytes the file is longer than a header, so it is refused for its content and not for
  // being short.
  WriteWhole(World() + "/no-archive", std::string(10000, 'z'));
  // Three ways to fail before any member is looked up: the path does not exist, the file is no
  // bundle, and the path is a directory, which can be opened but not read.
  const struct {
    std::string bundle;
    std::string outcome;
  } unusable[] = {
      {World() + "/no-such-bundle", "FatalError: The package bundle " + World() + "/no-such-bundle does not exist."},
      {World() + "/no-archive", "FatalError: The file " + World() + "/no-archive is not a package bundle."},
      {out_, "FatalError: Read " + out_ + " error."},
  };
  for (const auto& c : unusable) {
    BundleOption option(c.bundle);
    EXPECT_EQ(Outcome([&] { ExtractDataFile(out_, "x.rpm"); }), c.outcome);
  }
  EXPECT_TRUE(fs::is_empty(out_));

  BundleOption option(World() + "/data.zip");
  // Bundle and member are good here, so the error comes from the destination alone: extraction
  // does not create a missing directory, and the message names the final path.
  const std::string missing_dir = out_ + "/missing";
  EXPECT_EQ(Outcome([&] { ExtractDataFile(missing_dir, "voltrap26_modules.lst"); }),
            "FatalError: Create temp file " + missing_dir + "/voltrap26_modules.lst error.");
}

// Python's zipfile, for archives the tools would not write: each name with
// its content (members of one name keep their order).
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  // After -c, sys.argv[1] is the archive, and names and sources alternate from index 2: for the
  // pairs (A, fa) and (B, fb), argv[2::2] is A, B and argv[3::2] is fa, fb. The filter silences
  // Python's warning about a repeated name, which is wanted here.
  std::vector<std::string> arguments = {"-c",
                                        "import sys, warnings, zipfile\n"
                                        "warnings.simplefilter('ignore')\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                        "    for name, source in zip(sys.argv[2::2], sys.argv[3::2]):\n"
                                        "        z.write(source, name)\n",
                                        path};
  for (const auto& [name, source] : members) {
    arguments.push_back(name);
    arguments.push_back(source);
  }
  MustRun("python3", arguments);
}

// The archive with one byte of `member`'s stored data changed.
std::string FlipByteInMember(const std::string& archive, const std::string& member) {
  // The data of a member follows its local header: 30 fixed bytes, then the name and the extra
  // field, whose lengths stand at offsets 26 and 28. With the header at 0, a name of 9 bytes, no
  // extra field and 100 compressed bytes, the result is 30 + 9 + 0 + 50 = 89, the middle of the
  // data.
  const std::string offset = MustRun(
      "python3", {"-c",
                  "import sys, zipfile\n"
                  "i = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
                  "b = open(sys.argv[1], 'rb').read()\n"
                  "n, m = int.from_bytes(b[i.header_offset + 26:][:2], 'little'), "
                  "int.from_bytes(b[i.header_offset + 28:][:2], 'little')\n"
                  "print(i.header_offset + 30 + n + m + i.compress_size // 2)\n",
                  archive, member});
  std::string bytes = ReadWhole(archive);
  // Exactly one bit changes and no header is touched, so the member is still found and only its
  // check can fail.
  bytes[std::stoul(offset)] ^= 0x20;
  return bytes;
}

TEST_F(DataFiles, BadBundlesSayWhatIsWrongWithThem) {
  const std::string agent = Members().front();
  const std::string container = ReadWhole(kContainer);
  const std::string data = ReadWhole(World() + "/data.zip");
  // The second entry named after the package holds other content. The case below asks for the
  // kernel list, which is stored once, so the refusal shows that the names of the whole archive
  // are checked, not just the one wanted.
  MakeZip(World() + "/twice.zip", {{agent, World() + "/members/" + agent},
                                   {"voltrap26_modules.lst", World() + "/members/voltrap26_modules.lst"},
                                   {agent, World() + "/members/voltrap26_modules.lst"}});
  MakeZip(World() + "/case.zip", {{"voltrap26_modules.lst", World() + "/members/voltrap26_modules.lst"},
                                  {"VOLTRAP26_MODULES.LST", World() + "/members/voltrap26_modules.lst"}});
  // rpm can take a text file as a manifest that names packages to use, so a member called .rpm
  // with text inside must be refused before it gets that far.
  WriteWhole(World() + "/members/manifest", "/etc/shadow\n");
  MakeZip(World() + "/text-rpm.zip", {{"x.rpm", World() + "/members/manifest"}});
  // An archive where the installer part stands, and no archive in the part
  // the digest covers.
  WriteWhole(World() + "/plain-data", std::string(5000, 'd'));
  MustRun(kWrapScript, {World() + "/data.zip", World() + "/plain-data", World() + "/archive-outside"});

  // Files cut short keep their beginning and are reported as damaged, while files without a known
  // beginning are no bundle at all. A zip reader looks for the directory from the end of the file,
  // so an archive appended to a wrapped bundle could be read in place of the one the digest
  // covers; the length check rules that out.
  struct Case {
    const char* what;
    std::string bytes;
    std::string member;
    std::string outcome;  // "%s" stands for the bundle's path
  } cases[] = {
      {"empty file", "", agent, "The file %s is not a package bundle."},
      {"a text", "this is no bundle\n", agent, "The file %s is not a package bundle."},
      {"package container cut short", container.substr(0, container.size() / 2), agent,
       "The package bundle %s is damaged: its archive is incomplete or unreadable."},
      {"plain archive cut short", data.substr(0, data.size() - 1000), agent,
       "The package bundle %s is damaged: its archive is incomplete or unreadable."},
      {"a byte of a package changed", FlipByteInMember(World() + "/data.zip", agent), agent,
       "The package bundle %s is damaged: member " + agent + " failed its check."},
      {"two members of one name", ReadWhole(World() + "/twice.zip"), "voltrap26_modules.lst",
       "The package bundle %s is damaged: member " + agent + " is stored twice."},
      {"two members whose names differ in letter case", ReadWhole(World() + "/case.zip"), "voltrap26_modules.lst",
       "The package bundle %s is damaged: member VOLTRAP26_MODULES.LST is stored twice."},
      {"a text named .rpm", ReadWhole(World() + "/text-rpm.zip"), "x.rpm",
       "The package bundle %s is damaged: member x.rpm is not an RPM package."},
      {"shell-wrapped bundle with an archive appended", ReadWhole(World() + "/wrapped") + ReadWhole(World() + "/small.zip"),
       "voltrap26_modules.lst", "The package bundle %s is damaged: it is longer than its header says."},
      {"shell-wrapped bundle with its archive outside the covered part", ReadWhole(World() + "/archive-outside"),
       "voltrap26_modules.lst", "The package bundle %s is damaged: its archive is incomplete or unreadable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The source does not exist on purpose: only its name is used, and the case with empty bytes
    // then becomes an empty file.
    const std::string bundle = FreshCopy(World() + "/no-such-file", c.bytes);
    std::string expected = "FatalError: " + c.outcome;
    expected.replace(expected.find("%s"), 2, bundle);
    BundleOption option(bundle);
    EXPECT_EQ(Outcome([&] { ExtractDataFile(out_, c.member); }), expected);
    EXPECT_TRUE(fs::is_empty(out_)) << "nothing is left of a refused member";
  }
}

TEST_F(DataFiles, NamesThatLeaveTheDirectoryAreRefused) {
  // Members with such names, as a crafted archive can hold them.
  const std::string bundle = World() + "/crafted.zip";
  MustRun("python3", {"-c",
                      "import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                      "    for name in ('../x.lst', 'a/b.lst', '..', 'fine.lst'):\n"
                      "        z.writestr(name, 'payload of ' + name)\n",
                      bundle});
  // The destination is one level down, so that "../x.lst" would land in out_, where the listing
  // below finds it. The directory "a" exists so that "a/b.lst" is refused for its name and not for
  // lack of a directory.
  fs::create_directory(out_ + "/sub");
  fs::create_directory(out_ + "/sub/a");
  BundleOption option(bundle);
  // Without a target the member's own name is used. An empty target is not the same as none: it is
  // refused, whereas "fine.lst" without a target is extracted at the end of this test.
  struct Case {
    std::string member;
    std::optional<std::string> target{};
  } cases[] = {{"../x.lst"}, {"a/b.lst"}, {".."}, {"."}, {""}, {"fine.lst", "../fine.lst"}, {"fine.lst", ""},
               {"fine.lst", "a/fine.lst"}};
  for (const Case& c : cases) {
    // The names "." and "" are not in the archive, yet they give this error and not the one for a
    // missing member, so the name is judged before the lookup decides.
    EXPECT_EQ(Outcome([&] { ExtractDataFile(out_ + "/sub", c.member, c.target); }),
              "FatalError: File " + bundle + " has invalid content.")
        << c.member << " as " << c.target.value_or("(itself)");
  }
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out_))
    left.push_back(entry.path().string());
  EXPECT_THAT(left, testing::UnorderedElementsAre(out_ + "/sub", out_ + "/sub/a"));
  EXPECT_EQ(ReadWhole(ExtractDataFile(out_ + "/sub", "fine.lst").Path()), "payload of fine.lst");
}

TEST_F(DataFiles, DestinationIsReplacedAndNeverWrittenThrough) {
  BundleOption option(World() + "/data.zip");
  const std::string expected = ReadWhole(World() + "/members/voltrap26_modules.lst");
  const std::string destination = out_ + "/voltrap26_modules.lst";

  // The old file is filled with 100000 bytes of other content, so that a new file written over it
  // without being cut to length would show a leftover tail.
  WriteWhole(destination, std::string(100000, 'o'));
  {
    ExtractedDataFile file = ExtractDataFile(out_, "voltrap26_modules.lst");
    EXPECT_EQ(ReadWhole(file.Path()), expected);
  }
  EXPECT_FALSE(fs::exists(destination)) << "the holder deletes the file";

  // A link at the destination must be replaced itself. Had the extractor opened the path for
  // writing, the list would have gone into the victim.
  const std::string victim = out_ + "/victim";
  WriteWhole(victim, "keep me");
  fs::create_symlink(victim, destination);
  ExtractedDataFile file = ExtractDataFile(out_, "voltrap26_modules.lst");
  EXPECT_FALSE(fs::is_symlink(destination));
  EXPECT_EQ(ReadWhole(destination), expected);
  EXPECT_EQ(ReadWhole(victim), "keep me");
  struct stat st;
  ASSERT_EQ(::stat(destination.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits along with the permissions, so any of those
  // would fail the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(DataFiles, ExtractedFileBelongsToItsHolder) {
  BundleOption option(World() + "/data.zip");
  ExtractedDataFile first = ExtractDataFile(out_, "voltrap26_modules.lst", "first");
  ExtractedDataFile second = ExtractDataFile(out_, "voltrap26_modules.lst", "second");
  // Moving hands over the duty to delete. The source is left with an empty path, so its destructor
  // does not remove the file that `moved` now holds.
  ExtractedDataFile moved(std::move(first));
  EXPECT_EQ(first.Path(), "");
  EXPECT_TRUE(fs::exists(out_ + "/first"));
  moved = std::move(second);  // the first file goes, the second is held now
  EXPECT_FALSE(fs::exists(out_ + "/first"));
  EXPECT_TRUE(fs::exists(out_ + "/second"));
  // Assigning an empty holder is how a file is given up before the end of its scope.
  moved = ExtractedDataFile();
  EXPECT_FALSE(fs::exists(out_ + "/second"));
}

// The header of the wrapped bundle, changed, and the rest as it was.
std::string EditHeader(const std::string& bundle, const std::string& from, const std::string& to) {
  // The header keeps its 4096 bytes, so the parts behind it stay at their offsets. An edit that
  // adds one character pushes the last byte off; one that removes a character gets a newline at
  // the end. Only the first match is replaced, and a text that is not found fails the test.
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
  // Calls the digest check directly, without extracting anything. The check needs a stream that
  // can seek, hence the cast; a null result covers both a failed open and a stream of another
  // kind.
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<si_file> opened(current->OpenI(FsNameToUnicode(path).c_str(), 0));
  auto* stream = dynamic_cast<ri_file*>(opened.get());
  if (stream == nullptr) return "cannot open";
  std::string outcome = Outcome([&] { CheckInstallerData(*stream, path); });
  // Seeking by 0 moves nothing and returns where the check left the stream.
  if (position != nullptr) *position = stream->SeekCur(0);
  return outcome;
}

TEST_F(DataFiles, DigestCheckOfShellWrappedBundles) {
  const std::string wrapped = World() + "/wrapped";
  const std::string bytes = ReadWhole(wrapped);
  const std::string header = bytes.substr(0, 4096);
  // The searched text is 20 characters long, so adding 20 gives the first of the 32 digits inside
  // the quotes.
  const size_t digest_at = header.find("INSTALLER_DATA_MD5=\"") + 20;
  const std::string digest = header.substr(digest_at, 32);
  std::string upper = digest;
  // toupper is undefined for negative values, which a plain char can hold, so the character goes
  // through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The data part starts behind the header and the installer: with an installer of 35000 bytes
  // that is 4096 + 35000 = 39096.
  const size_t data_start = 4096 + std::stoul(InstallerSize());
  const std::string truncated = bytes.substr(0, bytes.size() - 100);

  // A bundle that passes leaves the stream at 0, ready for reading. A file of another kind is not
  // verified, and the stream stays behind what was read: 4096 bytes, or the whole file if it is
  // shorter. In cases with an error the position is not compared.
  struct Case {
    const char* what;
    std::string bytes;
    std::string outcome;  // with "%s" for the bundle's path
    uint64_t position;    // of the stream afterwards
  } cases[] = {
      {"valid", bytes, "", 0},
      {"bytes after the data part, which no digest covers", bytes + "trailing bytes",
       "FatalError: The package bundle %s is damaged: it is longer than its header says.", 0},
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
    // Starts at a value that no case expects, so a position that was never set cannot pass as
    // right.
    uint64_t position = 99;
    EXPECT_EQ(CheckFile(path, &position), expected);
    if (expected.empty()) {
      EXPECT_EQ(position, c.position);
    }
  }
  // A directory opens, but cannot be read.
  EXPECT_EQ(CheckFile(out_), "FatalError: Read " + out_ + " error.");
}

TEST_F(DataFiles, CoveredPartOfAShellWrappedBundle) {
  const std::string path = FreshCopy(World() + "/wrapped");
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<si_file> opened(current->OpenI(FsNameToUnicode(path).c_str(), 0));
  auto* stream = dynamic_cast<ri_file*>(opened.get());
  ASSERT_NE(stream, nullptr);
  // The part is given as offsets in the file, with the end exclusive: with an installer of 35000
  // bytes and a bundle of 90000, begin is 39096 and end is 90000.
  std::optional<BundleDataPart> part = CheckInstallerData(*stream, path);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->begin, 4096 + fs::file_size(World() + "/installer"));
  EXPECT_EQ(part->end, fs::file_size(path));
  EXPECT_EQ(stream->SeekCur(0), 0u);
}

// The bundle is opened and checked once, and every member comes through
// that descriptor: what stands at the path later is not read.
TEST_F(DataFiles, BundleIsCheckedOnceAndReadThroughTheCheckedFile) {
  const std::string bundle = FreshCopy(World() + "/wrapped");
  const std::string member = "voltrap26_modules.lst";
  const std::string list = ReadWhole(World() + "/members/" + member);
  BundleOption option(bundle);
  ExtractDataFile(out_, member);

  // Changed in place, inside the first package (not the member taken):
  // this process does not check again, a new one refuses the bundle.
  std::string bytes = ReadWhole(bundle);
  // The list is behind the packages in the archive, so this change leaves it intact and it can
  // still be compared below.
  bytes[4096 + std::stoul(InstallerSize()) + 200] ^= 0x55;
  {
    std::fstream in_place(bundle, std::ios::binary | std::ios::in | std::ios::out);
    // Opening for both reading and writing does not truncate or replace the file, so the
    // descriptor held by this process sees the changed bytes.
    in_place.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(ReadWhole(ExtractDataFile(out_, member).Path()), list);
  LinuxEx::RunProgramResult fresh = RunTool(DATA_FILES_PROBE, {bundle, out_, member});
  EXPECT_EQ(fresh.exit_status, 1);
  EXPECT_THAT(fresh.output, testing::StartsWith("FatalError: File " + bundle + " has invalid content. MD5 is "));

  // Another bundle, sound in itself, renamed over the path after the check:
  // its kernel list is not the one this process reads.
  fs::create_directories(World() + "/members/other");
  WriteWhole(World() + "/members/other/voltrap26_modules.lst", "9.9.9-swapped\n");
  MustRun("zip", {"-qj", World() + "/swapped.zip", World() + "/members/other/voltrap26_modules.lst"});
  // The new bundle is made beside the old one and then renamed, because writing to the path itself
  // would change the very file that is held open. After the rename the path names another file,
  // and the old one lives on through the descriptor.
  MustRun(kWrapScript, {World() + "/installer", World() + "/swapped.zip", bundle + ".new"});
  fs::rename(bundle + ".new", bundle);
  EXPECT_EQ(ReadWhole(ExtractDataFile(out_, member).Path()), list);
  fresh = RunTool(DATA_FILES_PROBE, {bundle, out_, member});
  EXPECT_EQ(fresh.exit_status, 0) << fresh.output;
  // Once this process lets its bundles go, it opens what the path names now.
  ClosePackageBundles();
  EXPECT_EQ(ReadWhole(ExtractDataFile(out_, member).Path()), "9.9.9-swapped\n");
}

TEST_F(DataFiles, ABundleThatFailedIsTriedAgain) {
  const std::string bundle = World() + "/comes-later";
  // One option covers all three attempts and ClosePackageBundles is not called between them, so
  // the last one works only if a failed open leaves nothing remembered for the path.
  BundleOption option(bundle);
  EXPECT_THAT(Outcome([&] { ExtractDataFile(out_, "voltrap26_modules.lst"); }), HasSubstr("does not exist"));
  WriteWhole(bundle, "not yet");
  EXPECT_THAT(Outcome([&] { ExtractDataFile(out_, "voltrap26_modules.lst"); }), HasSubstr("is not a package bundle"));
  fs::copy_file(World() + "/data.zip", bundle, fs::copy_options::overwrite_existing);
  EXPECT_EQ(ReadWhole(ExtractDataFile(out_, "voltrap26_modules.lst").Path()),
            ReadWhole(World() + "/members/voltrap26_modules.lst"));
}

TEST_F(DataFiles, EveryErrorIsLoggedOnce) {
  SetupLogCapture log;
  BundleOption none;
  (void)Outcome([&] { ExtractDataFile(out_, "x.rpm"); });
  // ElementsAre fails on a second message as well as on none, so an error logged both where it is
  // thrown and further up would be noticed.
  EXPECT_THAT(log.Messages(), ElementsAre("Data file x.rpm is not found."));
}

}  // namespace
