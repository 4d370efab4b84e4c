// The last-error convention and defaults of the interfaces, the memory file
// and the stream copy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/file/file_utils.h"
#include "core/file/the_identifier.h"
#include "core/file/memory_file.h"
#include "core/include/file/dir.h"
#include "core/common/message_catalog.h"

namespace {

// Checks what the file and directory interfaces do for implementations that override little, and
// then the memory file, the identifier and the stream copy that build on them. The tests provoke a
// failure and look at the error left on the object: LastError reads it and leaves it pending,
// while TakeLastError also clears it. The order of calls inside a test therefore matters, because
// a pending error changes what later calls do. Small local classes stand in for directories,
// identifiers and sources with controlled failures, and the memory file serves as both source and
// target.
std::unique_ptr<Common::MemoryFile> MemoryWith(const std::string& bytes) {
  std::unique_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
  uint32_t done = 0;
  file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  file->Rewind();
  return file;
}

// An error without a record gives an empty string, so a failed expectation shows a text mismatch
// instead of dereferencing null.
std::u16string Text(const Common::Error& error) {
  return error.Record() != nullptr ? error.Record()->Text() : std::u16string();
}

TEST(FileDefaults, LocksAndIoctlAreNotSupportedButKeepAPendingError) {
  auto file = MemoryWith("0123456789");
  file->LockShared(0, 0, false);
  EXPECT_EQ(file->LastError().Code(), kFileNotSupported);
  EXPECT_EQ(Text(file->LastError()), u"The operation is not supported.");
  EXPECT_STREQ(file->LastError().Record()->function, "LockShared");
  // After taking it the file reads normally.
  (void)file->TakeLastError();
  char buffer[4];
  file->Read(buffer, 4);
  EXPECT_FALSE(file->Bad());
  EXPECT_EQ(std::string(buffer, 4), "0123");

  // A pending error stays what it is.
  file->Truncate(Common::MemoryFile::kLimit + 1);
  // The write error differs from the "not supported" code that the following operations would set,
  // so an overwrite would be noticed.
  ASSERT_EQ(file->LastError().Code(), kFileWriteError);
  // The unary plus turns each captureless lambda into a plain function pointer. Their closure
  // types differ, and without a common type they could not share one initializer list.
  for (auto op : {+[](Common::MemoryFile* f) { f->LockShared(0, 1, true); },
                  +[](Common::MemoryFile* f) { f->LockExclusive(0, 1, true); },
                  +[](Common::MemoryFile* f) { f->Unlock(0, 1); },
                  +[](Common::MemoryFile* f) { ioctl_request r{FourCharCode("GUFL")}; f->IOCTL(&r); }}) {
    op(file.get());
    EXPECT_EQ(file->LastError().Code(), kFileWriteError);
  }
  // Starting at 7 shows that Read sets the count itself. Only four of the ten bytes have been
  // read, so the zero comes from the pending error and not from the end of the data.
  uint32_t done = 7;
  file->Read(buffer, 4, done);
  EXPECT_EQ(done, 0u);
  // The first character lands in the lowest byte: G is 0x47, U 0x55, F 0x46 and L 0x4C, which
  // gives 0x4C465547.
  EXPECT_EQ(FourCharCode("GUFL"), 0x4C465547u);
}

TEST(FileDefaults, InlineReadAndWriteTurnShortTransfersIntoErrors) {
  auto file = MemoryWith("abcd");
  char buffer[10];
  // This overload has no count to return, so getting 4 of the 10 requested bytes has to surface as
  // an error. The overload with a count reports a short read without one.
  file->Read(buffer, 10);
  EXPECT_EQ(file->LastError().Code(), kFileEndOfFile);
  EXPECT_EQ(Text(file->LastError()), u"The end of the file has been reached.");

  std::unique_ptr<Common::MemoryFile> full(Common::MemoryFile::Create());
  // Only four bytes remain below the limit, so the ten-byte write is cut short and becomes a
  // disk-full error.
  full->Seek(Common::MemoryFile::kLimit - 4);
  full->Write("0123456789", 10);
  EXPECT_EQ(full->LastError().Code(), kFileDiskFull);
  EXPECT_EQ(Text(full->LastError()), u"The disk is full.");
}

TEST(FileDefaults, SizeThroughSeeksKeepsThePosition) {
  // A file that has only Seek, SeekCur and SeekEnd of its own.
  class Positioned : public ri_file {
   public:
    void Read(void*, uint32_t, uint32_t& done) override { done = 0; }
    uint64_t Seek(uint64_t p) override { return position = p; }
    uint64_t SeekCur(int64_t d) override { return position += d; }
    // The end is fixed at 300, so Size has to get 300 from SeekEnd and then seek back to 100, the
    // position set before the call.
    uint64_t SeekEnd(int64_t d) override { return position = 300 + d; }
    uint64_t position = 0;
  } file;
  file.Seek(100);
  EXPECT_EQ(file.Size(), 300u);
  EXPECT_EQ(file.position, 100u);
  file.Rewind();
  EXPECT_EQ(file.position, 0u);
}

// A directory that implements only what it must.
class BareDir : public i_dir {
 public:
  si_file* OpenI(const char16_t*, uint8_t) override { return nullptr; }
  si_file* OpenI(iterator*, uint8_t) override { return nullptr; }
  si_file* OpenI(const file_identifier*, uint8_t) override { return nullptr; }
  // A successful call returns a new directory that the caller must delete.
  i_dir* OpenDir(const char16_t*) override { ++opened; return fail_open ? Fail() : new BareDir; }
  i_dir* OpenDir(iterator*) override { return nullptr; }
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  i_dir* OpenDirOfPath(const char16_t**) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetIterator(const char16_t*) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  int CompareLocation(i_dir*) override { return 2; }
  int CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 1; }
  // Returns BareDir* rather than i_dir* so that both branches of the conditional in OpenDir have
  // the same type. The error stays on this directory, since there is no new one to carry it.
  BareDir* Fail() {
    SetDirError(Common::ErrorModule{1, 2, "test"}.Site("OpenDir", 1), kFileOpenError);
    return nullptr;
  }
  int opened = 0;
  bool fail_open = false;
};

class CountedId : public file_identifier {
 public:
  explicit CountedId(bool clonable) : clonable_(clonable) {}
  // A null clone plays the part of a failed allocation, which ResolveSymLinks reports as
  // kFileNoMemory.
  file_identifier* Clone() const override { return clonable_ ? new CountedId(true) : nullptr; }
  bool clonable_;
};

TEST(DirDefaults, UnsupportedOperationsReplaceThePendingError) {
  BareDir dir;
  // Plants a different error first. The directory defaults overwrite it, unlike the file defaults,
  // which keep the first error.
  dir.SetLastError(MakeFileCodeError(Common::ErrorModule{1, 2, "test"}.Site("x", 1), kFileReadError));
  EXPECT_EQ(dir.OpenSpecialDir(kSpecialDirTemp), nullptr);
  EXPECT_EQ(dir.LastError().Code(), kFileNotSupported);

  // The nonzero starting values show that the failing call clears its outputs.
  uint64_t total = 1, free = 2, available = 3;
  dir.GetDriveSize(total, free, available);
  EXPECT_EQ(total + free + available, 0u);
  EXPECT_EQ(dir.TakeLastError().Code(), kFileNotSupported);

  char16_t label[4] = {u'x', u'y', 0, 0};
  // With a size of 0 not even a terminator may be written, so the buffer keeps its x.
  dir.GetVolumeLabel(label, 0);
  EXPECT_EQ(label[0], u'x');
  EXPECT_EQ(dir.TakeLastError().Code(), kFileNotSupported);
  // Given room, the failing call still leaves a valid empty string behind.
  dir.GetVolumeLabel(label, 4);
  EXPECT_EQ(label[0], 0);
  EXPECT_STREQ(dir.LastError().Record()->function, "GetVolumeLabel");

  EXPECT_EQ(dir.GetDirType(), kDirTypeOther);
  EXPECT_EQ(dir.GetPath(), nullptr);
  EXPECT_EQ(dir.Duplicate(), nullptr);
  EXPECT_TRUE(dir.IsSeparator(u'\\'));
  EXPECT_EQ(dir.GetSeparator(), u'\\');
  EXPECT_FALSE(dir.IsCaseSensitive());
}

TEST(DirDefaults, ResolveSymLinksOpensTheDirectoryAgain) {
  BareDir dir;
  // Without an identifier there is nothing to clone: a null Id next to a valid Dir is a success
  // here, not a failure.
  resolved_entry none = dir.ResolveSymLinks(nullptr);
  ASSERT_NE(none.Dir, nullptr);
  EXPECT_EQ(none.Id, nullptr);
  EXPECT_FALSE(dir.Bad());
  delete none.Dir;

  CountedId id(true);
  resolved_entry both = dir.ResolveSymLinks(&id);
  EXPECT_NE(both.Dir, nullptr);
  EXPECT_NE(both.Id, nullptr);
  delete both.Dir;
  delete both.Id;

  // When cloning fails the result is empty as a whole; no directory is handed out without its
  // identifier.
  CountedId stuck(false);
  resolved_entry empty = dir.ResolveSymLinks(&stuck);
  EXPECT_EQ(empty.Dir, nullptr);
  EXPECT_EQ(empty.Id, nullptr);
  EXPECT_EQ(dir.TakeLastError().Code(), kFileNoMemory);

  dir.fail_open = true;
  resolved_entry failed = dir.ResolveSymLinks(&id);
  EXPECT_EQ(failed.Dir, nullptr);
  EXPECT_EQ(failed.Id, nullptr);
  // The code set by OpenDir itself comes through and is not replaced by a more general one.
  EXPECT_EQ(dir.LastError().Code(), kFileOpenError);
}

TEST(Identifier, EmptyIdentifiersShareOneBlockAndClonesOutliveTheirSource) {
  auto* a = new the_identifier(nullptr, nullptr, 0);
  auto* b = new the_identifier(u"", "", 0);
  // Compares the pointers, not the texts: equal addresses prove the sharing.
  EXPECT_EQ(a->Name(), b->Name()) << "one shared empty block";
  EXPECT_EQ(a->RawName(), nullptr);
  delete a;
  delete b;
  // Made after both earlier users are gone, to show that deleting them does not spoil the shared
  // block for later identifiers.
  the_identifier again(nullptr, nullptr, 0);
  EXPECT_EQ(std::u16string(again.Name()), u"");

  the_identifier raw_only(u"", "\xff", 2);
  ASSERT_NE(raw_only.RawName(), nullptr);
  // The length is the one passed in, and here it counts the terminator: one byte 0xff plus the
  // zero.
  EXPECT_EQ(raw_only.RawLength(), 2u);
  EXPECT_STREQ(raw_only.RawName(), "\xff");
  // The directory uses the raw bytes as a C string: bytes given without
  // their terminator still end inside the block.
  the_identifier unterminated(u"x", "abcdefgh", 8);
  EXPECT_STREQ(unterminated.RawName(), "abcdefgh");
  // The added terminator is not counted, so the length stays at the 8 bytes given.
  EXPECT_EQ(unterminated.RawLength(), 8u);

  auto* source = new the_identifier(u"name", "name", 5);
  std::unique_ptr<file_identifier> clone(source->Clone());
  // Deleting the source before reading the clone would expose a clone that still depended on it.
  delete source;
  auto* copy = dynamic_cast<the_identifier*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy->Name()), u"name");
  EXPECT_STREQ(copy->RawName(), "name");
}

TEST(MemoryFile, GrowsWithZeroGapsAndKeepsATerminator) {
  std::unique_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
  EXPECT_EQ(file->Size(), 0u);
  // No buffer exists until something is written, so users of GetData must expect null for an empty
  // file.
  EXPECT_EQ(file->GetData(), nullptr);
  char buffer[16];
  uint32_t done = 9;
  file->Read(buffer, sizeof(buffer), done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file->Bad());

  file->Write("abc", 3);
  // The string comparison reads one byte past the three written and so depends on the terminator,
  // which is not part of the size.
  EXPECT_STREQ(reinterpret_cast<const char*>(file->GetData()), "abc");

  std::unique_ptr<Common::MemoryFile> gap(Common::MemoryFile::Create());
  // Seeking past the end is allowed, and the later write fills the gap: five zero bytes plus three
  // written make a size of 8.
  gap->Seek(5);
  gap->Write("xyz", 3);
  EXPECT_EQ(gap->Size(), 8u);
  EXPECT_EQ(gap->SeekCur(0), 8u);
  EXPECT_EQ(std::memcmp(gap->GetData(), "\0\0\0\0\0xyz", 8), 0);
}

TEST(MemoryFile, LimitsAndWrappingPositions) {
  std::unique_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
  uint32_t done = 0;
  // At the limit there is no room at all. The write stores nothing, and the seek alone does not
  // make the file grow.
  file->Seek(Common::MemoryFile::kLimit);
  file->Write("x", 1, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file->Bad());
  EXPECT_EQ(file->Size(), 0u);

  file->Seek(Common::MemoryFile::kLimit - 4);
  // Same situation as the disk-full case above, but the caller receives the count, 4 of 10.
  file->Write("0123456789", 10, done);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(file->Size(), Common::MemoryFile::kLimit);
  file->Truncate(0);

  // The limit itself is still a permitted size; one byte more is refused.
  file->Truncate(Common::MemoryFile::kLimit);
  EXPECT_FALSE(file->Bad());
  file->Truncate(0);
  file->Truncate(Common::MemoryFile::kLimit + 1);
  EXPECT_EQ(file->TakeLastError().Code(), kFileWriteError);

  file->Seek(0);
  // Stepping back from 0 wraps to the largest 64-bit value. Adding a length of 1 to that gives 0
  // again, so a bounds check on the plain sum would wrongly accept the read and the write below.
  EXPECT_EQ(file->SeekCur(-1), 0xFFFFFFFFFFFFFFFFu);
  char c;
  file->Read(&c, 1, done);
  EXPECT_EQ(done, 0u);
  file->Write("x", 1, done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file->Size(), 0u);
}

// A source that hands out at most `chunk` bytes per read.
class Trickle : public i_file {
 public:
  Trickle(std::string data, uint32_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    // The smallest of the request, the chunk and the remaining bytes wins. Ten bytes with a chunk
    // of 4 come out as 4, 4 and 2, and after that as 0.
    done = std::min<uint32_t>({size, chunk_, static_cast<uint32_t>(data_.size() - at_)});
    std::memcpy(buffer, data_.data() + at_, done);
    at_ += done;
    ++reads;
  }
  int reads = 0;

 private:
  std::string data_;
  uint32_t chunk_;
  size_t at_ = 0;
};

TEST(SimpleCopyFile, CopiesUntilAShortRead) {
  // The copy buffer holds 4 bytes. A chunk of 4 gives reads of 4, 4 and 2, and the short third one
  // ends the copy without a fourth read. A chunk of 3 is short at once, so the copy stops after 3
  // bytes although 7 remain.
  struct {
    const char* what;
    uint32_t chunk;
    uint64_t copied;
    int reads;
  } cases[] = {{"whole source in buffer-sized reads", 4, 10, 3}, {"first read short", 3, 3, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Trickle source("0123456789", c.chunk);
    std::unique_ptr<Common::MemoryFile> target(Common::MemoryFile::Create());
    uint64_t copied = 0;
    EXPECT_FALSE(SimpleCopyFile(&source, target.get(), copied, 4).Failed());
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(source.reads, c.reads);
    EXPECT_EQ(target->Size(), c.copied);
  }
  // With both ends null the source is reported first.
  EXPECT_EQ(SimpleCopyFile(nullptr, nullptr, 4).Code(), kFileReadError);
  Trickle source("x", 1);
  EXPECT_EQ(SimpleCopyFile(&source, nullptr, 4).Code(), kFileWriteError);

  // The target's error comes back and is taken from it.
  std::unique_ptr<Common::MemoryFile> full(Common::MemoryFile::Create());
  // Two bytes of room are left while the source delivers ten in one read, so the write falls
  // short.
  full->Seek(Common::MemoryFile::kLimit - 2);
  Trickle more("0123456789", 10);
  EXPECT_EQ(SimpleCopyFile(&more, full.get(), 16).Code(), kFileDiskFull);
  EXPECT_FALSE(full->Bad());
}

}  // namespace

// Every file-facility text is the catalogue's, so a translated catalogue
// translates file errors too.
TEST(FileErrorTexts, EveryCodeTakesItsTextFromTheCatalogue) {
  const struct {
    Common::ErrorCode code;
    Common::MessageId message;
  } cases[] = {
      {kFileReadError, 3287}, {kFileEndOfFile, 1011},  {kFileWriteError, 3293},
      {kFileDiskFull, 1012},  {kFileSeekError, 3291},  {kFileNoMemory, 1013},
      {kFileOpenError, 2251}, {kFileDeleteError, 3288}, {kFileRenameError, 3289},
      {kFileCreateError, 3272}, {kFileNotReady, 3282}, {kFileReadOnly, 3286},
      {kFileCorrupted, 3271}, {kFileNotSupported, 1014}, {kFileCanceled, 3270},
      {kFileNotFound, 1015},  {kFileExists, 1016},     {kFileAccessDenied, 3267},
      {kFileNetworkDisconnected, 3277}, {kFileLockFailed, 3276}, {kFileSecurityError, 1017},
  };
  for (const auto& c : cases) {
    const char16_t* text = FileErrorMessage(c.code);
    // Stops the test on null, because the next check dereferences the pointer.
    ASSERT_NE(text, nullptr) << std::hex << c.code;
    EXPECT_NE(*text, 0) << std::hex << c.code;
    // Compares addresses: a separate copy with the same wording would fail, since it would not
    // follow a translated catalogue.
    EXPECT_EQ(text, Common::GetMessageTextW(c.message)) << std::hex << c.code;
  }
}
