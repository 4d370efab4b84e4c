// The ZIP archive as a flat, read-only directory: opening (locating the end
// record, loading the central directory), listing and looking up members.
#include "core/file/zip_file_impl.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kCentralRecordSignature = 0x02014B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64LocatorSize = 20;

Common::Error FileError(const Common::ErrorSite& site, Common::ErrorCode code) {
  return MakeFileCodeError(site, code);
}

// Names match with ASCII letters compared without regard to case (whatever
// the locale) and a "\\" in the wanted name standing for a "/" in the stored
// one; a "\\" in a stored name matches nothing. A stored name ends at its
// first NUL. Both sides are folded to one form and hashed in it.
constexpr char16_t kNoMatch = 0xFFFF;  // what a unit that can match nothing folds to

char16_t FoldWanted(char16_t w) {
  if (w >= u'a' && w <= u'z') return static_cast<char16_t>(w - 32);
  if (w == u'\\') return u'/';
  return w > 0xFF ? kNoMatch : w;
}

char16_t FoldStored(uint8_t s) {
  if (s >= 'a' && s <= 'z') return static_cast<char16_t>(s - 32);
  return s == '\\' ? kNoMatch : s;
}

// FNV-1a over the folded units.
struct NameHash {
  uint32_t value = 2166136261u;
  void Add(char16_t unit) {
    value = (value ^ (unit & 0xFF)) * 16777619u;
    value = (value ^ (unit >> 8)) * 16777619u;
  }
};

// The stored part of a record's name that takes part in comparisons.
uint16_t StoredNameLength(const uint8_t* record) {
  const uint8_t* name = record + kCentralRecordSize;
  const void* nul = std::memchr(name, 0, ZipLe16(record + 28));
  return nul ? static_cast<uint16_t>(static_cast<const uint8_t*>(nul) - name) : ZipLe16(record + 28);
}

// Hash of a stored name, false when no wanted name can match it.
bool HashStored(const uint8_t* record, uint32_t& hash) {
  const uint8_t* name = record + kCentralRecordSize;
  NameHash h;
  for (uint16_t i = 0, n = StoredNameLength(record); i < n; ++i) {
    char16_t unit = FoldStored(name[i]);
    if (unit == kNoMatch) return false;
    h.Add(unit);
  }
  hash = h.value;
  return true;
}

bool StoredNamesEqual(const uint8_t* a, const uint8_t* b) {
  const uint16_t n = StoredNameLength(a);
  if (StoredNameLength(b) != n) return false;
  for (uint16_t i = 0; i < n; ++i)
    if (FoldStored(a[kCentralRecordSize + i]) != FoldStored(b[kCentralRecordSize + i])) return false;
  return true;
}

bool WantedNameEquals(const char16_t* wanted, size_t length, const uint8_t* record) {
  if (StoredNameLength(record) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (FoldWanted(wanted[i]) != FoldStored(record[kCentralRecordSize + i])) return false;
  return true;
}

// What every search that runs past the last entry reports.
Common::Error EndOfEntries() { return FileError(ZIP_SITE("Next"), kFileEndOfFile); }

}  // namespace

si_dir* OpenZipFile(ri_file* source) { return OpenZipFile(source, nullptr); }

si_dir* OpenZipFile(ri_file* source, bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  std::unique_ptr<ri_file> owned(source);
  if (!owned) return nullptr;
  std::shared_ptr<zip_file_state> state(new (std::nothrow) zip_file_state);
  if (!state) return nullptr;
  state->source = std::move(owned);
  zip_file_impl* dir = new (std::nothrow) zip_file_impl(state);
  if (dir == nullptr) return nullptr;
  state.reset();
  if (!dir->Load()) {
    if (damaged != nullptr) *damaged = dir->ArchiveSeen();
    delete dir;
    return nullptr;
  }
  return dir;
}

void zip_file_impl::SetSourceError(const Common::ErrorSite& site, Common::ErrorCode code) {
  Common::Error error = FileError(site, code);
  error.SetCause(state_->source->TakeLastError());
  SetLastError(error);
}

bool zip_file_impl::Load() {
  zip_file_state& s = *state_;
  ri_file& source = *s.source;

  s.file_size = source.Size();
  if (source.Bad()) {
    SetSourceError(ZIP_SITE("zip_file_impl"), kFileReadError);
    return false;
  }
  uint64_t end_record = SearchCentralDir();
  if (end_record == 0) return false;
  archive_seen_ = true;

  // The end record, with the 20 bytes before it where a ZIP64 end locator
  // would stand.
  const uint32_t before = end_record >= kZip64LocatorSize ? kZip64LocatorSize : 0;
  uint8_t bytes[kZip64LocatorSize + kEndRecordSize];
  const uint8_t* record = bytes + before;
  source.Seek(end_record - before);
  source.Read(bytes, before + kEndRecordSize);
  if (source.Bad()) {
    SetSourceError(ZIP_SITE("zip_file_impl"), kFileReadError);
    return false;
  }
  uint16_t this_disk = ZipLe16(record + 4);
  uint16_t directory_disk = ZipLe16(record + 6);
  uint16_t disk_entries = ZipLe16(record + 8);
  uint16_t total_entries = ZipLe16(record + 10);
  uint32_t directory_size = ZipLe32(record + 12);
  uint32_t directory_offset = ZipLe32(record + 16);
  // In 64 bits: a crafted size and offset cannot wrap around and pass.
  if (this_disk != 0 || directory_disk != 0 || disk_entries != total_entries ||
      total_entries == 0 ||
      end_record < uint64_t{directory_size} + uint64_t{directory_offset}) {
    SetDirError(ZIP_SITE("zip_file_impl"), kFileCorrupted);
    return false;
  }
  // A ZIP64 archive keeps its real count and offsets in records this reader
  // does not take: the end record's markers would be read as numbers and
  // the directory looked for in the wrong place.
  if ((total_entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) &&
      before != 0 && ZipLe32(bytes) == kZip64LocatorSignature) {
    SetDirError(ZIP_SITE("zip_file_impl"), kFileCorrupted);
    return false;
  }
  s.archive_base = end_record - directory_size - directory_offset;
  s.entry_count = total_entries;
  s.central_dir_size = directory_size;

  // The directory ends where the end record begins, so its size is bounded
  // by the file's: nothing larger than the file is ever allocated.
  std::unique_ptr<uint8_t[]> directory(new (std::nothrow) uint8_t[directory_size ? directory_size : 1]);
  if (!directory) {
    SetDirError(ZIP_SITE("zip_file_impl"), kFileNoMemory);
    return false;
  }
  source.Seek(end_record - directory_size);
  source.Read(directory.get(), directory_size);
  if (source.Bad()) {
    SetSourceError(ZIP_SITE("zip_file_impl"), kFileReadError);
    return false;
  }
  s.central_dir = std::move(directory);
  if (!CentralDirIsConsistent()) {
    s.central_dir.reset();
    SetDirError(ZIP_SITE("zip_file_impl"), kFileCorrupted);
    return false;
  }
  if (!BuildNameIndex()) {
    SetDirError(ZIP_SITE("zip_file_impl"), kFileNoMemory);
    return false;
  }
  SetLastError(Common::Success());
  return true;
}

bool zip_file_impl::BuildNameIndex() {
  zip_file_state& s = *state_;
  uint32_t slots = 2;
  while (slots < 2 * uint64_t{s.entry_count}) slots *= 2;
  s.record_offsets.reset(new (std::nothrow) uint32_t[s.entry_count]);
  s.name_slots.reset(new (std::nothrow) zip_file_state::NameSlot[slots]);
  if (!s.record_offsets || !s.name_slots) return false;
  s.name_mask = slots - 1;
  const uint8_t* directory = s.central_dir.get();
  uint32_t at = 0;
  for (uint32_t i = 0; i < s.entry_count; at += CentralRecordLength(directory + at), ++i) {
    s.record_offsets[i] = at;
    uint32_t hash;
    if (!HashStored(directory + at, hash)) continue;
    for (uint32_t slot = hash & s.name_mask;; slot = (slot + 1) & s.name_mask) {
      zip_file_state::NameSlot& entry = s.name_slots[slot];
      if (entry.record == 0) {
        entry = {hash, i + 1};
        break;
      }
      // The first record of a name is the one a search finds.
      if (entry.hash == hash &&
          StoredNamesEqual(directory + s.record_offsets[entry.record - 1], directory + at)) {
        if (s.duplicate_record == 0) s.duplicate_record = i + 1;
        break;
      }
    }
  }
  return true;
}

// Every record the entry count promises is a central record (so a directory
// looked for in the wrong place is not listed as garbage) and lies wholly
// inside the loaded directory, so iteration and name search never read
// outside it.
bool zip_file_impl::CentralDirIsConsistent() const {
  const zip_file_state& s = *state_;
  uint64_t at = 0;
  for (uint32_t i = 0; i < s.entry_count; ++i) {
    if (at + kCentralRecordSize > s.central_dir_size) return false;
    if (ZipLe32(s.central_dir.get() + at) != kCentralRecordSignature) return false;
    at += CentralRecordLength(s.central_dir.get() + at);
    if (at > s.central_dir_size) return false;
  }
  return true;
}

uint64_t zip_file_impl::SearchCentralDir() {
  uint64_t position = 0;
  if (SearchCentralDirInElf(position) && position != 0) return position;

  // The tail search: 1024-byte windows stepping back 1020 bytes from the
  // end, far enough for an end record followed by the longest comment the
  // format allows (65535 bytes).
  ri_file& source = *state_->source;
  const uint64_t length = state_->file_size;
  uint64_t start = 0, span = 0;
  if (length > 18) {
    start = length - 18;
    span = std::min<uint64_t>(length - 19, 65535 + 4);
  }
  uint8_t window[1024];
  uint64_t back = 4;
  while (back < span) {
    back = std::min<uint64_t>(back + 1020, span);
    uint64_t pos = start - back;
    uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(back, sizeof window));
    source.Seek(pos);
    source.Read(window, len);
    if (source.Bad()) {
      SetSourceError(ZIP_SITE("SearchCentralDir"), kFileReadError);
      return 0;
    }
    for (uint32_t i = len - 4 + 1; i-- > 0;) {
      if (ZipLe32(window + i) == kEndRecordSignature) {
        SetLastError(Common::Success());
        return pos + i;
      }
    }
  }
  SetDirError(ZIP_SITE("SearchCentralDir"), kFileCorrupted);
  return 0;
}

bool zip_file_impl::SearchCentralDirInElf(uint64_t& position) {
  ri_file& source = *state_->source;
  uint8_t header[64] = {};
  uint32_t got = 0;
  source.Rewind();
  source.Read(header, sizeof header, got);
  if (source.Bad()) {
    SetSourceError(ZIP_SITE("SearchCentralDirInElf"), kFileReadError);
    return false;
  }
  // A plain archive begins with its first local header.
  if (got >= 4 && ZipLe32(header) == 0x04034B50) archive_seen_ = true;
  const uint8_t elf_class = header[4];
  if (got < sizeof header || std::memcmp(header, "\x7f" "ELF", 4) != 0 ||
      (elf_class != 1 && elf_class != 2) || (elf_class == 1 && header[5] != 1) ||
      header[6] != 1) {
    SetDirError(ZIP_SITE("SearchCentralDirInElf"), kFileCorrupted);
    return false;
  }
  uint64_t offset = 0, size = 0;
  if (!GetElfZipSection(header, offset, size)) return false;
  archive_seen_ = true;

  const uint64_t length = state_->file_size;
  if (size > length || offset > length - size || offset + size < kEndRecordSize) {
    SetDirError(ZIP_SITE("SearchCentralDirInElf"), kFileCorrupted);
    return false;
  }
  const uint64_t end = offset + size;
  uint8_t record[4];
  source.Seek(end - kEndRecordSize);
  source.Read(record, sizeof record, got);
  if (source.Bad()) {
    SetSourceError(ZIP_SITE("SearchCentralDirInElf"), kFileReadError);
    return false;
  }
  if (got < sizeof record || ZipLe32(record) != kEndRecordSignature) {
    SetDirError(ZIP_SITE("SearchCentralDirInElf"), kFileCorrupted);
    return false;
  }
  SetLastError(Common::Success());
  position = end - kEndRecordSize;
  return true;
}

bool zip_file_impl::GetElfZipSection(const uint8_t* header, uint64_t& section_offset,
                                     uint64_t& section_size) {
  ri_file& source = *state_->source;
  const bool wide = header[4] == 2;
  const uint32_t version = ZipLe32(header + 20);
  const uint64_t table_offset = wide ? ZipLe64(header + 40) : ZipLe32(header + 32);
  const uint16_t header_size = ZipLe16(header + (wide ? 52 : 40));
  const uint16_t entry_size = ZipLe16(header + (wide ? 58 : 46));
  const uint16_t entry_count = ZipLe16(header + (wide ? 60 : 48));
  const uint16_t names_index = ZipLe16(header + (wide ? 62 : 50));
  const uint32_t walk = wide ? 64 : 40;  // the layout's own section header size
  const uint64_t table_size = uint64_t{entry_size} * entry_count;
  const uint64_t length = state_->file_size;

  // Besides the header's own fields: the table holds e_shnum headers of the
  // layout's size, e_shstrndx names one of them, and the table lies inside
  // the file (so a crafted count cannot make us allocate beyond its size).
  // A section table past the end is what remains of an executable cut
  // short, such as a package container whose download broke off.
  if (table_offset > length || table_size > length - table_offset) archive_seen_ = true;
  if (version != 1 || header_size < (wide ? 64 : 52) || entry_size == 0 || entry_count == 0 ||
      entry_size < walk || names_index >= entry_count || table_offset > length ||
      table_size > length - table_offset || table_size > UINT32_MAX) {
    SetDirError(ZIP_SITE("GetElfZipSection"), kFileCorrupted);
    return false;
  }
  std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[table_size]);
  if (!table) {
    SetDirError(ZIP_SITE("GetElfZipSection"), kFileNoMemory);
    return false;
  }
  uint32_t got = 0;
  source.Seek(table_offset);
  source.Read(table.get(), static_cast<uint32_t>(table_size), got);
  if (source.Bad()) {
    SetSourceError(ZIP_SITE("GetElfZipSection"), kFileReadError);
    return false;
  }
  if (got < table_size) {
    SetDirError(ZIP_SITE("GetElfZipSection"), kFileCorrupted);
    return false;
  }
  auto offset_of = [&](const uint8_t* section) {
    return wide ? ZipLe64(section + 24) : uint64_t{ZipLe32(section + 16)};
  };
  auto size_of = [&](const uint8_t* section) {
    return wide ? ZipLe64(section + 32) : uint64_t{ZipLe32(section + 20)};
  };

  const uint8_t* names_header = table.get() + uint64_t{names_index} * entry_size;
  const uint64_t names_offset = offset_of(names_header);
  const uint32_t names_size = static_cast<uint32_t>(size_of(names_header));
  if (names_offset > length || names_size > length - names_offset) {
    SetDirError(ZIP_SITE("GetElfZipSection"), kFileCorrupted);
    return false;
  }
  std::unique_ptr<char[]> names(new (std::nothrow) char[names_size ? names_size : 1]);
  if (!names) {
    SetDirError(ZIP_SITE("GetElfZipSection"), kFileNoMemory);
    return false;
  }
  source.Seek(names_offset);
  source.Read(names.get(), names_size, got);
  if (source.Bad()) {
    SetSourceError(ZIP_SITE("GetElfZipSection"), kFileReadError);
    return false;
  }
  if (got < names_size) {
    SetDirError(ZIP_SITE("GetElfZipSection"), kFileCorrupted);
    return false;
  }
  for (uint32_t i = 0; i < entry_count; ++i) {
    const uint8_t* section = table.get() + uint64_t{i} * walk;
    const uint32_t name = ZipLe32(section);
    if (name >= names_size) {
      SetDirError(ZIP_SITE("GetElfZipSection"), kFileCorrupted);
      return false;
    }
    // The name must end inside the table.
    const char* text = names.get() + name;
    const void* nul = std::memchr(text, 0, names_size - name);
    if (nul != nullptr && std::strcmp(text, ".zip") == 0) {
      section_offset = offset_of(section);
      section_size = size_of(section);
      SetLastError(Common::Success());
      return true;
    }
  }
  SetDirError(ZIP_SITE("GetElfZipSection"), kFileCorrupted);
  return false;
}

si_file* zip_file_impl::OpenI(const char16_t* name, uint8_t mode) {
  iterator* entry = GetIterator(name);
  if (entry == nullptr) return nullptr;
  si_file* member = OpenI(entry, mode);
  delete entry;
  return member;
}

si_file* zip_file_impl::OpenI(iterator* entry, uint8_t) {
  auto* own = dynamic_cast<zip_iterator*>(entry);
  if (own == nullptr || own->Bad()) {
    SetDirError(ZIP_SITE("OpenI"), kFileOpenError);
    return nullptr;
  }
  file_in_zip* member = new (std::nothrow) file_in_zip(state_, own->Record());
  if (member == nullptr) {
    SetDirError(ZIP_SITE("OpenI"), kFileNoMemory);
    return nullptr;
  }
  SetLastError(Common::Success());
  return member;
}

si_file* zip_file_impl::OpenI(const file_identifier* id, uint8_t) {
  auto* own = dynamic_cast<const zip_identifier*>(id);
  if (own == nullptr) {
    SetDirError(ZIP_SITE("OpenI"), kFileOpenError);
    return nullptr;
  }
  file_in_zip* member = new (std::nothrow) file_in_zip(state_, own->Record());
  if (member == nullptr) {
    SetDirError(ZIP_SITE("OpenI"), kFileNoMemory);
    return nullptr;
  }
  SetLastError(Common::Success());
  return member;
}

i_dir* zip_file_impl::OpenDir(const char16_t* name) {
  if (name != nullptr && name[0] == u'.' && name[1] == 0) {
    zip_file_impl* again = new (std::nothrow) zip_file_impl(state_);
    if (again == nullptr) {
      SetDirError(ZIP_SITE("OpenDir"), kFileNoMemory);
      return nullptr;
    }
    SetLastError(Common::Success());
    return again;
  }
  SetDirError(ZIP_SITE("OpenDir"), kFileNotSupported);
  return nullptr;
}

i_dir* zip_file_impl::OpenDir(iterator*) {
  SetDirError(ZIP_SITE("OpenDir"), kFileNotSupported);
  return nullptr;
}

i_dir* zip_file_impl::OpenDir(const file_identifier*) {
  SetDirError(ZIP_SITE("OpenDir"), kFileNotSupported);
  return nullptr;
}

// The archive is flat: every path lies in the archive itself, and the
// caller's pointer stays where it is.
i_dir* zip_file_impl::OpenDirOfPath(const char16_t**) {
  zip_file_impl* again = new (std::nothrow) zip_file_impl(state_);
  if (again == nullptr) {
    SetDirError(ZIP_SITE("OpenDirOfPath"), kFileNoMemory);
    return nullptr;
  }
  SetLastError(Common::Success());
  return again;
}

std::optional<std::u16string> FindDuplicateZipName(si_dir& archive) {
  auto* zip = dynamic_cast<zip_file_impl*>(&archive);
  if (zip == nullptr || zip->State().duplicate_record == 0) return std::nullopt;
  const zip_file_state& s = zip->State();
  const uint8_t* record = s.central_dir.get() + s.record_offsets[s.duplicate_record - 1];
  const uint8_t* name = record + kCentralRecordSize;
  return std::u16string(name, name + ZipLe16(record + 28));
}

i_dir::iterator* zip_file_impl::GetIterator() {
  if (!state_->central_dir) {
    SetDirError(ZIP_SITE("GetIterator"), kFileCorrupted);
    return nullptr;
  }
  zip_iterator* entry = new (std::nothrow) zip_iterator(state_->central_dir.get(), state_->entry_count);
  if (entry == nullptr) {
    SetDirError(ZIP_SITE("GetIterator"), kFileNoMemory);
    return nullptr;
  }
  SetLastError(Common::Success());
  return entry;
}

i_dir::iterator* zip_file_impl::GetIterator(const char16_t* name) {
  zip_file_state& s = *state_;
  if (!s.central_dir) {
    SetDirError(ZIP_SITE("GetIterator"), kFileCorrupted);
    return nullptr;
  }
  const char16_t* wanted = name != nullptr ? name : u"";
  size_t length = 0;
  NameHash h;
  bool can_match = true;
  for (; wanted[length] != 0; ++length) {
    char16_t unit = FoldWanted(wanted[length]);
    can_match = can_match && unit != kNoMatch;
    h.Add(unit);
  }
  if (can_match) {
    const uint8_t* directory = s.central_dir.get();
    for (uint32_t slot = h.value & s.name_mask; s.name_slots[slot].record != 0;
         slot = (slot + 1) & s.name_mask) {
      const zip_file_state::NameSlot& entry = s.name_slots[slot];
      if (entry.hash != h.value) continue;
      const uint32_t number = entry.record - 1;
      const uint8_t* record = directory + s.record_offsets[number];
      ++s.names_compared;
      if (!WantedNameEquals(wanted, length, record)) continue;
      zip_iterator* found = new (std::nothrow) zip_iterator(record, s.entry_count - number);
      if (found == nullptr) {
        SetDirError(ZIP_SITE("GetIterator"), kFileNoMemory);
        return nullptr;
      }
      SetLastError(Common::Success());
      return found;
    }
  }
  SetLastError(EndOfEntries());
  return nullptr;
}

i_dir::iterator* zip_file_impl::GetIterator(const file_identifier* id) {
  auto* own = dynamic_cast<const zip_identifier*>(id);
  if (own == nullptr) {
    SetDirError(ZIP_SITE("GetIterator"), kFileNotFound);
    return nullptr;
  }
  zip_iterator* entry = new (std::nothrow) zip_iterator(own->Record(), own->Remaining());
  if (entry == nullptr) {
    SetDirError(ZIP_SITE("GetIterator"), kFileNoMemory);
    return nullptr;
  }
  SetLastError(Common::Success());
  return entry;
}

i_dir::iterator* zip_file_impl::GetSelfIterator() {
  SetDirError(ZIP_SITE("GetSelfIterator"), kFileNotSupported);
  return nullptr;
}

int zip_file_impl::CompareLocation(i_dir* other) {
  SetLastError(Common::Success());
  return other == static_cast<i_dir*>(this) ? 0 : 2;
}

int zip_file_impl::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  SetLastError(Common::Success());
  auto* x = dynamic_cast<const zip_identifier*>(a);
  auto* y = dynamic_cast<const zip_identifier*>(b);
  if (x == nullptr || y == nullptr) return 1;
  return x->Record() == y->Record() && x->Remaining() == y->Remaining() ? 0 : 1;
}

zip_iterator::zip_iterator(const uint8_t* record, uint32_t remaining)
    : record_(record), remaining_(remaining) {
  TakeName();
}

// Each byte of the stored name becomes one UTF-16 unit of the same value;
// names are not decoded as UTF-8.
void zip_iterator::TakeName() {
  const uint16_t length = ZipLe16(record_ + 28);
  const uint8_t* bytes = record_ + kCentralRecordSize;
  name_.assign(bytes, bytes + length);
}

void zip_iterator::Next() {
  if (Bad()) return;
  if (remaining_ < 2) {
    SetLastError(EndOfEntries());
    return;
  }
  --remaining_;
  record_ += CentralRecordLength(record_);
  TakeName();
}

file_identifier* zip_iterator::GetIdentifier() {
  return new (std::nothrow) zip_identifier(record_, remaining_);
}

uint64_t zip_iterator::GetSize() { return ZipLe32(record_ + 24); }

uint64_t zip_iterator::GetAllocatedSize() { return ZipLe32(record_ + 20); }

file_identifier* zip_identifier::Clone() const {
  return new (std::nothrow) zip_identifier(record_, remaining_);
}
