// The objects behind OpenZipFile: the archive state shared by the directory
// and its open members, the directory, its iterator and identifier, and one
// open member.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/mutex.h"
#include "core/file/zip_file.h"

// What the directory objects and the open members of one archive share; it
// lives as long as the last of them.
struct zip_file_state {
  std::unique_ptr<ri_file> source;
  uint64_t archive_base = 0;  // file offset where the archive's offsets start
  uint32_t entry_count = 0;
  uint32_t central_dir_size = 0;
  std::unique_ptr<uint8_t[]> central_dir;
  // Serialises every positioning and reading of the source once members
  // exist; members inflate and check their bytes outside it.
  Common::Mutex lock;
  uint64_t file_size = 0;  // of the source, taken at opening

  // Look-up by name, built once at opening: an open-addressed table whose
  // slots hold a record's number + 1 (0: empty) and the hash of its name as
  // the name comparison folds it. A name that folds like an earlier one,
  // or that no wanted name can match, has no slot.
  struct NameSlot {
    uint32_t hash = 0;
    uint32_t record = 0;
  };
  std::unique_ptr<uint32_t[]> record_offsets;  // into the central directory, by record number
  std::unique_ptr<NameSlot[]> name_slots;
  uint32_t name_mask = 0;  // slot count - 1
  // The number + 1 of the first record whose name folds like an earlier
  // one's (0: none).
  uint32_t duplicate_record = 0;
  // Names compared by look-ups so far (they compare only names whose hash
  // matches, so this grows by about one per look-up).
  std::atomic<uint64_t> names_compared{0};
};

class zip_file_impl : public virtual si_dir {
 public:
  explicit zip_file_impl(std::shared_ptr<zip_file_state> state) : state_(std::move(state)) {}

  si_file* OpenI(const char16_t* name, uint8_t mode) override;
  si_file* OpenI(iterator* entry, uint8_t mode) override;
  si_file* OpenI(const file_identifier* id, uint8_t mode) override;
  i_dir* OpenDir(const char16_t* name) override;
  i_dir* OpenDir(iterator* entry) override;
  i_dir* OpenDir(const file_identifier* id) override;
  i_dir* OpenDirOfPath(const char16_t** path) override;
  iterator* GetIterator() override;
  iterator* GetIterator(const char16_t* name) override;
  iterator* GetIterator(const file_identifier* id) override;
  iterator* GetSelfIterator() override;
  int CompareLocation(i_dir* other) override;
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;

  // Steps of opening, run before the state is shared.
  [[nodiscard]] bool Load();

  // After a failed Load: whether the file showed an archive that could not
  // be read (an end record, a ".zip" section, a leading local header, an
  // ELF cut short before its section table) rather than none at all.
  bool ArchiveSeen() const { return archive_seen_; }

  uint64_t NamesCompared() const { return state_->names_compared; }
  const zip_file_state& State() const { return *state_; }

 private:
  uint64_t SearchCentralDir();
  bool SearchCentralDirInElf(uint64_t& position);
  bool GetElfZipSection(const uint8_t* header, uint64_t& offset, uint64_t& size);
  bool CentralDirIsConsistent() const;
  bool BuildNameIndex();
  void SetSourceError(const Common::ErrorSite& site, Common::ErrorCode code);

  std::shared_ptr<zip_file_state> state_;
  bool archive_seen_ = false;
};

class zip_iterator : public i_dir::iterator {
 public:
  zip_iterator(const uint8_t* record, uint32_t remaining);

  void Next() override;
  file_identifier* GetIdentifier() override;
  const char16_t* GetName() override { return name_.c_str(); }
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;
  uint32_t GetType() override { return kEntryRegular; }

  const uint8_t* Record() const { return record_; }
  uint32_t Remaining() const { return remaining_; }

 private:
  void TakeName();

  const uint8_t* record_;
  uint32_t remaining_;
  std::u16string name_;
};

class zip_identifier : public file_identifier {
 public:
  zip_identifier(const uint8_t* record, uint32_t remaining)
      : record_(record), remaining_(remaining) {}
  file_identifier* Clone() const override;

  const uint8_t* Record() const { return record_; }
  uint32_t Remaining() const { return remaining_; }

 private:
  const uint8_t* record_;
  uint32_t remaining_;
};

class file_in_zip : public si_file {
 public:
  file_in_zip(std::shared_ptr<zip_file_state> state, const uint8_t* record);
  ~file_in_zip() override;

  using i_file::Read;
  void Read(void* buffer, uint32_t size, uint32_t& done) override;
  void Rewind() override;
  uint64_t Size() override { return size_; }

 private:
  void ReadLocalHeader();
  void TakeSourceError(const Common::ErrorSite& site);
  // Reads up to `size` bytes of the member's data at the data position,
  // under the archive lock; false (with the source's error taken over)
  // when the source failed.
  bool ReadData(uint8_t* into, uint32_t size, uint32_t& got);
  // The input buffer holds no bytes: fills it. False when the source
  // failed or gave nothing.
  bool Refill();
  void ReadStored(uint8_t* out, uint32_t wanted, uint32_t& done);
  void ReadDeflated(uint8_t* out, uint32_t wanted, uint32_t& done);
  // Whether the deflate stream ends where the declared size does: false
  // when it would yield more bytes, ends short or is damaged.
  bool DeflateEndsHere();

  std::shared_ptr<zip_file_state> state_;
  const uint8_t* record_;
  std::unique_ptr<z_stream> stream_;  // null for a stored member
  std::unique_ptr<uint8_t[]> input_;   // compressed bytes read ahead
  uint32_t input_size_ = 0;
  const uint8_t* input_next_ = nullptr;
  uint32_t input_left_ = 0;
  bool stream_ended_ = false;  // inflate reported the end of the stream
  uint64_t local_header_offset_ = 0;
  uint64_t data_position_ = 0;
  uint32_t crc_ = 0;
  uint32_t compressed_left_ = 0;
  uint32_t uncompressed_left_ = 0;
  uint64_t size_ = 0;
};

// Little-endian fields of the archive and ELF records.
inline uint16_t ZipLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ZipLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t ZipLe64(const uint8_t* p) {
  return static_cast<uint64_t>(ZipLe32(p)) | static_cast<uint64_t>(ZipLe32(p + 4)) << 32;
}

// Central directory record fields.
inline constexpr uint32_t kCentralRecordSize = 46;
inline uint32_t CentralRecordLength(const uint8_t* record) {
  return kCentralRecordSize + ZipLe16(record + 28) + ZipLe16(record + 30) + ZipLe16(record + 32);
}

// Sites of this module.
inline constexpr Common::ErrorModule kZipModule{0x3E9A51C7, 0x0D2B4000, "core/file/zipfile"};
#define ZIP_SITE(function) kZipModule.Site(function, __LINE__)
