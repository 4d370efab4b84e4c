// POSIX files reached through the directory object: whole-file locks of
// the default mode, range locks, sticky errors, short writes, requests.
#include "core/file/unix/posix_file.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "core/file/tests/file_test_util.h"
#include "core/file/unix/file_error.h"
#include "core/file/unix/posix_dir.h"

namespace {

using FileTest::ReadAll;
using FileTest::TempDir;

// Each test starts with a new directory holding ten bytes in "data". Every digit equals its own
// offset, so the contents show where a read or write landed. Members are destroyed in reverse
// order, so dir_ goes before the directory it points to.
class PosixFile : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("data", "0123456789");
    dir_ = std::make_unique<posix_dir>(tmp_.Path());
  }
  TempDir tmp_;
  std::unique_ptr<posix_dir> dir_;
};

// The last open argument 0 selects the mode that locks the whole file. Readers share that lock and
// a writer needs it alone, so Create must take the lock before it cuts the file; the other order
// would destroy the data of a file it is then refused.
TEST_F(PosixFile, WriterIsRefusedWhileAReaderHoldsTheFileAndNothingIsTruncated) {
  std::unique_ptr<si_file> reader(dir_->OpenI(u"data", 0));
  ASSERT_NE(reader, nullptr);
  std::unique_ptr<si_file> second(dir_->OpenI(u"data", 0));
  EXPECT_NE(second, nullptr) << "two readers coexist";

  std::unique_ptr<rio_file> writer(dir_->Create(u"data", 0, nullptr));
  EXPECT_EQ(writer, nullptr);
  // Errors form a chain: the outer record has the general code, and the next one names the lock
  // failure that caused it.
  Common::Error error = dir_->TakeLastError();
  EXPECT_EQ(error.Code(), kFileAccessDenied);
  ASSERT_NE(error.Record()->next, nullptr);
  EXPECT_EQ(error.Record()->next->code, kFileLockFailed);
  EXPECT_EQ(error.Record()->Text(), u"Access to the file is denied.");
  EXPECT_EQ(ReadAll(tmp_ / "data"), "0123456789");

  // Both readers have to go, because a single remaining shared lock would still refuse the writer.
  reader.reset();
  second.reset();
  writer.reset(dir_->Create(u"data", 0, nullptr));
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(ReadAll(tmp_ / "data"), "") << "Create truncates once it holds the lock";
}

TEST_F(PosixFile, ReadAtEndWriteOfZeroAndStickyErrors) {
  std::unique_ptr<rio_file> file(dir_->OpenIO(u"data", 0));
  ASSERT_NE(file, nullptr);
  char buffer[32];
  // Starts at a value that a 32-byte read cannot return, so a call that leaves the count untouched
  // is noticed.
  uint32_t done = 99;
  file->Read(buffer, sizeof(buffer), done);
  EXPECT_EQ(done, 10u);
  // The first read got 10 of the 32 bytes asked for. At the end of the file the count is 0 and no
  // error is set, so callers must look at the count.
  file->Read(buffer, sizeof(buffer), done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file->Bad());
  file->Seek(0);
  file->Read(buffer, 4, done);
  EXPECT_EQ(std::string(buffer, done), "0123");
  done = 5;
  file->Read(buffer, 0, done);
  EXPECT_EQ(done, 0u);
  file->Write("x", 0, done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file->Size(), 10u);

  // A directory opened as a file fails to read.
  std::filesystem::create_directory(tmp_ / "sub");
  // POSIX lets a directory be opened for reading, so the failure shows up only at the first read.
  std::unique_ptr<si_file> sub(dir_->OpenI(u"sub", 1));
  ASSERT_NE(sub, nullptr);
  sub->Read(buffer, 4, done);
  EXPECT_EQ(sub->LastError().Code(), kFileReadError);
  EXPECT_STREQ(sub->LastError().Record()->function, "Read");
}

// While an error is pending, Write and Truncate do nothing, but seeks still move the position. The
// cast turns -5 into 2^64 - 5, which is -5 again as a signed offset.
TEST_F(PosixFile, PendingErrorStopsWritesButNotSeeks) {
  std::unique_ptr<rio_file> file(dir_->OpenIO(u"data", 0));
  ASSERT_NE(file, nullptr);
  file->Seek(static_cast<uint64_t>(-5));  // lseek refuses a negative offset
  ASSERT_EQ(file->LastError().Code(), kFileSeekError);
  uint32_t done = 1;
  file->Write("abc", 3, done);
  EXPECT_EQ(done, 0u);
  // Had this taken effect, the file would be down to "01" at the check below.
  file->Truncate(2);
  file->Flush();
  EXPECT_EQ(file->Seek(4), 4u);
  EXPECT_EQ(file->SeekCur(0), 4u);
  EXPECT_EQ(file->LastError().Code(), kFileSeekError) << "the first error stays";
  EXPECT_EQ(ReadAll(tmp_ / "data"), "0123456789");
  (void)file->TakeLastError();
  // With the error taken, writing works again and starts at offset 4, where the earlier seek left
  // the position: "0123", then "ab", then "6789".
  file->Write("ab", 2);
  EXPECT_EQ(ReadAll(tmp_ / "data"), "0123ab6789");
}

// Linux's /dev/full opens normally and fails each write for lack of space. The Write that returns
// a count reports 0 and leaves the file without an error; the Write without a count has no other
// way to tell, so it sets kFileDiskFull.
TEST_F(PosixFile, ShortWriteOnAFullDeviceIsTheCountNotAnError) {
  posix_dir dev("/dev");
  std::unique_ptr<o_file> full(dev.OpenO(u"full", 1));
  ASSERT_NE(full, nullptr) << FileTest::Narrow(dev.LastError().Record()->Text().c_str());
  uint32_t done = 7;
  full->Write("abc", 3, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(full->Bad());
  full->Write("abc", 3);
  EXPECT_EQ(full->LastError().Code(), kFileDiskFull);
}

// Mode 0 accepts range locks without effect, while mode 1 really sets them. Both handles live in
// one process, where classic per-process POSIX locks would not conflict, so the refusal shows that
// a lock belongs to its open file.
TEST_F(PosixFile, RangeLocksInRangeLockModeOnly) {
  std::unique_ptr<rio_file> whole(dir_->OpenIO(u"data", 0));
  ASSERT_NE(whole, nullptr);
  whole->LockShared(0, 5, false);  // the whole file is locked already
  EXPECT_FALSE(whole->Bad());
  whole.reset();

  std::unique_ptr<rio_file> a(dir_->OpenIO(u"data", 1));
  std::unique_ptr<rio_file> b(dir_->OpenIO(u"data", 1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->LockExclusive(0, 5, false);
  EXPECT_FALSE(a->Bad());
  // Bytes 0 to 4 are locked, so a one-byte range at 4 overlaps; the range starting at 5 below does
  // not.
  b->LockShared(4, 1, false);
  Common::Error error = b->TakeLastError();
  EXPECT_EQ(error.Code(), kFileLockFailed);
  EXPECT_STREQ(error.Record()->function, "DoLockFileHandle");
  b->LockShared(5, 5, false);
  EXPECT_FALSE(b->Bad());
  a->Unlock(0, 5);
  b->LockExclusive(0, 5, false);
  EXPECT_FALSE(b->Bad());
}

TEST_F(PosixFile, Requests) {
  std::unique_ptr<rio_file> file(dir_->OpenIO(u"data", 1));
  ASSERT_NE(file, nullptr);
  // A failed raw ioctl is answered in the request's own fields and leaves the file's error clear,
  // so the requests after it can run.
  unix_ioctl_request bad{kIoctlUnixIoctl, 0xDEADu, 0, 0, 0};
  file->IOCTL(&bad);
  EXPECT_EQ(bad.Result, -1);
  EXPECT_NE(bad.ErrorNumber, 0);
  EXPECT_FALSE(file->Bad());

  // Times are in milliseconds: 1500000000123 gives 1500000000 s and 123000000 ns.
  file_times_request times{kIoctlSetFileTimes, 1500000000123, 0, 1400000000999};
  file->IOCTL(&times);
  EXPECT_FALSE(file->Bad());
  struct stat st;
  ASSERT_EQ(stat((tmp_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1400000000);

  // Nothing has moved the position from 0, so without append mode the "!" would replace the "0".
  ioctl_request append{kIoctlSetAppend};
  file->IOCTL(&append);
  EXPECT_FALSE(file->Bad());
  file->Write("!", 1);
  EXPECT_EQ(ReadAll(tmp_ / "data"), "0123456789!");

  // Preset to all ones so that a successful request has to overwrite it. A file system without
  // such flags may fail here, and that error is then taken so it cannot hide the next one.
  inode_flags_request flags{kIoctlGetInodeFlags, 0xFFFFFFFF};
  file->IOCTL(&flags);
  if (!file->Bad()) {
    EXPECT_NE(flags.Flags, 0xFFFFFFFFu);
  }
  (void)file->TakeLastError();

  ioctl_request unknown{FourCharCode("ZZZZ")};
  file->IOCTL(&unknown);
  EXPECT_EQ(file->LastError().Code(), kFileNotSupported);
}

TEST_F(PosixFile, PunchingAHoleFreesBlocksAndKeepsTheSize) {
  std::unique_ptr<rio_file> file(dir_->Create(u"sparse", 1, nullptr));
  ASSERT_NE(file, nullptr);
  std::string block(1 << 20, 'z');
  file->Write(block.data(), static_cast<uint32_t>(block.size()));
  file->Flush();
  ASSERT_FALSE(file->Bad());
  struct stat before;
  stat((tmp_ / "sparse").c_str(), &before);
  // Frees the first 512 KiB of the 1 MiB file: fewer blocks, the same size, and zeros when read.
  punch_hole_request hole{kIoctlPunchHole, 0, 1 << 19};
  file->IOCTL(&hole);
  if (file->Bad()) GTEST_SKIP() << "the file system cannot punch holes";
  struct stat after;
  stat((tmp_ / "sparse").c_str(), &after);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_LT(after.st_blocks, before.st_blocks);
  file->Seek(0);
  char c = 'x';
  file->Read(&c, 1);
  EXPECT_EQ(c, 0);
}

// The errno picks the code where it says something specific; otherwise the default stays, as for
// EIO, 0, and EPERM on a failed lock.
TEST(MakeFileError, CodesFollowErrnoAndPathsBecomeParameters) {
  struct {
    int error_number;
    Common::ErrorCode default_code;
    Common::ErrorCode expected;
  } cases[] = {
      {EEXIST, kFileCreateError, kFileExists},     {ENOMEM, kFileOpenError, kFileNoMemory},
      {ENOENT, kFileOpenError, kFileNotFound},     {ENOSPC, kFileWriteError, kFileDiskFull},
      {EOPNOTSUPP, kFileOpenError, kFileNotSupported}, {EROFS, kFileWriteError, kFileReadOnly},
      {EACCES, kFileOpenError, kFileAccessDenied}, {EPERM, kFileLockFailed, kFileLockFailed},
      {ETXTBSY, kFileOpenError, kFileAccessDenied}, {EBUSY, kFileOpenError, kFileNotReady},
      {ENOMEDIUM, kFileOpenError, kFileNotReady},  {EIO, kFileReadError, kFileReadError},
      {0, kFileEndOfFile, kFileEndOfFile},
  };
  const Common::ErrorSite site = kPosixFileModule.Site("Test", 1);
  for (auto& c : cases) {
    SCOPED_TRACE(c.error_number);
    // Set right before the call, since other library calls may change errno. MakeFileError must
    // leave it as it was.
    errno = c.error_number;
    Common::Error error = MakeFileError(site, c.default_code, "/p");
    EXPECT_EQ(errno, c.error_number);
    EXPECT_EQ(error.Code(), c.expected);
    ASSERT_NE(error.Record()->next, nullptr);
    EXPECT_EQ(error.Record()->next->code, Common::kPosixErrorCode);
  }
  errno = ENOENT;
  Common::Error one = MakeFileError(site, kFileOpenError, "/a");
  EXPECT_STREQ(one.Record()->AnsiParam("path"), "/a");
  EXPECT_EQ(one.Record()->ParamNames(), "path,$module");
  EXPECT_EQ(one.Record()->Text(), u"The specified file does not exist.");
  // With two paths the parameters are path1 and path2, and plain "path" is absent.
  Common::Error two = MakeFileError(site, kFileRenameError, "/a", "/b");
  EXPECT_STREQ(two.Record()->AnsiParam("path1"), "/a");
  EXPECT_STREQ(two.Record()->AnsiParam("path2"), "/b");
  EXPECT_EQ(two.Record()->AnsiParam("path"), nullptr);
  EXPECT_STREQ(two.Record()->AnsiParam("$module"), Common::kErrorModuleName);
  EXPECT_EQ(two.Record()->ParamNames(), "path1,path2,$module");
  Common::Error none = MakeFileError(site, kFileOpenError);
  EXPECT_EQ(none.Record()->AnsiParam("path"), nullptr);
  EXPECT_EQ(none.Record()->tag_high, 0x3D9EA26Fu);
  EXPECT_EQ(none.Record()->tag_low, 0x1BFDEE7Eu + 1);

  // A failure errno does not describe (a file system that reports block
  // size 0): the path, the code as given, no POSIX cause.
  errno = ENOENT;
  // errno is ENOENT here, so a result of kFileNotFound would show that it was consulted.
  Common::Error bare = MakeFilePathError(site, kFileReadError, "/mnt");
  EXPECT_EQ(bare.Code(), kFileReadError);
  EXPECT_STREQ(bare.Record()->AnsiParam("path"), "/mnt");
  EXPECT_EQ(bare.Record()->Text(), u"Error occurred while reading the file.");
  EXPECT_EQ(bare.Record()->next, nullptr);
}

}  // namespace
