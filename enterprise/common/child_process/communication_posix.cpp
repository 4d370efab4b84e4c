/*
 * Moves bytes between the parent and the child's pipes. For output, AddOutput stores a reader,
 * Start gives each stored reader a thread, and that thread loops in Communicate until the pipe
 * ends. Start must therefore follow the AddOutput calls. Input needs no thread: Write runs on its
 * caller's. Reader failures go to the trace, while write failures stay in the stream as its last
 * error.
 */
#include "enterprise/common/child_process/communication_posix.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/message_catalog.h"
#include "core/safe_close/safe_close.h"
#include "logging/trace.h"
#include "enterprise/common/child_process/child_process.h"
#include "enterprise/common/child_process/child_process_error.h"

namespace ChildProcess {
namespace {

// Reader errors never reach the caller of Wait; they are traced at level 4
// (error).
void TraceReaderError(const Common::Error& error) { Logging::TraceErrorObject(4, error); }

Common::Error Aborted(const Common::ErrorSite& site) {
  return MakeChildProcessError(site, kCommunicationAborted, kMsgCommunicationAborted);
}

int32_t ReaderThread(void* argument) {
  static_cast<OutputCommunicationLogic*>(argument)->Communicate();
  return 0;
}

}  // namespace

OutputCommunicationLogic::OutputCommunicationLogic(int fd, std::shared_ptr<o_file> stream)
    : fd_(fd), stream_(std::move(stream)) {}

OutputCommunicationLogic::~OutputCommunicationLogic() {
  if (fd_ >= 0) SafeClose(fd_);
}

void OutputCommunicationLogic::Communicate() {
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const Common::ErrorSite site = kCommunicationModule.Site("Communicate", __LINE__);
      Common::Error error = Aborted(site);
      error.AddPosixErrorAt(site, errno);
      TraceReaderError(error);
      break;
    }
    // End of file comes only once every copy of the write end is closed, including those inherited
    // by the child's own children.
    if (n == 0) break;
    uint32_t done = 0;
    stream_->Write(buffer, static_cast<uint32_t>(n), done);
    if (stream_->Bad()) {
      // The stream takes nothing more. The rest of the output is drained
      // and dropped: left in a full pipe, it would block the child for ever
      // and with it the Wait that joins this reader.
      Common::Error error = Aborted(kCommunicationModule.Site("Communicate", __LINE__));
      error.SetCause(stream_->TakeLastError());
      TraceReaderError(error);
      while ((n = ::read(fd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      }
      return;
    }
  }
  // Also reached after a read error, so that what was copied before it is still flushed.
  stream_->Flush();
  if (stream_->Bad()) {
    Common::Error pending = stream_->TakeLastError();
    if (pending.Code() != kFileNotSupported) {
      Common::Error error = Aborted(kCommunicationModule.Site("Communicate", __LINE__));
      error.SetCause(pending);
      TraceReaderError(error);
    }
  }
}

// The threads hold raw pointers to the readers, so they are joined before any reader is freed and
// its descriptor closed. This blocks until the pipes end. Without Start the thread places are null
// and are skipped.
CommunicationLogic::~CommunicationLogic() {
  for (auto& thread : threads_)
    if (thread) thread->Wait();
  for (auto& thread : threads_) thread.reset();
  for (auto& reader : readers_) reader.reset();
}

// The reader takes over the descriptor. There is room for two, standard output and standard error;
// a third call would run past the array.
void CommunicationLogic::AddOutput(int fd, std::shared_ptr<o_file> stream) {
  readers_[count_++] = std::make_unique<OutputCommunicationLogic>(fd, std::move(stream));
}

void CommunicationLogic::Start() {
  for (int i = 0; i < count_; ++i)
    threads_[i] = std::make_unique<Common::Thread>(&ReaderThread, readers_[i].get());
}

InputCommunicationLogic::~InputCommunicationLogic() {
  if (fd_ >= 0) SafeClose(fd_);
}

void InputCommunicationLogic::Write(const void* data, uint32_t size, uint32_t& done) {
  done = 0;
  // While an earlier error is pending, nothing is written and done stays 0.
  if (Bad()) return;
  const Common::ErrorSite site = kCommunicationModule.Site("Write", __LINE__);
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  int rc = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  if (rc != 0) {
    Common::Error error = Aborted(site);
    // pthread_sigmask returns its error number instead of setting errno, hence rc.
    error.AddPosixErrorAt(site, rc);
    SetLastError(error);
    return;
  }
  sigset_t pending_before;
  // A SIGPIPE already pending before the write belongs to someone else and must stay pending; the
  // check below leaves it alone.
  sigpending(&pending_before);
  ssize_t n = ::write(fd_, data, size);
  // Saved at once, because the signal calls that follow can overwrite errno.
  int write_errno = errno;
  if (n < 0 && write_errno == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
    // Take the SIGPIPE this write raised, so that restoring the mask does
    // not deliver it and end the process.
    timespec zero{0, 0};
    sigtimedwait(&pipe_only, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (n >= 0) {
    // Can be less than size; the rest is left to the caller.
    done = static_cast<uint32_t>(n);
    return;
  }
  // A code of its own lets the caller tell a child that closed its input from other write
  // failures.
  if (write_errno == EPIPE) {
    SetLastError(Common::Error(site, kPipeReaderClosed,
                               Common::GetMessageTextW(kMsgPipeReaderClosed)));
    return;
  }
  Common::Error error = Aborted(site);
  error.AddPosixErrorAt(site, write_errno);
  SetLastError(error);
}

}  // namespace ChildProcess
