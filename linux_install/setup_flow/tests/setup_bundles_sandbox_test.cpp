// Whole runs over package bundles that cannot be used: missing, no bundle
// at all, cut short, damaged, crafted, or changed by another user. Each run
// ends with status 1 and a message that names the bundle and what is wrong
// with it, before any package is installed, and the machine is left as it
// was. Like the road, these run only as a CTest entry of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linux_install/setup_flow/tests/setup_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace SetupMachine;
using testing::HasSubstr;
using testing::IsEmpty;

const std::string kAgent = "QuillstreamAgent-12.5.12420-1.i386.rpm";
const std::string kWrapScript = std::string(CORVANE_SOURCE_DIR) + "/linux_install/data_files/tests/make_wrapped_bundle.sh";

void MustRun(const std::string& program, const Words& arguments) {
  RunProgramResult r = RunTool(program, arguments);
  ASSERT_EQ(r.exit_status, 0) << program << ": " << r.output << r.error_output;
}

// The demo bundle's members, unpacked into `dir`, in the archive's order.
Words UnpackDemo(const std::string& dir) {
  fs::create_directories(dir);
  // unzip warns (status 1) of the program in front of the archive.
  RunProgramResult r = RunTool("unzip", {"-q", "-o", kDemoBundle, "-d", dir});
  EXPECT_LE(r.exit_status, 1) << r.error_output;
  Words names;
  std::istringstream listed(RunTool("unzip", {"-Z1", kDemoBundle}).output);
  for (std::string name; std::getline(listed, name);)
    if (name.find('/') == std::string::npos) names.push_back(name);
  return names;
}

// An archive by Python's zipfile of (name, file) pairs, in that order; a
// name may come twice.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  Words arguments = {"-c",
                     "import sys, warnings, zipfile\n"
                     "warnings.simplefilter('ignore')\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "    for name, source in zip(sys.argv[2::2], sys.argv[3::2]): z.write(source, name)\n",
                     path};
  for (const auto& [name, source] : members) {
    arguments.push_back(name);
    arguments.push_back(source);
  }
  MustRun("python3", arguments);
}

// The demo's members under their own names, with `extra` after them.
void MakeDemoZip(const std::string& path, const std::string& members, const Words& names,
                 const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const std::string& name : names) all.emplace_back(name, members + "/" + name);
  all.insert(all.end(), extra.begin(), extra.end());
  MakeZip(path, all);
}

// A byte of `path` changed at `offset` (negative: from the end).
void FlipByte(const std::string& path, long offset) {
  std::string bytes = ReadFileText(path);
  bytes[offset < 0 ? bytes.size() + offset : static_cast<size_t>(offset)] ^= 0x20;
  WriteFileText(path, bytes);
}

// The file offset of the middle of a member's stored data.
long MemberMiddle(const std::string& archive, const std::string& member) {
  RunProgramResult r = RunTool(
      "python3", {"-c",
                  "import sys, zipfile\n"
                  "i = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
                  "b = open(sys.argv[1], 'rb').read()\n"
                  "n = int.from_bytes(b[i.header_offset + 26:][:2], 'little')\n"
                  "m = int.from_bytes(b[i.header_offset + 28:][:2], 'little')\n"
                  "print(i.header_offset + 30 + n + m + i.compress_size // 2)\n",
                  archive, member});
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  return std::stol(r.output);
}

using SetupBundles = SetupRoad;

// The paths a refused run may leave: the settings' directory, which every
// run makes at start-up.
std::vector<std::string> UnexpectedChanges(const std::set<std::string>& before) {
  std::vector<std::string> changed = ChangedPaths(before, MachinePaths());
  std::erase(changed, "+/etc/Corvane");
  return changed;
}

TEST_F(SetupBundles, BundlesThatCannotBeUsedAreNamedAndInstallNothing) {
  TbsetupRuns::Scratch scratch;
  const std::string members = scratch / "members";
  const Words names = UnpackDemo(members);
  const std::string demo = ReadFileText(kDemoBundle);

  WriteFileText(scratch / "empty", "");
  WriteFileText(scratch / "text", "These are the installation notes, not the packages.\n");
  WriteFileText(scratch / "cut", demo.substr(0, demo.size() / 2));  // as head -c leaves it
  fs::copy_file(kDemoBundle, scratch / "flipped");
  FlipByte(scratch / "flipped", MemberMiddle(kDemoBundle, kAgent));
  MakeDemoZip(scratch / "twice.zip", members, names, {{kAgent, members + "/voltrap26_modules.lst"}});
  WriteFileText(scratch / "manifest", "/etc/shadow\n");
  MakeZip(scratch / "text-rpm.zip", {{"x.rpm", scratch / "manifest"}, {kAgent, members + "/" + kAgent}});

  // A package whose payload is damaged in an archive that is sound: rpm's
  // digest check refuses it before the first package goes in, so the
  // packages that come before it in the order are not installed either.
  fs::copy_file(members + "/" + kAgent, scratch / kAgent);
  FlipByte(scratch / kAgent, -1000);
  ASSERT_EQ(RunTool("rpm", {"-qp", "--nosignature", scratch / kAgent}).exit_status, 0) << "its header still reads";
  {
    std::vector<std::pair<std::string, std::string>> damaged;
    for (const std::string& name : names)
      damaged.emplace_back(name, name == kAgent ? scratch / kAgent : members + "/" + name);
    MakeZip(scratch / "damaged-package.zip", damaged);
  }

  // Another user appends an archive of their own to a shell-wrapped bundle
  // they can write: the digest still matches what it covers, but what it
  // does not cover is refused.
  MakeDemoZip(scratch / "data.zip", members, names);
  const std::string open_dir = scratch / "open";
  fs::create_directory(open_dir);
  const std::string wrapped = open_dir + "/bundle.run";
  MustRun(kWrapScript, {"/bin/true", scratch / "data.zip", wrapped});
  MakeZip(open_dir + "/theirs.zip", {{"voltrap26_modules.lst", members + "/voltrap26_modules.lst"}});
  MustRun("chown", {"-R", "nobody:nogroup", open_dir});
  // The sound bundle gets past the bundle: its kernel list is read.
  RunProgramResult listed = TbsetupRuns::Start({.arguments = {"--packages-bundle", wrapped, "--voltrap-list"}});
  EXPECT_EQ(listed.output, ReadFileText(members + "/voltrap26_modules.lst"));
  MustRun("setpriv", {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups", "sh", "-c",
                      "cat \"$0/theirs.zip\" >> \"$0/bundle.run\"", open_dir});

  const std::string damaged = "The package bundle %s is damaged: ";
  const struct {
    std::string bundle;
    std::string message;  // "%s" stands for the bundle
  } cases[] = {
      {scratch / "missing", "The package bundle %s does not exist."},
      {scratch / "empty", "The file %s is not a package bundle."},
      {scratch / "text", "The file %s is not a package bundle."},
      {scratch / "cut", damaged + "its archive is incomplete or unreadable."},
      {scratch / "flipped", damaged + "member " + kAgent + " failed its check."},
      {scratch / "twice.zip", damaged + "member " + kAgent + " is stored twice."},
      {scratch / "text-rpm.zip", damaged + "member x.rpm is not an RPM package."},
      {scratch / "damaged-package.zip", damaged + "member " + kAgent + " failed its check."},
      {wrapped, damaged + "it is longer than its header says."},
  };
  const std::set<std::string> before = MachinePaths();
  for (const auto& c : cases) {
    std::string message = c.message;
    message.replace(message.find("%s"), 2, c.bundle);
    RunProgramResult run = Install({"--skip-registration"}, c.bundle);
    EXPECT_EQ(run.exit_status, 1) << c.bundle;
    EXPECT_EQ(run.error_output, message + "\n");
    EXPECT_THAT(LogMessages().back(), HasSubstr(message));
    EXPECT_THAT(LogMessages(), testing::Not(testing::Contains(HasSubstr("'rpm' '-U'")))) << c.bundle;
  }
  EXPECT_THAT(ReadFileText(TbsetupRuns::kLog), HasSubstr(kAgent + ": DIGESTS NOT OK\n"));
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  EXPECT_THAT(ServiceCalls(), IsEmpty()) << "the services were not even stopped";
  EXPECT_THAT(UnexpectedChanges(before), IsEmpty());
}

// A zip bomb: 1500 MiB of zeros in about 1.5 MB, with the installer's
// temporary directory on a file system of 8 MiB.
TEST_F(SetupBundles, AZipBombIsRefusedBeforeItFillsTheDisk) {
  TbsetupRuns::Scratch scratch;
  const std::string members = scratch / "members";
  const Words names = UnpackDemo(members);
  const std::string bundle = scratch / "bomb.zip";
  MustRun("python3", {"-c",
                      "import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                      "    with z.open('aaa-bomb.rpm', 'w') as f:\n"
                      "        f.write(b'\\xed\\xab\\xee\\xdb')\n"
                      "        zeros = bytes(1 << 20)\n"
                      "        for _ in range(1500): f.write(zeros)\n"
                      "    for name in sys.argv[3:]: z.write(sys.argv[2] + '/' + name, name)\n",
                      bundle, members, names[0], names[1]});
  const std::string small = scratch / "small";
  fs::create_directory(small);
  ASSERT_EQ(::mount("corvane-small", small.c_str(), "tmpfs", 0, "size=8m"), 0);

  RunProgramResult run = Install({"--skip-registration", "--tmp-dir", small}, bundle);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.error_output, "Copy file error, please check free space on \"" + small + "\" and root(/).\n");
  EXPECT_TRUE(fs::is_empty(small));
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  EXPECT_EQ(::umount(small.c_str()), 0);
}

}  // namespace
