// The parent's side of the child's pipes: one reader thread per piped
// output copies the child's bytes into the caller's stream, and the input
// stream writes into the child's standard input.
#pragma once

#include <memory>

#include "core/common/non_copyable.h"
#include "core/common/thread.h"
#include "core/include/file/file.h"

namespace ChildProcess {

// One piped output: our read end and the destination stream.
class OutputCommunicationLogic : public Common::NonCopyable {
 public:
  OutputCommunicationLogic(int fd, std::shared_ptr<o_file> stream);
  // Closes the descriptor and lets the stream go.
  ~OutputCommunicationLogic();
  // Reads to the end (or to the stream's first error), writing everything
  // into the stream; errors are traced, never returned.
  void Communicate();

 private:
  int fd_;
  std::shared_ptr<o_file> stream_;
};

// The readers of one child and their threads.
class CommunicationLogic : public Common::NonCopyable {
 public:
  CommunicationLogic() = default;
  // Joins the threads, then closes the pipes.
  ~CommunicationLogic();
  void AddOutput(int fd, std::shared_ptr<o_file> stream);
  // One thread per reader, in the order they were added.
  void Start();

 private:
  std::unique_ptr<OutputCommunicationLogic> readers_[2];
  std::unique_ptr<Common::Thread> threads_[2];
  int count_ = 0;
};

// The write end of the child's standard-input pipe as a stream; closing
// the child's input means destroying it.
class InputCommunicationLogic : public o_file {
 public:
  explicit InputCommunicationLogic(int fd) : fd_(fd) {}
  ~InputCommunicationLogic() override;
  using o_file::Write;
  // One write of the whole buffer with SIGPIPE blocked for this thread; a
  // closed reading end is the pending error 0x40027.
  void Write(const void* data, uint32_t size, uint32_t& done) override;

 private:
  int fd_;
};

}  // namespace ChildProcess
