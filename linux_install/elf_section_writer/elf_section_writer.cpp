#include "linux_install/elf_section_writer/elf_section_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/file/atomic_file.h"
#include "core/file/unix/file_error.h"
#include "core/include/file/file.h"

namespace {

constexpr Common::ErrorModule kElfModule{0x4E1C7A05, 0x27D0B600, "linux_install/elf_section_writer"};

constexpr uint32_t kSectionNoBits = 8;  // SHT_NOBITS: no bytes in the file
constexpr uint32_t kSectionRela = 4;    // SHT_RELA and SHT_REL: sh_info names
constexpr uint32_t kSectionRel = 9;     // the section the relocations apply to
constexpr uint64_t kFlagInfoLink = 0x40;        // SHF_INFO_LINK: so does sh_info
constexpr uint64_t kFlagExclude = 0x80000000u;  // SHF_EXCLUDE
constexpr uint64_t kFlagAlloc = 0x2;            // SHF_ALLOC: loaded
// The copy moves a whole program through one buffer of this size.
constexpr size_t kBlock = 1 << 20;

// Where the fields this writer uses lie in each class's structures.
struct Field {
  uint8_t offset;
  uint8_t size;
};
struct ElfLayout {
  size_t header_size;
  Field phoff, shoff;
  uint8_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;  // 2-byte fields
  size_t section_size;
  Field sh_name, sh_type, sh_flags, sh_offset, sh_size, sh_link, sh_info, sh_addralign;
  size_t segment_size;
  Field p_offset, p_filesz;
};

constexpr ElfLayout kElf32{
    52, {28, 4}, {32, 4}, 40, 42, 44, 46, 48, 50,
    40, {0, 4}, {4, 4}, {8, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4},
    32, {4, 4}, {16, 4},
};
constexpr ElfLayout kElf64{
    64, {32, 8}, {40, 8}, 52, 54, 56, 58, 60, 62,
    64, {0, 4}, {4, 4}, {8, 8}, {24, 8}, {32, 8}, {40, 4}, {44, 4}, {48, 8},
    56, {8, 8}, {32, 8},
};

const ElfLayout& LayoutOf(bool wide) { return wide ? kElf64 : kElf32; }

uint64_t Get(const uint8_t* base, Field field) {
  uint64_t value = 0;
  for (int i = field.size - 1; i >= 0; --i) value = value << 8 | base[field.offset + i];
  return value;
}
void Put(uint8_t* base, Field field, uint64_t value) {
  for (int i = 0; i < field.size; ++i) base[field.offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint16_t Get16(const uint8_t* base, uint8_t offset) { return static_cast<uint16_t>(Get(base, {offset, 2})); }
void Put16(uint8_t* base, uint8_t offset, uint64_t value) { Put(base, {offset, 2}, value); }

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// The copy as it is written: bytes go to their offsets in the output file
// as they come, and the highest offset written so far is kept. A write
// that fails keeps its errno for the error record.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
      ssize_t written = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = ENOSPC;
        return false;
      }
      data += written;
      offset += static_cast<uint64_t>(written);
      size -= static_cast<size_t>(written);
      RaiseEnd(offset);
    }
    return true;
  }
  uint64_t End() const { return end_; }
  void RaiseEnd(uint64_t end) {
    if (end > end_) end_ = end;
  }

 private:
  int fd_;
  uint64_t end_ = 0;
};

// Sections that only a debugger reads, as strip --strip-debug knows them;
// never one that is loaded.
bool IsDebugSection(const std::string_view name) {
  for (std::string_view prefix : {".debug", ".zdebug", ".gnu.debuglto_", ".stab"})
    if (name.substr(0, prefix.size()) == prefix) return true;
  return name == ".line" || name == ".gdb_index";
}

}  // namespace

std::unique_ptr<ElfSectionWriter> ElfSectionWriter::Open(const std::string& path, std::string& reason) {
  LinuxEx::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    reason = std::string("cannot open: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<ElfSectionWriter> writer(new ElfSectionWriter(std::move(fd), path));
  uint8_t ident[16];
  if (!writer->ReadAt(0, ident, sizeof ident) || std::memcmp(ident, "\x7F" "ELF", 4) != 0) {
    reason = "not an ELF file";
    return nullptr;
  }
  // Class (1 or 2), data encoding (1: little-endian), ident version (1).
  if ((ident[4] != 1 && ident[4] != 2) || ident[5] != 1 || ident[6] != 1) {
    reason = "not a little-endian ELF file of version 1";
    return nullptr;
  }
  writer->wide_ = ident[4] == 2;
  const ElfLayout& layout = LayoutOf(writer->wide_);
  writer->header_.resize(layout.header_size);
  if (!writer->ReadAt(0, writer->header_.data(), layout.header_size)) {
    reason = "the ELF header is cut short";
    return nullptr;
  }
  uint16_t ehsize = Get16(writer->header_.data(), layout.ehsize);
  if (ehsize > layout.header_size) {
    // A longer header is copied whole.
    writer->header_.resize(ehsize);
    if (!writer->ReadAt(0, writer->header_.data(), ehsize)) {
      reason = "the ELF header is cut short";
      return nullptr;
    }
  }
  const uint8_t* header = writer->header_.data();
  uint16_t shnum = Get16(header, layout.shnum);
  uint16_t shstrndx = Get16(header, layout.shstrndx);
  writer->section_entry_size_ = Get16(header, layout.shentsize);
  writer->segment_entry_size_ = Get16(header, layout.phentsize);
  uint16_t phnum = Get16(header, layout.phnum);
  // e_version 1; tables whose entries hold at least the fields read here.
  if (Get(header, {20, 4}) != 1 || Get16(header, layout.ehsize) < layout.header_size || shnum == 0 ||
      writer->section_entry_size_ < layout.section_size ||
      (phnum != 0 && writer->segment_entry_size_ < layout.segment_size) || shstrndx >= shnum) {
    reason = "the ELF header describes no usable section table";
    return nullptr;
  }
  writer->sections_.resize(size_t{shnum} * writer->section_entry_size_);
  if (!writer->ReadAt(Get(header, layout.shoff), writer->sections_.data(), writer->sections_.size())) {
    reason = "the section header table is cut short";
    return nullptr;
  }
  const uint8_t* names = writer->sections_.data() + size_t{shstrndx} * writer->section_entry_size_;
  uint64_t names_size = Get(names, layout.sh_size);
  if (Get(names, layout.sh_type) != kSectionNoBits) {
    if (names_size > (uint64_t{1} << 30)) {
      reason = "the section-name table is implausibly large";
      return nullptr;
    }
    // The names tell the debug sections; a file whose own name table
    // cannot be read is refused before anything is written.
    writer->section_names_.resize(names_size);
    if (!writer->ReadAt(Get(names, layout.sh_offset), writer->section_names_.data(), names_size)) {
      reason = "the section-name table is cut short";
      return nullptr;
    }
  }
  writer->segments_.resize(size_t{phnum} * writer->segment_entry_size_);
  if (!writer->ReadAt(Get(header, layout.phoff), writer->segments_.data(), writer->segments_.size())) {
    reason = "the program header table is cut short";
    return nullptr;
  }
  return writer;
}

bool ElfSectionWriter::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  uint8_t* to = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t got = ::pread(input_.Get(), to, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

std::string_view ElfSectionWriter::SectionName(uint64_t offset) const {
  if (offset >= section_names_.size()) return {};
  const char* start = reinterpret_cast<const char*>(section_names_.data()) + offset;
  const void* end = std::memchr(start, '\0', section_names_.size() - offset);
  return {start, end == nullptr ? section_names_.size() - offset : static_cast<size_t>(static_cast<const char*>(end) - start)};
}

Common::Error ElfSectionWriter::Write(const std::string& target) const {
  const ElfLayout& layout = LayoutOf(wide_);
  std::vector<uint8_t> header = header_;
  std::vector<uint8_t> table = sections_;
  const size_t entry = section_entry_size_;
  const size_t count = table.size() / entry;

  // The new index of every section, or 0 for a dropped one: the excluded
  // sections (the package archive) and the debug information, which the
  // uninstall program has no use for.
  std::vector<uint64_t> new_index(count, 0);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* section = table.data() + i * entry;
    const uint64_t flags = Get(section, layout.sh_flags);
    if ((flags & kFlagExclude) != 0) continue;
    if ((flags & kFlagAlloc) == 0 && i != 0 && IsDebugSection(SectionName(Get(section, layout.sh_name)))) continue;
    if (kept != i) std::memmove(table.data() + kept * entry, section, entry);
    new_index[i] = kept++;
  }
  table.resize(kept * entry);
  auto renumber = [&](uint64_t index) { return index < count ? new_index[index] : index; };
  for (size_t i = 0; i < kept; ++i) {
    uint8_t* section = table.data() + i * entry;
    Put(section, layout.sh_link, renumber(Get(section, layout.sh_link)));
    uint64_t type = Get(section, layout.sh_type);
    if (type == kSectionRel || type == kSectionRela || (Get(section, layout.sh_flags) & kFlagInfoLink) != 0)
      Put(section, layout.sh_info, renumber(Get(section, layout.sh_info)));
  }
  Put16(header.data(), layout.shnum, kept);
  Put16(header.data(), layout.shstrndx, renumber(Get16(header.data(), layout.shstrndx)));

  // The segments' file ranges: a section inside one keeps its offset.
  const size_t segment_count = segment_entry_size_ == 0 ? 0 : segments_.size() / segment_entry_size_;
  auto inside_segment = [&](uint64_t offset) {
    for (size_t i = 0; i < segment_count; ++i) {
      const uint8_t* segment = segments_.data() + i * segment_entry_size_;
      uint64_t start = Get(segment, layout.p_offset);
      if (offset >= start && offset - start < Get(segment, layout.p_filesz)) return true;
    }
    return false;
  };

  return ReplaceFileAtomicallyWith(target, 0755, [&](int fd, const std::string& temp_path) -> Common::Error {
    Output out(fd);
    auto write_failed = [&] { return MakeFileError(kElfModule.Site("Write", __LINE__), kFileWriteError, temp_path.c_str()); };
    // The file header goes in last, but its bytes are taken from the start:
    // no section may close up over it.
    out.RaiseEnd(Get16(header.data(), layout.ehsize));
    std::vector<uint8_t> block;
    for (size_t i = 0; i < kept; ++i) {
      uint8_t* section = table.data() + i * entry;
      if (Get(section, layout.sh_type) == kSectionNoBits) continue;
      uint64_t aligned = AlignUp(out.End(), Get(section, layout.sh_addralign));
      uint64_t from = Get(section, layout.sh_offset);
      uint64_t size = Get(section, layout.sh_size);
      uint64_t to = from < aligned || inside_segment(from) ? from : aligned;
      Put(section, layout.sh_offset, to);
      while (size > 0) {
        size_t piece = size < kBlock ? static_cast<size_t>(size) : kBlock;
        if (block.size() < piece) block.resize(piece);
        if (!ReadAt(from, block.data(), piece))
          return MakeFilePathError(kElfModule.Site("Write", __LINE__), kFileCorrupted, path_.c_str());
        if (!out.WriteAt(to, block.data(), piece)) return write_failed();
        from += piece;
        to += piece;
        size -= piece;
      }
    }
    if (!out.WriteAt(Get(header.data(), layout.phoff), segments_.data(), segments_.size())) return write_failed();
    uint64_t table_offset = AlignUp(out.End(), 8);
    Put(header.data(), layout.shoff, table_offset);
    if (!out.WriteAt(table_offset, table.data(), table.size())) return write_failed();
    if (!out.WriteAt(0, header.data(), header.size())) return write_failed();
    return Common::Error();
  });
}
