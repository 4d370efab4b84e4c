// Listing on a file system whose directory entries carry no type (d_type
// DT_UNKNOWN, as on ISO 9660 or minix): the iterator must fall back to
// lstat. No such file system can be mounted here, so this binary's own
// readdir64 hides the types while a test asks it to.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "core/file/tests/file_test_util.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"

namespace {

std::atomic<bool> g_hide_entry_types{false};
std::atomic<int> g_hidden_entries{0};

}  // namespace

extern "C" struct dirent64* readdir64(DIR* stream) {
  using Real = struct dirent64* (*)(DIR*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "readdir64"));
  struct dirent64* entry = real(stream);
  if (entry != nullptr && g_hide_entry_types) {
    entry->d_type = DT_UNKNOWN;
    ++g_hidden_entries;
  }
  return entry;
}

namespace {

TEST(PosixDirUnknownEntryTypes, TypesComeFromLstat) {
  FileTest::TempDir tmp;
  tmp.Write("file", "12345");
  std::filesystem::create_directory(tmp / "dir");
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("dir", (tmp / "link").c_str()), 0);
  const std::map<std::string, uint32_t> expected = {
      {"file", kEntryRegular}, {"dir", kEntryDirectory}, {"fifo", kEntryFifo}, {"link", kEntrySymLink}};

  posix_dir dir(tmp.Path());
  g_hidden_entries = 0;
  g_hide_entry_types = true;
  std::unique_ptr<i_dir::iterator> it(dir.GetIterator());
  std::map<std::string, uint32_t> listed;
  for (; it != nullptr && !it->Bad(); it->Next()) listed[UnicodeToFsName(it->GetName())] = it->GetType();
  g_hide_entry_types = false;
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->LastError().Code(), kFileEndOfFile);
  EXPECT_GE(g_hidden_entries, 4) << "the entries reached the iterator without types";
  EXPECT_EQ(listed, expected);
}

}  // namespace
