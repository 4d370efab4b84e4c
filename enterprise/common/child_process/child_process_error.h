// Errors of the child-process API: a catalogue text and the parameters
// `cmdline` (UTF-16), `libcCall` (8-bit) and `file` (UTF-16), each optional.
#pragma once

#include <string>

#include "core/common/error.h"

namespace ChildProcess {

struct ErrorParams {
  const char16_t* cmdline = nullptr;
  const char* libc_call = nullptr;
  const char16_t* file = nullptr;
};

// `message` is a catalogue message number, or 0 for a record without text.
Common::Error MakeChildProcessError(const Common::ErrorSite& site, Common::ErrorCode code,
                                    uint32_t message, const ErrorParams& params = {});

// "[" + the arguments joined by "," + "]".
std::u16string FormatArgumentList(const std::vector<std::u16string>& arguments);

// Sites of this module; the tag's high half is the module constant.
inline constexpr uint32_t kChildProcessTagHigh = 0x25D0C7A1;
inline constexpr Common::ErrorModule kProcessCreatorModule{
    kChildProcessTagHigh, 0x10000, "enterprise/common/child_process/process_creator_posix"};
inline constexpr Common::ErrorModule kForkProcessModule{
    kChildProcessTagHigh, 0x20000, "enterprise/common/child_process/fork_process"};
inline constexpr Common::ErrorModule kCommunicationModule{
    kChildProcessTagHigh, 0x30000, "enterprise/common/child_process/communication_posix"};

// Catalogue numbers of the texts.
inline constexpr uint32_t kMsgCannotLaunch = 1007;
inline constexpr uint32_t kMsgEmptyCallback = 1008;
inline constexpr uint32_t kMsgCommunicationAborted = 1009;
inline constexpr uint32_t kMsgCommandLineSplit = 1010;
inline constexpr uint32_t kMsgPipeReaderClosed = 1122;

}  // namespace ChildProcess
