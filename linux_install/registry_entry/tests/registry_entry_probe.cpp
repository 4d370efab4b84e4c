// Test program: applies reg-value documents as the installer does.
//   registry_entry_probe FILE...
// Learns the special folders, then parses and applies the document element
// of each FILE in turn; one report line per file (see probe_support.h).
// Exit status 0 when every file was applied.
#include <cstdio>
#include <memory>

#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "core/xml/xml.h"
#include "linux_install/registry_entry/registry_entry.h"
#include "linux_install/registry_entry/tests/probe_support.h"

namespace {

Common::Error ApplyFile(const char* path) {
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  std::u16string name = FsNameToUnicode(path);
  std::unique_ptr<si_file> file(cwd->OpenI(name.c_str(), 1));
  if (!file) return cwd->TakeLastError();
  std::unique_ptr<XmlTag> document;
  uint32_t line = 0, column = 0;
  if (!LoadXml(document, *file, line, column) || !document)
    return Common::Error(Common::ErrorSite{0, 0, "registry_entry_probe", "ApplyFile", line}, 1, "not a document");
  try {
    ParseRegistryEntry(*document).Apply();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

}  // namespace

int main(int argc, char** argv) {
  ResolveSpecialDirs();
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    Common::Error error = ApplyFile(argv[i]);
    std::printf("%s\n", RegistryProbe::ReportLine(error).c_str());
    if (error.Failed()) status = 1;
  }
  return status;
}
