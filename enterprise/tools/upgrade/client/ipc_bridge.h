// Dispatch of the tool's messages: each object's "CtrlType" selects the
// callback, and its members are read as the message kind requires. A
// message without a valid "CtrlType", or missing a member its kind needs,
// calls nothing.
#pragma once

#include <memory>

#include "enterprise/tools/upgrade/client/json_stream.h"
#include "enterprise/tools/upgrade/client/upgrade_tool_control.h"

namespace EnterpriseUpgrade {

// "CtrlType" values.
enum CtrlType : uint32_t {
  kCtrlCompletion = 1,
  kCtrlMessage = 2,
  kCtrlProgress = 3,
  kCtrlIssue = 4,
  kCtrlActionScheduled = 5,
  kCtrlActionSkipped = 6,
  kCtrlActionInInterest = 7,
  kCtrlActionOutOfInterest = 8,
};

class IpcBridge : public JsonConsumer {
 public:
  // `trap` must outlive the bridge.
  IpcBridge(std::shared_ptr<IpcControl> control, IpcCompletionTrap& trap)
      : control_(std::move(control)), trap_(trap) {}

  void Consume(const Json::Value& object) override;

 private:
  void ConsumeCompletion(const Json::Value& object);

  std::shared_ptr<IpcControl> control_;
  IpcCompletionTrap& trap_;
};

// The error chain of an "ErrorPayload" member: strict Base64 (padding
// required, white space ignored) of a serialised chain. Empty when the
// member is missing or not text, does not decode, or decodes to nothing.
Common::Error ReadErrorPayload(const Json::Value& object);

}  // namespace EnterpriseUpgrade
