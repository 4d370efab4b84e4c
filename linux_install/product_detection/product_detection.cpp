/*
 * Finds out which product is installed by running its uninstall program, and decides what this
 * installer may do with it. DetectInstalledProduct asks for --product-info first and falls back to
 * -v, where the major number, and for version 11 an XML file beside the program, gives the kind.
 * The result goes into ProductVersionInfo, whose rules build on each other: IsIncompatible needs
 * IsDifferentVersion, IsUpgrade needs both, and IsCompatibleUpgrade widens IsUpgrade. Detection
 * reports failure as RZ_UNKNOWN, which the rules treat as incompatible.
 */
#include "linux_install/product_detection/product_detection.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "core/linex/run_program.h"
#include "core/xml/xml.h"

namespace {

constexpr ProductVersion kUnknown{RZ_UNKNOWN, 0, 0, 0};

struct Answer {
  int exit_status;
  std::string output;
};

// What the program prints on standard output for `option`; its standard
// error is not ours to show.
Answer Ask(const std::string& program, const char* option) {
  LinuxEx::RunProgramResult result =
      LinuxEx::RunProgram({.executable = program, .arguments = {option}, .capture_output = true});
  return {result.exit_status, std::move(result.output)};
}

bool Mentions(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Version 11 products describe what they installed in product_install.xml
// beside their uninstall program: with both the agent and the management
// console it was the standalone edition.
ProductKind KindOfVersion11(const std::string& program) {
  // ".../uninstall/uninstall" gives ".../uninstall"; a name without a slash is looked up in the
  // current directory.
  size_t slash = program.rfind('/');
  std::string dir_path = slash == std::string::npos ? "." : program.substr(0, slash);
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  if (!cwd) return RZ_UNKNOWN;
  std::unique_ptr<posix_dir> dir(cwd->OpenDir(FsNameToUnicode(dir_path).c_str()));
  if (!dir || cwd->Bad()) return RZ_UNKNOWN;
  std::unique_ptr<si_file> file(dir->OpenI(u"product_install.xml", 0));
  if (!file) return RZ_UNKNOWN;
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  // A description that is missing or cannot be parsed leaves the kind unknown, while a readable
  // one that lacks either feature, even an empty root element, means RZ_ADVANCED.
  if (!LoadXml(root, *file, line, column) || !root) return RZ_UNKNOWN;
  bool agent = false, console = false;
  // Only direct children of the root count, and the root's own name is not checked.
  for (const XmlTag* child : root->Children) {
    if (child->Name != "feature_def") continue;
    std::string name = child->getAnsiString("name", "");
    agent = agent || name == "QuillstreamAgent";
    console = console || name == "ManagementConsole";
  }
  return agent && console ? RZ_STANDALONE : RZ_ADVANCED;
}

bool IsStandaloneOrAdvanced(ProductKind kind) { return kind == RZ_STANDALONE || kind == RZ_ADVANCED; }

}  // namespace

ProductVersion ParseProductInfo(const std::string& text) {
  char token[1024];
  ProductVersion version{RZ_UNKNOWN, 0, 0, 0};
  // The width 1023 leaves room for the terminating null in token. %i also takes hexadecimal and
  // octal, so "0x0B.07.1" reads as 11.7.1. All four fields must convert: "RZ_CLOUD 12.5" stops at
  // three and gives zeros.
  if (std::sscanf(text.c_str(), "%1023s %i.%i.%i", token, &version.major, &version.minor,
                  &version.build) != 4)
    return {RZ_UNKNOWN, 0, 0, 0};
  static const struct {
    const char* token;
    ProductKind kind;
  } kKinds[] = {{"RZ_NONE", RZ_NONE},
                {"RZ_UNKNOWN", RZ_UNKNOWN},
                {"RZ_STANDALONE", RZ_STANDALONE},
                {"RZ_ADVANCED", RZ_ADVANCED},
                {"RZ_CLOUD", RZ_CLOUD}};
  // The comparison is exact and case-sensitive. A token that matches no entry keeps RZ_UNKNOWN but
  // also keeps its numbers.
  for (const auto& entry : kKinds)
    if (std::string(token) == entry.token) version.kind = entry.kind;
  return version;
}

ProductVersion DetectInstalledProduct(const std::string& uninstall_program) {
  if (uninstall_program.empty() || ::access(uninstall_program.c_str(), X_OK) != 0)
    return {RZ_NONE, 0, 0, 0};
  Answer info = Ask(uninstall_program, "--product-info");
  // Some programs print their usage text with exit status 0, so the text is checked as well as the
  // status. Once an answer passes here, it is final: if it does not parse, the result is unknown
  // and -v is not asked.
  if (info.exit_status == 0 && !info.output.empty() && !Mentions(info.output, "Usage:"))
    return ParseProductInfo(info.output);
  // Products older than --product-info know only their version.
  Answer version = Ask(uninstall_program, "-v");
  if (version.exit_status != 0 || Mentions(version.output, "Usage:")) return kUnknown;
  ProductVersion found{RZ_UNKNOWN, 0, 0, 0};
  // "12.0" converts only two numbers and 13.0.1 is above the highest known major version; both
  // give RZ_UNKNOWN with zeros.
  if (std::sscanf(version.output.c_str(), "%i.%i.%i", &found.major, &found.minor, &found.build) != 3 ||
      found.major > 12)
    return kUnknown;
  if (found.major == 12)
    found.kind = RZ_CLOUD;
  else if (found.major == 11)
    found.kind = KindOfVersion11(uninstall_program);
  else
    found.kind = RZ_ADVANCED;
  return found;
}

const std::multimap<std::string, std::string>& UpgradePredecessors() {
  // Built on the first call and shared afterwards; a multimap lets one component name several
  // predecessors.
  static const std::multimap<std::string, std::string> predecessors = {
      {"CorvaneCentralizedManagementServer", "ManagementConsole"}};
  return predecessors;
}

bool ProductVersionInfo::IsDifferentVersion() const {
  const ProductVersion& i = installed;
  const ProductVersion& o = own;
  return i.kind != RZ_NONE &&
         (i.kind != o.kind || i.major != o.major || i.minor != o.minor || i.build != o.build);
}

bool ProductVersionInfo::IsIncompatible() const {
  const ProductVersion& i = installed;
  const ProductVersion& o = own;
  // Own 12.5 over 10.0 fails because 12 > 10 + 1. Over version 11 the minor number decides: 11.4
  // is refused, 11.5 passes. An installed RZ_ADVANCED can only be followed by RZ_ADVANCED.
  return IsDifferentVersion() &&
         (i.kind == RZ_UNKNOWN || o.major > i.major + 1 || (i.major == 11 && o.major == 12 && i.minor <= 4) ||
          (i.kind == RZ_ADVANCED && o.kind != RZ_ADVANCED));
}

bool ProductVersionInfo::IsUpgrade() const {
  if (!IsDifferentVersion() || IsIncompatible()) return false;
  const ProductVersion& i = installed;
  const ProductVersion& o = own;
  switch (o.kind) {
    case RZ_UNKNOWN:
      return false;
    case RZ_STANDALONE:
      if (i.kind == RZ_STANDALONE && o.major == 12 && i.major <= 11) return false;
      // A remote install lets the standalone edition upgrade another kind; the other editions need
      // the same kind whatever remoteInstall says.
      return remoteInstall || i.kind == o.kind;
    case RZ_ADVANCED:
      if (o.major == 12 && i.major <= 11) return false;
      // This pair, such as 12.5 over 12.0, is no in-place upgrade, yet IsCompatibleUpgrade accepts
      // it through its own second condition.
      if (o.major >= 12 && o.minor >= 5 && i.major == 12 && i.minor == 0 && IsStandaloneOrAdvanced(i.kind))
        return false;
      return i.kind == o.kind;
    default:
      return i.kind == o.kind;
  }
}

bool ProductVersionInfo::IsCompatibleUpgrade() const {
  const ProductVersion& i = installed;
  const ProductVersion& o = own;
  return IsUpgrade() || (o.major >= 12 && o.minor >= 5 && o.kind == RZ_ADVANCED && i.major == 12 &&
                         i.minor == 0 && IsStandaloneOrAdvanced(i.kind));
}

bool ProductVersionInfo::IsComponentAllowedForUpgrade(const std::string& name) const {
  // An empty package set gives nothing to filter by, so it allows every component.
  if (!IsDifferentVersion() || installedPackages.empty()) return true;
  // The 12.0 product shipped the Virtuozzo agent inside its agent package.
  if (name == "VurezEvoDUZ" && installed.major == 12 && installed.minor == 0 &&
      installed.kind == RZ_CLOUD && installedPackages.count("QuillstreamAgent") != 0)
    return true;
  if (installedPackages.count(name) != 0) return true;
  // The lookup runs from the new component to the old package only: an installed ManagementConsole
  // allows CorvaneCentralizedManagementServer, but not the reverse.
  auto [first, last] = UpgradePredecessors().equal_range(name);
  for (auto it = first; it != last; ++it)
    if (installedPackages.count(it->second) != 0) return true;
  return false;
}
