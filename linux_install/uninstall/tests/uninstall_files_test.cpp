// The files an install leaves for the uninstall, installed into a scratch
// directory and removed again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/linex/tests/linex_test_util.h"
#include "linux_install/uninstall/uninstall_files.h"

namespace {

namespace fs = std::filesystem;

// A file shorter than `bytes`, or one that cannot be opened, gives a shorter or empty string:
// gcount cuts off the padding, so a comparison fails instead of meeting leftover zero bytes.
std::string Head(const std::string& path, size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string text(bytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(bytes));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(UninstallFilesTest, NineFilesInOrderOfWhichTheFlowWritesTwo) {
  LinexTest::TempDir scratch;
  const std::string dir = scratch.Path() + "/Quillstream/uninstall";
  // The link leads to the running test binary, an ELF program that plays the installer; the
  // uninstall-bin check below relies on that.
  const std::string program = fs::read_symlink("/proc/self/exe");
  std::vector<std::unique_ptr<CustomFile>> files =
      MakeUninstallFiles(std::u16string(dir.begin(), dir.end()), program);

  std::vector<std::string> names;
  for (const auto& file : files) {
    EXPECT_EQ(Narrow(file->GetDir()), dir);
    names.push_back(Narrow(file->GetName()));
  }
  EXPECT_THAT(names, testing::ElementsAre("rpmrc", "macros", "def_config", "libpopt.so",
                                          "libslang.so", "libnewt.so", "uninstall-bin",
                                          "uninstall", "uninstall.xml"));

  // Nothing has created the directory yet, so installing must make it along with its parent. The
  // last two entries get Install as well and must leave no file.
  for (const auto& file : files) file->Install();
  std::set<std::string> on_disk;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    on_disk.insert(entry.path().filename());
  EXPECT_EQ(on_disk, (std::set<std::string>{"rpmrc", "macros", "def_config", "libpopt.so",
                                            "libslang.so", "libnewt.so", "uninstall-bin"}));
  struct stat info {};
  for (const char* library : {"libpopt.so", "libslang.so", "libnewt.so"}) {
    // The literal is split because a hex escape takes in every hex digit that follows it, and the
    // E of ELF is one.
    EXPECT_EQ(Head(dir + "/" + library, 4), "\x7f" "ELF") << library;
    // An ASSERT, because after a failed stat the mode check would read stale data.
    ASSERT_EQ(::stat((dir + "/" + library).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << library;
  }
  EXPECT_EQ(Head(dir + "/def_config", 1), "#");
  ASSERT_EQ(::stat((dir + "/uninstall-bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(Head(dir + "/uninstall-bin", 4), "\x7f" "ELF");

  // What the flow writes later goes with the rest.
  std::ofstream(dir + "/uninstall") << "#!/bin/bash\n";
  std::ofstream(dir + "/uninstall.xml") << "<install-transaction/>\n";
  for (const auto& file : files) file->Uninstall();
  // is_empty throws for a missing path, so the directory itself has to outlast its files.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
