// The worker of the OAuth 2.0 registration: one thread that polls the
// registration server's token endpoint while the main thread runs the
// dialog. The worker tells the dialog that it has ended by writing one byte
// to a pipe that the dialog's form watches; the dialog ends the worker's
// wait between polls through the auto-reset stop event. Everything else
// the two share is read by the main thread only after Join.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/event.h"
#include "core/common/thread.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"

class DevicePoller {
 public:
  // Throws FatalError when the pipe cannot be made. `server` and `data`
  // outlive the poller; `data` changes only while no worker runs.
  DevicePoller(RegistrationApi::ServerApi& server, const RegistrationApi::DeviceAuthorizationData& data);
  // Stops and joins a worker still running, then closes the pipe.
  ~DevicePoller();
  DevicePoller(const DevicePoller&) = delete;
  DevicePoller& operator=(const DevicePoller&) = delete;

  // Starts a worker; the pipe's read end, which becomes readable when the
  // worker ends.
  int Start();
  // Cuts the worker's wait between polls short.
  void Stop() { stop_.Set(); }
  // Waits for the worker to end; its outcome (a RegistrationApi::PollOutcome)
  // and, with kPollTokenReceived, the token.
  int32_t Join(std::string& token);

 private:
  static int32_t ThreadMain(void* poller);
  void Poll();

  RegistrationApi::ServerApi& server_;
  const RegistrationApi::DeviceAuthorizationData& data_;
  Common::Event stop_{false, false};
  std::unique_ptr<Common::Thread> thread_;
  uint32_t http_code_ = 200;
  std::string reply_;
  int32_t status_ = RegistrationApi::kPollFailed;
  std::string token_;
  int pipe_[2] = {-1, -1};
};
