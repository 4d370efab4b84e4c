#include "linux_install/package/package.h"

#include <cstdlib>

#include "linux_install/package/command_output.h"
#include "linux_install/package/version_text.h"

PackageDependency::~PackageDependency() = default;
Package::~Package() = default;

Processor::String PackageImpl::GetFullName() {
  Processor::String full = Attribute(NAME);
  // Each part on its own: an empty version with a release still gives
  // "name-release".
  Processor::String version = Attribute(VERSION);
  if (!version.isEmpty()) full.append(u'-').append(version);
  Processor::String release = Attribute(RELEASE);
  if (!release.isEmpty()) full.append(u'-').append(release);
  return full;
}

std::unique_ptr<XmlTag> PackageImpl::ToXml() {
  auto element = std::make_unique<XmlTag>("package");
  element->setString("name", Attribute(NAME).ToU16String());
  element->setString("version", Attribute(VERSION).ToU16String());
  element->setString("release", Attribute(RELEASE).ToU16String());
  DependencyList dependencies;
  GetRequires(dependencies);
  for (const std::unique_ptr<PackageDependency>& dependency : dependencies)
    element->AddChild(dependency->ToXml().release());
  return element;
}

namespace {

// Whether the running kernel is 2.6 or later, told by the first and third
// characters of its release as the package names were chosen: "10.1.0"
// counts as "1", older than 2.
bool KernelUsesModules26() {
  std::string release = GetKernelVersionText();
  if (release.empty()) return false;
  return release[0] > '2' || (release[0] == '2' && release.size() > 2 && release[2] > '5');
}

// Whether /bin/bash is of major version 1 or 2, whose DKMS is the old
// release. Standard error is dropped, so that a complaint of the shell
// never reaches the user's screen. Asked once per process: every package
// that needs DKMS would otherwise start a shell for each look at its
// requirements, and the shell does not change during a run.
bool ShellIsOldBash() {
  static const bool old = [] {
    std::string major = RunCommandOutput({
        .executable = "/bin/bash",
        .arguments = {"-c", "echo ${BASH_VERSINFO[0]}"},
    });
    if (major.empty()) return false;
    int number = std::atoi(major.c_str());
    return number == 1 || number == 2;
  }();
  return old;
}

}  // namespace

Processor::String SubstituteDependencyName(const Processor::String& name) {
  if (name == Processor::String(u"voltrap_modules") && KernelUsesModules26()) return u"voltrap26_modules";
  if (name == Processor::String(u"corvane-glibc") && IsGlibcOlderThan("2.3.2")) return u"corvane-glibc-compat";
  if (name == Processor::String(u"dkms") && ShellIsOldBash()) return u"dkms20";
  return name;
}

NameDependency::NameDependency(const Processor::String& name) : name_(SubstituteDependencyName(name)) {}

bool NameDependency::Matches(Package& package) const {
  Processor::String name;
  package.GetName(name);
  return name == name_;
}

std::unique_ptr<PackageDependency> NameDependency::Clone() const {
  return std::make_unique<NameDependency>(name_);
}

std::unique_ptr<XmlTag> NameDependency::ToXml() const {
  auto element = std::make_unique<XmlTag>("dependency");
  element->setString("name", name_.ToU16String());
  return element;
}

std::unique_ptr<NameDependency> NameDependency::FromXml(const XmlTag& element) {
  std::u16string name = element.getString("name", u"");
  if (name.empty()) return nullptr;
  return std::make_unique<NameDependency>(Processor::String(name));
}

std::string NarrowPackageName(Package& package) {
  Processor::String name;
  package.GetName(name);
  std::string bytes;
  for (int32_t i = 0; i < name.length(); ++i) bytes += static_cast<char>(name.charAt(i));
  return bytes;
}
