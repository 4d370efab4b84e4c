// Directory and file operations that need root: device nodes, owners, and
// a file system that runs full (a tiny tmpfs mounted in the sandbox).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/file/atomic_file.h"
#include "core/file/tests/file_test_util.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/posix_file.h"

namespace {

using FileTest::ReadAll;
using FileTest::Shell;
using FileTest::TempDir;

TEST(PosixDirAsRoot, DeviceNodesAreCreatedAndListed) {
  // Making character and block device nodes takes root's privileges, so the test stops here with a
  // clear cause instead of failing inside CreateDeviceNode.
  ASSERT_EQ(geteuid(), 0u);
  TempDir tmp;
  posix_dir dir(tmp.Path());
  // Major and minor differ in both nodes, so a mix-up of the two numbers would show in the checks
  // below.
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
    // stat prints %t and %T in hexadecimal, so the expected text is built with %x; for "loop" it
    // ends in " 7 9" and a newline.
    char hex[32];
    std::snprintf(hex, sizeof(hex), " %x %x\n", c.major_number, c.minor_number);
    EXPECT_EQ(seen, std::string(c.type == kEntryCharDevice ? "character special file" : "block special file") + hex);
  }
  // The listing's types come from d_type and agree.
  std::unique_ptr<i_dir::iterator> all(dir.GetIterator());
  int seen = 0;
  // An iterator that is bad from the start would run no check at all, so the entries are counted
  // and the count compared afterwards.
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
  // lstat reads the link's own owner, while the stat below follows it. The target was written by
  // root, so its user id has to stay 0.
  lstat((tmp / "link").c_str(), &st);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 4321u);
  stat((tmp / "target").c_str(), &st);
  EXPECT_EQ(st.st_uid, 0u);
}

// A 16 MiB ext4 image with 4 KiB blocks, loop-mounted for the test: a file
// system that maps blocks to disk sectors and keeps inode flags.
class Ext4Image : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown runs even when an assertion here fails, and mounted_ is set only after the mount
    // succeeded, so a half-finished setup unmounts nothing.
    ASSERT_FALSE(tmp_.Path().empty());
    image_ = tmp_ / "ext4.img";
    mount_ = tmp_ / "mnt";
    std::filesystem::create_directory(mount_);
    // mkfs formats an existing file, so the image is created empty first and then stretched to 16
    // << 20 = 16777216 bytes, which makes 4096 blocks of 4 KiB.
    std::ofstream(image_, std::ios::binary).close();
    std::filesystem::resize_file(std::filesystem::path(image_), 16 << 20);
    // The trailing echo turns the exit status into output that can be compared exactly; the tool's
    // own messages are thrown away so they cannot disturb it.
    ASSERT_EQ(Shell("/usr/sbin/mkfs.ext4 -q -F -b 4096 " + image_ + " >/dev/null 2>&1 && echo made"), "made\n");
    ASSERT_EQ(Shell("/usr/bin/mount -o loop " + image_ + " " + mount_ + " && echo mounted"), "mounted\n");
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      // TearDown comes before the members are destroyed, so the mount is gone by the time tmp_ is.
      EXPECT_EQ(umount(mount_.c_str()), 0);
    }
  }
  // The image's bytes at `offset` (the loop device starts at its byte 0).
  std::string ImageBytes(uint64_t offset, size_t size) const {
    std::ifstream in(image_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A read past the end of the image gives a shorter string, not one padded with zeros that
    // could pass for data.
    return bytes.substr(0, static_cast<size_t>(in.gcount()));
  }
  TempDir tmp_;
  std::string image_, mount_;
  bool mounted_ = false;
};

TEST_F(Ext4Image, TheSectorOfThePositionHoldsItsBytes) {
  // Every 512-byte sector of the file is told apart by its number.
  std::string data;
  // Each round fills one sector with an 11-byte mark and cuts it at the boundary, so sector 5
  // covers bytes 2560 to 3071 and begins with "sector 005". The 128 sectors make 65536 bytes, or
  // 16 blocks.
  for (int sector = 0; sector < 128; ++sector) {
    char mark[16];
    std::snprintf(mark, sizeof mark, "sector %03d ", sector);
    while (data.size() < static_cast<size_t>(sector + 1) * 512) data += mark;
    data.resize(static_cast<size_t>(sector + 1) * 512);
  }
  posix_dir dir(mount_);
  std::unique_ptr<rio_file> file(dir.Create(u"data", 0, nullptr));
  ASSERT_NE(file, nullptr);
  file->Write(data.data(), static_cast<uint32_t>(data.size()));
  file->Flush();
  // ext4 may delay choosing disk blocks until data is written back. Without the sync the position
  // might have no sector yet, or the image might not hold the bytes.
  ASSERT_EQ(Shell("sync -f " + mount_ + "/data && echo synced"), "synced\n");
  // The count includes the position's own sector. Position 40000 is 3136 bytes into its block,
  // which is sector 6 of 0 to 7, so 2 are left; 65535 is in the last sector, so 1 is left.
  struct Case {
    uint64_t position;
    uint32_t sectors_left;  // of the position's 4 KiB block
  } cases[] = {{0, 8}, {4096 + 1024, 6}, {40000, 2}, {65535, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    file->Seek(c.position);
    // The sevens are there so that the zeros expected in Word and Byte must have been written by
    // the call.
    sector_request request{kIoctlGetSector, 0, 0, 7, 7};
    file->IOCTL(&request);
    ASSERT_FALSE(file->Bad()) << "ext4 maps its blocks";
    ASSERT_NE(request.Sector, ~uint64_t{0});
    EXPECT_EQ(request.SectorsLeft, c.sectors_left);
    EXPECT_EQ(request.Word, 0u);
    EXPECT_EQ(request.Byte, 0u);
    // Sector counts 512-byte units from the start of the device. The position is rounded down to
    // its sector, so 40000 compares the file's bytes from 39936 on.
    EXPECT_EQ(ImageBytes(request.Sector * 512, 512), data.substr(c.position / 512 * 512, 512));
  }

  // A block of a hole is on no sector.
  std::unique_ptr<rio_file> sparse(dir.Create(u"sparse", 0, nullptr));
  ASSERT_NE(sparse, nullptr);
  // Writing three bytes at 1 MiB leaves everything before them unallocated, so position 4096 lies
  // in the hole. That is an answer, not a failure: the file stays good and Sector is all ones.
  sparse->Seek(1 << 20);
  sparse->Write("end", 3);
  sparse->Flush();
  sparse->Seek(4096);
  sector_request hole{kIoctlGetSector, 0, 0, 7, 7};
  sparse->IOCTL(&hole);
  ASSERT_FALSE(sparse->Bad());
  EXPECT_EQ(hole.Sector, ~uint64_t{0});
}

TEST_F(Ext4Image, InodeFlagsAsChattrSetsAndLsattrShowsThem) {
  constexpr uint32_t kNoDump = 0x40;      // FS_NODUMP_FL, chattr's "d"
  constexpr uint32_t kExtents = 0x80000;  // FS_EXTENT_FL, every ext4 file's "e"
  posix_dir dir(mount_);
  std::unique_ptr<rio_file> file(dir.Create(u"flags", 0, nullptr));
  ASSERT_NE(file, nullptr);
  inode_flags_request get{kIoctlGetInodeFlags, 0xFFFFFFFF};
  file->IOCTL(&get);
  ASSERT_FALSE(file->Bad());
  EXPECT_EQ(get.Flags, kExtents);
  // The flag is changed from outside while the file is open, so the second request has to read the
  // inode again.
  ASSERT_EQ(Shell("chattr +d " + mount_ + "/flags && echo set"), "set\n");
  file->IOCTL(&get);
  ASSERT_FALSE(file->Bad());
  EXPECT_EQ(get.Flags, kExtents | kNoDump);
  // The request carries the complete set of flags: leaving out kNoDump clears it, and kExtents is
  // passed along so that it stays.
  inode_flags_request set{kIoctlSetInodeFlags, kExtents};
  file->IOCTL(&set);
  ASSERT_FALSE(file->Bad());
  std::string shown = Shell("lsattr " + mount_ + "/flags");
  // lsattr prints the flags, a space and the path. Only the part before the space is searched,
  // since letters of the path could match too.
  EXPECT_EQ(shown.substr(0, shown.find(' ')).find('d'), std::string::npos) << shown;
  EXPECT_NE(shown.substr(0, shown.find(' ')).find('e'), std::string::npos) << shown;
}

// A 64 KiB tmpfs, mounted for the test and gone with the sandbox.
class FullFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    ASSERT_EQ(mount("tiny", tmp_.Path().c_str(), "tmpfs", 0, "size=64k"), 0);
    mounted_ = true;
    // This has to come before the filler, which leaves no room for it.
    tmp_.Write("registry.xml", "old registry");
    // Fill what is left.
    FILE* filler = fopen((tmp_ / "filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'f');
    // Flushing after each block brings the lack of space to light at once; without it fwrite could
    // succeed by filling only the stream's buffer.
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
  // The overload with a count reports a partial write through the count and leaves the file good.
  // The one without has no other way to tell, so it sets kFileDiskFull.
  file->Write(data.data(), static_cast<uint32_t>(data.size()), done);
  EXPECT_LT(done, data.size());
  EXPECT_FALSE(file->Bad()) << "running out of space is the short count";
  file->Write(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(file->LastError().Code(), kFileDiskFull);
  file.reset();

  // The new content must be written in full before the old file is replaced, so running out of
  // space costs only the attempt.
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
