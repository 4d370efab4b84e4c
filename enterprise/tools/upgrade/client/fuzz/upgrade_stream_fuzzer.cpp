// The upgrade tool's standard output, as any bytes: the stream cuts it into
// objects and the bridge dispatches them, whatever the nesting, the strings
// and the payloads hold. The same bytes delivered in small pieces must
// cause exactly the calls they cause in one piece.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/common/utf8_codec.h"
#include "enterprise/tools/upgrade/client/ipc_bridge.h"
#include "enterprise/tools/upgrade/client/json_stream.h"

namespace {

using EnterpriseUpgrade::ActionInfo;

// Writes the text as UTF-8 bytes so that it can be joined to the recorded lines, which are
// compared as plain strings.
std::string Utf8(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

// Every call as a line, errors with their whole text.
class Recorder final : public EnterpriseUpgrade::IpcControl, public EnterpriseUpgrade::IpcCompletionTrap {
 public:
  // Status, a space, then the error's text. A completion normally leaves two lines, this one
  // followed by the "trap" line, so a change in their order would also show as a difference.
  void OnCompletion(uint32_t status, const Common::Error& error) override {
    Add("completion " + std::to_string(status) + Text(error));
  }
  void OnActionScheduled(const ActionInfo& action) override { Add("scheduled " + Name(action)); }
  void OnActionSkipped(const ActionInfo& action, const Common::Error& error) override {
    Add("skipped " + Name(action) + Text(error));
  }
  void OnActionInInterest(const ActionInfo& action, const std::u16string& details) override {
    Add("in " + Name(action) + Utf8(details));
  }
  void OnActionOutOfInterest(const ActionInfo& action, uint32_t status, const Common::Error& error) override {
    Add("out " + Name(action) + std::to_string(status) + Text(error));
  }
  void OnProgress(const ActionInfo& action, uint32_t current, uint32_t total) override {
    Add("progress " + Name(action) + std::to_string(current) + "/" + std::to_string(total));
  }
  void OnMessage(const ActionInfo& action, const std::u16string& details) override {
    Add("message " + Name(action) + Utf8(details));
  }
  void OnIssue(const ActionInfo& action, const Common::Error& error) override {
    Add("issue " + Name(action) + Text(error));
  }
  void SetCompletionError(const Common::Error& error) override { Add("trap" + Text(error)); }

  // In order of arrival; the comparison of two runs covers count, order and text.
  std::vector<std::string> calls;

 private:
  // Each part ends with a line feed, so details, a status or a count that follow start apart from
  // the workflow.
  static std::string Name(const ActionInfo& action) { return action.action + "\n" + action.workflow + "\n"; }
  static std::string Text(const Common::Error& error) { return " " + Utf8(error.GetText()); }
  void Add(std::string line) { calls.push_back(std::move(line)); }
};

// Runs the input through a fresh stream and bridge and returns the recorded calls. One recorder
// serves as both control and trap, so completion callbacks and trap errors land in a single
// sequence. Empty input skips the loop and gives an empty list.
std::vector<std::string> Feed(const uint8_t* data, size_t size, bool in_pieces) {
  auto recorder = std::make_shared<Recorder>();
  {
    // The bridge keeps a plain reference to the trap; `recorder` is declared outside this block
    // and so outlives it.
    EnterpriseUpgrade::IpcBridge bridge(recorder, *recorder);
    EnterpriseUpgrade::JsonStream stream(bridge);
    size_t at = 0;
    // Piece sizes run 1, 2, ... 7 and then start again at 1, since 7 % 7 + 1 is 1. Cuts therefore
    // fall at changing places in objects, strings and escapes.
    for (size_t piece = 1; at < size; piece = piece % 7 + 1) {
      // The last piece is trimmed to what is left. Without pieces the first pass takes the whole
      // input and the loop ends.
      const size_t n = in_pieces ? std::min(piece, size - at) : size - at;
      uint32_t done = 0;
      stream.Write(data + at, static_cast<uint32_t>(n), done);
      // The stream takes every byte it is given, so any other count ends the run.
      if (done != n) std::abort();
      at += n;
    }
  }
  return recorder->calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both runs start with new state, so a difference can come only from where the writes were cut.
  if (Feed(data, size, false) != Feed(data, size, true)) std::abort();
  return 0;
}
