// A package that the distribution's yum supplies (a build prerequisite of
// the snapshot module, the virtualization SDK whose version is checked). It
// is known by a spec, a package name or a capability, and learns the rest
// from yum's text output: "whatprovides" turns a capability into a package
// name, "info" gives name, summary, description, version, release and size.
// Each question first asks yum's cache alone ("-C") and runs yum without it
// only when that finds nothing; answers stay in the object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "linux_install/package/package.h"

enum YumSpecKind : int {
  kYumSpecName = 0,        // the spec is a package name
  kYumSpecCapability = 1,  // the spec is a capability, resolved by whatprovides
};

class PackageYUM : public PackageImpl {
 public:
  PackageYUM(std::string spec, int kind);

  // Turns the spec into a name (once, for a capability once a provider is
  // found), then reads "yum info" of that name; true when yum printed a
  // package section. Values of a later run replace those of an earlier one.
  bool ResolveSpec(bool cache_only);

  // The cached text; on a miss yum is asked (cache first), and an attribute
  // yum does not print is remembered as empty, so it is asked only once.
  void GetAttribute(PackageAttribute index, Processor::String& out) override;
  // The size yum reports; 0 (asked again next time) while unknown.
  uint64_t GetSize() override;
  // The spec for a package name, the resolved name for a capability.
  std::optional<std::string> GetInstallArgument() override;
  // The install transaction resolves nothing further for yum packages.
  void GetRequires(DependencyList& list) override { list.clear(); }
  void GetConflicts(std::vector<std::string>& names) override { names.clear(); }

 private:
  bool ResolveName(bool cache_only);
  bool AskBothWays();

  std::string spec_;
  int kind_;
  bool resolved_ = false;
  std::string name_;
  uint64_t size_ = 0;
  std::map<PackageAttribute, Processor::String> cache_;
};

// A new yum package, owned by the caller.
std::unique_ptr<PackageYUM> CreatePackageYUM(const std::string& spec, int kind);

// Runs yum with `arguments` in the C locale and returns what it printed, one
// entry per line (without its line feed; a line longer than 4095 bytes comes
// as several entries). The command and each line are logged at info level,
// standard error goes only to the log; yum missing gives no lines.
std::vector<std::string> RunYumCommandOutput(const std::vector<std::string>& arguments);

// The package name that "yum whatprovides" printed first: the start of the
// first line that begins a block (not empty, not indented, no mirror or
// download error, with a ":" after its first character), up to a blank, a
// tab or ": "; empty when no line begins one.
std::string FirstProvider(const std::vector<std::string>& lines);

// Reads the first package section of "yum info" lines (from the line after
// the first "Installed Packages" or "Available Packages" header up to and
// including the next header); false when there is none. A Name line sets
// `name` (and NAME's text), a Size line `size`; Summary, Description,
// Version and Release set their texts, continuation lines (starting with a
// blank) joining the key's text with blanks. Each key the section holds
// replaces what `texts` held for it.
bool ReadYumInfo(const std::vector<std::string>& lines, std::string& name, uint64_t& size,
                 std::map<PackageAttribute, Processor::String>& texts);

// The number of bytes of a yum size ("36 k", "1.5 M", "2 G", "512"): the
// number, then the unit after it, in either case; 0 for no positive number,
// UINT64_MAX for one beyond 64 bits.
uint64_t ParseYumSize(const std::string& value);
