#include "linux_install/rpm_query/package_rpm.h"

#include <cstdint>

#include "linux_install/package/command_output.h"
#include "linux_install/rpm_query/rpm_database.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

constexpr size_t kFieldCount = kPackageAttributeCount + 3;

std::string TagFormat(const char* tag) { return std::string("%{") + tag + "}"; }
std::string TagListFormat(const char* tag) { return std::string("[%{") + tag + "};]"; }

// The formats of every question, in the order of a record.
std::array<std::string, kFieldCount> FieldFormats() {
  std::array<std::string, kFieldCount> formats;
  for (int index = 0; index < kPackageAttributeCount; ++index)
    formats[index] = TagFormat(RpmTagOf(PackageAttribute(index)));
  formats[kPackageAttributeCount] = TagFormat("SIZE");
  formats[kPackageAttributeCount + 1] = TagListFormat("REQUIRENAME");
  formats[kPackageAttributeCount + 2] = TagListFormat("CONFLICTNAME");
  return formats;
}

std::string RecordFormat() {
  std::string format;
  for (const std::string& field : FieldFormats()) {
    if (!format.empty()) format += kRpmFieldEnd;
    format += field;
  }
  return format + std::string(kRpmRecordEnd);
}

LinuxEx::RunProgramOptions RpmQuery(const std::vector<std::string>& paths, const std::string& rpms_dir,
                                    std::string format) {
  // rpm expands a package path itself unless told not to: quotes and
  // backslashes vanish, and "*", "?", "[" or "{" in a member's name would
  // read other packages' files. Its warnings (an unknown signing key, say)
  // go to the log, never into a value.
  LinuxEx::RunProgramOptions options{.executable = "rpm", .arguments = {"-qp", "--noglob"}, .capture_error = true};
  for (const std::string& option : PackageQueryDatabaseOptions(rpms_dir)) options.arguments.push_back(option);
  options.arguments.insert(options.arguments.end(), paths.begin(), paths.end());
  options.arguments.push_back("--queryformat");
  options.arguments.push_back(std::move(format));
  return options;
}

// What a query printed (logged as RunCommandOutput logs it), and whether
// rpm read every file it was given.
struct QueryOutput {
  std::string text;
  bool every_file_read = false;
};
QueryOutput RunQuery(LinuxEx::RunProgramOptions options) {
  CommandRun run = RunCapturingOutput(std::move(options), SetupLog::kDebug);
  if (!run.result.Started()) return {};
  SetupLog::Instance().Debug("POpen(%s) -> (%s)", run.command.c_str(), run.result.output.c_str());
  return {std::move(run.result.output), run.result.exit_status == 0};
}

// One record cut into its fields; none when it does not hold exactly one
// value per question.
std::optional<RpmAnswers> ParseRecord(std::string_view record) {
  std::array<std::string, kFieldCount> fields;
  size_t count = 0;
  for (size_t start = 0;;) {
    size_t end = record.find(kRpmFieldEnd, start);
    if (count == kFieldCount) return std::nullopt;
    fields[count++] = std::string(record.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + kRpmFieldEnd.size();
  }
  if (count != kFieldCount) return std::nullopt;
  RpmAnswers answers;
  for (int index = 0; index < kPackageAttributeCount; ++index) answers.attributes[index] = std::move(fields[index]);
  answers.size = std::move(fields[kPackageAttributeCount]);
  answers.required = std::move(fields[kPackageAttributeCount + 1]);
  answers.conflicting = std::move(fields[kPackageAttributeCount + 2]);
  return answers;
}

// The output of a query over `count` files cut into one record per file;
// none when it holds another number of records or a record is unreadable.
std::optional<std::vector<RpmAnswers>> ParseRecords(std::string_view output, size_t count) {
  std::vector<RpmAnswers> records;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find(kRpmRecordEnd, start);
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<RpmAnswers> record = ParseRecord(output.substr(start, end - start));
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
    start = end + kRpmRecordEnd.size();
  }
  if (records.size() != count) return std::nullopt;
  return records;
}

// Each question a query of its own: for a package whose values hold the
// texts that cut a record.
RpmAnswers AskTagByTag(const PackageRPM& package) {
  RpmAnswers answers;
  std::array<std::string, kFieldCount> formats = FieldFormats();
  auto ask = [&](size_t field) {
    return RunCommandOutput(RpmQuery({package.Path()}, package.RpmsDir(), formats[field]));
  };
  for (int index = 0; index < kPackageAttributeCount; ++index) answers.attributes[index] = ask(index);
  answers.size = ask(kPackageAttributeCount);
  answers.required = ask(kPackageAttributeCount + 1);
  answers.conflicting = ask(kPackageAttributeCount + 2);
  return answers;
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
  return RpmQuery({package.Path()}, package.RpmsDir(), TagFormat(tag));
}

LinuxEx::RunProgramOptions RpmQueryTagList(const PackageRPM& package, const char* tag) {
  return RpmQuery({package.Path()}, package.RpmsDir(), TagListFormat(tag));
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

void QueryRpmPackages(const std::vector<PackageRPM*>& packages) {
  std::vector<PackageRPM*> asked;
  std::vector<std::string> paths;
  for (PackageRPM* package : packages) {
    if (package->HasAnswers()) continue;
    asked.push_back(package);
    paths.push_back(package->Path());
  }
  if (asked.empty()) return;
  // One rpm reads one keyring: the packages of one RPMS directory go
  // together, and that is every package a manager loads.
  for (PackageRPM* package : asked)
    if (package->RpmsDir() != asked.front()->RpmsDir()) return;
  QueryOutput output = RunQuery(RpmQuery(paths, asked.front()->RpmsDir(), RecordFormat()));
  // A file rpm cannot read prints nothing, and one that rpm reads as a list
  // of further packages prints several records: the records then say
  // nothing about which file they belong to.
  if (!output.every_file_read) return;
  std::optional<std::vector<RpmAnswers>> records = ParseRecords(output.text, asked.size());
  if (!records) return;
  for (size_t i = 0; i < asked.size(); ++i) asked[i]->SetAnswers(std::move((*records)[i]));
}

PackageRPM::PackageRPM(const Processor::String& member, const std::string& rpms_dir)
    : file_(ExtractDataFile(rpms_dir, Narrow(member))), rpms_dir_(rpms_dir) {}

const RpmAnswers& PackageRPM::Answers() {
  if (!answers_) {
    const std::string output = RunQuery(RpmQuery({Path()}, rpms_dir_, RecordFormat())).text;
    // Whatever rpm's exit status, one record holds what each tag's own
    // query would print.
    std::optional<std::vector<RpmAnswers>> record = ParseRecords(output, 1);
    if (record)
      answers_ = std::move(record->front());
    else if (output.empty())
      answers_ = RpmAnswers{};  // rpm could not read the file: nothing to ask tag by tag
    else
      answers_ = AskTagByTag(*this);
  }
  return *answers_;
}

void PackageRPM::GetAttribute(PackageAttribute index, Processor::String& out) {
  std::optional<Processor::String>& decoded = decoded_[index];
  if (!decoded) decoded = RpmAttributeText(Answers().attributes[index]);
  out = *decoded;
}

uint64_t PackageRPM::GetSize() { return ParseRpmSize(Answers().size); }

void PackageRPM::GetRequires(DependencyList& list) {
  if (!required_) {
    // Adapting a name can start a probe of the system (the shell's version
    // for "dkms"); its answer holds for the run.
    required_.emplace();
    for (const std::string& name : SplitQueryOutput(Answers().required))
      required_->emplace_back(Processor::StringFromLatin1(name.c_str()));
  }
  list.clear();
  for (const NameDependency& dependency : *required_) list.push_back(std::make_unique<NameDependency>(dependency));
}

void PackageRPM::GetConflicts(std::vector<std::string>& names) { names = SplitQueryOutput(Answers().conflicting); }
