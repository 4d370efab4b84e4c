// Resource-archive members copied into a private temporary directory for
// the lifetime of an object, and removed with it afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/common/non_copyable.h"
#include "core/file/unix/posix_dir.h"

namespace EnterpriseInstaller {

class TempResources : public Common::NonCopyable {
 public:
  // Makes "/tmp/<new GUID>" (mode 0700; an existing path is refused);
  // throws Common::Error when it cannot.
  TempResources();
  // Removes the extracted files, then the directory; failures are ignored.
  virtual ~TempResources();

  // The directory's path, ending with its separator.
  std::u16string GetPath();
  // Copies the resource member `name` into the directory under the same
  // name and returns its path; throws Common::Error on failure, leaving no
  // partial file behind.
  std::u16string ExtractFile(const std::u16string& name);

 private:
  std::unique_ptr<posix_dir> directory_;
  std::vector<std::u16string> names_;
};

// A new directory "/tmp/<GUID>", mode 0700, made by an exclusive mkdir:
// its files decide what the installer trusts, so nothing that existed
// before is ever used. Throws Common::Error on failure.
std::unique_ptr<posix_dir> GetTempDirectory();

// Copies the resource member `member` (with the language fallback of the
// resource look-up) into the new file `target` of `directory`, 64 KiB at a
// time. Throws Common::Error on failure; a partly written target is removed.
void ExtractZipFile(posix_dir& directory, const std::u16string& member, const std::u16string& target);

}  // namespace EnterpriseInstaller
