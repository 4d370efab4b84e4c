/*
 * Copies an input file to an output file through one buffer, a chunk at a time. Each pass asks for
 * cancellation, reads, writes and then notifies progress. The loop ends at the end of the input,
 * on cancellation or on a failure, and only a failure is reported, after the loop.
 */
#include "processor/utils/file_copy.h"

#include <memory>

#include "core/common/message_catalog.h"
#include "processor/utils/variant.h"

namespace Processor {

namespace {

constexpr Common::MessageId kCopyingMessage = 1023;

struct Failure {
  Common::ErrorSite site;
  Common::ErrorCode code;
  Common::MessageId details;  // the long text
  Common::MessageId text;     // the short text
};

constexpr Failure kReadFailure{{0x52261FA3, 0x9A36E42A, "processor/utils/file_copy", "CopyFile", 241},
                               Common::MakeErrorCode(1, 111), 1024, 1025};
constexpr Failure kWriteFailure{{0x52261FAF, 0x9A36E42A, "processor/utils/file_copy", "CopyFile", 253},
                                Common::MakeErrorCode(1, 112), 1131, 1132};

// The long text serves twice, in the error itself and as the report's details.
void Report(ErrorSink& sink, const Failure& failure) {
  ErrorReport report;
  const char16_t* details = Common::GetMessageTextW(failure.details);
  report.error = Common::Error(failure.site, failure.code, details);
  const Variant zero = Variant::Long(0);
  report.text = FormatMessage(String(Common::GetMessageTextW(failure.text)), &zero, 1);
  report.details = String(details);
  sink.Report(report);
}

}  // namespace

bool CopyFile(o_file& output, i_file& input, const void*, ErrorSink* errors, ProgressSink* progress,
              const Cancellation* cancellation) {
  ProgressNote note;
  note.second = String(Common::GetMessageTextW(kCopyingMessage));
  if (progress != nullptr) progress->Notify(note);

  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyChunkSize]);
  const Failure* failure = nullptr;
  for (;;) {
    // Leaves failure null, so a cancelled copy returns false without a report.
    if (cancellation != nullptr && cancellation->IsCancelled()) break;
    uint32_t read = 0;
    input.Read(buffer.get(), kCopyChunkSize, read);
    // Checked before the test for zero bytes, or a failed read that yields nothing would pass for
    // the end of the input.
    if (input.Bad()) {
      failure = &kReadFailure;
      break;
    }
    if (read == 0) return true;
    uint32_t written = 0;
    output.Write(buffer.get(), read, written);
    // A short write is a failure even when the output reports nothing.
    if (written < read || output.Bad()) {
      failure = &kWriteFailure;
      break;
    }
    if (progress != nullptr) progress->Notify(note);
  }
  if (failure != nullptr && errors != nullptr) Report(*errors, *failure);
  return false;
}

}  // namespace Processor
