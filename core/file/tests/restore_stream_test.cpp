/*
 * Restores items from backup chunk streams into temporary directories and checks what is on disk
 * afterwards. Most streams are put together in memory chunk by chunk, and one comes from a real
 * backup. Restore returns an error object that tests as false on success, and a callback can
 * record progress, cancel, or answer security errors. The chunks of a stream are taken in order
 * and together decide what kind of item is made. Where a restore fails after it has begun, the
 * tests expect no partial item under the name.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/file/tests/backup_test_support.h"

namespace {

using namespace backup_test;

// Follows symbolic links and gives an empty string for a file that cannot be opened, so an empty
// result alone does not prove that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Uses lstat so that a link counts as existing even if its target does not.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Quotes a path for the shell; the path itself must not contain a single quote.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string FsName(const char16_t* name) { return UnicodeToFsName(name); }

// Makes a round trip through Backup and Restore and compares both files with command line tools,
// independently of the code under test.
TEST(RestoreStream, ARegularFileComesBackWithItsDataModeTimesAndXattrs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the file belongs to another owner";
  TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "from").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp / "to").c_str(), 0755), 0);
  const std::string source = tmp / "from/report.bin";
  {
    std::ofstream out(source, std::ios::binary);
    // 13 is odd, so the bytes run through all 256 values before they repeat, which covers zeros
    // and line ends.
    for (int i = 0; i < 50000; ++i) out.put(static_cast<char>(i * 13));
  }
  ASSERT_EQ(chmod(source.c_str(), 04751), 0);
  ASSERT_EQ(setxattr(source.c_str(), "user.origin", "lab-7", 5, 0), 0);
  ASSERT_EQ(setxattr(source.c_str(), "user.empty", "", 0, 0), 0);
  ASSERT_EQ(chown(source.c_str(), 1234, 4321), 0);
  // Linux clears the set-user-ID bit of an executable when its owner changes, so the mode has to
  // be set again after chown.
  ASSERT_EQ(chmod(source.c_str(), 04751), 0);
  ASSERT_EQ(system(("touch -d '2019-05-04 03:02:01.250' " + Quoted(source)).c_str()), 0);
  // The backup's own read moves the source's access time; the restore brings
  // back the time the backup recorded.
  const std::string atime = "stat -c '%X' ";
  const std::string source_atime = RunTool(atime + Quoted(source));

  posix_dir from(tmp / "from"), to(tmp / "to");
  MemoryChunkStream stream;
  ASSERT_FALSE(Backup(from, "report.bin", stream));
  RecordingCallback callback;
  ASSERT_FALSE(Restore(to, u"report.bin", stream, &callback));
  EXPECT_TRUE(callback.security_errors.empty());

  const std::string target = tmp / "to/report.bin";
  EXPECT_EQ(RunTool(atime + Quoted(target)), source_atime);
  EXPECT_EQ(RunTool("cmp " + Quoted(source) + " " + Quoted(target) + " && echo same"), "same\n");
  // Raw mode with file type, owner, group, modification time in seconds, and size.
  const std::string format = "stat -c '%f %u %g %Y %s' ";
  EXPECT_EQ(RunTool(format + Quoted(target)), RunTool(format + Quoted(source)));
  // getfattr prints the file name it was given, so it runs inside each directory to make the
  // outputs comparable.
  EXPECT_EQ(RunTool("cd " + Quoted(tmp / "to") + " && getfattr -d report.bin"),
            RunTool("cd " + Quoted(tmp / "from") + " && getfattr -d report.bin"));
  // Two empty outputs would also be equal; this makes sure that the attribute is really there.
  EXPECT_NE(RunTool("cd " + Quoted(tmp / "to") + " && getfattr -d report.bin").find("user.origin=\"lab-7\""),
            std::string::npos);
  // The restore reports each block's size.
  uint64_t total = 0;
  for (uint64_t block : callback.progress) total += block;
  EXPECT_EQ(total, 50000u);
}

// Without a record of the item's type, the restore makes a regular file, even if the stream has no
// chunks at all.
TEST(RestoreStream, StreamsWithoutPosixChunks) {
  TempDir tmp;
  posix_dir dir(tmp.Path());

  MemoryChunkStream data_only;
  data_only.Add(kChunkData, "only data");
  ASSERT_FALSE(Restore(dir, u"data", data_only));
  EXPECT_EQ(ReadAll(tmp / "data"), "only data");

  MemoryChunkStream empty;
  ASSERT_FALSE(Restore(dir, u"empty", empty));
  struct stat st {};
  ASSERT_EQ(lstat((tmp / "empty").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
}

TEST(RestoreStream, DirectoriesAreCreatedOnceAndExistingOnesAccepted) {
  TempDir tmp;
  posix_dir dir(tmp.Path());
  MemoryChunkStream stream;
  stream.Add(kChunkAttributes, Le32(kAttributeDirectory));
  // Uses the caller's own IDs so that setting the owner needs no privileges. The mode 040711 is
  // the directory type 040000 plus permissions 0711.
  stream.Add(kChunkPosix, PosixRecord(kEntryDirectory, getuid(), getgid(), 040711));
  ASSERT_FALSE(Restore(dir, u"sub", stream));
  struct stat st {};
  ASSERT_EQ(lstat((tmp / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, 040711u);
  // Again, over the directory that now exists.
  ASSERT_FALSE(Restore(dir, u"sub", stream));
}

TEST(RestoreStream, NothingIsEverWrittenThroughASymbolicLink) {
  TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "inside").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp / "outside").c_str(), 0755), 0);
  { std::ofstream(tmp / "outside/victim") << "precious"; }
  ASSERT_EQ(symlink((tmp / "outside/victim").c_str(), (tmp / "inside/file").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "inside/dir").c_str()), 0);
  posix_dir dir(tmp / "inside");

  // A file restored where a link stands replaces the link.
  MemoryChunkStream file;
  file.Add(kChunkData, "restored");
  ASSERT_FALSE(Restore(dir, u"file", file));
  EXPECT_EQ(ReadAll(tmp / "outside/victim"), "precious");
  struct stat st {};
  ASSERT_EQ(lstat((tmp / "inside/file").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadAll(tmp / "inside/file"), "restored");

  // A link where a directory is to be restored is not taken for it.
  MemoryChunkStream directory;
  directory.Add(kChunkAttributes, Le32(kAttributeDirectory));
  directory.Add(kChunkPosix, PosixRecord(kEntryDirectory, 0, 0, 040777));
  // The link leads to an existing directory, so a check that followed links would accept it as the
  // directory to restore.
  Common::Error error = Restore(dir, u"dir", directory);
  EXPECT_EQ(error.Code(), kFileExists);
  ASSERT_EQ(stat((tmp / "outside").c_str(), &st), 0);
  // The record asked for 0777; an unchanged 0755 shows that its permissions were not applied
  // through the link.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // Names that lead out of the directory are refused before anything is made.
  for (const char16_t* name : {u"../escape", u"a/b", u"/tmp/escape-restore", u"..", u".", u""}) {
    // The 16-bit name is not printed directly, so its length identifies the case that failed.
    SCOPED_TRACE(testing::Message() << std::u16string(name).size());
    MemoryChunkStream data;
    data.Add(kChunkData, "x");
    EXPECT_EQ(Restore(dir, name, data).Code(), kFileOpenError);
  }
  // The name "../escape" seen from "inside" would land here, directly in the temporary directory.
  EXPECT_FALSE(Exists(tmp / "escape"));
  EXPECT_FALSE(Exists("/tmp/escape-restore"));
}

TEST(RestoreStream, LinksNodesAndDamagedRecords) {
  TempDir tmp;
  posix_dir dir(tmp.Path());

  MemoryChunkStream bare_link;
  // The record says symbolic link but carries no target, so there is nothing to create and the
  // stream counts as corrupted.
  bare_link.Add(kChunkPosix, PosixRecord(kEntrySymLink, 0, 0, 0120777));
  Common::Error error = Restore(dir, u"bare", bare_link);
  EXPECT_EQ(error.Code(), kFileCorrupted);
  EXPECT_EQ(error.Record()->Text(), u"The file is corrupted.");
  EXPECT_FALSE(Exists(tmp / "bare"));

  MemoryChunkStream link;
  // The target is stored as given: it may be relative, lead upwards, or not exist.
  link.Add(kChunkPosix, LinkRecord(u"../t", getuid(), getgid()));
  ASSERT_FALSE(Restore(dir, u"l", link));
  char text[16] = {};
  // readlink adds no terminator. The zeroed buffer and the size less one guarantee it.
  ASSERT_EQ(readlink((tmp / "l").c_str(), text, sizeof text - 1), 4);
  EXPECT_EQ(std::string(text), "../t");

  MemoryChunkStream fifo;
  fifo.Add(kChunkPosix, PosixRecord(kEntryFifo, getuid(), getgid(), 010640));
  // The data chunk has to be passed over, since a fifo has no contents to restore.
  fifo.Add(kChunkData, "ignored");
  ASSERT_FALSE(Restore(dir, u"p", fifo));
  struct stat st {};
  ASSERT_EQ(lstat((tmp / "p").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A later chunk that needs another kind of item: the file made for the
  // data goes again.
  MemoryChunkStream mixed;
  mixed.Add(kChunkData, "data");
  mixed.Add(kChunkAttributes, Le32(kAttributeDirectory));
  // The data chunk calls for a regular file and the attributes then for a directory, which
  // contradict each other.
  EXPECT_EQ(Restore(dir, u"mixed", mixed).Code(), kFileCorrupted);
  EXPECT_FALSE(Exists(tmp / "mixed"));

  MemoryChunkStream kind3;
  kind3.Add(kChunkKind3, "");
  EXPECT_EQ(Restore(dir, u"k3", kind3).Code(), kFileNotSupported);

  MemoryChunkStream short_times;
  // A times chunk holds two 64-bit values, 16 bytes, so four bytes end too early.
  short_times.Add(kChunkTimes, "1234");
  EXPECT_EQ(Restore(dir, u"short", short_times).Code(), kFileEndOfFile);
}

TEST(RestoreStream, TimesOfItemsWithoutAnOpenFile) {
  // A directory or a node takes its times by name; a symbolic link takes
  // none, and neither does what it points to, and the restore still succeeds.
  TempDir tmp;
  posix_dir dir(tmp.Path());
  { std::ofstream(tmp / "target") << "t"; }
  ASSERT_EQ(system(("touch -d '2001-01-01 00:00:00' " + Quoted(tmp / "target")).c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat((tmp / "target").c_str(), &before), 0);
  // 1000000000000 ms is 1000000000 s, the value compared below.
  const std::string times = Le64(1000000000000ull) + Le64(0);
  const struct {
    const char16_t* name;
    uint32_t attributes;
    std::string record;
    bool timed;
  } cases[] = {
      {u"dir", kAttributeDirectory, PosixRecord(kEntryDirectory, getuid(), getgid(), 040750), true},
      {u"fifo", 0, PosixRecord(kEntryFifo, getuid(), getgid(), 010600), true},
      {u"link", 0, LinkRecord(U16(tmp / "target"), getuid(), getgid()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attributes << " " << c.timed);
    MemoryChunkStream stream;
    stream.Add(kChunkAttributes, Le32(c.attributes));
    // For the fifo and the link, the times come before the record that tells the item's kind, so
    // the restore must keep them until the item exists.
    stream.Add(kChunkTimes, times);
    stream.Add(kChunkPosix, c.record);
    ASSERT_FALSE(Restore(dir, c.name, stream));
    struct stat st {};
    ASSERT_EQ(lstat((tmp.Path() + "/" + FsName(c.name)).c_str(), &st), 0);
    // The comparison works both ways: the directory and the fifo must have the time, and the link
    // must not.
    EXPECT_EQ(st.st_mtime == 1000000000, c.timed);
  }
  struct stat after {};
  ASSERT_EQ(stat((tmp / "target").c_str(), &after), 0);
  // Setting times through the link would have changed the target.
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(after.st_atime, before.st_atime);
}

TEST(RestoreStream, AnUnknownModeGivesDefaultPermissionsNotEveryBit) {
  // A record's mode of all bits set means "unknown"; taken as permission
  // bits it would make the item set-user-ID and writable by everyone.
  TempDir tmp;
  posix_dir dir(tmp.Path());
  // The umask can be read only by setting it, so it is replaced and put back at once.
  const mode_t mask = umask(022);
  umask(mask);
  const struct {
    const char16_t* name;
    uint32_t type;
    bool data;
  } cases[] = {{u"file", kEntryRegular, true}, {u"fifo", kEntryFifo, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type);
    MemoryChunkStream stream;
    if (c.data) stream.Add(kChunkData, "x");
    stream.Add(kChunkPosix, PosixRecord(c.type, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
    ASSERT_FALSE(Restore(dir, c.name, stream));
    struct stat st {};
    ASSERT_EQ(lstat((tmp.Path() + "/" + FsName(c.name)).c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), c.type == kEntryFifo);
    // The default is 0644 less the umask: 0644 with 022, 0600 with 077. All bits taken literally
    // would give 07777.
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
    EXPECT_EQ(st.st_uid, getuid());  // an unknown owner is left as created
  }
}

TEST(RestoreStream, TimeChunksAreIgnoredOnRequest) {
  TempDir tmp;
  posix_dir dir(tmp.Path());
  MemoryChunkStream stream;
  stream.Add(kChunkData, "x");
  stream.Add(kChunkTimes, Le64(1000000000000ull) + Le64(0));
  stream.Add(kChunkPosix, PosixRecord(kEntryRegular, getuid(), getgid(), 0100600));
  ASSERT_FALSE(Restore(dir, u"kept", stream, nullptr, kBackupIgnoreTimes));
  ASSERT_FALSE(Restore(dir, u"timed", stream));
  struct stat kept {}, timed {};
  ASSERT_EQ(stat((tmp / "kept").c_str(), &kept), 0);
  ASSERT_EQ(stat((tmp / "timed").c_str(), &timed), 0);
  // Without the times chunk the file keeps the time of its creation, which is later than
  // 1000000000 (September 2001).
  EXPECT_GT(kept.st_mtime, 1000000000);
  EXPECT_EQ(timed.st_mtime, 1000000000);
  // The chunk's second value is zero, and the access time then equals the first value.
  EXPECT_EQ(timed.st_atime, 1000000000);
}

TEST(RestoreStream, ExtendedAttributesThatTheFileSystemRefusesFailTheRequest) {
  TempDir tmp;
  posix_dir dir(tmp.Path());
  MemoryChunkStream stream;
  stream.Add(kChunkData, "x");
  // A record is a 16-bit name length, a 64-bit value length, the name, and the value. The length 7
  // includes the name's terminating zero: six characters of "bogus." plus one. Linux refuses a
  // name outside its known attribute namespaces.
  stream.Add(kChunkXattrs, Le16(7) + Le64(1) + std::string("bogus.", 7) + "1");
  Common::Error error = Restore(dir, u"x", stream);
  EXPECT_EQ(error.Code(), kFileNotSupported);
  EXPECT_FALSE(Exists(tmp / "x"));

  MemoryChunkStream cut;
  cut.Add(kChunkData, "x");
  // Announces a name of 7 bytes but supplies only 4, so the chunk ends inside the name.
  cut.Add(kChunkXattrs, Le16(7) + Le64(1) + "user");
  EXPECT_EQ(Restore(dir, u"cut", cut).Code(), kFileEndOfFile);
}

TEST(RestoreStream, CancellationStopsTheRestore) {
  TempDir tmp;
  posix_dir dir(tmp.Path());
  MemoryChunkStream stream;
  stream.Add(kChunkData, "x");
  RecordingCallback callback;
  callback.cancel_after = 0;
  // A cancelled restore has to report kFileCanceled and leave no file behind.
  Common::Error error = Restore(dir, u"c", stream, &callback);
  EXPECT_EQ(error.Code(), kFileCanceled);
  EXPECT_FALSE(Exists(tmp / "c"));
}

// A chunk stream that hands out one data chunk and then fails.
class FailingStream final : public ChunkStream {
 public:
  ChunkWriter* CreateChunk(uint8_t) override { return nullptr; }
  // A null result stands for the end as well as for a failure; only the last error tells them
  // apart. The stream keeps no pointer to the reader it returns, so whoever receives it has to
  // delete it.
  i_file* NextChunk(uint8_t& kind) override {
    if (calls_++ == 0) {
      kind = kChunkData;
      return new BytesReader("partial");
    }
    SetLastError(MakeFileCodeError(Common::ErrorSite{1, 2, "test", "NextChunk", 3}, kFileNetworkDisconnected));
    return nullptr;
  }

 private:
  int calls_ = 0;
};

TEST(RestoreStream, AFailingStreamIsNotTakenForItsEnd) {
  TempDir tmp;
  posix_dir dir(tmp.Path());
  FailingStream stream;
  backup_request request{kIoctlRestore, &stream, nullptr, 0, {}};
  request.RequestEntry.Name = u"half";
  // Sent directly as a request, so the outcome is found in the directory's last error. Taking the
  // null chunk for the end would leave "half" behind as a seemingly complete file.
  dir.IOCTL(&request);
  EXPECT_EQ(dir.TakeLastError().Code(), kFileNetworkDisconnected);
  EXPECT_FALSE(Exists(tmp / "half"));
}

// Makes the restored file immutable while the restore runs, so that its
// times and owner cannot be set; the callback then decides.
class SecurityDecisionTest : public testing::TestWithParam<int> {};

// The parameter is the callback's answer to the security error: 2 keeps the file and the restore
// succeeds, 0 gives it up and the restore fails.
TEST_P(SecurityDecisionTest, AnItemTheCallerKeepsStaysAndOthersGo) {
  TempDir tmp;
  const std::string path = tmp / "locked";
  {
    std::ofstream probe(tmp / "probe");
  }
  // Tries the flags on a separate file first, so that the test is skipped where the file system
  // has none.
  int probe = open((tmp / "probe").c_str(), O_RDONLY);
  int flags = 0;
  bool immutable_supported = probe >= 0 && ioctl(probe, FS_IOC_GETFLAGS, &flags) == 0;
  if (probe >= 0) close(probe);
  if (!immutable_supported) GTEST_SKIP() << "no inode flags on this file system";

  // Changes only the immutable bit and keeps the other flags. It does nothing if the file is
  // absent, which the later call relies on when the restore has removed it.
  auto set_immutable = [&](bool on) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    int word = 0;
    ioctl(fd, FS_IOC_GETFLAGS, &word);
    word = on ? (word | FS_IMMUTABLE_FL) : (word & ~FS_IMMUTABLE_FL);
    ioctl(fd, FS_IOC_SETFLAGS, &word);
    close(fd);
  };

  posix_dir dir(tmp.Path());
  MemoryChunkStream stream;
  stream.Add(kChunkData, "content");
  stream.Add(kChunkTimes, Le64(1000000000000ull) + Le64(0));
  stream.Add(kChunkPosix, PosixRecord(kEntryRegular, 1234, 4321, 0100600));
  RecordingCallback callback;
  callback.security_answer = GetParam();
  bool locked = false;
  callback.on_poll = [&](int) {
    struct stat st {};
    // Seven bytes is the length of "content". The locked flag makes this happen once; otherwise a
    // later poll could lock the file again after on_security released it.
    if (!locked && stat(path.c_str(), &st) == 0 && st.st_size == 7) {  // the data is in
      set_immutable(true);
      locked = true;
    }
  };
  // An immutable file cannot be deleted, so the lock is lifted before the restore acts on the
  // answer.
  callback.on_security = [&] { set_immutable(false); };

  Common::Error error = Restore(dir, u"locked", stream, &callback);
  // Repeated in case on_security never ran, so that the temporary directory can be removed.
  set_immutable(false);
  ASSERT_EQ(callback.security_errors.size(), 1u);
  EXPECT_EQ(callback.security_errors[0].Code(), kFileSecurityError);
  EXPECT_EQ(callback.security_paths[0], U16(path));
  if (GetParam() == 2) {
    EXPECT_FALSE(error);
    EXPECT_EQ(ReadAll(path), "content");
  } else {
    EXPECT_TRUE(error.Failed());
    // The caller gets the cause of the failure, not the code that was shown to the callback.
    EXPECT_NE(error.Code(), kFileSecurityError);
    EXPECT_FALSE(Exists(path));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, SecurityDecisionTest, testing::Values(0, 2));

// A stream of type 9 starts with a 64-bit file offset that its size includes: 8 means an offset
// without data, and 8 + 4096 an offset and one block. An offset without data at the end sets the
// file size.
TEST(RestoreStream, WindowsStreamsKeepSparseRangesAsHoles) {
  TempDir tmp;
  posix_dir dir(tmp.Path());

  // 100 bytes of data and a trailing hole up to 1000 bytes.
  MemoryChunkStream small;
  const std::string hundred(100, 'd');
  small.Add(kChunkWindowsStream,
            StreamHeader(1, 100) + hundred + StreamHeader(9, 8) + Le64(1000));
  ASSERT_FALSE(Restore(dir, u"small", small));
  EXPECT_EQ(ReadAll(tmp / "small"), hundred + std::string(900, '\0'));

  // Two 4 KiB blocks 1 MiB apart and a file size of 8 MiB, with an
  // alternate data stream and a security stream among them.
  const std::string block_a(4096, 'a'), block_b(4096, 'b');
  MemoryChunkStream big;
  // The third header value is the length of the name, which is not part of the size: 8 name bytes
  // are followed by 5 bytes of data. Neither this stream nor the security stream may leave
  // anything in the file.
  big.Add(kChunkWindowsStream, StreamHeader(1, 4096) + block_a +
                                   StreamHeader(4, 5, 8) + std::string(8, 'n') + "alt!!" +
                                   StreamHeader(2, 3) + "sec" +
                                   StreamHeader(9, 8 + 4096) + Le64(1 << 20) + block_b +
                                   StreamHeader(9, 8) + Le64(8 << 20));
  RecordingCallback callback;
  ASSERT_FALSE(Restore(dir, u"big", big, &callback));
  const std::string content = ReadAll(tmp / "big");
  ASSERT_EQ(content.size(), 8u << 20);
  EXPECT_EQ(content.substr(0, 4096), block_a);
  EXPECT_EQ(content.substr(1 << 20, 4096), block_b);
  // The first nonzero byte after block_a is the start of block_b, so the streams in between were
  // skipped completely.
  EXPECT_EQ(content.find_first_not_of('\0', 4096), static_cast<size_t>(1 << 20));
  EXPECT_EQ(content.find_first_not_of('\0', (1 << 20) + 4096), std::string::npos);
  // Three blocks allocated at most (data, data, the last byte): the
  // ranges in between are holes.
  const long sectors = std::stol(RunTool("stat -c %b " + Quoted(tmp / "big")));
  // Three 4 KiB blocks are 3 * 8 sectors of 512 bytes; the factor 4 leaves room for larger blocks.
  // The limit of 96 is far below the 16384 sectors of a fully allocated 8 MiB file.
  EXPECT_LE(sectors, 3 * 8 * 4);
  // Only data counts as progress, neither the holes nor the skipped streams.
  EXPECT_EQ(callback.progress, (std::vector<uint64_t>{4096, 4096}));

  MemoryChunkStream backwards;
  // The second block goes back to offset 0 after bytes 4096 to 4105 were written; offsets have to
  // ascend.
  backwards.Add(kChunkWindowsStream, StreamHeader(9, 8 + 10) + Le64(4096) + std::string(10, 'x') +
                                         StreamHeader(9, 8 + 10) + Le64(0) + std::string(10, 'y'));
  Common::Error error = Restore(dir, u"backwards", backwards);
  EXPECT_EQ(error.Code(), kFileCorrupted);
  EXPECT_FALSE(Exists(tmp / "backwards"));

  MemoryChunkStream short_sparse;
  // Four bytes cannot hold the 8-byte offset. The size is wrong in itself, so this is corruption
  // and not an early end.
  short_sparse.Add(kChunkWindowsStream, StreamHeader(9, 4) + "1234");
  EXPECT_EQ(Restore(dir, u"short", short_sparse).Code(), kFileCorrupted);

  MemoryChunkStream cut_header;
  // The stream stops after 12 bytes, inside the header, which counts as an early end.
  cut_header.Add(kChunkWindowsStream, StreamHeader(1, 3).substr(0, 12));
  EXPECT_EQ(Restore(dir, u"cut", cut_header).Code(), kFileEndOfFile);
}

}  // namespace
