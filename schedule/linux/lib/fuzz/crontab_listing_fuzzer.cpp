// Any "crontab -l" listing (a user writes their own crontab): cut at the
// scheduler's markers, every section line read as a wrapper command. The
// user's lines must survive a write-back: the crontab as the scheduler
// writes it again reads back into the same lines. It runs inside the
// sandbox: a wrapper command logs, and the log reads its settings from the
// registry (which makes /etc/Corvane).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "schedule/linux/lib/cron_file.h"
#include "schedule/linux/lib/wrapper_command.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// What Flush writes for `listing`.
std::string WriteBack(const Scheduler::CrontabListing& listing) {
  std::string text;
  for (const std::string& line : listing.before) text += line;
  text += Scheduler::SchedulerSectionStart;
  for (const std::string& line : listing.section) text += line;
  text += Scheduler::SchedulerSectionEnd;
  for (const std::string& line : listing.after) text += line;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  const Scheduler::CrontabListing listing = Scheduler::ParseCrontabListing(output);
  for (const auto* lines : {&listing.before, &listing.section, &listing.after})
    for (const std::string& line : *lines)
      if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  for (const std::string& line : listing.section) {
    const Scheduler::WrapperCommand command(line);
    if (command.IsValid() && (command.GetTaskId() == 0 || command.GetModeNumber() >= Scheduler::kModeCount))
      std::abort();
    (void)command.GetMode();
  }
  // Lines of the user's own that look like the listing's header at the
  // very top are taken for it on the next read.
  const bool header_like = listing.before.size() >= 3 &&
                           StartsWith(listing.before[0], Scheduler::CrontabHeaderMark) &&
                           StartsWith(listing.before[1], "# (") && StartsWith(listing.before[2], "# (");
  if (header_like) return 0;
  const Scheduler::CrontabListing again = Scheduler::ParseCrontabListing(WriteBack(listing));
  if (!again.had_section || again.before != listing.before || again.section != listing.section ||
      again.after != listing.after)
    std::abort();
  return 0;
}
