// Copying a file in chunks: sizes around the chunk, failed reads and
// writes with their reports, progress and cancellation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file/unix/posix_dir.h"
#include "processor/tests/support/processor_test_support.h"
#include "processor/utils/file_copy.h"

namespace {

using ProcessorTest::U16;

// Owns a fresh directory and removes it with its contents. Tests declare it before the files they
// open in it, so those are closed first on the way out.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/file_copy_test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Turns each byte into one unit, which suits the ASCII paths used here but would not decode UTF-8.
std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

std::string Sha256(const std::string& path) {
  FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
  // A SHA-256 digest is 64 hex digits, so 65 holds it with its terminator, and %64s cannot write
  // beyond that. A failed run gives an empty string.
  char digest[65] = {};
  if (pipe == nullptr || std::fscanf(pipe, "%64s", digest) != 1) digest[0] = 0;
  if (pipe != nullptr) pclose(pipe);
  return digest;
}

// Keeps copies of the reports, so they can be examined after CopyFile has returned.
struct Reports final : Processor::ErrorSink {
  std::vector<Processor::ErrorReport> seen;
  void Report(const Processor::ErrorReport& report) override { seen.push_back(report); }
};

// Counts all notes but keeps the text and flags of the latest one only.
struct Progress final : Processor::ProgressSink {
  int notes = 0;
  std::u16string text;
  int flags = 0;
  void Notify(const Processor::ProgressNote& note) override {
    ++notes;
    text = U16(note.second);
    flags = note.flags;
  }
};

// An input that counts its reads.
struct CountingInput final : i_file {
  int reads = 0;
  void Read(void*, uint32_t, uint32_t& done) override {
    ++reads;
    // Zero bytes read without an exception means the end of the input, so a copy from this object
    // finishes after one read.
    done = 0;
  }
};

TEST(FileCopy, CopiesFilesAroundTheChunkSize) {
  ScratchDir dir;
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  std::mt19937 random(7);
  for (size_t size : {size_t{0}, size_t{102400}, size_t{102401}, size_t{10} << 20}) {
    SCOPED_TRACE(size);
    const std::string from = dir / "from";
    const std::string to = dir / "to";
    {
      std::vector<char> bytes(size);
      for (char& b : bytes) b = static_cast<char>(random());
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before it is opened for copying.
      std::ofstream(from, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    }
    std::unique_ptr<si_file> input(cwd->OpenI(Wide(from).c_str(), 0));
    std::unique_ptr<o_file> output(cwd->Create(Wide(to).c_str(), 0, nullptr));
    ASSERT_TRUE(input && output);
    // The expected count rounds the size up to whole chunks and adds one. An empty file gives 1 +
    // 0 = 1 note, and a single byte past a full chunk costs one more.
    Progress progress;
    Reports reports;
    EXPECT_TRUE(Processor::CopyFile(*output, *input, nullptr, &reports, &progress, nullptr));
    // Closes the output before it is hashed and measured, so that nothing is still held by the
    // object.
    output.reset();
    EXPECT_EQ(Sha256(to), Sha256(from));
    EXPECT_EQ(std::filesystem::file_size(to), size);
    // Once before copying and once per chunk.
    EXPECT_EQ(progress.notes, 1 + static_cast<int>((size + Processor::kCopyChunkSize - 1) / Processor::kCopyChunkSize));
    EXPECT_EQ(progress.text, u"File copying...");
    EXPECT_EQ(progress.flags, 1);
    EXPECT_TRUE(reports.seen.empty());
  }
}

TEST(FileCopy, WriteToAFullDeviceIsReported) {
  ScratchDir dir;
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  const std::string from = dir / "from";
  std::ofstream(from) << "some bytes that will not fit";
  std::unique_ptr<si_file> input(cwd->OpenI(Wide(from).c_str(), 0));
  // On Linux every write to this device fails for lack of space, while opening it works. It
  // already exists, so it is opened and not created.
  std::unique_ptr<o_file> full(cwd->OpenO(u"/dev/full", 0));
  ASSERT_TRUE(input && full);
  Reports reports;
  EXPECT_FALSE(Processor::CopyFile(*full, *input, nullptr, &reports, nullptr, nullptr));
  // Must stop the test on failure, as the next line takes the first element.
  ASSERT_EQ(reports.seen.size(), 1u);
  const Processor::ErrorReport& report = reports.seen[0];
  EXPECT_EQ(report.error.Code(), 0x10070u);
  const Common::ErrorRecord* record = report.error.Record();
  // The two halves of the tag are joined with the high one on top. Tag, code and line all differ
  // from those of a failed read, so a report tells which side of the copy failed.
  EXPECT_EQ((uint64_t{record->tag_high} << 32) | record->tag_low, 0x9A36E42A52261FAFu);
  EXPECT_STREQ(record->file, "processor/utils/file_copy");
  EXPECT_STREQ(record->function, "CopyFile");
  EXPECT_EQ(record->line, 253u);
  EXPECT_EQ(record->Text(),
            u"Failed to write to the file. You probably do not have enough permissions to perform this operation.");
  EXPECT_EQ(U16(report.text), u"Failed to write to file.");
  // The report's details repeat the error's own text, while its headline is a shorter sentence.
  EXPECT_EQ(U16(report.details), record->Text());
  EXPECT_EQ(static_cast<uint32_t>(report.flags), 0x80000031u);
  EXPECT_EQ(report.id, 0);
  // Without an error sink the result alone tells.
  std::unique_ptr<si_file> again(cwd->OpenI(Wide(from).c_str(), 0));
  // A new input is needed because the first copy has already read the old one. At its end there
  // would be nothing to write, and the copy would succeed.
  EXPECT_FALSE(Processor::CopyFile(*full, *again, nullptr, nullptr, nullptr, nullptr));
}

TEST(FileCopy, ReadFromADirectoryIsReported) {
  ScratchDir dir;
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  // A directory can be opened for reading on Linux, but reading bytes from it fails, so the error
  // arises inside CopyFile and not here.
  std::unique_ptr<si_file> input(cwd->OpenI(Wide(dir / "").c_str(), 0));
  ASSERT_NE(input, nullptr);
  std::unique_ptr<o_file> output(cwd->Create(Wide(dir / "to").c_str(), 0, nullptr));
  Reports reports;
  EXPECT_FALSE(Processor::CopyFile(*output, *input, nullptr, &reports, nullptr, nullptr));
  ASSERT_EQ(reports.seen.size(), 1u);
  const Common::ErrorRecord* record = reports.seen[0].error.Record();
  EXPECT_EQ(record->code, 0x1006Fu);
  EXPECT_EQ((uint64_t{record->tag_high} << 32) | record->tag_low, 0x9A36E42A52261FA3u);
  EXPECT_EQ(record->line, 241u);
  EXPECT_EQ(U16(reports.seen[0].text), u"Failed to read the file.");
  EXPECT_EQ(record->Text(),
            u"Failed to read the file. You probably do not have enough permissions to perform this operation.");
}

TEST(FileCopy, CancelledFromTheStartReadsNothing) {
  CountingInput input;
  ScratchDir dir;
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  std::unique_ptr<o_file> output(cwd->Create(Wide(dir / "to").c_str(), 0, nullptr));
  Processor::CancellationState cancel;
  // State 1 is the one that cancels. It is checked before the first read and is not an error: the
  // result is false and the sink stays empty.
  cancel.SetState(1);
  Reports reports;
  EXPECT_FALSE(Processor::CopyFile(*output, input, nullptr, &reports, nullptr, &cancel));
  EXPECT_EQ(input.reads, 0);
  EXPECT_TRUE(reports.seen.empty());
  // Any other state lets the copy run: one read of nothing, and done.
  cancel.SetState(2);
  EXPECT_TRUE(Processor::CopyFile(*output, input, nullptr, &reports, nullptr, &cancel));
  // The count still includes the cancelled call, so 1 also confirms that it read nothing.
  EXPECT_EQ(input.reads, 1);
}

}  // namespace
