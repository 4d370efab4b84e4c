// Directory and file operations that need root: device nodes, owners, and
// a file system that runs full (a tiny tmpfs mounted in the sandbox).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/file/atomic_file.h"
#include "core/file/tests/file_test_util.h"
#include "core/file/unix/posix_dir.h"

namespace {

using FileTest::ReadAll;
using FileTest::Shell;
using FileTest::TempDir;

TEST(PosixDirAsRoot, DeviceNodesAreCreatedAndListed) {
  ASSERT_EQ(geteuid(), 0u);
  TempDir tmp;
  posix_dir dir(tmp.Path());
  dir.CreateDeviceNode(u"null", kEntryCharDevice, 0666, 1, 3);
  ASSERT_FALSE(dir.Bad());
  dir.CreateDeviceNode(u"loop", kEntryBlockDevice, 0600, 7, 9);
  ASSERT_FALSE(dir.Bad());
  struct {
    const char16_t* name;
    uint32_t type;
    uint32_t major_number;
    uint32_t minor_number;
  } cases[] = {{u"null", kEntryCharDevice, 1, 3}, {u"loop", kEntryBlockDevice, 7, 9}};
  for (auto& c : cases) {
    SCOPED_TRACE(FileTest::Narrow(c.name));
    std::unique_ptr<i_dir::iterator> it(dir.GetIterator(c.name));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->GetType(), c.type);
    EXPECT_EQ(it->GetDeviceMajor(), c.major_number);
    EXPECT_EQ(it->GetDeviceMinor(), c.minor_number);
    EXPECT_EQ(it->GetSize(), 0u);
    // The tool's view of the same node: type letter and device numbers.
    std::string seen = Shell("stat -c '%F %t %T' " + tmp / FileTest::Narrow(c.name));
    char hex[32];
    std::snprintf(hex, sizeof(hex), " %x %x\n", c.major_number, c.minor_number);
    EXPECT_EQ(seen, std::string(c.type == kEntryCharDevice ? "character special file" : "block special file") + hex);
  }
  // The listing's types come from d_type and agree.
  std::unique_ptr<i_dir::iterator> all(dir.GetIterator());
  int seen = 0;
  for (; !all->Bad(); all->Next(), ++seen)
    EXPECT_EQ(all->GetType(), std::u16string(all->GetName()) == u"null" ? kEntryCharDevice : kEntryBlockDevice);
  EXPECT_EQ(seen, 2);
}

TEST(PosixDirAsRoot, OwnerOfALinkIsTheLinkItself) {
  TempDir tmp;
  tmp.Write("target", "t");
  ASSERT_EQ(symlink("target", (tmp / "link").c_str()), 0);
  posix_dir dir(tmp.Path());
  dir.SetUnixOwner(u"link", 1234, 4321);
  EXPECT_FALSE(dir.Bad());
  struct stat st;
  lstat((tmp / "link").c_str(), &st);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 4321u);
  stat((tmp / "target").c_str(), &st);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST(PosixFileAsRoot, SectorOfThePositionOnARealDisk) {
  // The build tree lies on a real disk file system; the sandbox's overlays
  // do not map blocks.
  std::string templ = std::string(CORVANE_BINARY_DIR) + "/gsec_XXXXXX";
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  {
    posix_dir dir(templ);
    std::unique_ptr<rio_file> file(dir.Create(u"data", 0, nullptr));
    ASSERT_NE(file, nullptr);
    std::string block(64 * 1024, 's');
    file->Write(block.data(), static_cast<uint32_t>(block.size()));
    file->Flush();
    file->Seek(4096 + 1024);
    sector_request request{kIoctlGetSector, 0, 0, 7, 7};
    file->IOCTL(&request);
    if (file->Bad()) {
      std::filesystem::remove_all(templ);
      GTEST_SKIP() << "the file system maps no blocks";
    }
    EXPECT_NE(request.Sector, ~uint64_t{0});
    EXPECT_GE(request.SectorsLeft, 1u);
    EXPECT_EQ(request.Word, 0u);
    EXPECT_EQ(request.Byte, 0u);
  }
  std::filesystem::remove_all(templ);
}

// A 64 KiB tmpfs, mounted for the test and gone with the sandbox.
class FullFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    ASSERT_EQ(mount("tiny", tmp_.Path().c_str(), "tmpfs", 0, "size=64k"), 0);
    mounted_ = true;
    tmp_.Write("registry.xml", "old registry");
    // Fill what is left.
    FILE* filler = fopen((tmp_ / "filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'f');
    while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    fclose(filler);
  }
  void TearDown() override {
    if (mounted_) umount(tmp_.Path().c_str());
  }
  TempDir tmp_;
  bool mounted_ = false;
};

TEST_F(FullFileSystem, ShortWriteIsReportedAndTheReplacedFileStaysIntact) {
  posix_dir dir(tmp_.Path());
  std::unique_ptr<rio_file> file(dir.Create(u"new.bin", 0, nullptr));
  ASSERT_NE(file, nullptr);
  std::string data(64 * 1024, 'd');
  uint32_t done = 0;
  file->Write(data.data(), static_cast<uint32_t>(data.size()), done);
  EXPECT_LT(done, data.size());
  EXPECT_FALSE(file->Bad()) << "running out of space is the short count";
  file->Write(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(file->LastError().Code(), kFileDiskFull);
  file.reset();

  Common::Error error = ReplaceFileAtomically(dir, u"registry.xml", data.data(), data.size());
  EXPECT_EQ(error.Code(), kFileDiskFull);
  EXPECT_EQ(ReadAll(tmp_ / "registry.xml"), "old registry");
  EXPECT_EQ(Shell("ls -A " + tmp_.Path()), "filler\nnew.bin\nregistry.xml\n") << "no temporary file is left";

  // With room again the replacement goes through.
  unlink((tmp_ / "filler").c_str());
  unlink((tmp_ / "new.bin").c_str());
  EXPECT_FALSE(ReplaceFileAtomically(dir, u"registry.xml", "new registry", 12).Failed());
  EXPECT_EQ(ReadAll(tmp_ / "registry.xml"), "new registry");
}

}  // namespace
