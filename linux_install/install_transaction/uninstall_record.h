// The product's own uninstall.xml as the setup flow uses it: read back by an
// uninstall run, split before an upgrade removes obsolete packages, and
// brought up to date after every install. The file's grammar and the one
// writer are in linux_install/uninstall_description.
#pragma once

#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/xml/xml_tag.h"
#include "linux_install/install_transaction/install_transaction.h"

class PackageManager;

// The uninstall run's reading of `own_dir`/uninstall.xml: a described
// package per <package> element into `manager`, then every item into
// `transaction`. Without a file nothing is read; a file that does not parse
// is an InternalError ("Cannot read uninstall.xml: error in line L, column
// C").
void ReadOwnUninstallXml(const std::u16string& own_dir, PackageManager& manager, InstallTransaction& transaction);

// Orders `transaction` by its dependencies and records it in
// `own_dir`/uninstall.xml: merged into the record there, or written as a
// new one. A record that cannot be read or parsed, or a failed write, leaves
// the file as it was and is returned.
[[nodiscard]] Common::Error UpdateUninstallXml(const std::u16string& own_dir, InstallTransaction& transaction);

// Takes out of `root` the package elements of `packages` and of the
// packages they need (each requirement that none of them satisfies brings
// the first package of `manager` that does, and so on), and returns them as
// a new tree. When every package element goes, the registry values and
// custom files go with them; otherwise they stay in `root`, with the
// package elements left behind.
std::unique_ptr<XmlTag> SplitUninstallTree(XmlTag& root, const std::vector<Package*>& packages,
                                           const PackageList& manager);
