#include "linux_install/install_result/install_result.h"

#include <newt.h>

#include <cstdio>

#include "linux_install/environment/environment.h"
#include "linux_install/error/catalog_message.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/ui_state/ui_state.h"
#include "linux_install/web_console/web_console.h"

namespace {

enum : Common::MessageId {
  kFailedToStartService = 1047,
  kCongratulations = 1583,
  kProblemsHeader = 1584,
  kModuleNotBuilt = 1585,
  kModuleNotLoaded = 1586,
  kNotRegistered = 1587,
  kPcsUnsupported = 1588,
  kSeeHowto = 1589,
  kFirewallWarning = 1590,
  kR1SoftWarning = 1591,
  kOpenWebConsole = 1592,
  kInstallationCompleted = 1593,
};

enum : uint32_t {
  kAgentStarted = 0x01,
  kModuleBuilt = 0x02,
  kModuleLoaded = 0x04,
  kZafStarted = 0x08,
  kRsmStarted = 0x10,
  kRegistered = 0x20,
  kStorageServerStarted = 0x40,
  kPcsSupported = 0x200,
};

// The problem items in the order the screen lists them.
struct Problem {
  uint32_t bit;
  const char* service;  // the item names this service; else `text`
  Common::MessageId text;
} constexpr kProblems[] = {
    {kAgentStarted, "corvane_agent", 0},
    {kZafStarted, "corvane_zaf", 0},
    {kRsmStarted, "corvane_rsm", 0},
    {kStorageServerStarted, "corvane_storageserver", 0},
    {kModuleBuilt, nullptr, kModuleNotBuilt},
    {kModuleLoaded, nullptr, kModuleNotLoaded},
    // This one ends without a line feed, so the last line follows on the
    // same line.
    {kRegistered, nullptr, kNotRegistered},
    {kPcsSupported, nullptr, kPcsUnsupported},
};

// newt declares its text parameters without const but only reads them.
char* Mutable(const char* text) { return const_cast<char*>(text); }

void ShowOnScreen(const std::string& text, bool web_console_offered) {
  const int columns = GetScreenWidth();
  const int rows = GetScreenHeight();
  newtComponent box =
      CreateTextbox(text.c_str(), columns - 3, rows - 11, columns * 60 / 80, rows * 18 / 24);
  newtComponent exit = nullptr;
  newtGrid buttons = newtButtonBar(Mutable(ConsoleMessage(NewtMessages::kExit)), &exit, nullptr);
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtComponent checkbox = nullptr;
  if (web_console_offered) {
    // The tool prints the link as a line; its line end would cut the label
    // short on the screen.
    std::string link = GetWebConsoleUrl(0, false);
    while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) link.pop_back();
    std::string label = FormatCatalogMessage(kOpenWebConsole, {MessageArgument(link)});
    checkbox = newtCheckbox(-1, -1, label.c_str(), ' ', nullptr, nullptr);
    // Nothing could show the console without a display.
    if (!IsDisplayAvailable()) newtCheckboxSetFlags(checkbox, NEWT_FLAG_DISABLED, NEWT_FLAGS_SET);
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, checkbox, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  }
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  bool open_console = false;
  {
    OwnedForm form;
    newtGridAddComponentsToForm(grid, form.get(), 1);
    newtGridWrappedWindow(grid, Mutable(ConsoleMessage(kInstallationCompleted)));
    WindowOnScreen window;
    newtGridFree(grid, 1);
    newtFormSetCurrent(form.get(), exit);
    // Hot keys end a run of the form too; only the button leaves the screen
    // (a stop, or the terminal's end, leaves the wait by a throw).
    while (newtRunForm(form.get()) != exit) {
    }
    open_console = checkbox != nullptr && newtCheckboxGetValue(checkbox) == '*';
  }
  if (open_console) OpenWebConsole();
}

}  // namespace

std::string BuildInstallResultText(const InstallOutcome& outcome) {
  const uint32_t status = outcome.status_word;
  std::string text;
  if (status == 0xFFFFFFFF) {
    text = ConsoleMessage(kCongratulations);
  } else {
    text = ConsoleMessage(kProblemsHeader);
    for (const Problem& problem : kProblems) {
      if (status & problem.bit) continue;
      text += problem.service ? FormatCatalogMessage(kFailedToStartService,
                                                     {MessageArgument(problem.service)})
                              : ConsoleMessage(problem.text);
    }
    text += ConsoleMessage(kSeeHowto);
  }
  // The detections come from the started agent; without it they say nothing.
  if (status & kAgentStarted) {
    if (outcome.firewall_detected) text += std::string("\n") + ConsoleMessage(kFirewallWarning);
    if (outcome.r1soft_detected) text += std::string("\n") + ConsoleMessage(kR1SoftWarning);
  }
  return text;
}

void ShowInstallResult(const InstallOutcome& outcome) {
  std::string text = BuildInstallResultText(outcome);
  if (!IsUiActive()) {
    std::puts(text.c_str());
    return;
  }
  ShowOnScreen(text, outcome.web_console_offered);
}
