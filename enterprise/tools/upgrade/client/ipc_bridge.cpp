/*
 * Turns one parsed JSON object into at most one control callback. Consume checks the message kind
 * first, sends completions down their own path, and for every other kind requires the action's two
 * names before it reads what that kind needs. The small readers report a missing or unusable
 * member by returning false, and the dispatch then drops the message without a call. Completions
 * alone also reach the trap, after the control has been told. Nothing is remembered between
 * messages, so each object is judged by itself.
 */
#include "enterprise/tools/upgrade/client/ipc_bridge.h"

#include <vector>

#include "core/common/utf8_codec.h"
#include "enterprise/common/strings/base64.h"
#include "enterprise/tools/upgrade/client/upgrade_errors.h"

namespace EnterpriseUpgrade {
namespace {

// A member that jsoncpp can read as an unsigned integer.
bool ReadUInt(const Json::Value& object, const char* name, uint32_t& out) {
  // Presence is tested first because jsoncpp would give a null value for a missing member, and
  // null converts to 0.
  if (!object.isMember(name)) return false;
  const Json::Value& value = object[name];
  // asUInt throws on a value it cannot convert, so the check has to precede it. A negative number,
  // one above 4294967295 or a text such as "2" is refused here, and `out` keeps what the caller
  // put in it.
  if (!value.isConvertibleTo(Json::uintValue)) return false;
  out = value.asUInt();
  return true;
}

// A member that jsoncpp can read as text.
bool ReadText(const Json::Value& object, const char* name, std::string& out) {
  if (!object.isMember(name)) return false;
  const Json::Value& value = object[name];
  // Numbers pass and come out as their digits, so 7 reads as "7". Arrays and objects are refused,
  // for which asString would throw.
  if (!value.isConvertibleTo(Json::stringValue)) return false;
  out = value.asString();
  return true;
}

// Stops at the first member that fails, so `action` may be half filled when this returns false.
bool ReadAction(const Json::Value& object, ActionInfo& action) {
  return ReadText(object, "Action", action.action) && ReadText(object, "Workflow", action.workflow);
}

// "Details": UTF-8 on the wire, UTF-16 for the callbacks.
bool ReadDetails(const Json::Value& object, std::u16string& details) {
  std::string text;
  if (!ReadText(object, "Details", text)) return false;
  Common::Utf8ToUtf16(text.data(), static_cast<std::ptrdiff_t>(text.size()), details);
  return true;
}

}  // namespace

Common::Error ReadErrorPayload(const Json::Value& object) {
  if (!object.isMember("ErrorPayload")) return {};
  const Json::Value& value = object["ErrorPayload"];
  // Stricter than ReadText: a number such as 12 would convert to the text "12" and reach the
  // decoder.
  if (!value.isString()) return {};
  const std::string text = value.asString();
  // Bytes of 128 and above come out as units above 127, which the decoder
  // refuses, as it refuses everything outside the alphabet.
  std::u16string units;
  Common::Utf8ToUtf16(text.data(), static_cast<std::ptrdiff_t>(text.size()), units);
  // Four units decode to at most three bytes. The extra 3 cover a last group cut short and keep
  // the buffer from being empty: 10 units give 10 / 4 * 3 + 3 = 9 bytes.
  std::vector<uint8_t> bytes(units.size() / 4 * 3 + 3);
  const uint8_t* end = Common::Base64DecodeWide(units.data(), units.data() + units.size(),
                                                Common::kBase64DecodeTable, true, bytes.data());
  // A null end means the text was refused; an end equal to the start means that no byte came out.
  if (end == nullptr || end == bytes.data()) return {};
  return Common::Error::Deserialize(bytes.data(), static_cast<size_t>(end - bytes.data()));
}

void IpcBridge::ConsumeCompletion(const Json::Value& object) {
  // Without a readable status the run counts as a success.
  uint32_t status = kCompletionSuccess;
  Common::Error error;
  // When the read fails, `status` still holds success and the switch is skipped, so the call below
  // reports success with an empty error.
  if (ReadUInt(object, "CompletionStatus", status)) {
    switch (status) {
      case kCompletionSuccess:
        break;
      case kCompletionSomeFailed:
        error = Common::Error(kBridgeModule.Site("ReadCompletion", __LINE__), kSomeActionsFailed,
                              "Some actions failed during upgrade tool execution.");
        break;
      case kCompletionFailed:
        error = ReadErrorPayload(object);
        // A failed run must bring its own chain. Without one the message is dropped whole: neither
        // the control nor the trap hears of it.
        if (error.Code() == 0) return;
        break;
      case kCompletionInterrupted:
        error = Common::Error(kBridgeModule.Site("ReadCompletion", __LINE__), kInterruptedOnRequest,
                              "Upgrade tool interrupted by explicit request from client side.");
        break;
      default:
        return;
    }
  }
  // The control is told first, then the trap. On success the trap is still called, with an empty
  // error.
  control_->OnCompletion(status, error);
  trap_.SetCompletionError(error);
}

void IpcBridge::Consume(const Json::Value& object) {
  uint32_t type = 0;
  // The range check also keeps completion apart as the one kind that needs no action.
  if (!ReadUInt(object, "CtrlType", type) || type < kCtrlCompletion || type > kCtrlActionOutOfInterest) return;
  if (type == kCtrlCompletion) {
    ConsumeCompletion(object);
    return;
  }
  ActionInfo action;
  if (!ReadAction(object, action)) return;
  switch (type) {
    case kCtrlMessage: {
      std::u16string details;
      if (ReadDetails(object, details)) control_->OnMessage(action, details);
      break;
    }
    case kCtrlProgress: {
      uint32_t current = 0;
      uint32_t total = 0;
      // Both counts must be readable; they are passed on as they are, with no check that `current`
      // stays within `total`.
      if (ReadUInt(object, "ProgressCurrent", current) && ReadUInt(object, "ProgressTotal", total))
        control_->OnProgress(action, current, total);
      break;
    }
    case kCtrlIssue: {
      const Common::Error error = ReadErrorPayload(object);
      // An issue is nothing but its error, so one without a code makes no call.
      if (error.Code() != 0) control_->OnIssue(action, error);
      break;
    }
    case kCtrlActionScheduled:
      control_->OnActionScheduled(action);
      break;
    case kCtrlActionSkipped:
      // The payload is optional here: a skipped action is reported with an empty error when there
      // is none.
      control_->OnActionSkipped(action, ReadErrorPayload(object));
      break;
    case kCtrlActionInInterest: {
      std::u16string details;
      if (ReadDetails(object, details)) control_->OnActionInInterest(action, details);
      break;
    }
    case kCtrlActionOutOfInterest: {
      uint32_t status = 0;
      // An action can end only with the statuses up to failed; interrupted is a status of the
      // whole run and is refused here. The payload stays optional, even for a failed action.
      if (!ReadUInt(object, "CompletionStatus", status) || status > kCompletionFailed) break;
      control_->OnActionOutOfInterest(action, status, ReadErrorPayload(object));
      break;
    }
    default:
      break;
  }
}

}  // namespace EnterpriseUpgrade
