#include "linux_install/elf_section_writer/elf_section_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
constexpr size_t kBlock = 4096;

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
  Field sh_type, sh_flags, sh_offset, sh_size, sh_link, sh_info, sh_addralign;
  size_t segment_size;
  Field p_offset, p_filesz;
};

constexpr ElfLayout kElf32{
    52, {28, 4}, {32, 4}, 40, 42, 44, 46, 48, 50,
    40, {4, 4}, {8, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4},
    32, {4, 4}, {16, 4},
};
constexpr ElfLayout kElf64{
    64, {32, 8}, {40, 8}, 52, 54, 56, 58, 60, 62,
    64, {4, 4}, {8, 8}, {24, 8}, {32, 8}, {40, 4}, {44, 4}, {48, 8},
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

// The copy as it is built: bytes at the offsets they are written to, and
// the highest offset written so far.
class OutputImage {
 public:
  void WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
    if (offset + size > bytes_.size()) bytes_.resize(offset + size);
    std::memcpy(bytes_.data() + offset, data, size);
    if (offset + size > end_) end_ = offset + size;
  }
  uint64_t End() const { return end_; }
  void RaiseEnd(uint64_t end) {
    if (end > end_) end_ = end;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t end_ = 0;
};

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
    // Not needed for the copy, but a file whose own name table cannot be
    // read is refused before anything is written.
    std::vector<uint8_t> section_names(names_size);
    if (!writer->ReadAt(Get(names, layout.sh_offset), section_names.data(), names_size)) {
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

Common::Error ElfSectionWriter::Write(const std::string& target) const {
  const ElfLayout& layout = LayoutOf(wide_);
  std::vector<uint8_t> header = header_;
  std::vector<uint8_t> table = sections_;
  const size_t entry = section_entry_size_;
  const size_t count = table.size() / entry;

  // The new index of every section, or 0 for a dropped one.
  std::vector<uint64_t> new_index(count, 0);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* section = table.data() + i * entry;
    if ((Get(section, layout.sh_flags) & kFlagExclude) != 0) continue;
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

  OutputImage out;
  // The file header goes in last, but its bytes are taken from the start:
  // no section may close up over it.
  out.RaiseEnd(Get16(header.data(), layout.ehsize));
  std::vector<uint8_t> block(kBlock);
  auto copy_range = [&](uint64_t from, uint64_t to, uint64_t size) -> bool {
    while (size > 0) {
      size_t piece = size < kBlock ? static_cast<size_t>(size) : kBlock;
      if (!ReadAt(from, block.data(), piece)) return false;
      out.WriteAt(to, block.data(), piece);
      from += piece;
      to += piece;
      size -= piece;
    }
    return true;
  };
  for (size_t i = 0; i < kept; ++i) {
    uint8_t* section = table.data() + i * entry;
    if (Get(section, layout.sh_type) == kSectionNoBits) continue;
    uint64_t aligned = AlignUp(out.End(), Get(section, layout.sh_addralign));
    uint64_t offset = Get(section, layout.sh_offset);
    uint64_t size = Get(section, layout.sh_size);
    uint64_t to = offset < aligned || inside_segment(offset) ? offset : aligned;
    if (!copy_range(offset, to, size))
      return MakeFilePathError(kElfModule.Site("Write", __LINE__), kFileCorrupted, path_.c_str());
    Put(section, layout.sh_offset, to);
  }
  out.WriteAt(Get(header.data(), layout.phoff), segments_.data(), segments_.size());
  uint64_t table_offset = AlignUp(out.End(), 8);
  Put(header.data(), layout.shoff, table_offset);
  out.WriteAt(table_offset, table.data(), table.size());
  out.WriteAt(0, header.data(), header.size());
  return ReplaceFileAtomically(target, out.Bytes().data(), out.Bytes().size(), 0755);
}
