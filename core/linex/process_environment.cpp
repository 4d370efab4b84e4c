/*
 * Turns a list of edits and an existing environment into a child's environment. ForChild collects
 * the edits, Apply merges them with the given variables into new strings, and MakeCStringArray
 * lays out pointers to those strings for execve.
 */
#include "core/linex/process_environment.h"

#include <cstdlib>
#include <cstring>

namespace LinuxEx {

std::string_view EnvironmentEntryName(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

void EnvironmentEdits::Add(std::string_view entry) {
  std::string_view name = EnvironmentEntryName(entry);
  // The latest edit of a name wins: a caller's "LD_PRELOAD=x" replaces the removal that ForChild
  // put in first.
  for (std::string& existing : entries_) {
    if (EnvironmentEntryName(existing) == name) {
      existing.assign(entry);
      return;
    }
  }
  entries_.emplace_back(entry);
}

void EnvironmentEdits::Append(std::string_view entry) { entries_.emplace_back(entry); }

std::vector<std::string> EnvironmentEdits::Apply(const char* const* environment) const {
  std::vector<bool> used(entries_.size(), false);
  std::vector<std::string> result;
  for (const char* const* it = environment; it && *it; ++it) {
    std::string_view entry(*it);
    if (entry.find('=') == std::string_view::npos) continue;
    std::string_view name = EnvironmentEntryName(entry);
    const std::string* decision = nullptr;
    for (size_t i = 0; i < entries_.size(); ++i) {
      // No break here: with two edits of one name the last decides, and both are marked used so
      // that neither is added again below.
      if (!used[i] && EnvironmentEntryName(entries_[i]) == name) {
        used[i] = true;
        decision = &entries_[i];
      }
    }
    if (!decision) {
      result.emplace_back(entry);
    } else if (decision->find('=') != std::string::npos) {
      result.push_back(*decision);
    }
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& edit = entries_[i];
    // What remains are new variables. A bare name has nothing left to remove, and an edit without
    // a name is skipped.
    if (used[i] || edit.empty() || edit[0] == '=' || edit.find('=') == std::string::npos) continue;
    result.push_back(edit);
  }
  return result;
}

EnvironmentEdits EnvironmentEdits::ForChild(bool drop_loader_variables,
                                            const std::vector<std::string>& caller_edits) {
  EnvironmentEdits edits;
  if (drop_loader_variables) {
    edits.Add("LD_LIBRARY_PATH");
    edits.Add("LD_PRELOAD");
    edits.Add("LD_AUDIT");
  }
  for (const std::string& entry : caller_edits) edits.Add(entry);
  // Appended rather than added, so this removal comes after a caller's own setting of the name and
  // overrides it.
  if (std::getenv("CORVANE_ERROR_REPORT_FILE")) edits.Append("CORVANE_ERROR_REPORT_FILE");
  return edits;
}

std::vector<char*> MakeCStringArray(std::vector<std::string>& entries) {
  std::vector<char*> array;
  array.reserve(entries.size() + 1);
  // The pointers lead into `entries`, which must outlive the array and stay unchanged.
  for (std::string& entry : entries) array.push_back(entry.data());
  array.push_back(nullptr);
  return array;
}

}  // namespace LinuxEx
