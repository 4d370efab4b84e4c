// Copies an ELF program section by section, leaving out every section
// marked SHF_EXCLUDE and the debug information: the installer writes its
// own uninstall program this way, streamed from the file through one
// buffer. Sections inside loaded segments keep their offsets, so the copy runs
// as the original does; sections outside them close up behind the data
// written before them, and the section header table follows at the next
// multiple of 8. Both classes (32- and 64-bit) are read, little-endian only.
//
//   std::string reason;
//   auto writer = ElfSectionWriter::Open("/proc/self/exe", reason);
//   if (!writer) ... reason says why ...
//   Common::Error failed = writer->Write("/usr/lib/.../uninstall-bin");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/linex/process_fd.h"

class ElfSectionWriter {
 public:
  // Reads the file header, the section header table and the program header
  // table of `path`, and checks that the section-name table can be read.
  // None when the file cannot be opened or read, or is no little-endian ELF
  // file of either class; `reason` then says which.
  static std::unique_ptr<ElfSectionWriter> Open(const std::string& path, std::string& reason);

  ElfSectionWriter(const ElfSectionWriter&) = delete;
  ElfSectionWriter& operator=(const ElfSectionWriter&) = delete;

  // Writes the copy to `target` with mode 0755, through a temporary file
  // beside it that is renamed over it: on any failure (a short read of the
  // input, a full disk) nothing is left at `target` beyond what was there.
  // Section indices in sh_link, in the sh_info of relocation sections and
  // in e_shstrndx follow the sections that move down; one that named a
  // dropped section becomes 0.
  [[nodiscard]] Common::Error Write(const std::string& target) const;

  bool Is64Bit() const { return wide_; }

 private:
  ElfSectionWriter(LinuxEx::ScopedFd input, std::string path) : input_(std::move(input)), path_(std::move(path)) {}

  // Reads `size` bytes at `offset`; false on a short read.
  bool ReadAt(uint64_t offset, void* buffer, size_t size) const;
  // The name at `offset` of the section-name table; empty outside it.
  std::string_view SectionName(uint64_t offset) const;

  LinuxEx::ScopedFd input_;
  std::string path_;
  bool wide_ = false;
  // The tables as they are in the file, byte for byte.
  std::vector<uint8_t> header_;
  std::vector<uint8_t> sections_;
  std::vector<uint8_t> segments_;
  std::vector<uint8_t> section_names_;
  uint16_t section_entry_size_ = 0;
  uint16_t segment_entry_size_ = 0;
};
