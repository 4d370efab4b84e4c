// Data files the installer takes by name from its own resource archive or,
// failing that, from the package bundle given with --packages-bundle: the
// RPM packages, the list of kernels with a prebuilt snapshot module and the
// distribution rules. A bundle is the package container program, a plain
// ZIP archive, or a shell-wrapped bundle: a 4096-byte "#!/bin/bash" header,
// the installer, and the data archive whose MD5 digest the header records.
// The bundle is opened once per process: a shell-wrapped one is checked
// against its digest first, and only the bytes the digest covers are ever
// read, through the one descriptor that was checked.
//
//   ExtractedDataFile rules = ExtractDataFile(GetTempDir(), "def_config");
//   FILE* in = fopen(rules.Path().c_str(), "r");   // deleted when `rules` goes
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/include/file/dir.h"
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
// or that hold a "/", are refused before anything is touched. A member of
// the bundle must fit the free space of the directory's file system, must
// pass its checks (CRC, its declared size) and, when its name ends in
// ".rpm", must begin with the RPM lead.
// Throws FatalError, or NoResourceError when neither source has the member.
ExtractedDataFile ExtractDataFile(const std::string& directory, const std::string& member,
                                  const std::optional<std::string>& target = std::nullopt);

// The archive of the package bundle named by --packages-bundle: a new
// directory over it (owned by the caller), or null without the option.
// The bundle is opened and checked on the first call for its path; later
// calls read through the same descriptor, so a file put in its place
// afterwards is never read. Throws FatalError naming the bundle when it does
// not exist, cannot be read, is no package bundle, fails its digest, or is
// damaged (bytes its digest does not cover, an archive that is cut short or
// broken, two members whose names differ only in letter case or not at
// all). A bundle that failed is tried again, and fails again, each time.
std::unique_ptr<si_dir> OpenPackageBundle();

// Closes every bundle opened so far (directories and members already handed
// out keep theirs): the next OpenPackageBundle opens and checks the bundle
// anew. For a program that names another file by a path it used before.
void ClosePackageBundles();

// The data part of a shell-wrapped bundle, which its digest covers: file
// positions [begin, end).
struct BundleDataPart {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// Verifies a shell-wrapped bundle against the digest its header records and
// returns the part the digest covers; none when `stream` is no
// shell-wrapped bundle. `stream` is the opened bundle at its start;
// afterwards it is at its start again when it was verified, and past the
// first 4096 bytes (or at its end, when shorter) when it is no shell-wrapped
// bundle. A file longer than its header and the two parts is refused.
// Throws FatalError.
std::optional<BundleDataPart> CheckInstallerData(ri_file& stream, const std::string& path);

enum class BundleHeaderNumber { kInstallerSize, kDataSize };

// The size that the header text records after "let INSTALLER_SIZE=" or
// "let INSTALLER_DATA_SIZE="; throws FatalError ("File <path> has invalid
// content.") when the line is missing or the size is not positive.
int64_t ReadBundleHeaderNumber(const char* header, const std::string& path, BundleHeaderNumber which);

// Where a copied stream comes from, so that a stream that fails its check
// is reported as the damaged member it is.
struct DataFileOrigin {
  std::string bundle;
  std::string member;
};

// Copies the whole of `source` into `destination`; throws FatalError: the
// damaged-member text when `origin` is given and the source failed (a CRC
// error, data cut short or longer than declared), else the free-space text
// naming the temporary directory.
void CopyStreamToFile(o_file& destination, i_file& source, const DataFileOrigin* origin = nullptr);
