// The components dialog as a scenario of dialog_driver:
//
//   dialog_driver RESULT components DESCRIPTION BUNDLE
//
// reads the product description DESCRIPTION from the driver's resource
// archive and the packages of the plain ZIP BUNDLE, as the installer reads
// its own, runs the dialog for a fresh install and records its answer
// ("run=0" or "run=1") and the NAMEs of the transaction's packages in order
// ("packages=a,b,").
#include <memory>
#include <string>

#include "core/common/resource/resource.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/zip_file.h"
#include "core/linex/tests/linex_test_util.h"
#include "core/xml/xml.h"
#include "linux_install/component_selection/component_selection_dialog.h"
#include "linux_install/newt/tests/dialog_driver.h"
#include "linux_install/options/options.h"

namespace {

using DialogDriver::Record;

std::unique_ptr<XmlTag> ReadDescription(const std::string& member) {
  std::unique_ptr<si_file> file(Common::OpenResourceFile(member.c_str()));
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0;
  uint32_t column = 0;
  if (!file || !LoadXml(root, *file, line, column)) return nullptr;
  return root;
}

std::unique_ptr<si_dir> OpenBundle(const std::string& path) {
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<si_file> file(current->OpenI(std::u16string(path.begin(), path.end()).c_str(), 0));
  auto* readable = dynamic_cast<ri_file*>(file.get());
  if (!readable) return nullptr;
  file.release();
  return std::unique_ptr<si_dir>(OpenZipFile(readable));
}

void RunComponentsDialog(const DialogDriver::Arguments& args) {
  if (args.size() != 2) {
    Record("error", "expected DESCRIPTION BUNDLE");
    return;
  }
  std::unique_ptr<XmlTag> description = ReadDescription(args[0]);
  std::unique_ptr<si_dir> bundle = OpenBundle(args[1]);
  if (!description || !bundle) {
    Record("error", !description ? "no description " + args[0] : "no bundle " + args[1]);
    return;
  }
  // The bundle's packages are extracted into a directory of their own.
  LinexTest::TempDir temp;
  std::string bundle_path = args[1];
  g_options.tmp_dir = const_cast<char*>(temp.Path().c_str());
  g_options.packages_bundle = bundle_path.data();
  {
    auto packages = std::make_shared<PackageManager>();
    packages->LoadRpms(*bundle);
    PackageSetManager sets(*packages);
    sets.Load(*description);
    InstallTransaction transaction(packages, nullptr, false);
    const ProductVersionInfo fresh_install;

    Record("run", ComponentSelectionDialog(sets, transaction, fresh_install).Run());
    std::string names;
    for (Package* package : transaction.Packages()) {
      Processor::String name;
      package->GetName(name);
      for (char16_t unit : name.ToU16String()) names += static_cast<char>(unit);
      names += ",";
    }
    Record("packages", names);
  }
  g_options.tmp_dir = nullptr;
  g_options.packages_bundle = nullptr;
}

const DialogDriver::ScenarioRegistration kComponents("components", RunComponentsDialog);

}  // namespace
