/*
 * Holds the packages, registry entries and custom files of one install or removal and carries them
 * out. Callers fill it directly, from package sets or from XML, may narrow it by what the machine
 * or other products hold, and can pull in missing providers from the pool with CheckDependencies.
 * Install then checks the package files, applies the registry entries and installs each package
 * after its providers; RemovePackages walks the list from front to back, which SortByDependencies
 * prepares. Packages are shared by pointer and carry a processed flag, so a package that is done
 * is skipped when reached again. Edits of the package list are followed by Changed(), because
 * lookups go through a cached name index.
 */
#include "linux_install/install_transaction/install_transaction.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <set>
#include <unordered_map>

#include "core/common/message_catalog.h"
#include "core/common/safe_assert.h"
#include "core/file/unix/posix_dir.h"
#include "linux_install/data_files/data_files_messages.h"
#include "linux_install/error/error.h"
#include "linux_install/install_method_rpm/install_method_rpm.h"
#include "linux_install/install_method_rpm/machine_packages.h"
#include "linux_install/options/options.h"
#include "linux_install/rpm_query/rpm_database.h"
#include "linux_install/package_set/package_set.h"
#include "linux_install/paths/paths.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/uninstall_description/uninstall_description.h"
#include "processor/console/console_converter.h"

namespace {

constexpr Common::MessageId kCannotInstallMissing = 1056;  // "Cannot install the %s package because %s is not installed."

std::string Console(const Processor::String& text) { return Processor::ConvertToConsole(text).get(); }

// Each unit cut to its low byte, as package names are compared.
std::string Narrow(const Processor::String& text) {
  // A unit 0x0141 becomes the byte 0x41, so names that differ only in their high bytes come out
  // equal.
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.length()));
  for (int32_t i = 0; i < text.length(); ++i) bytes += static_cast<char>(text.charAt(i));
  return bytes;
}

Processor::String NameOf(Package& package) {
  Processor::String name;
  package.GetName(name);
  return name;
}

void StartPackage(rpmProgress* progress, Package& package) {
  if (progress == nullptr) return;
  Processor::String summary;
  package.GetSummary(summary);
  progress->StartPackage(package.GetSize(), Console(package.GetFullName()).c_str(), Console(summary).c_str());
}

}  // namespace

void InstallTransaction::PackageOrder::Replace(const std::vector<Package*>& packages) {
  // The copy keeps the input intact should it refer to the very list that Clear() empties.
  std::vector<Package*> kept = packages;
  Clear();
  for (Package* package : kept) Append(package);
}

void InstallTransaction::NameIndex::Add(Package* package) {
  // try_emplace leaves an existing entry alone, so of several packages with one name the first in
  // the list is the one found.
  first_.try_emplace(NameOf(*package).ToU16String(), package);
}

Package* InstallTransaction::NameIndex::Find(const PackageDependency& dependency) const {
  auto found = first_.find(dependency.GetName().ToU16String());
  // The name picks the candidate and Matches decides on the rest of the dependency. A package with
  // the right name that does not match gives null, and no later one of that name is tried.
  return found != first_.end() && dependency.Matches(*found->second) ? found->second : nullptr;
}

// Builds the index on first use and again only while index_valid_ is false. The reference points
// to the member itself, so it shows the new content after a rebuild.
const InstallTransaction::NameIndex& InstallTransaction::Index() {
  if (!index_valid_) {
    index_ = NameIndex();
    for (Package* package : packages_.Packages()) index_.Add(package);
    index_valid_ = true;
  }
  return index_;
}

InstallTransaction::InstallTransaction(std::shared_ptr<PackageList> pool, std::shared_ptr<InstallMethod> method,
                                       bool removal)
    : pool_(std::move(pool)), method_(std::move(method)), removal_(removal) {}

InstallTransaction::~InstallTransaction() = default;

void InstallTransaction::AddPackage(Package* package) {
  packages_.Append(package);
  Changed();
}

void InstallTransaction::AddPackageSet(const PackageSet& set) {
  for (Package* package : set.Packages()) packages_.Append(package);
  Changed();
  for (const std::unique_ptr<RegistryEntry>& entry : set.RegistryEntries().Entries())
    registry_entries_.AddCopy(*entry);
}

// Appends providers from the pool until no requirement can be met from it any more. The packages
// appended are also handed to added, when the caller gives a list.
void InstallTransaction::CheckDependencies(PackageList* added) {
  SetupLog::Instance().Debug("Checking dependencies");
  NameIndex pool;
  if (pool_)
    for (Package* package : pool_->Packages()) pool.Add(package);
  // A copy, not a reference: it grows along with packages_ below, which spares a rebuild of the
  // cached index after each appended package.
  NameIndex own = Index();
  // Packages appended on the way are walked too.
  for (size_t i = 0; i < packages_.Packages().size(); ++i) {
    DependencyList requirements;
    packages_.Packages()[i]->GetRequires(requirements);
    for (const std::unique_ptr<PackageDependency>& requirement : requirements) {
      if (own.Find(*requirement) != nullptr || KeptByMachine(*requirement)) continue;
      Package* provider = pool.Find(*requirement);
      // Not an error yet: InstallWithin later asks the install method for the requirement and
      // throws if that does not provide it either.
      if (provider == nullptr) continue;
      packages_.Append(provider);
      // Without this entry a second package with the same requirement would append the provider
      // again. The walk reaches new entries too: if A needs B and B needs C, visiting A appends B,
      // and visiting B appends C.
      own.Add(provider);
      Changed();
      if (added != nullptr) added->Append(provider);
    }
  }
}

void InstallTransaction::AddCustomFile(std::unique_ptr<CustomFile> file) { custom_files_.push_back(std::move(file)); }

void InstallTransaction::ClearCustomFiles() { custom_files_.clear(); }

uint64_t InstallTransaction::TotalSize() const {
  uint64_t total = 0;
  for (Package* package : packages_.Packages()) total += package->GetSize();
  return total;
}

Package* InstallTransaction::GetVolTrapPackage() const {
  // When the list holds both module packages, voltrap_modules is the one returned.
  if (Package* old_kernels = packages_.FindByName(std::string("voltrap_modules"))) return old_kernels;
  return packages_.FindByName(std::string("voltrap26_modules"));
}

// Compares by name alone, so a package goes even if the other transaction holds a different
// version of it.
void InstallTransaction::RemoveCommonPackages(const InstallTransaction& other) {
  std::vector<Package*> kept;
  for (Package* package : packages_.Packages())
    if (other.packages_.FindByName(NameOf(*package)) == nullptr) kept.push_back(package);
  packages_.Replace(kept);
  Changed();
}

// Drops the packages that the uninstall description of another installed product also lists, so
// that removing this product leaves them for the other one.
void InstallTransaction::ExcludeSharedPackages() {
  std::vector<std::string> dirs;
  FindInstalledUninstallDirs(dirs);
  // The product's own directory, told by a whole path component: a product
  // whose name merely ends like ours is another product.
  std::string own = "/";
  own += NarrowResourceString("product_short_name", "QuillstreamAgent");
  own += '/';
  std::set<std::string> shared;
  for (const std::string& dir : dirs) {
    // With the short name "QuillstreamAgent", own is "/QuillstreamAgent/": a path through that
    // directory is passed over, while one through "/OtherQuillstreamAgent/" is read as another
    // product's.
    if (dir.find(own) != std::string::npos) continue;
    std::unique_ptr<XmlTag> root;
    // A description that cannot be read, or that yields no root, adds no names and does not stop
    // the others from being read.
    if (ReadUninstallTree(std::u16string(dir.begin(), dir.end()), root) || !root) continue;
    for (const XmlTag* item : root->Children)
      if (item->Name == "package") shared.insert(item->getAnsiString("name", ""));
  }
  std::vector<Package*> kept;
  for (Package* package : packages_.Packages())
    if (shared.count(Narrow(NameOf(*package))) == 0) kept.push_back(package);
  packages_.Replace(kept);
  Changed();
}

// Checks the rpm files among the packages and throws on the first damaged one. verified_ is set
// only at the end, so a call after a failure checks again.
void InstallTransaction::VerifyPackages() {
  if (verified_) return;
  // May stay empty, when no package is an rpm file with an install argument. The query options
  // below are then left empty as well, since front() needs an element.
  std::vector<std::string> files;
  for (Package* package : packages_.Packages())
    if (package->IsRpmFile())
      if (std::optional<std::string> file = package->GetInstallArgument()) files.push_back(*file);
  // The files lie in the package manager's directory, beside the empty
  // database of the run's own that queries of package files name.
  const std::vector<std::string> damaged =
      FindDamagedRpmFiles(files, files.empty() ? std::vector<std::string>{}
                                               : PackageQueryDatabaseOptions(files.front().substr(0, files.front().rfind('/'))));
  if (!damaged.empty()) {
    const std::string& file = damaged.front();
    // For "/tmp/p/a.rpm" the member is "a.rpm". The message names the bundle given in the options
    // or, without one, the directory "/tmp/p/".
    const std::string member = file.substr(file.rfind('/') + 1);
    const std::string bundle = g_options.packages_bundle != nullptr ? g_options.packages_bundle
                                                                    : file.substr(0, file.rfind('/') + 1);
    throw FatalError(Common::GetMessageTextW(kMessageMemberDamaged), bundle.c_str(),
                     PrintableMemberName(member).c_str());
  }
  verified_ = true;
}

// Takes shared system packages that the machine already has out of the list, but remembers them,
// as they still satisfy the requirements of the others. Run before CheckDependencies, this also
// keeps them from being pulled in again from the pool. machine_has is asked only about shared
// system packages.
void InstallTransaction::KeepMachinePackages(const std::function<bool(Package&)>& machine_has) {
  std::vector<Package*> kept;
  for (Package* package : packages_.Packages()) {
    if (IsSharedSystemPackage(Narrow(NameOf(*package))) && machine_has(*package))
      kept_by_machine_.push_back(package);
    else
      kept.push_back(package);
  }
  packages_.Replace(kept);
  Changed();
}

bool InstallTransaction::KeptByMachine(const PackageDependency& requirement) const {
  return std::any_of(kept_by_machine_.begin(), kept_by_machine_.end(),
                     [&](Package* package) { return requirement.Matches(*package); });
}

void InstallTransaction::Install() {
  // Comes first so that a damaged file throws before the registry, the packages or the custom
  // files are touched.
  VerifyPackages();
  for (const std::unique_ptr<RegistryEntry>& entry : registry_entries_.Entries()) entry->Apply();
  // The list is read afresh at each step: nothing here changes it.
  for (size_t i = 0; i < packages_.Packages().size(); ++i) InstallPackage(packages_.Packages()[i]);
  for (const std::unique_ptr<CustomFile>& file : custom_files_) file->Install();
}

void InstallTransaction::InstallPackage(Package* package) {
  // Starts empty for each package of the list: it is the chain of packages now waiting for a
  // provider, and it serves to recognise a cycle.
  std::vector<Package*> in_progress;
  InstallWithin(package, in_progress);
}

// Depth first: each requirement is settled before the package itself is installed. It may be met
// by this transaction, the machine's kept packages, rpm itself or the install method; if none of
// them has it, the install ends with a FatalError.
void InstallTransaction::InstallWithin(Package* package, std::vector<Package*>& in_progress) {
  if (package->IsProcessed()) return;
  in_progress.push_back(package);
  bool no_dependencies = false;
  DependencyList requirements;
  package->GetRequires(requirements);
  for (const std::unique_ptr<PackageDependency>& requirement : requirements) {
    if (Package* provider = Index().Find(*requirement)) {
      // A package may require something that it provides itself, which must not count as a cycle.
      if (provider == package) continue;
      auto cycle = std::find(in_progress.begin(), in_progress.end(), provider);
      // The provider is not on the chain, so it can be installed now. If that has already
      // happened, the call returns without doing anything.
      if (cycle == in_progress.end()) {
        InstallWithin(provider, in_progress);
        continue;
      }
      // The provider waits for this package to be installed: this one goes
      // first, without rpm's dependency check.
      std::string names;
      // If A needs B and B needs A, the chain at B is A, B and the text becomes "A -> B -> A". B
      // is installed first without checks; A then finds it processed and is installed in the usual
      // way.
      for (auto member = cycle; member != in_progress.end(); ++member) names += Narrow(NameOf(**member)) + " -> ";
      names += Narrow(NameOf(*provider));
      SetupLog::Instance().Warning("Dependency cycle %s: %s is installed without dependency checks.", names.c_str(),
                                   Narrow(NameOf(*package)).c_str());
      no_dependencies = true;
      continue;
    }
    // These packages are no longer in the index, so they have to be looked for separately.
    if (KeptByMachine(*requirement)) continue;
    std::string name = Narrow(requirement->GetName());
    // The package tool's own capabilities.
    if (name.rfind("rpmlib", 0) == 0) continue;
    if (method_->IsProvided(name)) continue;
    // A second try with the 32-bit mark, "libz.so.1" becoming "libz.so.1()(32bit)". If only that
    // form is provided, rpm's own check would miss the plain name, so it is switched off for this
    // package.
    name += "()(32bit)";
    if (method_->IsProvided(name)) {
      no_dependencies = true;
      continue;
    }
    throw FatalError(Common::GetMessageTextW(kCannotInstallMissing), Narrow(NameOf(*package)).c_str(), name.c_str());
  }
  requirements.clear();
  // Runs once per package, after its providers are in place and before its own install begins, so
  // a stop falls between two packages.
  if (stop_check_) stop_check_();
  StartPackage(progress_, *package);
  // If this throws, the processed flag is not set and the package still counts as not installed.
  method_->Install(package, progress_, no_dependencies);
  package->SetProcessed(true);
  // Leaves the chain as the caller had it, so that a sibling requirement is not taken for a cycle
  // through this package.
  in_progress.pop_back();
}

// Removes the packages in list order and then the custom files with their directories. The order
// of the list matters, because nothing here looks at dependencies.
void InstallTransaction::RemovePackages() {
  for (size_t i = 0; i < packages_.Packages().size(); ++i) {
    Package* package = packages_.Packages()[i];
    try {
      RemovePackage(package);
    } catch (const Error& error) {
      // Software the machine may share with others: a failure to remove
      // it does not stop an uninstall.
      if (!IsSharedSystemPackage(Console(NameOf(*package)))) throw;
      SetupLog::Instance().Info("Removal of shared package '%s' is skipped: %s.",
                                Console(package->GetFullName()).c_str(),
                                error.Description() != nullptr ? error.Description() : "");
    }
  }
  std::vector<std::u16string> dirs;
  for (const std::unique_ptr<CustomFile>& file : custom_files_) {
    file->Uninstall();
    dirs.push_back(file->GetDir());
  }
  // Deeper directories before their parents; one that is not empty stays.
  std::sort(dirs.begin(), dirs.end());
  // Several files can share a directory. unique drops only neighbouring repeats, which is why the
  // sort has to come first.
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  // A parent path is a prefix of its children and sorts before them: from "/a", "/a/b" the reverse
  // walk removes "/a/b" first, which lets "/a" become empty.
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) cwd->RemoveDir(dir->c_str());
}

void InstallTransaction::RemovePackage(Package* package) {
  if (package->IsProcessed()) return;
  StartPackage(progress_, *package);
  method_->Uninstall(package);
  package->SetProcessed(true);
}

// Writes the packages, then the registry entries, then the custom files. Packages set aside by
// KeepMachinePackages are no longer in the list and so are not written.
std::unique_ptr<XmlTag> InstallTransaction::ToXml() const {
  auto root = std::make_unique<XmlTag>("install-transaction");
  for (Package* package : packages_.Packages()) root->AddChild(package->ToXml().release());
  for (const std::unique_ptr<RegistryEntry>& entry : registry_entries_.Entries())
    root->AddChild(entry->ToXml().release());
  for (const std::unique_ptr<CustomFile>& file : custom_files_) root->AddChild(file->ToXml().release());
  return root;
}

// Adds to what the transaction already holds. Packages are looked up in the pool by name alone;
// one that the pool lacks is passed over, as are all packages when there is no pool. Elements of
// other kinds are ignored.
void InstallTransaction::ReadItems(const XmlTag& element) {
  for (const XmlTag* child : element.Children) {
    if (child->Name == "package") {
      if (!pool_) continue;
      if (Package* package = pool_->FindByName(child->getAnsiString("name", ""))) {
        packages_.Append(package);
        Changed();
      }
    } else if (child->Name == "reg-value") {
      registry_entries_.AddFromXml(*child);
    } else if (child->Name == "custom-file") {
      custom_files_.push_back(CustomFile::FromXml(*child));
    }
  }
}

// Puts each package ahead of those it needs, the order in which RemovePackages can take them. For
// the list lib, app, where app needs lib, the result is app, lib. Cycles are broken, so every
// package is placed exactly once.
void SortByDependencies(InstallTransaction& transaction) {
  const std::vector<Package*> packages = transaction.packages_.Packages();
  const size_t count = packages.size();
  std::unordered_map<std::u16string, size_t> index;
  // Here the last of several packages with one name wins, and versions are not compared.
  for (size_t i = 0; i < count; ++i) index[NameOf(*packages[i]).ToU16String()] = i;
  // needs[i]: the packages i needs; waiting[j]: how many need j.
  std::vector<std::vector<size_t>> needs(count);
  std::vector<size_t> waiting(count, 0);
  for (size_t i = 0; i < count; ++i) {
    DependencyList requirements;
    packages[i]->GetRequires(requirements);
    for (const std::unique_ptr<PackageDependency>& requirement : requirements) {
      auto found = index.find(requirement->GetName().ToU16String());
      // A package that requires itself would never reach a count of zero, so that edge is left
      // out, as are names outside the list.
      if (found == index.end() || found->second == i) continue;
      needs[i].push_back(found->second);
      // If a package names the same requirement twice, both the edge and the count are doubled, so
      // the countdown below still ends at zero.
      ++waiting[found->second];
    }
  }
  // With greater<> the smallest index is on top, so packages that do not depend on each other keep
  // their earlier order.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> free;
  for (size_t i = 0; i < count; ++i)
    if (waiting[i] == 0) free.push(i);
  std::vector<bool> placed(count, false);
  std::vector<Package*> order;
  order.reserve(count);
  bool cycle_reported = false;
  size_t next_unplaced = 0;
  while (order.size() < count) {
    size_t at;
    if (!free.empty()) {
      at = free.top();
      free.pop();
      if (placed[at]) continue;
    } else {
      // Every package left waits for another: a cycle. Its earliest member
      // goes next, the rest follows from there.
      if (!cycle_reported) SAFE_ASSERT(!"Cycle dependency found in package-list!");
      cycle_reported = true;
      while (placed[next_unplaced]) ++next_unplaced;
      // The index only moves forward, so all these searches together pass over the list once.
      at = next_unplaced;
    }
    placed[at] = true;
    order.push_back(packages[at]);
    // Placing a package releases those it needs. A package placed earlier to break a cycle can
    // still count down to zero here, and the placed test keeps it from being queued again.
    for (size_t needed : needs[at])
      if (--waiting[needed] == 0 && !placed[needed]) free.push(needed);
  }
  transaction.packages_.Replace(order);
  transaction.Changed();
}
