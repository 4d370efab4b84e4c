/*
 * Turns a failed libcurl transfer into a Common::Error whose details can be read back by name.
 * MakeTransferError stores method, URL, port and result code in numbered slots, and the readers in
 * kTransferErrorRecordOps find them there. Writer and readers share the Slot numbering and the
 * type held in each slot, so they must change together.
 */
#include "enterprise/common/http/transfer_error.h"

#include <cstring>

#include "core/common/message_catalog.h"
#include "enterprise/common/http/global_options.h"

namespace Http::Curl {
namespace {

constexpr Common::ErrorModule kTransportModule{0xCBD08862, 0x963188E1 - 300,
                                               "enterprise/common/http/curl_transport"};
constexpr Common::MessageId kTransferErrorMessage = 1067;

enum Slot : size_t { kMethodSlot, kUriSlot, kPortSlot, kResultSlot, kSlotCount };

const void* SlotValue(const Common::ErrorRecord* record, size_t slot) {
  return record->Resolve(record->Slots()[slot]);
}

// Returns 0 for a name that is not numeric here and for an empty slot, so 0 does not prove that a
// value was stored. A negative port would come back as a huge unsigned number.
uint64_t NumberParam(const Common::ErrorRecord* record, const char* name) {
  size_t slot;
  if (name != nullptr && std::strcmp(name, "port") == 0)
    slot = kPortSlot;
  else if (name != nullptr && std::strcmp(name, "curlResult") == 0)
    slot = kResultSlot;
  else
    return 0;
  const void* value = SlotValue(record, slot);
  if (value == nullptr) return 0;
  int64_t number;
  std::memcpy(&number, value, sizeof number);
  return static_cast<uint64_t>(number);
}

const char* AnsiParam(const Common::ErrorRecord* record, const char* name) {
  if (name != nullptr && std::strcmp(name, "requestType") == 0)
    return static_cast<const char*>(SlotValue(record, kMethodSlot));
  if (name != nullptr && std::strcmp(name, "uri") == 0) return static_cast<const char*>(SlotValue(record, kUriSlot));
  return Common::ErrorRecordModuleParam(name);
}

std::string ParamNames(const Common::ErrorRecord*) { return "requestType,uri,port,curlResult,$module"; }

}  // namespace

const Common::ErrorRecordOps kTransferErrorRecordOps = {
    Common::ErrorOps::Destroy, Common::ErrorOps::Clone, Common::ErrorOps::WideText, NumberParam,
    AnsiParam,                 Common::ErrorOps::NoWide, ParamNames};

Common::Error MakeTransferError(const char* method, const std::string& url, int32_t port, CURLcode result,
                                const char* message) {
  // A null or empty message falls back to libcurl's general text for the code, so the cause always
  // has a description.
  const char* cause_text = message != nullptr && message[0] != 0 ? message : curl_easy_strerror(result);
  Common::Error cause(kTransportModule.Site("PerformRequest", 300),
                      Common::MakeErrorCode(kCurlFacility, static_cast<uint32_t>(result)), cause_text);

  Common::ErrorRecordBuilder builder(&kTransferErrorRecordOps, kTransferFailed,
                                     kTransportModule.Site("PerformRequest", 301), kSlotCount);
  builder.SetText(Common::GetMessageTextW(kTransferErrorMessage));
  builder.SetParam(kMethodSlot, method);
  builder.SetParam(kUriSlot, url.c_str());
  // Both numbers are widened to 64 bits because NumberParam copies eight bytes; storing the
  // four-byte port directly would make it read past the value.
  const int64_t port_number = port;
  const int64_t result_number = static_cast<int64_t>(result);
  builder.SetParamBytes(kPortSlot, &port_number, sizeof port_number);
  builder.SetParamBytes(kResultSlot, &result_number, sizeof result_number);
  Common::Error error = builder.Build();
  // The outer error has the code kTransferFailed; libcurl's own code and text travel in the cause
  // behind it.
  error.SetCause(cause);
  return error;
}

}  // namespace Http::Curl
