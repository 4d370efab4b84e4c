// The result screen at the end of an install. The steps after the package
// transaction (snapshot module, service starts, registration, platform
// support) never stop an install; each leaves its outcome as a bit of the
// status word, which the screen turns into a congratulation or a list of
// problems, with warnings about a firewall or another backup agent, and,
// where offered, a check box that opens the web console.
#pragma once

#include <cstdint>
#include <string>

struct InstallOutcome {
  uint32_t status_word = 0xFFFFFFFF;
  // Found by the service step, only once corvane_agent has started.
  bool firewall_detected = false;
  bool r1soft_detected = false;
  // Whether the screen offers to open the web console.
  bool web_console_offered = false;
};

// The result text in the console encoding.
std::string BuildInstallResultText(const InstallOutcome& outcome);

// Shows the text: in a window with one "Exit" button on the full screen
// (returning when the user leaves it), else on standard output.
void ShowInstallResult(const InstallOutcome& outcome);
