#include "linux_install/rpm_query/package_rpm.h"

#include <cstdint>

#include "linux_install/package/command_output.h"

namespace {

LinuxEx::RunProgramOptions RpmQuery(const std::string& path, std::string format) {
  // rpm expands a package path itself unless told not to: quotes and
  // backslashes vanish, and "*", "?", "[" or "{" in a member's name would
  // read other packages' files. Its warnings (an unknown signing key, say)
  // go to the log, never into a value.
  return {.executable = "rpm",
          .arguments = {"-qp", "--noglob", path, "--queryformat", std::move(format)},
          .capture_error = true};
}

std::string Narrow(const Processor::String& text) {
  std::string bytes;
  for (int32_t i = 0; i < text.length(); ++i) bytes += static_cast<char>(text.charAt(i));
  return bytes;
}

}  // namespace

const char* RpmTagOf(PackageAttribute index) {
  static constexpr const char* kTags[kPackageAttributeCount] = {"NAME",    "SUMMARY", "DESCRIPTION",
                                                                "VERSION", "RELEASE", "VENDOR"};
  return kTags[index];
}

LinuxEx::RunProgramOptions RpmQueryTag(const PackageRPM& package, const char* tag) {
  return RpmQuery(package.Path(), std::string("%{") + tag + "}");
}

LinuxEx::RunProgramOptions RpmQueryTagList(const PackageRPM& package, const char* tag) {
  return RpmQuery(package.Path(), std::string("[%{") + tag + "};]");
}

std::vector<std::string> SplitQueryOutput(const std::string& output) {
  std::vector<std::string> list;
  for (size_t start = 0, end; (end = output.find(';', start)) != std::string::npos; start = end + 1)
    list.push_back(output.substr(start, end - start));
  return list;
}

void SplitQueryList(const LinuxEx::RunProgramOptions& command, std::vector<std::string>& list) {
  list = SplitQueryOutput(RunCommandOutput(command));
}

Processor::String RpmAttributeText(const std::string& output) {
  Processor::String text = DecodeToolOutput(output);
  text.findAndReplace(Processor::String(u"\u00A0"), Processor::String(u" "));
  return text;
}

uint64_t ParseRpmSize(const std::string& output) {
  // As atoll reads it: a number beyond its range is the largest one.
  constexpr uint64_t kLargest = INT64_MAX;
  uint64_t size = 0;
  for (char c : output) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (size > (kLargest - digit) / 10) return kLargest;
    size = size * 10 + digit;
  }
  return size;
}

PackageRPM::PackageRPM(const Processor::String& member, const std::string& rpms_dir)
    : file_(ExtractDataFile(rpms_dir, Narrow(member))) {}

void PackageRPM::GetAttribute(PackageAttribute index, Processor::String& out) {
  std::optional<Processor::String>& cached = cache_[index];
  if (!cached) cached = RpmAttributeText(RunCommandOutput(RpmQueryTag(*this, RpmTagOf(index))));
  out = *cached;
}

uint64_t PackageRPM::GetSize() { return ParseRpmSize(RunCommandOutput(RpmQueryTag(*this, "SIZE"))); }

void PackageRPM::GetRequires(DependencyList& list) {
  list.clear();
  std::vector<std::string> names;
  SplitQueryList(RpmQueryTagList(*this, "REQUIRENAME"), names);
  for (const std::string& name : names)
    list.push_back(std::make_unique<NameDependency>(Processor::StringFromLatin1(name.c_str())));
}

void PackageRPM::GetConflicts(std::vector<std::string>& names) {
  SplitQueryList(RpmQueryTagList(*this, "CONFLICTNAME"), names);
}
