// The environment of a child process: an ordered list of edits applied to
// the parent's environment. "NAME=value" sets a variable, a bare "NAME"
// removes it. The child's whole environment is built before the fork, so the
// child itself never allocates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace LinuxEx {

class EnvironmentEdits {
 public:
  // Replace-or-append: an edit for a name already in the list takes the old
  // edit's place, otherwise it goes to the end.
  void Add(std::string_view entry);
  // Appends without the replace rule; the last edit of a name wins when the
  // edits are applied.
  void Append(std::string_view entry);
  const std::vector<std::string>& Entries() const { return entries_; }

  // The parent's environment with the edits applied: entries without an
  // equals sign are dropped, an entry named by edits takes the last such
  // edit (removed or replaced in place), the remaining settings follow in
  // list order.
  std::vector<std::string> Apply(const char* const* environment) const;

  // The edits every child of this process gets: the loader variables go
  // when asked, the caller's edits follow, and the error report file of
  // this process is never handed down.
  static EnvironmentEdits ForChild(bool drop_loader_variables,
                                   const std::vector<std::string>& caller_edits);

 private:
  std::vector<std::string> entries_;
};

// The name of an edit or an environment entry: the text before the first
// equals sign, or the whole text.
std::string_view EnvironmentEntryName(std::string_view entry);

// A null-terminated array of pointers into `entries` (which must outlive it).
std::vector<char*> MakeCStringArray(std::vector<std::string>& entries);

}  // namespace LinuxEx
