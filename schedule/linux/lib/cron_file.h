// One user's crontab as the scheduler edits it: the lines before and after
// the scheduler's section belong to the user and go back unchanged; the
// section between the two marker lines holds one wrapper line per start,
// sorted by task id and then by mode. A CronFile holds the machine-wide
// crontab lock from its creation to its end, so one read-edit-write of a
// crontab is one critical section among all scheduler processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/non_copyable.h"
#include "schedule/linux/lib/flockhelper.h"
#include "schedule/linux/lib/wrapper_command.h"

namespace Scheduler {

extern const char* const SchedulerSectionStart;
extern const char* const SchedulerSectionEnd;
extern const char* const CrontabHeaderMark;

// The crontab lock: lockdata/crontab.lock under the data directory.
std::string GetCrontabLockPath();

// What "crontab -l" printed, cut at the scheduler's marker lines: the lines
// before the section, in it (markers left out) and after it, each with its
// newline (a last line without one gets one). The listing's own three-line
// header at the very top is dropped; a crontab without a start marker has
// every line before the section.
struct CrontabListing {
  std::vector<std::string> before;
  std::vector<std::string> section;
  std::vector<std::string> after;
  bool had_section = false;
};
CrontabListing ParseCrontabListing(const std::string& output);

class CronFile : public Common::NonCopyable {
 public:
  // Locks and reads the user's crontab.
  explicit CronFile(std::string user);
  // Writes the section back when it changed.
  ~CronFile();

  // 0; 5 when the lock could not be taken; 2 when crontab could not be run
  // or listed. After a failed read nothing is ever written.
  uint32_t Read();
  // Writes the crontab, with the section or without it. 0; 2 when crontab
  // could not be run or refused the file (the old crontab stays and the
  // changes stay pending); after a failed read, that read's code.
  uint32_t Flush(bool with_section);

  void AddEntry(const std::string& line);
  void RemoveEntry(const WrapperCommand& record);
  void Remove(uint32_t task_id);
  void FilterSchedwrapperEntries();

  bool HadSection() const { return had_section_; }
  bool IsChanged() const { return Changed; }
  uint32_t ReadResult() const { return read_result_; }
  const std::vector<std::string>& Section() const { return SectionLines; }

 private:
  void RemoveMatching(const WrapperCommand& command, bool all_modes);
  std::vector<std::string> CrontabCommand(std::vector<std::string> first) const;

  std::vector<std::string> LinesAfter;
  std::vector<std::string> LinesBefore;
  std::vector<std::string> SectionLines;
  bool Changed = false;
  flockhelper Lock;
  std::string User;
  uint32_t read_result_ = 0;
  bool had_section_ = false;
};

// Rewrites the user's crontab without the scheduler's section. A crontab
// without a section is left alone (and none is created); 0, or the code
// of the failed read or write.
uint32_t FlushCronFile(const std::string& user);

}  // namespace Scheduler
