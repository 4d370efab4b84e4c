// Backs up a real tree (a file with extended attributes, directories, a
// FIFO, a character device, a symbolic link) entry by entry and restores it
// elsewhere; the copy must match in stat, getfattr and content. Directories
// carry no time chunk and links take no times, so their modification times
// are not compared. Device nodes are made here only, inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/file/tests/backup_test_support.h"

namespace {

using namespace backup_test;

bool IsDotName(const char16_t* name) {
  return name == nullptr || std::u16string(name) == u"." || std::u16string(name) == u"..";
}

// Copies every entry of `from` into `to`. A directory is restored before
// its entries and once more after them, as a restoring program would do so
// that a directory without write permission can still be filled first.
void CopyTree(posix_dir& from, posix_dir& to) {
  std::unique_ptr<i_dir::iterator> entry(from.GetIterator());
  ASSERT_TRUE(entry) << "listing failed";
  for (; !entry->Bad(); entry->Next()) {
    const char16_t* name_text = entry->GetName();
    if (IsDotName(name_text)) continue;
    const std::u16string name = name_text;
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    MemoryChunkStream stream;
    backup_request request{kIoctlBackup, &stream, nullptr, 0, {}};
    request.RequestEntry.Identifier = id.get();
    from.IOCTL(&request);
    ASSERT_FALSE(from.TakeLastError()) << "backup failed";
    ASSERT_FALSE(Restore(to, name, stream)) << "restore failed";
    if (entry->GetType() == kEntryDirectory) {
      std::unique_ptr<posix_dir> sub_from(from.OpenDir(name.c_str()));
      std::unique_ptr<posix_dir> sub_to(to.OpenDir(name.c_str()));
      CopyTree(*sub_from, *sub_to);
      ASSERT_FALSE(Restore(to, name, stream)) << "second restore of a directory failed";
    }
  }
}

std::string Describe(const std::string& root) {
  const std::string cd = "cd '" + root + "' && ";
  return RunTool(cd + "find . -mindepth 1 ! -type l ! -type d | sort | xargs stat -c '%n %f %u %g %Y %s %t %T'") +
         RunTool(cd + "find . -mindepth 1 -type d | sort | xargs stat -c '%n %f %u %g'") +
         RunTool(cd + "find . -mindepth 1 -type l | sort | xargs stat -c '%n %f %u %g'") +
         RunTool(cd + "find . -mindepth 1 -type l | sort | while read l; do echo \"$l -> $(readlink \"$l\")\"; done") +
         RunTool(cd + "find . -mindepth 1 | sort | xargs getfattr -h -d 2>/dev/null");
}

TEST(BackupTreeSandbox, ARestoredTreeMatchesTheOriginal) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "device nodes are made only in the sandbox";
  TempDir tmp;
  const std::string src = tmp / "src", dst = tmp / "dst";
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((src + "/sub").c_str(), 0750), 0);
  ASSERT_EQ(mkdir((src + "/sub/deeper").c_str(), 0700), 0);
  {
    std::ofstream out(src + "/notes.txt", std::ios::binary);
    for (int i = 0; i < 70000; ++i) out.put(static_cast<char>('a' + i % 26));
  }
  { std::ofstream(src + "/sub/inner.bin", std::ios::binary) << std::string("\x00\x01\x02\xff", 4); }
  { std::ofstream(src + "/sub/deeper/empty"); }
  ASSERT_EQ(setxattr((src + "/notes.txt").c_str(), "user.origin", "lab-7", 5, 0), 0);
  ASSERT_EQ(setxattr((src + "/notes.txt").c_str(), "user.binary", "\x00\x7f\x80", 3, 0), 0);
  ASSERT_EQ(setxattr((src + "/sub").c_str(), "user.dir", "yes", 3, 0), 0);
  ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0610), 0);
  ASSERT_EQ(mknod((src + "/null").c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
  ASSERT_EQ(symlink("sub/inner.bin", (src + "/link").c_str()), 0);
  ASSERT_EQ(chown((src + "/notes.txt").c_str(), 1234, 4321), 0);
  ASSERT_EQ(chmod((src + "/notes.txt").c_str(), 04640), 0);
  ASSERT_EQ(chown((src + "/sub").c_str(), 1000, 1000), 0);
  ASSERT_EQ(lchown((src + "/link").c_str(), 77, 88), 0);
  ASSERT_EQ(chown((src + "/null").c_str(), 5, 6), 0);
  ASSERT_EQ(chmod((src + "/null").c_str(), 0620), 0);
  ASSERT_EQ(chmod((src + "/pipe").c_str(), 0610), 0);
  ASSERT_EQ(system(("cd '" + src + "' && touch -h -d '2020-02-29 12:34:56' notes.txt sub/inner.bin "
                    "sub/deeper/empty sub/deeper sub pipe null").c_str()),
            0);

  posix_dir from(src), to(dst);
  CopyTree(from, to);

  const std::string original = Describe(src);
  EXPECT_NE(original.find("./null 2190 5 6"), std::string::npos) << original;
  EXPECT_NE(original.find("user.binary"), std::string::npos) << original;
  EXPECT_EQ(Describe(dst), original);
  for (const char* file : {"notes.txt", "sub/inner.bin", "sub/deeper/empty"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(RunTool("cmp '" + src + "/" + file + "' '" + dst + "/" + file + "' && echo same"), "same\n");
  }
}

}  // namespace
