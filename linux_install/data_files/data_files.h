// Data files the installer takes by name from its own resource archive or,
// failing that, from the package bundle given with --packages-bundle: the
// RPM packages, the list of kernels with a prebuilt snapshot module and the
// distribution rules. A bundle is the package container program, a plain
// ZIP archive, or a shell-wrapped bundle: a 4096-byte "#!/bin/bash" header,
// the installer, and the data archive whose MD5 digest the header records.
// A shell-wrapped bundle is checked against that digest once per process,
// before the first member is taken from it.
//
//   ExtractedDataFile rules = ExtractDataFile(GetTempDir(), "def_config");
//   FILE* in = fopen(rules.Path().c_str(), "r");   // deleted when `rules` goes
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/include/file/file.h"

// A file written by ExtractDataFile; deleting it from disk is the duty of
// whoever holds this object (moving it passes the duty on).
class ExtractedDataFile {
 public:
  ExtractedDataFile() = default;
  explicit ExtractedDataFile(std::string path) : path_(std::move(path)) {}
  ~ExtractedDataFile();
  ExtractedDataFile(ExtractedDataFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ExtractedDataFile& operator=(ExtractedDataFile&& other) noexcept;
  ExtractedDataFile(const ExtractedDataFile&) = delete;
  ExtractedDataFile& operator=(const ExtractedDataFile&) = delete;

  // The full path of the file; empty when this object holds none.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Copies the data file `member` into `directory` as `target` (or under its
// own name): from the resource archive when the archive has it, else from
// the package bundle. The destination is always a new file: an existing
// entry of that name (a file, a link) is removed first and the new file is
// created exclusively, so nothing is ever written through a planted link; a
// copy that fails removes what it wrote. Names that are empty, "." or "..",
// or that hold a "/", are refused before anything is touched.
// Throws FatalError, or NoResourceError when neither source has the member.
ExtractedDataFile ExtractDataFile(const std::string& directory, const std::string& member,
                                  const std::optional<std::string>& target = std::nullopt);

// Verifies a shell-wrapped bundle against the digest its header records,
// once per process and path: a path that passed is not read again, one that
// failed is checked (and fails) again each time. `stream` is the opened
// bundle at its start; afterwards it is at its start again when it was just
// verified, untouched when it was verified before, and past the first 4096
// bytes (or at its end, when shorter) when it is no shell-wrapped bundle.
// Throws FatalError.
void CheckInstallerData(ri_file& stream, const std::string& path);

enum class BundleHeaderNumber { kInstallerSize, kDataSize };

// The size that the header text records after "let INSTALLER_SIZE=" or
// "let INSTALLER_DATA_SIZE="; throws FatalError ("File <path> has invalid
// content.") when the line is missing or the size is not positive.
int64_t ReadBundleHeaderNumber(const char* header, const std::string& path, BundleHeaderNumber which);

// Copies the whole of `source` into `destination`; throws FatalError (the
// free-space text naming the temporary directory) when a read or a write
// fails.
void CopyStreamToFile(o_file& destination, i_file& source);
