#include "linux_install/rpm_query/package_rpm.h"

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

void SplitQueryList(const LinuxEx::RunProgramOptions& command, std::vector<std::string>& list) {
  list.clear();
  const std::string output = RunCommandOutput(command);
  for (size_t start = 0, end; (end = output.find(';', start)) != std::string::npos; start = end + 1)
    list.push_back(output.substr(start, end - start));
}

PackageRPM::PackageRPM(const Processor::String& member, const std::string& rpms_dir)
    : file_(ExtractDataFile(rpms_dir, Narrow(member))) {}

void PackageRPM::GetAttribute(PackageAttribute index, Processor::String& out) {
  std::optional<Processor::String>& cached = cache_[index];
  if (!cached) {
    Processor::String text = DecodeToolOutput(RunCommandOutput(RpmQueryTag(*this, RpmTagOf(index))));
    text.findAndReplace(Processor::String(u"\u00A0"), Processor::String(u" "));
    cached = std::move(text);
  }
  out = *cached;
}

uint64_t PackageRPM::GetSize() {
  const std::string text = RunCommandOutput(RpmQueryTag(*this, "SIZE"));
  uint64_t size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  return size;
}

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
