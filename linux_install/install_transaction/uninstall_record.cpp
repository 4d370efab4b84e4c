/*
 * Carries the packages and items of a run to and from the product's uninstall record, and divides
 * such a record in two. Reading parses the tree once, then fills the package manager and after it
 * the transaction. Writing sorts the transaction first and hands its XML to the tree updater,
 * whose result is passed back. The split leaves transactions alone: it follows package
 * requirements to a closed set of names, then sorts the children of the root by those names.
 */
#include "linux_install/install_transaction/uninstall_record.h"

#include <algorithm>

#include "linux_install/package_list/package_list.h"
#include "linux_install/uninstall_description/uninstall_description.h"

namespace {

// Keeps one byte per unit, so a name survives unchanged only while its units are below 256. The
// result is compared with the text from getAnsiString.
std::string NarrowName(Package& package) {
  Processor::String name;
  package.GetName(name);
  std::string bytes;
  for (int32_t i = 0; i < name.length(); ++i) bytes += static_cast<char>(name.charAt(i));
  return bytes;
}

}  // namespace

void ReadOwnUninstallXml(const std::u16string& own_dir, PackageManager& manager, InstallTransaction& transaction) {
  std::unique_ptr<XmlTag> root = LoadOwnUninstallTree(own_dir);
  if (!root) return;
  manager.LoadDescriptions(*root);
  transaction.ReadItems(*root);
}

Common::Error UpdateUninstallXml(const std::u16string& own_dir, InstallTransaction& transaction) {
  SortByDependencies(transaction);
  std::unique_ptr<XmlTag> description = transaction.ToXml();
  return UpdateUninstallTree(own_dir, *description);
}

std::unique_ptr<XmlTag> SplitUninstallTree(XmlTag& root, const std::vector<Package*>& packages,
                                           const PackageList& manager) {
  auto result = std::make_unique<XmlTag>(root);
  while (!root.Children.empty()) root.DeleteChild(root.Children.back());

  std::vector<Package*> closure = packages;
  // The vector grows inside the loop, so it is walked by index; push_back could invalidate an
  // iterator. With A needing B and B needing C, {A} becomes {A, B} and then {A, B, C}. A cycle
  // ends because a requirement met by a member adds nothing, and one without a provider is passed
  // over.
  for (size_t i = 0; i < closure.size(); ++i) {
    DependencyList requirements;
    closure[i]->GetRequires(requirements);
    for (const std::unique_ptr<PackageDependency>& requirement : requirements) {
      bool satisfied = std::any_of(closure.begin(), closure.end(),
                                   [&](Package* member) { return requirement->Matches(*member); });
      if (satisfied) continue;
      if (Package* provider = manager.FindProvider(*requirement)) closure.push_back(provider);
    }
  }
  std::vector<std::string> names;
  for (Package* member : closure) names.push_back(NarrowName(*member));

  bool moved = false;
  for (size_t i = 0; i < result->Children.size();) {
    XmlTag* child = result->Children[i];
    if (child->Name == "package" &&
        std::find(names.begin(), names.end(), child->getAnsiString("name", "")) == names.end()) {
      // The next child slides into position i after a move, so the index advances only for
      // children that stay.
      MoveXmlChild(root, *result, child);
      moved = true;
      continue;
    }
    ++i;
  }
  // This needs the finished first pass. From packages P1 and P2 and a registry value, a closure of
  // P1 sends P2 back and then the value; a closure of both moves nothing, and the value stays in
  // the result.
  if (moved) {
    for (size_t i = 0; i < result->Children.size();) {
      XmlTag* child = result->Children[i];
      if (child->Name != "package") {
        MoveXmlChild(root, *result, child);
        continue;
      }
      ++i;
    }
  }
  return result;
}
