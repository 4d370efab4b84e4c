#include "linux_install/setup_flow/startup.h"

#include <exception>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "linux_install/error/error.h"
#include "linux_install/newt/dialogs.h"
#include "processor/console/console_converter.h"

namespace {

void ShowText(const char* description, const char* fallback) {
  Warn("%s", description ? description : fallback);
}

}  // namespace

int RunWithErrorHandling(const std::function<int()>& flow,
                         std::unique_ptr<SettingsScope>& settings) {
  try {
    return flow();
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
