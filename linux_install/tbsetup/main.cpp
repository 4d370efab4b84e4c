// tbsetup: installs, upgrades, registers and removes the agent.
#include "linux_install/setup_flow/startup.h"

int main(int argc, char** argv) { return RunInstaller(argc, argv); }
