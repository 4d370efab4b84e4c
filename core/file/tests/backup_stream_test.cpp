/*
 * Checks the chunks that a backup request on a posix_dir produces, byte by byte, against what the
 * system reports for the same entry. The tests make entries in a temporary directory, except for
 * one that reads existing system files, and send them through the Backup helper into an in-memory
 * stream. They then compare chunk kinds, contents and order, or the chain of the returned error. A
 * returned error converts to true when it has failed, so ASSERT_FALSE around Backup means success.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/file/tests/backup_test_support.h"

namespace {

using namespace backup_test;

// The mode is set by chmod after writing, so the umask does not alter it.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // Multiplying by 7 alone would repeat after 256 bytes; the added i / 251 shifts the sequence
  // (byte 0 is 0, byte 256 is 1), so swapped or repeated blocks show up in the comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Whole milliseconds, with the rest cut off rather than rounded.
uint64_t StatMs(const struct stat& st) {
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(BackupStream, RegularFileGivesAttributeDataTimePosixAndXattrChunks) {
  TempDir tmp;
  const std::string data = Pattern(40000);
  WriteFile(tmp / "f", data, 0640);
  // The value is stored as 5 bytes without a terminator, unlike the name, which is recorded with
  // one.
  ASSERT_EQ(setxattr((tmp / "f").c_str(), "user.origin", "lab-7", 5, 0), 0);
  struct stat st {};
  ASSERT_EQ(stat((tmp / "f").c_str(), &st), 0);

  posix_dir dir(tmp.Path());
  MemoryChunkStream stream;
  RecordingCallback callback;
  ASSERT_FALSE(Backup(dir, "f", stream, &callback));

  std::vector<uint8_t> kinds = stream.Kinds();
  ASSERT_GE(kinds.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(kinds.begin(), kinds.begin() + 5),
            (std::vector<uint8_t>{kChunkAttributes, kChunkData, kChunkTimes, kChunkPosix, kChunkXattrs}));
  // A sixth chunk depends on the file system, so it is optional; if there are more than five
  // chunks, the list must be exactly these numbers.
  if (kinds.size() > 5) {
    EXPECT_EQ(kinds, (std::vector<uint8_t>{1, 4, 5, 6, 7, 8}));
  }
  // Shows that each chunk writer was destroyed, which is how a chunk is closed.
  for (const auto& chunk : stream.chunks) EXPECT_TRUE(chunk->ended);

  EXPECT_EQ(stream.chunks[0]->bytes, Le32(0));
  EXPECT_EQ(stream.chunks[1]->bytes, data);
  // 40000 bytes make two full blocks of 16384 and a rest of 7232.
  EXPECT_EQ(stream.chunks[1]->buffers, (std::vector<uint32_t>{16384, 16384, 7232}));
  // Progress is a running total, not the size of the latest block.
  EXPECT_EQ(callback.progress, (std::vector<uint64_t>{16384, 32768, 40000}));
  // The modification time is followed by a second 8-byte field, which is zero here.
  EXPECT_EQ(stream.chunks[2]->bytes, Le64(StatMs(st)) + Le64(0));
  EXPECT_EQ(stream.chunks[3]->bytes, PosixRecord(kEntryRegular, st.st_uid, st.st_gid, st.st_mode));

  const std::string xattrs = stream.chunks[4]->bytes;
  // The name length 12 counts the 11 characters of "user.origin" and its zero byte; the value
  // length 5 counts the bytes of "lab-7".
  const std::string record = Le16(12) + Le64(5) + std::string("user.origin", 12) + "lab-7";
  // Searched for rather than compared whole, because the system may attach further attributes to a
  // new file.
  EXPECT_NE(xattrs.find(record), std::string::npos);
}

// An empty file has to remain distinct from an entry without data, so the chunk must be present
// although it holds no bytes.
TEST(BackupStream, EmptyFileStillHasADataChunk) {
  TempDir tmp;
  WriteFile(tmp / "empty", "", 0600);
  posix_dir dir(tmp.Path());
  MemoryChunkStream stream;
  ASSERT_FALSE(Backup(dir, "empty", stream));
  const Chunk* data = stream.Find(kChunkData);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->bytes.empty());
}

TEST(BackupStream, DirectoryThroughItsOwnRequest) {
  TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "d").c_str(), 0750), 0);
  struct stat st {};
  ASSERT_EQ(stat((tmp / "d").c_str(), &st), 0);
  posix_dir dir(tmp / "d");
  MemoryChunkStream stream;
  // The empty name leaves the request without an identifier, which selects the directory itself.
  ASSERT_FALSE(Backup(dir, "", stream));
  std::vector<uint8_t> kinds = stream.Kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(kinds.begin(), kinds.begin() + 3),
            (std::vector<uint8_t>{kChunkAttributes, kChunkPosix, kChunkXattrs}));
  EXPECT_EQ(stream.chunks[0]->bytes, Le32(kAttributeDirectory));
  EXPECT_EQ(stream.chunks[1]->bytes, PosixRecord(kEntryDirectory, st.st_uid, st.st_gid, st.st_mode));
  EXPECT_EQ(stream.Find(kChunkData), nullptr);
  // Unlike a regular file, a directory gets neither a data nor a times chunk.
  EXPECT_EQ(stream.Find(kChunkTimes), nullptr);
}

TEST(BackupStream, SymbolicLinkAndFifoRecords) {
  TempDir tmp;
  // The target does not exist, so the backup can succeed just by recording the link itself.
  ASSERT_EQ(symlink("abc", (tmp / "l").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp / "p").c_str(), 0620), 0);
  posix_dir dir(tmp.Path());
  struct stat st {};

  MemoryChunkStream link_stream;
  ASSERT_FALSE(Backup(dir, "l", link_stream));
  EXPECT_EQ(link_stream.Find(kChunkData), nullptr);
  const Chunk* link = link_stream.Find(kChunkPosix);
  ASSERT_NE(link, nullptr);
  // 20 bytes of fixed fields, 2 for the length, 6 for three UTF-16 units and 2 for the closing
  // zero make 30.
  ASSERT_EQ(link->bytes.size(), 30u);
  // The first field holds the size of the whole record, itself included.
  EXPECT_EQ(GetLe32(Bytes(link->bytes)), 30u);
  EXPECT_EQ(GetLe32(Bytes(link->bytes) + 4), kEntrySymLink);
  EXPECT_EQ(link->bytes.substr(20), Le16(3) + Le16('a') + Le16('b') + Le16('c') + Le16(0));
  EXPECT_NE(link_stream.Find(kChunkXattrs), nullptr);
  EXPECT_EQ(link_stream.Find(kChunkInodeFlags), nullptr);

  MemoryChunkStream fifo_stream;
  ASSERT_FALSE(Backup(dir, "p", fifo_stream));
  // The mode is read back because the umask may have reduced the 0620 given to mkfifo.
  ASSERT_EQ(lstat((tmp / "p").c_str(), &st), 0);
  EXPECT_EQ(fifo_stream.Find(kChunkData), nullptr);
  const Chunk* fifo = fifo_stream.Find(kChunkPosix);
  ASSERT_NE(fifo, nullptr);
  EXPECT_EQ(fifo->bytes, PosixRecord(kEntryFifo, st.st_uid, st.st_gid, st.st_mode));
}

TEST(BackupStream, DeviceRecordsAndFileSystemsWithoutAttributes) {
  // Only read here: the system's own null device and a kernel file.
  struct stat st {};
  ASSERT_EQ(lstat("/dev/null", &st), 0);
  posix_dir dev("/dev");
  MemoryChunkStream device;
  ASSERT_FALSE(Backup(dev, "null", device));
  EXPECT_EQ(device.Find(kChunkData), nullptr);
  const Chunk* record = device.Find(kChunkPosix);
  ASSERT_NE(record, nullptr);
  // A device record is 28 bytes long: the 20 fixed ones plus the major and minor numbers, 4 bytes
  // each.
  EXPECT_EQ(record->bytes, Le32(28) + Le32(kEntryCharDevice) + Le32(st.st_uid) + Le32(st.st_gid) +
                               Le32(st.st_mode) + Le32(major(st.st_rdev)) + Le32(minor(st.st_rdev)));

  posix_dir proc("/proc");
  MemoryChunkStream kernel_file;
  ASSERT_FALSE(Backup(proc, "version", kernel_file));
  const Chunk* xattrs = kernel_file.Find(kChunkXattrs);
  ASSERT_NE(xattrs, nullptr);
  // Having no attributes to read is no failure: the chunk is still written and closed, but empty.
  EXPECT_TRUE(xattrs->bytes.empty());
  EXPECT_TRUE(xattrs->ended);
}

TEST(BackupStream, FlagsSelectDataOnlyOrNoData) {
  TempDir tmp;
  WriteFile(tmp / "f", "payload", 0644);
  posix_dir dir(tmp.Path());

  MemoryChunkStream data_only;
  ASSERT_FALSE(Backup(dir, "f", data_only, nullptr, kBackupDataOnly));
  std::vector<uint8_t> kinds = data_only.Kinds();
  // At least two, since a further chunk may follow the attributes on some file systems.
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], kChunkData);
  // Data-only drops the attribute, time and POSIX chunks but keeps the extended attributes.
  EXPECT_EQ(kinds[1], kChunkXattrs);
  EXPECT_EQ(data_only.chunks[0]->bytes, "payload");
  EXPECT_EQ(data_only.Find(kChunkAttributes), nullptr);
  EXPECT_EQ(data_only.Find(kChunkTimes), nullptr);
  EXPECT_EQ(data_only.Find(kChunkPosix), nullptr);

  MemoryChunkStream no_data;
  ASSERT_FALSE(Backup(dir, "f", no_data, nullptr, kBackupNoData));
  EXPECT_EQ(no_data.Find(kChunkData), nullptr);
  EXPECT_NE(no_data.Find(kChunkPosix), nullptr);
}

TEST(BackupStream, CancellationBeforeTheFirstBlockIsWrappedInTheBackupError) {
  TempDir tmp;
  WriteFile(tmp / "f", Pattern(100), 0644);
  posix_dir dir(tmp.Path());
  MemoryChunkStream stream;
  RecordingCallback callback;
  // Zero makes the very first poll answer "canceled", before a block is written.
  callback.cancel_after = 0;
  Common::Error error = Backup(dir, "f", stream, &callback);
  ASSERT_EQ(error.Code(), kFileBackupError);
  EXPECT_EQ(error.Record()->Text(), u"Error occurred while backing up.");
  // The path parameter carries a trailing slash that the directory was not given.
  EXPECT_EQ(std::u16string(error.Record()->WideParam("path")), U16(tmp.Path() + "/"));
  EXPECT_EQ(std::u16string(error.Record()->WideParam("name")), u"f");
  EXPECT_EQ(error.Record()->ParamNames(), "path,name,$module");
  ASSERT_NE(error.Record()->next, nullptr);
  // The cause stays reachable behind the outer record, so a caller can tell a cancellation from a
  // real failure.
  EXPECT_EQ(error.Record()->next->code, kFileCanceled);
  EXPECT_EQ(error.Record()->next->Text(), u"Canceled.");
  // The chunks already written stay written; the data chunk holds nothing.
  EXPECT_EQ(stream.Kinds(), (std::vector<uint8_t>{kChunkAttributes, kChunkData}));
  EXPECT_TRUE(stream.chunks[1]->bytes.empty());
  EXPECT_TRUE(callback.progress.empty());
}

TEST(BackupStream, AMissingEntryIsTheDirectorysOwnError) {
  TempDir tmp;
  posix_dir dir(tmp / "absent");
  MemoryChunkStream stream;
  Common::Error error = Backup(dir, "", stream);
  // The code stands at the head of the chain, not wrapped in kFileBackupError as a failure during
  // the backup is.
  EXPECT_EQ(error.Code(), kFileNotFound);
  EXPECT_TRUE(stream.chunks.empty());
}

}  // namespace
