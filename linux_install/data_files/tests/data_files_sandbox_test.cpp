// A data file that does not fit: the copy fails, and nothing is left.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/linex/run_program.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"

namespace {

namespace fs = std::filesystem;

TEST(DataFilesSandbox, FullFileSystemLeavesNoPartialFile) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  std::string pattern = "/tmp/data_files_full_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern, small = dir + "/small";
  fs::create_directory(small);
  ASSERT_EQ(::mount("corvane-full", small.c_str(), "tmpfs", 0, "size=64k"), 0);

  // 256 KiB that deflate cannot shrink.
  {
    std::ofstream out(dir + "/big.rpm", std::ios::binary);
    std::mt19937_64 random(7);
    for (int i = 0; i < 32 * 1024; ++i) {
      uint64_t word = random();
      out.write(reinterpret_cast<const char*>(&word), sizeof word);
    }
  }
  LinuxEx::RunProgramResult zipped = LinuxEx::RunProgram(
      {.executable = "zip", .arguments = {"-qj", dir + "/bundle.zip", dir + "/big.rpm"}, .capture_error = true});
  ASSERT_EQ(zipped.exit_status, 0) << zipped.error_output;

  SetOptionText(g_options.packages_bundle, (dir + "/bundle.zip").c_str());
  std::string outcome;
  try {
    ExtractDataFile(small, "big.rpm");
  } catch (const FatalError& e) {
    outcome = e.Description();
  }
  SetOptionText(g_options.packages_bundle, nullptr);
  EXPECT_EQ(outcome, "Copy file error, please check free space on \"/var/tmp\" and root(/).");
  EXPECT_TRUE(fs::is_empty(small));

  EXPECT_EQ(::umount(small.c_str()), 0);
  fs::remove_all(dir);
}

}  // namespace
