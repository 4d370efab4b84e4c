#include "linux_install/custom_files/custom_file.h"

#include <memory>
#include <vector>

#include "core/common/resource/resource.h"
#include "core/file/atomic_file.h"
#include "core/file/file_utils.h"
#include "core/file/unix/posix_dir.h"
#include "linux_install/elf_section_writer/elf_section_writer.h"
#include "linux_install/error/error.h"
#include "linux_install/setup_log/setup_log.h"
#include "processor/console/console_converter.h"

namespace {

std::string Console(const std::u16string& text) { return Processor::ConvertToConsole(text).get(); }

// The directory as an object, or FileError when it cannot be named.
std::unique_ptr<posix_dir> OpenDirectory(const std::u16string& dir) {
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
  std::unique_ptr<posix_dir> dir(cwd->OpenDir(dir_.c_str()));
  if (dir) dir->Remove(GetName().c_str());
}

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
  std::vector<char> data;
  char block[4096];
  for (;;) {
    uint32_t done = 0;
    input->Read(block, sizeof block, done);
    if (input->Bad()) {
      ReportError(SetupLog::Instance(), input->TakeLastError());
      throw FileError("Cannot read data file %s", member.c_str());
    }
    if (done == 0) break;
    data.insert(data.end(), block, block + done);
  }
  std::unique_ptr<posix_dir> dir = OpenDirectory(dir_);
  Common::Error failed = ReplaceFileAtomically(*dir, GetName().c_str(), data.data(), data.size(), 0644);
  if (failed) {
    ReportError(SetupLog::Instance(), failed);
    if (failed.Code() == kFileCreateError) throw FileError("Cannot create output file: %s", member.c_str());
    throw FileError("Cannot write output file: %s", member.c_str());
  }
}

void CustomFileExec::Install() {
  CustomFile::Install();
  std::string reason;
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
