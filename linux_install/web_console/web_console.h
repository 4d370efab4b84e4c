// The link to the agent's web console. The installed agent ships a tool,
// ZafWebConsoleLink, in the product family directory: "save_url ADDRESS"
// stores the console's address, "show_url" prints it, and without
// arguments it opens the console. The result screen can offer to open it.
// Each tool run is logged with its command, exit code and output.
#pragma once

#include <string>

// The product family directory + "/ZafWebConsoleLink".
std::string GetWebConsoleLinkPath();

// The link as the tool prints it (unchanged, a final line feed included);
// empty when the tool is missing or does not exit with 0. With a port other
// than 0 and `local_console`, the local console's address
// ("http://localhost:<port>") is stored first.
std::string GetWebConsoleUrl(unsigned port, bool local_console);

// Starts the tool and does not wait for it. Run through sudo, the tool runs
// as the user who called sudo, not as root.
void OpenWebConsole();
