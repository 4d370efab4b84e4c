// An IpcControl that writes down every call as one line of text, so that a
// test compares what the tool's messages caused with a list of lines:
//
//   "Completion 2 0x123,0x456"    status, then the chain's codes ("-": none)
//   "Progress migrate/zaf 50/100"
//   "Message migrate/zaf Details text"
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/utf8_codec.h"
#include "enterprise/tools/upgrade/client/upgrade_tool_control.h"

namespace UpgradeTest {

// The codes of a chain, "-" for none.
inline std::string Codes(const Common::Error& error) {
  // Walks from the outermost record to its last cause, so an error 0x123 caused by 0x456 gives
  // "0x123,0x456".
  std::string text;
  for (const Common::ErrorRecord* r = error.Record(); r != nullptr; r = r->next) {
    // Room for "0x", eight hexadecimal digits and the end mark, 11 characters in all.
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", r->code);
    // The comma goes before every code but the first, so none trails at the end.
    if (!text.empty()) text += ',';
    text += code;
  }
  return text.empty() ? "-" : text;
}

// Each callback builds its line and hands it to Add, the one place where lines are stored. Tests
// compare these lines literally, so a change of wording or spacing here breaks their expected
// lists.
class RecordingControl : public EnterpriseUpgrade::IpcControl {
 public:
  using ActionInfo = EnterpriseUpgrade::ActionInfo;

  void OnCompletion(uint32_t status, const Common::Error& error) override {
    // Only codes are written, not texts or sites, so expected lines do not depend on an error's
    // wording.
    Add("Completion " + std::to_string(status) + " " + Codes(error));
  }
  void OnActionScheduled(const ActionInfo& action) override { Add("Scheduled " + Name(action)); }
  void OnActionSkipped(const ActionInfo& action, const Common::Error& error) override {
    Add("Skipped " + Name(action) + " " + Codes(error));
  }
  void OnActionInInterest(const ActionInfo& action, const std::u16string& details) override {
    Add("InInterest " + Name(action) + " " + Utf8(details));
  }
  void OnActionOutOfInterest(const ActionInfo& action, uint32_t status, const Common::Error& error) override {
    Add("OutOfInterest " + Name(action) + " " + std::to_string(status) + " " + Codes(error));
  }
  void OnProgress(const ActionInfo& action, uint32_t current, uint32_t total) override {
    Add("Progress " + Name(action) + " " + std::to_string(current) + "/" + std::to_string(total));
  }
  void OnMessage(const ActionInfo& action, const std::u16string& details) override {
    Add("Message " + Name(action) + " " + Utf8(details));
  }
  void OnIssue(const ActionInfo& action, const Common::Error& error) override {
    Add("Issue " + Name(action) + " " + Codes(error));
  }

  // Returns a copy made under the lock, so the caller can go through it while further calls are
  // still being added.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  // Lets one control serve several steps of a test, each with a list that starts empty.
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.clear();
  }

 private:
  static std::string Name(const ActionInfo& action) { return action.action + "/" + action.workflow; }
  static std::string Utf8(const std::u16string& text) {
    std::string out;
    Common::Utf16ToUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()), out);
    return out;
  }
  // The line is complete before the lock is taken, which is then held just for the append.
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(line));
  }

  // Guards `calls_`; every access to the list takes it, so callbacks may come from another thread
  // than the one that reads them.
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace UpgradeTest
