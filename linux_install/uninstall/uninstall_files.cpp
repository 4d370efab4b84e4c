/*
 * Builds the list in installation order, with the kind of each entry deciding what installing it
 * does: a resource copy, a copy of `program`, or nothing.
 */
#include "linux_install/uninstall/uninstall_files.h"

std::vector<std::unique_ptr<CustomFile>> MakeUninstallFiles(const std::u16string& dir,
                                                            const std::string& program) {
  std::vector<std::unique_ptr<CustomFile>> files;
  for (const char16_t* member : {u"rpmrc", u"macros", u"def_config", u"libpopt.so", u"libslang.so",
                                 u"libnewt.so"})
    files.push_back(std::make_unique<CustomFileResource>(dir, member, u""));
  files.push_back(std::make_unique<CustomFileExec>(dir, u"uninstall-bin", program));
  // A plain CustomFile has no source to copy, so Install creates nothing, yet Uninstall still
  // deletes the file once something else has written it.
  for (const char16_t* written : {u"uninstall", u"uninstall.xml"})
    files.push_back(std::make_unique<CustomFile>(dir, written));
  return files;
}
