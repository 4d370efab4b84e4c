// The setup flow's steps for the product's server roles: the registration
// helper prepared before the packages go in and driven once the services
// run, the upgrade tool once per installed role, and the unregistration of
// the roles an uninstall removes. The flow calls these and nothing of the
// registration or upgrade clients directly.
//
//   install:    helper = PrepareRegistration(RegistrationNeedOf(installer));  // before the transaction
//               RunUpgradeToolPerRole(SelectedServerRoles(transaction));  // group made, services not started
//               registered = RegisterAfterServiceStart(helper.get());  // services started
//               helper.reset();
//   uninstall:  UnregisterRemovedRoles(removes_component);   // before the services stop
#pragma once

#include <functional>
#include <memory>

#include "linux_install/register_helper/register_helper.h"

class Installer;
class InstallTransaction;

// The server roles an install selects, as the feature predicates answer.
struct ServerRoles {
  bool agent = false;              // workflow "zaf"
  bool management_server = false;  // "qms"
  bool storage_node = false;       // "qsn"
  bool removable_storage = false;  // "qrsm"
};

// The roles of what `transaction` installs.
ServerRoles SelectedServerRoles(const InstallTransaction& transaction);

// Runs the upgrade tool once for each selected role, in the order agent,
// management server, storage node, removable storage. Each run logs its own
// outcome and its result is dropped, so a failed role does not keep the
// next one from running; a tool that cannot be found or started is thrown
// (Common::Error) and ends the run.
void RunUpgradeToolPerRole(const ServerRoles& roles);

// What the installed product says about registering this machine.
struct RegistrationNeed {
  bool due = false;                 // not an in-place upgrade
  bool re_registration_due = false;
  bool compatible_upgrade = false;  // the installed product is upgraded in place, compatibly
};

// Whether the run `installer` prepares registers the machine.
RegistrationNeed RegistrationNeedOf(const Installer& installer);

// Before the install transaction. No helper with --skip-registration or
// when nothing is due. When registration is due: FatalError when --token
// comes without a registration address, or when an unattended run without
// --token lacks --login or --password; otherwise the helper of the options,
// told whether this is a fresh registration, then prepared (which may ask
// for the account and throw ExitError 0 when the user cancels). When only
// re-registration is due: the helper, registered locally.
[[nodiscard]] std::unique_ptr<RegisterHelper> PrepareRegistration(const RegistrationNeed& need,
                                                                  const RegistrationTiming& timing = {});

// After the services start: the helper registers the machine unless the
// services were not started (--skip-svc-start); with --dms its
// PostRegister follows, whatever the registration gave. True when the
// registration bit of the status word is to be set: registered, or nothing
// to register.
[[nodiscard]] bool RegisterAfterServiceStart(RegisterHelper* helper);

// At uninstall: the agent's role "zaf" when `removes` the component
// "QuillstreamAgent", then the storage node's "qsn" when it removes
// "StorageServer". A failed unregistration is only logged.
void UnregisterRemovedRoles(const std::function<bool(const char* component)>& removes);
