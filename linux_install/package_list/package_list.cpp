/*
 * Turns the children of a list element into an ordered run of packages, looked up by name in a
 * manager. ParseItems walks the children and hands each <if> to ParseIf, which calls ParseItems
 * again on the branch its version test picks, so conditions can nest. The manager has to be filled
 * first, from a bundle or from an XML element, since a name it does not hold ends the parse. It
 * also keeps the directory of the extracted files and removes it once the packages are gone.
 */
#include "linux_install/package_list/package_list.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux_install/error/error.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/package/package_descr.h"
#include "linux_install/package/version_text.h"
#include "linux_install/paths/paths.h"
#include "linux_install/rpm_query/package_rpm.h"
#include "linux_install/rpm_query/rpm_database.h"
#include "linux_install/setup_log/setup_log.h"
#include "processor/console/console_converter.h"
#include "text_format/message_format.h"

namespace {

constexpr Common::MessageId kCannotFindPackage = 1049;   // "Cannot find package %s."
constexpr Common::MessageId kCannotCreateTempFile = 1046;  // "Failed to create temporary file '{0}': {1}"

// The system components an <if> may test, with their version texts.
struct VersionComponent {
  const char* name;
  // A function, not a text, so the version is asked for only when an <if> tests the component.
  std::string (*version)();
};
constexpr VersionComponent kVersionComponents[] = {
    {"kernel", GetKernelVersionText},
    {"glibc", GetGlibcVersionText},
};

struct VersionCondition {
  const char* name;
  int code;
};
constexpr VersionCondition kVersionConditions[] = {
    {"l", kVersionLower},         {"le", kVersionLowerOrEqual}, {"eq", kVersionEqual},
    {"be", kVersionBiggerOrEqual}, {"b", kVersionBigger},
};

// Each unit cut to its low byte, as the bundle's names are narrowed.
std::string LowBytes(const char16_t* text) {
  std::string bytes;
  for (; *text; ++text) bytes += static_cast<char>(*text);
  return bytes;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

}  // namespace

// An error thrown by ParseItems leaves the constructor, so a list that was read halfway never
// becomes an object.
PackageList::PackageList(PackageManager& manager, const XmlTag& element) { ParseItems(*this, manager, element); }

PackageList::~PackageList() = default;

void PackageList::Clear() {
  // The plain pointers go first, so none is left pointing at a package the next line deletes.
  packages_.clear();
  owned_.clear();
}

void PackageList::Adopt(std::unique_ptr<Package> package) {
  // The pointer is taken before the move, which leaves `package` null.
  packages_.push_back(package.get());
  owned_.push_back(std::move(package));
}

Package* PackageList::FindByName(const Processor::String& name) const {
  Processor::String candidate;
  for (Package* package : packages_) {
    package->GetName(candidate);
    if (candidate == name) return package;
  }
  return nullptr;
}

Package* PackageList::FindByName(const std::string& name) const {
  return FindByName(Processor::StringFromLatin1(name.c_str()));
}

Package* PackageList::FindProvider(const PackageDependency& dependency) const {
  for (Package* package : packages_)
    if (dependency.Matches(*package)) return package;
  return nullptr;
}

// An <else> is passed over here because ParseIf reads it itself when its condition fails. Packages
// appended before an error stay in `list`.
void ParseItems(PackageList& list, PackageManager& manager, const XmlTag& element) {
  for (const XmlTag* child : element.Children) {
    if (child->Name == "package") {
      const std::string name = child->getAnsiString("name", "");
      // An empty name is not looked up at all, so it cannot match a package whose own name is
      // empty.
      Package* package = name.empty() ? nullptr : manager.FindByName(name);
      if (package == nullptr) throw FatalError(ConsoleMessage(kCannotFindPackage), name.c_str());
      list.Append(package);
    } else if (child->Name == "if") {
      ParseIf(list, manager, *child);
    } else if (!IsOneOf(child->Name, {"else", "title", "description", "reg-value"})) {
      throw InternalError(__FILE__, __LINE__, "Unknown tag \"%s\"", child->Name.c_str());
    }
  }
}

void ParseIf(PackageList& list, PackageManager& manager, const XmlTag& element) {
  const std::string component = element.getAnsiString("component", "");
  const std::string condition = element.getAnsiString("condition", "eq");
  const std::string version = element.getAnsiString("version", "");

  const VersionComponent* known = nullptr;
  for (const VersionComponent& candidate : kVersionComponents)
    if (component == candidate.name) known = &candidate;
  if (known == nullptr) throw InternalError(__FILE__, __LINE__, "Unknown component: \"%s\"", component.c_str());

  // Asked and logged before the condition is checked, so the log shows the version even when the
  // <if> is then rejected.
  const std::string used = known->version();
  SetupLog& log = SetupLog::Instance();
  log.Info("Used version of \"%s\" is \"%s\"", component.c_str(), used.c_str());

  // 0 is no condition's code and so marks a name the table lacks.
  int code = 0;
  for (const VersionCondition& candidate : kVersionConditions)
    if (condition == candidate.name) code = candidate.code;
  if (condition.empty() || version.empty() || code == 0)
    throw InternalError(__FILE__, __LINE__, "Bad <if>: component=\"%s\" condition=\"%s\" version=\"%s\"",
                        component.c_str(), condition.c_str(), version.c_str());
  // An unknown version splits into no numbers, which compare as lower than
  // any.
  if (used.empty()) log.Warning("Cannot determine version of used %s", component.c_str());

  // ParseItems gets the <if> element itself and skips its <else> children. With release 3.10.0 and
  // be 2.6, the first pair, 3 against 2, already decides for this branch.
  if (CompareVersions(code, used, version)) {
    ParseItems(list, manager, element);
  } else {
    // Only <else> children are looked at here, so an unknown tag elsewhere in the failed <if>
    // raises no error.
    for (const XmlTag* child : element.Children)
      if (child->Name == "else") ParseItems(list, manager, *child);
  }
}

PackageManager::~PackageManager() {
  // The packages first: each removes its extracted file, which leaves the
  // directory empty.
  Clear();
  // Empty when GetRpmDir never made a directory, as for a manager filled from descriptions alone.
  if (rpm_dir_.empty()) return;
  // Has to come before rmdir, which removes only an empty directory.
  RemovePackageQueryDatabase(rpm_dir_);
  ::rmdir(rpm_dir_.c_str());
}

bool PackageManager::LoadRpms(i_dir& directory) {
  std::unique_ptr<i_dir::iterator> entry(directory.GetIterator());
  if (!entry) return false;
  std::vector<PackageRPM*> loaded;
  for (; !entry->Bad(); entry->Next()) {
    const char16_t* name = entry->GetName();
    // Serves the suffix test and the log line; the package below gets the name in its full UTF-16
    // units.
    const std::string narrow = LowBytes(name);
    // The length test runs before size() - 4, which would wrap around for a shorter name. The
    // suffix is compared with its case, so "X.RPM" is passed over.
    if (entry->GetType() != kEntryRegular || narrow.size() <= 4 || narrow.compare(narrow.size() - 4, 4, ".rpm") != 0)
      continue;
    SetupLog::Instance().Debug("Found %s: loading", narrow.c_str());
    // Asked for inside the loop, so a bundle without RPM members creates no directory.
    const std::string& rpm_dir = GetRpmDir();
    auto package = std::make_unique<PackageRPM>(Processor::String(std::u16string_view(name)), rpm_dir);
    // Stays valid after the move below, since the manager holds the package until Clear. Adopting
    // each one at once also means a later member's error leaves the earlier ones with an owner.
    loaded.push_back(package.get());
    Adopt(std::move(package));
  }
  // Every question the run asks of these packages, in one rpm.
  QueryRpmPackages(loaded);
  return !loaded.empty();
}

void PackageManager::LoadDescriptions(const XmlTag& element) {
  for (const XmlTag* child : element.Children)
    if (child->Name == "package") Adopt(std::make_unique<PackageDescr>(*child));
}

const std::string& PackageManager::GetRpmDir() {
  if (!rpm_dir_.empty()) return rpm_dir_;
  const std::string pattern = MakeTempPath("RPMS.XXXXXX");
  // mkdtemp writes the chosen name over its argument, so it works on a copy and the error message
  // can still show the pattern.
  std::string path = pattern;
  if (::mkdtemp(path.data()) == nullptr) {
    const TextFormat::Argument arguments[] = {Processor::StringFromLatin1(pattern.c_str()).ToU16String(),
                                              Processor::StringFromLatin1(std::strerror(errno)).ToU16String()};
    const std::u16string text =
        TextFormat::CreateMessageFormat()->Format(Common::GetMessageTextW(kCannotCreateTempFile), arguments, 2);
    throw FatalError("%s", Processor::ConvertToConsole(Processor::String(text)).get());
  }
  // Set only on success, so a call after a failure tries again.
  rpm_dir_ = path;
  return rpm_dir_;
}
