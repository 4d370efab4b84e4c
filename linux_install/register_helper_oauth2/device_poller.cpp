/*
 * Polls for the result of a device authorization on a worker thread, so that a dialog can stay
 * responsive meanwhile. Start returns the read end of a pipe, and the worker writes one byte to it
 * when the poll is over. Join then waits for the thread and hands out the status and token; the
 * worker writes both, so they are to be read only after that wait.
 */
#include "linux_install/register_helper_oauth2/device_poller.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/safe_close/safe_close.h"
#include "enterprise/common/strings/utf8.h"
#include "enterprise/msp/tarn_api/service_settings.h"
#include "enterprise/tools/register_agent/registration_rest_api/json_text.h"
#include "linux_install/error/error.h"
#include "linux_install/setup_log/setup_log.h"

DevicePoller::DevicePoller(RegistrationApi::ServerApi& server, const RegistrationApi::DeviceAuthorizationData& data)
    : server_(server), data_(data) {
  // O_CLOEXEC closes both ends in programs started by exec. When pipe2 fails it opens nothing, so
  // the throw leaves no descriptor behind.
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    SetupLog::Instance().Error("Device poller failed to create notifications pipe, errno:%d", errno);
    throw FatalError();
  }
}

DevicePoller::~DevicePoller() {
  if (thread_) {
    // Stop comes before Join, which would otherwise wait for the poll to end by itself. The pipe
    // is closed last, because the worker still writes to it as it finishes.
    Stop();
    std::string ignored;
    Join(ignored);
  }
  for (int& end : pipe_) {
    if (end != -1) SafeClose(end);
    end = -1;
  }
}

int DevicePoller::Start() {
  // Reset here, before the worker exists: a Cancel pressed the moment the
  // dialog appears must not be swallowed by a reset on the worker's side.
  stop_.Reset();
  thread_ = std::make_unique<Common::Thread>(&DevicePoller::ThreadMain, this);
  // The descriptor is lent: the destructor closes it, so the caller must not.
  return pipe_[0];
}

int32_t DevicePoller::Join(std::string& token) {
  // A second call finds no thread and returns the stored results again.
  if (thread_) {
    thread_->Wait();
    thread_.reset();
  }
  token = token_;
  return status_;
}

int32_t DevicePoller::ThreadMain(void* poller) {
  static_cast<DevicePoller*>(poller)->Poll();
  return 0;
}

void DevicePoller::Poll() {
  SetupLog& log = SetupLog::Instance();
  token_.clear();
  http_code_ = 200;
  reply_.clear();
  status_ = RegistrationApi::kPollFailed;
  try {
    const RegistrationApi::StatusResult result = server_.PollDeviceAuthorizationResult(
        Msp::kOAuthClientId, data_.device_code, data_.interval, stop_, status_, token_);
    http_code_ = static_cast<uint32_t>(result.status);
    reply_ = result.body;
  } catch (const Common::Error& error) {
    log.Info("Error was thrown from PollDeviceAuthorizationResult:\n%s", Common::ConvertToUtf8(error.GetText()).c_str());
    // The failed call had status_ by reference and may have changed it before throwing, so it is
    // set again.
    status_ = RegistrationApi::kPollFailed;
  } catch (...) {
    // Nothing may leave the thread; the dialog learns of the failure from
    // the status.
    log.Error("Unexpected exception in the device poller");
    status_ = RegistrationApi::kPollFailed;
  }
  log.Info("Finished auth polling, status: %d, code: %u, data:\n%s", status_, http_code_,
           RegistrationApi::MaskedJsonText(reply_).c_str());
  const char done = 's';
  // The byte is written last, when the results are already stored. A write interrupted by a signal
  // is repeated; any other error ends the loop.
  while (::write(pipe_[1], &done, 1) < 0 && errno == EINTR) {
  }
}
