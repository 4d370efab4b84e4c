// uninstall.xml: the record, in a product's uninstall directory, of what its
// installs put on the machine. The root (any name; a new file's is
// install-transaction) holds one item element per thing, in the order
// packages, registry values, custom files:
//
//   <install-transaction>
//     <package name="QuillstreamAgent" version="12.5.12420" release="1">
//       <dependency name="dkms"/>
//     </package>
//     <reg-value><root>LOCAL_MACHINE</root><key>...</key>...</reg-value>
//     <custom-file dir="/usr/lib/Corvane/QuillstreamAgent/uninstall" name="uninstall"/>
//   </install-transaction>
//
// It is the only memory of an install, so it is never written in place:
// the one writer here saves the whole tree to a temporary file beside it and
// renames that over it. A reader sees the old record or the new one, never a
// mix, whatever happens to the writer.
#pragma once

#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"

// The file's name inside an uninstall directory.
inline constexpr char16_t kUninstallXmlName[] = u"uninstall.xml";

// The uninstall.xml of `dir` (a relative directory is taken against the
// current one) opened for reading; none when it does not exist or cannot be
// opened.
std::unique_ptr<si_file> OpenUninstallXmlIn(const std::u16string& dir);

// Reads and parses the uninstall.xml of `dir` into `root`; a missing file
// leaves `root` null and is no error. A file that cannot be opened for
// another reason is the open error; one that does not parse is "Cannot
// read uninstall.xml: error in line L, column C".
[[nodiscard]] Common::Error ReadUninstallTree(const std::u16string& dir, std::unique_ptr<XmlTag>& root);

// The uninstall run's reading of its own file: null when there is none, an
// InternalError when it cannot be read or parsed.
std::unique_ptr<XmlTag> LoadOwnUninstallTree(const std::u16string& dir);

// Writes `root` as the uninstall.xml of `dir`: indented, UTF-8 with a byte
// order mark, mode 0644, replacing any old file atomically. On failure the
// old file stays as it was.
[[nodiscard]] Common::Error WriteUninstallTree(const std::u16string& dir, const XmlTag& root);

// Brings the record `root` up to date with the description of a finished
// install (an install-transaction element):
// - a package the record lacks (by name, among package elements only) goes
//   in front of the record's first item, so packages new to the record end
//   up at its front in the reverse of their order in the description;
// - a package whose version changed replaces the record's element in place;
// - a package of the same version stays as it is;
// - a reg-value (same root, key and name) or custom-file (same dir and
//   name) the record lacks is appended, so a later uninstall removes it too.
void MergeIntoUninstallTree(XmlTag& root, const XmlTag& description);

// Merges `description` into the uninstall.xml of `dir`, or writes it as the
// new file when there is none. A file that cannot be read or parsed, or a
// failed write, leaves the file as it was and is returned.
[[nodiscard]] Common::Error UpdateUninstallTree(const std::u16string& dir, const XmlTag& description);

// Appends a deep copy of `child` to `target` and deletes `child` from
// `source`.
void MoveXmlChild(XmlTag& target, XmlTag& source, XmlTag* child);
