// Bundles that attack the machine they are extracted on: members that do
// not fit or inflate beyond what they declare (a small archive that fills
// the disk), and a bundle swapped by another user after it was checked.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/linex/run_program.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"

namespace {

namespace fs = std::filesystem;

const std::string kWrapScript = std::string(CORVANE_SOURCE_DIR) + "/linux_install/data_files/tests/make_wrapped_bundle.sh";

void MustRun(const std::string& executable, const std::vector<std::string>& arguments) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = executable, .arguments = arguments, .capture_output = true, .error_into_output = true});
  ASSERT_EQ(r.exit_status, 0) << executable << ": " << r.output;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A private directory of the test, removed with it.
class Scratch {
 public:
  explicit Scratch(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ~Scratch() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string Extract(const std::string& bundle, const std::string& directory, const std::string& member) {
  SetOptionText(g_options.packages_bundle, bundle.c_str());
  std::string outcome = "extracted";
  try {
    ExtractDataFile(directory, member);
  } catch (const FatalError& e) {
    outcome = e.Description();
  }
  SetOptionText(g_options.packages_bundle, nullptr);
  ClosePackageBundles();
  return outcome;
}

// Each member goes onto a file system of 4 MiB; none may leave a byte there.
TEST(DataFilesSandbox, MembersThatDoNotFitOrOutgrowTheirSizeLeaveNothing) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  Scratch dir("data_files_full");
  const std::string small = dir / "small";
  fs::create_directory(small);
  ASSERT_EQ(::mount("corvane-full", small.c_str(), "tmpfs", 0, "size=4m"), 0);

  // 8 MiB that deflate cannot shrink.
  {
    std::ofstream out(dir / "noise.bin", std::ios::binary);
    std::mt19937_64 random(7);
    for (int i = 0; i < 1024 * 1024; ++i) {
      uint64_t word = random();
      out.write(reinterpret_cast<const char*>(&word), sizeof word);
    }
  }
  MustRun("zip", {"-qj", dir / "noise.zip", dir / "noise.bin"});
  // 1500 MiB of zeros behind an RPM lead, about 1.5 MB deflated; and the
  // same declaring 1 MiB, which fits, with the CRC of that first MiB.
  MustRun("python3", {"-c",
                  "import struct, sys, zipfile, zlib\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                  "    with z.open('bomb.rpm', 'w') as f:\n"
                  "        f.write(b'\\xed\\xab\\xee\\xdb')\n"
                  "        zeros = bytes(1 << 20)\n"
                  "        for _ in range(1500): f.write(zeros)\n"
                  "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                  "declared = 1 << 20\n"
                  "crc = zlib.crc32(bytes(declared - 4), zlib.crc32(b'\\xed\\xab\\xee\\xdb'))\n"
                  "c = b.find(b'PK\\x01\\x02')\n"
                  "for at in (14, c + 16): struct.pack_into('<I', b, at, crc)\n"
                  "for at in (22, c + 24): struct.pack_into('<I', b, at, declared)\n"
                  "open(sys.argv[2], 'wb').write(b)\n",
                  dir / "bomb.zip", dir / "lying.zip"});
  ASSERT_LT(fs::file_size(dir / "bomb.zip"), 2u << 20);

  const std::string no_space = "Copy file error, please check free space on \"/var/tmp\" and root(/).";
  const struct {
    const char* what;
    std::string bundle;
    std::string member;
    std::string outcome;
  } cases[] = {
      {"larger than the free space", dir / "noise.zip", "noise.bin", no_space},
      {"a zip bomb", dir / "bomb.zip", "bomb.rpm", no_space},
      {"a zip bomb that declares a size that fits", dir / "lying.zip", "bomb.rpm",
       "The package bundle " + dir / "lying.zip" + " is damaged: member bomb.rpm failed its check."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Extract(c.bundle, small, c.member), c.outcome) << c.what;
    EXPECT_TRUE(fs::is_empty(small)) << c.what;
  }
  // The same member where it fits.
  EXPECT_EQ(Extract(dir / "noise.zip", dir / "", "noise.bin"), "extracted");

  EXPECT_EQ(::umount(small.c_str()), 0);
}

// The attack: a bundle in a directory that another user can write is
// replaced by one of theirs (sound in itself: its digest matches) while
// the installer is between two members. What the installer reads stays
// what it checked.
TEST(DataFilesSandbox, ABundleSwappedByAnotherUserAfterTheCheckIsNeverRead) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  Scratch dir("data_files_swap");
  const std::string open_dir = dir / "open", out = dir / "out", gate = dir / "gate";
  fs::create_directories(open_dir + "/theirs");
  fs::create_directory(out);
  WriteFile(dir / "first.lst", "first member\n");
  WriteFile(dir / "second.lst", "second member\n");
  WriteFile(open_dir + "/theirs/second.lst", "planted\n");
  WriteFile(dir / "installer", "installer part\n");
  MustRun("zip", {"-qj", dir / "data.zip", dir / "first.lst", dir / "second.lst"});
  MustRun("zip", {"-qj", open_dir + "/theirs.zip", dir / "first.lst", open_dir + "/theirs/second.lst"});
  const std::string bundle = open_dir + "/bundle";
  MustRun(kWrapScript, {dir / "installer", dir / "data.zip", bundle});
  MustRun(kWrapScript, {dir / "installer", open_dir + "/theirs.zip", open_dir + "/theirs.bundle"});
  MustRun("chown", {"-R", "nobody:nogroup", open_dir});
  // The other user reaches the open directory through ours.
  ::chmod((dir / "").c_str(), 0711);

  LinuxEx::RunProgramResult probe;
  std::thread installer([&] {
    probe = LinuxEx::RunProgram({.executable = DATA_FILES_PROBE,
                                 .arguments = {"--pause", gate, bundle, out, "first.lst", "second.lst"},
                                 .capture_output = true,
                                 .error_into_output = true});
  });
  for (int i = 0; i < 600 && !fs::exists(gate + ".paused"); ++i) ::usleep(100000);
  ASSERT_TRUE(fs::exists(gate + ".paused"));
  LinuxEx::RunProgramResult swapped = LinuxEx::RunProgram(
      {.executable = "setpriv",
       .arguments = {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups", "mv", "-f",
                     open_dir + "/theirs.bundle", bundle},
       .capture_output = true,
       .error_into_output = true});
  WriteFile(gate, "");
  installer.join();
  ASSERT_EQ(swapped.exit_status, 0) << swapped.output;

  EXPECT_EQ(probe.exit_status, 0) << probe.output;
  EXPECT_EQ(probe.output, "ok " + out + "/first.lst 13\nok " + out + "/second.lst 14\n");
  // The swap did happen: a run that starts now takes their bundle.
  LinuxEx::RunProgramResult later = LinuxEx::RunProgram(
      {.executable = DATA_FILES_PROBE, .arguments = {bundle, out, "second.lst"}, .capture_output = true});
  EXPECT_EQ(later.output, "ok " + out + "/second.lst 8\n");
}

}  // namespace
