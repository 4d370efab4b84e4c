// Saving structure documents when things go wrong: a full file system and
// saves killed half-way must leave a whole document, the old or the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/file/tests/file_test_util.h"
#include "core/xml/xml.h"
#include "enterprise/serialize/struct_xml.h"

namespace {

using FileTest::ReadAll;

// A number that tells the documents apart and a string whose length sets how large the saved file
// becomes.
struct Document {
  uint32_t serial;
  std::string body;
};
// The empty last entry has a null name, which ends the table.
const StructFieldDescriptor kDocumentTable[] = {
    {"Serial", nullptr, offsetof(Document, serial), 4, kFieldUInt32},
    {"Body", nullptr, offsetof(Document, body), sizeof(std::string), kFieldString},
    {},
};

// Callers take c_str() of the returned temporary inside the call expression; it lives until that
// full expression ends, long enough for the save or load.
std::u16string Wide(const std::string& bytes) {
  std::u16string out;
  WidenXmlText(out, bytes);
  return out;
}

class StructXmlSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so outside the sandbox nothing is
    // mounted and no process is killed.
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    // mkdtemp replaces the X characters in place, so the template must be a writable string.
    std::string templ = "/tmp/struct_xml_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // The mount has to go first, since a directory that is a mount point cannot be removed.
    // MNT_DETACH takes it out of the tree even while something still uses it.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void MountSmallTmpfs() {
    ASSERT_EQ(mount("struct_xml_test", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << errno;
    mounted_ = true;
  }
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(StructXmlSandbox, FullFileSystemKeepsTheOldDocument) {
  MountSmallTmpfs();
  const std::string path = dir_ + "/task.xml";
  Document old_doc{1, "old"};
  ASSERT_EQ(SaveStructToXmlFile(&old_doc, kDocumentTable, Wide(path).c_str()), kStructFileOk);
  const std::string before = ReadAll(path);
  ASSERT_NE(before.find("Serial value=\"1\""), std::string::npos);

  // Take every remaining block.
  {
    // Offers 64 blocks of 4096 bytes, 256 KiB for a file system of 64 KiB, so the loop ends
    // through a failed write. Flushing after each block brings that failure to the stream at once.
    std::ofstream filler(dir_ + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
  }

  // The body alone needs 20000 bytes, which the filled file system cannot take.
  Document new_doc{2, std::string(20000, 'n')};
  EXPECT_EQ(SaveStructToXmlFile(&new_doc, kDocumentTable, Wide(path).c_str()), kStructFileNotOpened);
  EXPECT_EQ(ReadAll(path), before);
  // Nothing but the document and the filler remains.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);

  Document read{0, ""};
  ASSERT_EQ(LoadStructFromXmlFile(&read, kDocumentTable, Wide(path).c_str()), kStructFileOk);
  EXPECT_EQ(read.serial, 1u);
  EXPECT_EQ(read.body, "old");
}

TEST_F(StructXmlSandbox, KilledSavesLeaveAWholeDocument) {
  const std::string path = dir_ + "/task.xml";
  // Two documents large enough that a save takes a while to write.
  Document first{1, std::string(400000, 'a')};
  Document second{2, std::string(200000, 'b')};
  // Saved once under its own name, so that the bytes of a complete second document are known for
  // the comparison below.
  ASSERT_EQ(SaveStructToXmlFile(&second, kDocumentTable, Wide(dir_ + "/second.xml").c_str()), kStructFileOk);
  ASSERT_EQ(SaveStructToXmlFile(&first, kDocumentTable, Wide(path).c_str()), kStructFileOk);
  const std::string first_bytes = ReadAll(path);
  const std::string second_bytes = ReadAll(dir_ + "/second.xml");
  ASSERT_NE(first_bytes, second_bytes);

  std::mt19937 random(12345);
  int saw_second = 0;
  for (int round = 0; round < 40; ++round) {
    // The child reports through this pipe after its first complete save. The parent waits for that
    // byte, so the kill falls in or between later saves, not before the first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves the second document once, says so, then alternates.
      close(ready[0]);
      // The loop has no normal exit. The child ends by SIGKILL or by _exit, which skips
      // destructors and so never runs the fixture's TearDown on the directory it shares with the
      // parent.
      for (int i = 0;; ++i) {
        SaveStructToXmlFile(i % 2 ? &first : &second, kDocumentTable, Wide(path).c_str());
        if (i == 0 && write(ready[1], "r", 1) != 1) _exit(1);
      }
    }
    // With the parent's copy of the write end closed, the read below returns 0 if the child dies
    // early, instead of waiting forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // A delay of 0 to 5 ms moves the kill to a different point of the save from round to round.
    usleep(std::uniform_int_distribution<useconds_t>(0, 5000)(random));
    kill(child, SIGKILL);
    int status = 0;
    // Besides reaping the child this makes sure it has ended, so nobody writes while the file is
    // read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string now = ReadAll(path);
    ASSERT_TRUE(now == first_bytes || now == second_bytes) << "round " << round << ": " << now.size() << " bytes";
    if (now == second_bytes) ++saw_second;
  }
  // The loop really replaced the file now and then.
  EXPECT_GT(saw_second, 0);
}

TEST_F(StructXmlSandbox, FileTakesTheModePassed) {
  // This mask would turn a plain create with 0644 into 0600, so the test passes only if the save
  // sets the bits regardless of the mask.
  const mode_t old_mask = umask(077);
  const std::string path = dir_ + "/task.xml";
  Document doc{1, "x"};
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"default", 0644}, {"private", 0600}, {"group readable", 0640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0644 case leaves the argument out to cover the default. The later cases replace an
    // existing file, so its old mode must not carry over.
    int result = c.mode == 0644 ? SaveStructToXmlFile(&doc, kDocumentTable, Wide(path).c_str())
                                : SaveStructToXmlFile(&doc, kDocumentTable, Wide(path).c_str(), c.mode);
    ASSERT_EQ(result, kStructFileOk);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 removes the file type from st_mode and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, getuid());
  }
  umask(old_mask);
}

}  // namespace
