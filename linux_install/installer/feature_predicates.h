// The yes/no questions that decide which components are offered, whether
// the machine is registered, and which server roles the upgrade tool runs
// for. Several answers are fixed for this product and stay constants here,
// so that every caller asks the same question in the same words.
#pragma once

#include <string>

#include "linux_install/install_transaction/install_transaction.h"
#include "linux_install/installer/installer.h"
#include "linux_install/package_set/package_set.h"
#include "processor/string.h"

// A fresh install, or any run that is not an in-place upgrade, registers
// the machine.
bool IsRegistrationDue(const Installer& installer);
// A registration that is not due is never made again locally.
bool IsReRegistrationDue(const Installer& installer);
// The web-console link never points to this machine.
bool IsLocalWebConsole();
// The result screen offers no web-console button.
bool IsWebConsoleOffered(const Installer& installer);

// The server roles the upgrade tool runs for: the agent's always, the
// storage server's when its package is in the transaction, the others
// never.
bool IsZafRoleSelected(const InstallTransaction& transaction);
bool IsQmsRoleSelected(const InstallTransaction& transaction);
bool IsQsnRoleSelected(const InstallTransaction& transaction);
bool IsQrsmRoleSelected(const InstallTransaction& transaction);

// The agent for Virtuozzo is to be installed on a distribution that is no
// Virtuozzo one: its SDK must be installed by hand.
bool IsPcsAgentUnsupported(const InstallTransaction& transaction);
// The agent for Virtuozzo is to be installed over an SDK too old for it.
bool CheckPcsAgent(const InstallTransaction& transaction);

// Whether the component `id` may be installed in this run: never when the
// upgrade rules hold it back; the agent for Virtuozzo only on a Virtuozzo
// distribution whose virtualization SDK is recent enough; the Oracle agent
// on a fresh install or a reinstall only where /etc/oratab exists; any
// other component always.
bool IsComponentAvailable(const std::string& id, const ProductVersionInfo& versions);
bool IsPackageSetAvailable(const PackageSet& set, const ProductVersionInfo& versions);

// `s` equals the ASCII text `t` (each byte one unit). Two bogus texts are
// equal; a bogus and a valid one are not.
bool StringEqualsAscii(const Processor::String& s, const std::string& t);
