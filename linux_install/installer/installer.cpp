/*
 * Builds the state of one run and offers the operations on it. Construction loads everything in a
 * fixed order, since later steps use earlier results: the parameters form the uninstall directory,
 * which leads to the record and to the installed version. Components are then selected by id and,
 * in a separate call, their package sets are added to the transaction. Once the package work is
 * done, the transaction can be recorded in the same directory. Load errors leave the constructor
 * as exceptions, while a failed record update is returned.
 */
#include "linux_install/installer/installer.h"

#include <string_view>

#include "core/common/message_catalog.h"
#include "core/common/resource/resource.h"
#include "core/common/safe_assert.h"
#include "core/xml/xml.h"
#include "enterprise/common/strings/utf8.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/install_transaction/uninstall_record.h"
#include "linux_install/installer/feature_predicates.h"
#include "linux_install/options/options.h"
#include "linux_install/rpm_checks/rpm_checks.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/uninstall_description/uninstall_description.h"

namespace {

enum : Common::MessageId {
  kUnknownComponentId = 1381,  // "Unknown component id specified: %s"
};

// The parameter names in id order.
constexpr const char* kInstallerParams[] = {"manufacturer", "product", "product_short",
                                            "product_code", "version", "pdb_installer"};

constexpr char16_t kDefaultBrand[] = u"Corvane";

SetupLog& Log() { return SetupLog::Instance(); }

}  // namespace

void ReadInstallerParam(InstallerParams& params, const XmlTag& element) {
  // The index is cast to the id, so the name table and InstallerParamId must stay in step:
  // "product_short" is found at 2, which is kParamProductShort.
  for (int id = 0; id < static_cast<int>(std::size(kInstallerParams)); ++id) {
    if (element.Name != kInstallerParams[id]) continue;
    if (element.Text.size() != 1) (void)Common::SafeAssertFailed("tag->Text.size() == 1", __FILE__, __LINE__);
    // An empty element still creates an entry, which is what lets <pdb_installer/> work as a flag.
    params[static_cast<InstallerParamId>(id)] = Processor::String(element.Text.front());
    return;
  }
}

Installer* Installer::Instance(bool uninstall) {
  static std::unique_ptr<Installer> instance;
  if (!instance || instance->uninstall_ != uninstall) {
    // The new one is complete before the old one goes.
    std::unique_ptr<Installer> built = std::make_unique<Installer>(uninstall);
    // The old installer now sits in the local pointer and dies at the end of this block. Pointers
    // and references taken from it must not be kept across a call with the other mode.
    instance.swap(built);
  }
  return instance.get();
}

Installer::Installer(bool uninstall) : uninstall_(uninstall) { Load(); }

Installer::~Installer() = default;

void Installer::Load() {
  packages_ = std::make_shared<PackageManager>();
  LoadBundle();
  package_sets_ = std::make_unique<PackageSetManager>(*packages_);
  CheckRpmUtility();
  CheckRpmDatabase();
  rpm_method_ = std::make_shared<InstallMethodRPM>();
  std::unique_ptr<XmlTag> description = ReadProductDescription();
  ReadParams(*description);
  // Presence alone counts, not the text. It must be settled before GetOwnUninstallDir is called,
  // which picks the directory by it.
  pdb_installer_ = params_.count(kParamPdbInstaller) != 0;
  transaction_ = std::make_unique<InstallTransaction>(packages_, rpm_method_, uninstall_);
  // An uninstall run takes its packages from the record and loads no components from the product
  // description.
  if (uninstall_) {
    std::u16string dir;
    GetOwnUninstallDir(dir);
    ReadOwnUninstallXml(dir, *packages_, *transaction_);
  } else {
    package_sets_->Load(*description);
  }
  // Stays after ReadParams, because the path of the installed program contains the short product
  // name.
  DetectVersions();
}

void Installer::LoadBundle() {
  // The packages are installed as root: the bundle is checked (its digest,
  // damage, members of one name) before anything is taken from it, and one
  // that cannot be used ends the run naming it.
  std::unique_ptr<si_dir> archive = OpenPackageBundle();
  // Without an archive the package manager simply stays empty.
  if (archive) packages_->LoadRpms(*archive);
}

std::unique_ptr<XmlTag> Installer::ReadProductDescription() {
  std::unique_ptr<si_file> file(Common::OpenResourceFile("install.xml"));
  if (!file) throw InternalError(__FILE__, __LINE__, "Cannot read install.xml");
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  if (!LoadXml(root, *file, line, column) || !root)
    throw InternalError(__FILE__, __LINE__, "Cannot read package sets data: error in line %i, column %i",
                        static_cast<int>(line), static_cast<int>(column));
  return root;
}

void Installer::ReadParams(const XmlTag& root) {
  for (const XmlTag* child : root.Children) {
    if (child == nullptr) {
      (void)Common::SafeAssertFailed("*i != 0", __FILE__, __LINE__);
      // The assertion call returns, so a null child is skipped and the remaining parameters are
      // still read.
      continue;
    }
    ReadParam(*child);
  }
}

// Fills a local object and stores it last, so versions_ is never half filled if a step throws.
void Installer::DetectVersions() {
  auto versions = std::make_unique<ProductVersionInfo>();
  versions->own = GetOwnProductVersion();
  Log().Info("This installer product version: %s", ProductKindToString(versions->own).c_str());
  std::u16string program;
  GetOwnUninstallDir(program);
  // With the default brand and the short name Quillstream this gives
  // /usr/lib/Corvane/Quillstream/uninstall/uninstall, a program inside the directory of the same
  // name.
  program += u"/uninstall";
  versions->installed = DetectInstalledProduct(Common::ConvertToUtf8(program));
  Log().Info("Already installed product version: %s", ProductKindToString(versions->installed).c_str());
  // Needs the installed version from above: when its kind is RZ_NONE, no record is read.
  versions->installedPackages = GetInstalledPackagesList(versions->installed);
  versions->remoteInstall = g_options.remote_install != 0;
  versions_ = std::move(versions);
}

// Only appends, so callers pass an empty string. The lookup with operator[] may insert a missing
// parameter, which is why the method is not const.
void Installer::GetOwnUninstallDir(std::u16string& dir) {
  const char16_t* brand = Common::LookupResourceXmlString("brand_name");
  dir += u"/usr/lib/";
  dir += brand ? brand : kDefaultBrand;
  dir += u"/";
  dir += params_[kParamProductShort].ToU16String();
  dir += u"/uninstall";
  if (pdb_installer_) dir += u".pdb";
}

void Installer::SelectComponentsById(const std::string& ids) {
  size_t start = 0;
  for (;;) {
    const size_t comma = ids.find(',', start);
    // For "A,B" the first pass takes "A" and moves start to 2; the second finds no comma, takes
    // "B" and returns. A trailing comma leads to one more pass with an empty id.
    const std::string id = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    PackageSet* set = package_sets_->FindById(id);
    if (set == nullptr) throw FatalError(Common::GetMessageTextW(kUnknownComponentId), id.c_str());
    selected_.push_back(set);
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

std::unique_ptr<si_file> Installer::OpenUninstallXml() {
  std::u16string dir;
  GetOwnUninstallDir(dir);
  return OpenUninstallXmlIn(dir);
}

Common::Error Installer::UpdateUninstallXml() {
  std::u16string dir;
  GetOwnUninstallDir(dir);
  // The leading :: reaches the free function; without it the name would mean this method, which
  // takes no arguments.
  return ::UpdateUninstallXml(dir, *transaction_);
}

void Installer::AddSelectedSets() {
  // Counted in a pass of its own, because the total decides about every set, including the first.
  // One base and one visible component give 1, and both go in unchecked; two visible ones, or
  // none, put each set through the availability check. A component selected twice counts twice.
  size_t visible = 0;
  for (PackageSet* set : selected_)
    if (!set->IsBaseFeature()) ++visible;
  for (PackageSet* set : selected_)
    if (visible == 1 || IsComponentAvailable(set->Id(), *versions_)) transaction_->AddPackageSet(*set);
}
