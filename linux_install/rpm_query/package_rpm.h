// The package behind an .rpm member of the package bundle. The member is
// extracted into the run's RPMS directory when the package is made, and
// every attribute, the size, the requirements and the conflicts are then
// read from that file by rpm's package query (an argument vector, no
// shell: a member name is never command text). One query asks every tag
// at once, on first use or for all the bundle's packages together
// (QueryRpmPackages), and its answers are kept for the run. The file lives
// as long as the package.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/package/package.h"

// What rpm printed for one package, each question's output byte for byte
// as a query of that tag alone prints it.
struct RpmAnswers {
  std::array<std::string, kPackageAttributeCount> attributes{};
  std::string size{};       // %{SIZE}
  std::string required{};     // [%{REQUIRENAME};]
  std::string conflicting{};  // [%{CONFLICTNAME};]
};

class PackageRPM : public PackageImpl {
 public:
  // Extracts `member` (each unit cut to its low byte) into `rpms_dir`;
  // throws what the extraction throws.
  PackageRPM(const Processor::String& member, const std::string& rpms_dir);

  // The tag's text as rpm prints it, decoded from UTF-8 with no-break
  // spaces made plain blanks.
  void GetAttribute(PackageAttribute index, Processor::String& out) override;
  // SIZE's leading digits; 0 without them.
  uint64_t GetSize() override;
  // Replaces the list's content by one dependency per REQUIRENAME, in rpm's
  // order; the names are not filtered here. The names are adapted to the
  // system on the first call only.
  void GetRequires(DependencyList& list) override;
  // Replaces the names by the CONFLICTNAME values.
  void GetConflicts(std::vector<std::string>& names) override;
  std::optional<std::string> GetInstallArgument() override { return file_.Path(); }
  bool IsRpmFile() const override { return true; }

  const std::string& Path() const { return file_.Path(); }
  const std::string& RpmsDir() const { return rpms_dir_; }

  // Whether rpm was asked already (by the package or for it).
  bool HasAnswers() const { return answers_.has_value(); }
  // Keeps what a query over several packages found for this one.
  void SetAnswers(RpmAnswers answers) { answers_ = std::move(answers); }

 private:
  // rpm's answers, asked on first use.
  const RpmAnswers& Answers();

  ExtractedDataFile file_;
  std::string rpms_dir_;
  std::optional<RpmAnswers> answers_;
  std::array<std::optional<Processor::String>, kPackageAttributeCount> decoded_;
  // The requirements as the dependencies made them (their names adapted to
  // this system once), copied for every caller.
  std::optional<std::vector<NameDependency>> required_;
};

// What a query of every tag prints between two tags of a package, and
// after each package. A value that holds either only makes the output
// unreadable, never wrong: the package is then asked tag by tag.
inline constexpr std::string_view kRpmFieldEnd = "\n@@=corvane-rpm-field=@@\n";
inline constexpr std::string_view kRpmRecordEnd = "\n@@=corvane-rpm-package=@@\n";

// The rpm tag each attribute is read from.
const char* RpmTagOf(PackageAttribute index);

// "rpm -qp --noglob <file> --queryformat %{TAG}": one value.
LinuxEx::RunProgramOptions RpmQueryTag(const PackageRPM& package, const char* tag);
// "rpm -qp --noglob <file> --queryformat [%{TAG};]": every value, each
// followed by ";".
LinuxEx::RunProgramOptions RpmQueryTagList(const PackageRPM& package, const char* tag);

// Asks rpm once for every package of `packages` that has no answers yet,
// in one process, and hands each its answers. Where rpm's output cannot be
// cut into one record per package (a file rpm could not read), every
// package is left to ask on its own.
void QueryRpmPackages(const std::vector<PackageRPM*>& packages);

// Replaces `list` by the pieces of the command's output that end at a ";",
// in order and empty ones included; what follows the last ";" is dropped.
void SplitQueryList(const LinuxEx::RunProgramOptions& command, std::vector<std::string>& list);

// What rpm printed, read as the query forms above read it: the list's
// pieces; an attribute's text (UTF-8 decoded, no-break spaces made plain
// blanks); a size's leading digits (0 without them, INT64_MAX for more
// than that, as atoll reads them).
std::vector<std::string> SplitQueryOutput(const std::string& output);
Processor::String RpmAttributeText(const std::string& output);
uint64_t ParseRpmSize(const std::string& output);
