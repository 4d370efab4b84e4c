#include "linux_install/setup_flow/startup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/message_catalog.h"
#include "linux_install/error/error.h"
#include "linux_install/interruption/interruption.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/setup_log/setup_log.h"
#include "processor/console/console_converter.h"

namespace {

// "The setup was stopped (signal %d)."
constexpr Common::MessageId kSetupStopped = 1620;

void ShowText(const char* description, const char* fallback) {
  Warn("%s", description ? description : fallback);
}

}  // namespace

void ReportStop(int signal) {
  CloseFullScreen();
  SetupLog::Instance().Info("Interrupted by signal %d", signal);
  // After what the run printed so far, also when the two streams share a pipe.
  std::fflush(stdout);
  Warn(ConsoleMessage(kSetupStopped), signal);
}

int RunWithErrorHandling(const std::function<int()>& flow,
                         std::unique_ptr<SettingsScope>& settings) {
  try {
    return flow();
  } catch (const StopRequested&) {
    settings.reset();
    throw;
  } catch (const FatalError& error) {
    settings.reset();
    ShowText(error.Description(), "Fatal error");
  } catch (const TransactionError& error) {
    settings.reset();
    ShowFatalError(error.Output());
  } catch (const ExitError& error) {
    settings.reset();
    return error.Code();
  } catch (const Error& error) {
    settings.reset();
    ShowText(error.Description(), "Unknown error");
  } catch (const Common::Error& error) {
    settings.reset();
    std::unique_ptr<char[]> text = Processor::ConvertToConsole(Processor::String(error.GetText()));
    ShowText(text.get(), "Unknown error");
  } catch (const std::exception&) {
    // Out of memory and the like: still an error box and a restored
    // terminal, not an abort.
    settings.reset();
    ShowText(nullptr, "Unknown error");
  }
  return 1;
}
