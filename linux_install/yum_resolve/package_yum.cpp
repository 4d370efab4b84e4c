/*
 * Turns yum's printed text into a package's attributes on demand. A getter that lacks its value
 * goes through AskBothWays to ResolveSpec, which settles the name, by FirstProvider for a
 * capability, and hands the lines of "info" to ReadYumInfo. That function writes straight into the
 * object's name, size and text cache, where later getters find the values. The name must come
 * first, since it is the argument of "info".
 */
#include "linux_install/yum_resolve/package_yum.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "linux_install/package/command_output.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/yum_resolve/yum_words.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsSectionHeader(const std::string& line) {
  return StartsWith(line, "Installed Packages") || StartsWith(line, "Available Packages");
}

// The package name a whatprovides block begins with: up to a blank, a tab
// or ": ". A bare ":" belongs to the name, since yum writes the epoch
// before it ("1:make-3.82-24.el7.x86_64") and dnf inside it
// ("make-1:4.3-4.1.x86_64").
std::string CandidateName(const std::string& line) {
  size_t end = line.find_first_of(" \t\n");
  size_t colon = line.find(": ");
  // A search that finds nothing gives npos, the largest size_t, so the smaller position wins even
  // if one is missing, and with both missing the whole line is taken. "make-1:4.3-4.1.x86_64 :
  // Tool" ends at its first blank.
  if (colon < end) end = colon;
  return line.substr(0, end);
}

// Lines that begin no block: yum's mirror and download errors, empty or
// indented lines, and lines without a "name: text" shape.
bool BeginsNoBlock(const std::string& line) {
  // The cast is needed because isspace is undefined for negative char values, which UTF-8 bytes
  // can be.
  if (line.empty() || std::isspace(static_cast<unsigned char>(line[0]))) return true;
  if (line.find("Could not retrieve mirrorlist") != std::string::npos) return true;
  if (line.find("PYCURL ERROR") != std::string::npos) return true;
  size_t colon = line.find(':');
  return colon == std::string::npos || colon == 0;
}

// The text after the first ": " of an info line; empty when there is none.
std::string ValueOf(const std::string& line) {
  size_t colon = line.find(": ");
  if (colon == std::string::npos) return {};
  std::string value = line.substr(colon + 2);
  return value.substr(0, value.find('\n'));
}

}  // namespace

std::vector<std::string> RunYumCommandOutput(const std::vector<std::string>& arguments) {
  CommandRun run = RunCapturingOutput({.executable = YumWords::kProgram,
                                       .arguments = arguments,
                                       .environment = {YumWords::kEnvironment},
                                       .capture_error = true},
                                      SetupLog::kInfo);
  if (!run.result.Started()) return {};
  SetupLog& log = SetupLog::Instance();
  log.Info("POpen(%s) success, result: ", run.command.c_str());
  std::vector<std::string> lines;
  for (std::string& piece : SplitLinePieces(run.result.output, 4096)) {
    // The minimum covers a piece without a line feed: erase at npos would throw, erase at the size
    // removes nothing.
    piece.erase(std::min(piece.find('\n'), piece.size()));
    log.Info(" %s", piece.c_str());
    lines.push_back(std::move(piece));
  }
  return lines;
}

uint64_t ParseYumSize(const std::string& value) {
  const char* text = value.c_str();
  char* end = nullptr;
  // "1.5 M" gives 1.5 and leaves `end` at the blank; past it the M makes 1.5 * 1048576 = 1572864
  // bytes.
  double number = std::strtod(text, &end);
  if (end == text) return 0;
  while (*end == ' ' || *end == '\t') ++end;
  double unit = 1;
  switch (*end) {
    case 'k': case 'K': unit = 1024.0; break;
    case 'm': case 'M': unit = 1048576.0; break;
    case 'g': case 'G': unit = 1073741824.0; break;
  }
  const double bytes = number * unit;
  if (!(bytes > 0)) return 0;  // NaN too
  // 2^64 and above (infinity included) have no 64-bit value: the largest.
  if (bytes >= 18446744073709551616.0) return UINT64_MAX;
  // Converting a double outside the 64-bit range is undefined, so both bounds are checked before
  // this cast, which drops any fraction.
  return static_cast<uint64_t>(bytes);
}

PackageYUM::PackageYUM(std::string spec, int kind) : spec_(std::move(spec)), kind_(kind) {}

std::unique_ptr<PackageYUM> CreatePackageYUM(const std::string& spec, int kind) {
  return std::make_unique<PackageYUM>(spec, kind);
}

// A capability without a provider leaves `resolved_` unset, so a cache-only miss can be followed
// by a full lookup. An unknown kind counts as resolved with an empty name, which stops ResolveSpec
// and logs the message once.
bool PackageYUM::ResolveName(bool cache_only) {
  if (resolved_) return true;
  SetupLog& log = SetupLog::Instance();
  switch (kind_) {
    case kYumSpecName:
      name_ = spec_;
      cache_[NAME] = DecodeToolOutput(name_);
      resolved_ = true;
      return true;
    case kYumSpecCapability: {
      std::vector<std::string> arguments = {YumWords::kQuiet};
      if (cache_only) arguments.push_back(YumWords::kCacheOnly);
      arguments.insert(arguments.end(), {YumWords::kWhatProvides, spec_});
      std::string provider = FirstProvider(RunYumCommandOutput(arguments));
      if (provider.empty()) return false;
      name_ = std::move(provider);
      cache_[NAME] = DecodeToolOutput(name_);
      log.Info("Resolved package that provides (%s), the name is %s ", spec_.c_str(), name_.c_str());
      resolved_ = true;
      return true;
    }
    default:
      log.Info("PackageYUM::ResolveSpec(%s, %d) failed: unknown spec type", spec_.c_str(), kind_);
      resolved_ = true;
      return true;
  }
}

bool PackageYUM::ResolveSpec(bool cache_only) {
  ResolveName(cache_only);
  if (name_.empty()) return false;
  std::vector<std::string> arguments;
  if (cache_only) arguments.push_back(YumWords::kCacheOnly);
  arguments.insert(arguments.end(), {YumWords::kInfo, name_});
  // A Name line overwrites `name_`, so a later run asks about the name yum printed here.
  return ReadYumInfo(RunYumCommandOutput(arguments), name_, size_, cache_);
}

std::string FirstProvider(const std::vector<std::string>& lines) {
  // The rest of a block describes the package its first line names.
  for (const std::string& line : lines)
    if (!BeginsNoBlock(line)) return CandidateName(line);
  return {};
}

bool ReadYumInfo(const std::vector<std::string>& lines, std::string& name, uint64_t& size,
                 std::map<PackageAttribute, Processor::String>& texts) {
  size_t header = 0;
  while (header < lines.size() && !IsSectionHeader(lines[header])) ++header;
  // A header on the last line has no section after it and counts as not found; nothing has been
  // changed yet.
  if (header + 1 >= lines.size()) return false;
  const size_t begin = header + 1;
  size_t section_end = begin;
  while (section_end < lines.size() && !IsSectionHeader(lines[section_end])) ++section_end;
  // The next header line belongs to the section (it ends any key there).
  const size_t end = std::min(section_end + 1, lines.size());

  // Values of this run replace what an earlier run stored; within the run
  // continuation lines join their key's text with blanks.
  std::set<PackageAttribute> stored;
  auto store = [&](PackageAttribute key, const std::string& value) {
    // An empty value neither clears an earlier text nor marks the key as stored in this run.
    if (value.empty()) return;
    Processor::String text = DecodeToolOutput(value);
    if (stored.insert(key).second) {
      texts[key] = text;
    } else {
      texts[key].append(u' ').append(text);
    }
  };
  static constexpr struct {
    const char* prefix;
    PackageAttribute key;
  } kKeys[] = {{"Summary", SUMMARY}, {"Description", DESCRIPTION}, {"Version", VERSION}, {"Release", RELEASE}};

  // The key that continuation lines extend, while `in_key` holds.
  PackageAttribute current = NAME;
  bool in_key = false;
  for (size_t i = begin; i < end; ++i) {
    const std::string& line = lines[i];
    // Continuation lines have the ": " too: "Description : one" followed by "            : two" is
    // stored as "one two".
    const std::string value = ValueOf(line);
    bool known = false;
    for (const auto& key : kKeys) {
      if (!StartsWith(line, key.prefix)) continue;
      current = key.key;
      in_key = true;
      store(key.key, value);
      known = true;
      break;
    }
    if (known) continue;
    if (StartsWith(line, "Name")) {
      name = value;
      // Forgetting the name in both places makes a second Name line replace the first; otherwise
      // store would join them with a blank.
      texts.erase(NAME);
      stored.erase(NAME);
      current = NAME;
      in_key = true;
      store(NAME, value);
    } else if (StartsWith(line, "Size")) {
      size = ParseYumSize(value);
    } else if (!line.empty() && line[0] == ' ') {
      if (in_key) store(current, value);
    } else {
      // An unlisted key such as "License : GPL" ends the current one, so its continuation lines
      // are not added to the text before it.
      in_key = false;
    }
  }
  return true;
}

// The full run happens just when the cache-only one fails. A capability costs at most three yum
// runs, because a provider found in the cache is not looked up again.
bool PackageYUM::AskBothWays() { return ResolveSpec(true) || ResolveSpec(false); }

void PackageYUM::GetAttribute(PackageAttribute index, Processor::String& out) {
  auto cached = cache_.find(index);
  if (cached == cache_.end()) {
    AskBothWays();
    // Keeps the text if the run stored one, and otherwise inserts an empty entry that stops the
    // next call from running yum again.
    cached = cache_.try_emplace(index).first;
  }
  out = cached->second;
}

uint64_t PackageYUM::GetSize() {
  if (size_ == 0) AskBothWays();
  return size_;
}

std::optional<std::string> PackageYUM::GetInstallArgument() {
  if (name_.empty()) AskBothWays();
  // A capability without a provider gives an empty string here, not an empty optional.
  return kind_ == kYumSpecCapability ? name_ : spec_;
}
