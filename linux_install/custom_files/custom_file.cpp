/*
 * Puts single files into an install directory and takes them away again. The derived Install
 * methods first run the base one, which creates the directory, and then write their file: one
 * streams an archive member through an atomic replace, the other has ElfSectionWriter write the
 * program's copy. Names go through the virtual GetName, so the path written, the path removed and
 * the name recorded in XML agree. Errors of the copying itself are logged before a shorter
 * FileError is thrown.
 */
#include "linux_install/custom_files/custom_file.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/resource/resource.h"
#include "core/file/atomic_file.h"
#include "core/file/file_utils.h"
#include "core/file/unix/file_error.h"
#include "core/file/unix/posix_dir.h"
#include "linux_install/elf_section_writer/elf_section_writer.h"
#include "linux_install/error/error.h"
#include "linux_install/setup_log/setup_log.h"
#include "processor/console/console_converter.h"

namespace {

constexpr Common::ErrorModule kCustomFileModule{0x3DA280A6, 0x5BB65F00, "linux_install/custom_files"};
constexpr size_t kCopyBlock = 256 * 1024;

std::string Console(const std::u16string& text) { return Processor::ConvertToConsole(text).get(); }

// The directory as an object, or FileError when it cannot be named.
std::unique_ptr<posix_dir> OpenDirectory(const std::u16string& dir) {
  // An object comes back even for a directory that does not exist yet; Install relies on this to
  // create it through that object.
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  std::unique_ptr<posix_dir> opened(cwd->OpenDir(dir.c_str()));
  if (!opened) throw FileError("Cannot open dir: %s", Console(dir).c_str());
  return opened;
}

}  // namespace

CustomFile::~CustomFile() = default;

void CustomFile::Install() {
  std::unique_ptr<posix_dir> dir = OpenDirectory(dir_);
  // A directory that cannot be made shows when the file is written into it.
  (void)CreateDirRecursive(dir.get());
}

void CustomFile::Uninstall() {
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  // OpenDirectory would throw here; testing for null instead lets removal go on quietly.
  std::unique_ptr<posix_dir> dir(cwd->OpenDir(dir_.c_str()));
  if (dir) dir->Remove(GetName().c_str());
}

// The result is a plain CustomFile whatever kind was recorded. That is enough to uninstall, as the
// recorded name is the final one on disk.
std::unique_ptr<CustomFile> CustomFile::FromXml(const XmlTag& element) {
  return std::make_unique<CustomFile>(element.getString("dir", u""), element.getString("name", u""));
}

std::unique_ptr<XmlTag> CustomFile::ToXml() const {
  auto element = std::make_unique<XmlTag>("custom-file");
  element->setString("dir", GetDir());
  element->setString("name", GetName());
  return element;
}

void CustomFileResource::Install() {
  CustomFile::Install();
  const std::string member = Console(name_);
  std::unique_ptr<si_file> input(Common::OpenResourceFile(member.c_str()));
  if (!input) throw FileError("Data file %s not found", member.c_str());
  std::unique_ptr<posix_dir> dir = OpenDirectory(dir_);
  const std::string path = dir->GetPath(GetName().c_str());
  // Copied block by block: the member is never held whole.
  std::optional<Common::Error> read_failure;
  // The error returned here makes the replacement fail; the reader's own error, which tells the
  // cause, is kept aside in `read_failure`.
  auto copy = [&](int fd, const std::string& temp_path) {
    std::vector<char> block(kCopyBlock);
    for (;;) {
      uint32_t done = 0;
      input->Read(block.data(), static_cast<uint32_t>(block.size()), done);
      if (input->Bad()) {
        read_failure = input->TakeLastError();
        return MakeFilePathError(kCustomFileModule.Site("Install", __LINE__), kFileCorrupted, member.c_str());
      }
      if (done == 0) return Common::Error();
      if (!WriteAll(fd, block.data(), done))
        return MakeFileError(kCustomFileModule.Site("Install", __LINE__), kFileWriteError, temp_path.c_str());
    }
  };
  // GetPath reports failure through the directory's state, so that is checked before the path is
  // used.
  Common::Error failed = dir->Bad() ? dir->TakeLastError() : ReplaceFileAtomicallyWith(path, 0644, copy);
  // A failed read also comes back through `failed`, so it is tested first; otherwise it would be
  // reported as a write error.
  if (read_failure) {
    ReportError(SetupLog::Instance(), *read_failure);
    throw FileError("Cannot read data file %s", member.c_str());
  }
  if (failed) {
    ReportError(SetupLog::Instance(), failed);
    if (failed.Code() == kFileCreateError) throw FileError("Cannot create output file: %s", member.c_str());
    throw FileError("Cannot write output file: %s", member.c_str());
  }
}

void CustomFileExec::Install() {
  CustomFile::Install();
  std::string reason;
  // The program is opened before the target is touched, so an unreadable one leaves an existing
  // file as it was.
  std::unique_ptr<ElfSectionWriter> writer = ElfSectionWriter::Open(program_, reason);
  if (!writer) throw FileError("Cannot read the installer program %s: %s", program_.c_str(), reason.c_str());
  std::unique_ptr<posix_dir> dir = OpenDirectory(dir_);
  std::string target = dir->GetPath(GetName().c_str());
  if (dir->Bad()) throw FileError("Cannot create output file: %s", Console(GetName()).c_str());
  Common::Error failed = writer->Write(target);
  if (failed) {
    ReportError(SetupLog::Instance(), failed);
    throw FileError("Cannot write output file: %s", target.c_str());
  }
}
