#include "linux_install/role_steps/role_steps.h"

#include <string>

#include "core/common/message_catalog.h"

#include "linux_install/error/error.h"
#include "linux_install/installer/feature_predicates.h"
#include "linux_install/installer/installer.h"
#include "linux_install/options/options.h"
#include "linux_install/register_helper_oauth2/register_helper_factory.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/upgrade_step/upgrade_step.h"

namespace {

// The components whose removal unregisters a role.
constexpr const char* kAgentComponent = "QuillstreamAgent";
constexpr const char* kStorageServerComponent = "StorageServer";

enum : Common::MessageId {
  kNoServiceAddress = 1606,  // "Please specify the backup service URL."
  kNoAccount = 1607,         // "Please specify an account under which ..."
};

}  // namespace

ServerRoles SelectedServerRoles(const InstallTransaction& transaction) {
  return {
      .agent = IsZafRoleSelected(transaction),
      .management_server = IsQmsRoleSelected(transaction),
      .storage_node = IsQsnRoleSelected(transaction),
      .removable_storage = IsQrsmRoleSelected(transaction),
  };
}

void RunUpgradeToolPerRole(const ServerRoles& roles) {
  const std::pair<bool, const char*> runs[] = {
      {roles.agent, kAgentWorkflow},
      {roles.management_server, kManagementServerWorkflow},
      {roles.storage_node, kStorageNodeWorkflow},
      {roles.removable_storage, kRemovableStorageWorkflow},
  };
  // The step has logged the outcome; nothing else depends on it.
  for (const auto& [selected, workflow] : runs)
    if (selected) (void)RunUpgradeTool(workflow);
}

RegistrationNeed RegistrationNeedOf(const Installer& installer) {
  return {
      .due = IsRegistrationDue(installer),
      .re_registration_due = IsReRegistrationDue(installer),
      .compatible_upgrade = installer.versions().IsCompatibleUpgrade(),
  };
}

std::unique_ptr<RegisterHelper> PrepareRegistration(const RegistrationNeed& need, const RegistrationTiming& timing) {
  if (g_options.skip_registration) return nullptr;
  if (need.due) {
    if (g_options.token != nullptr && g_options.tarn == nullptr)
      throw FatalError(Common::GetMessageTextW(kNoServiceAddress));
    if (g_options.token == nullptr && g_options.auto_setup &&
        (g_options.login == nullptr || g_options.password == nullptr))
      throw FatalError(Common::GetMessageTextW(kNoAccount));
    std::unique_ptr<RegisterHelper> helper = CreateRegisterHelper(timing);
    helper->SetNewRegistration(!need.compatible_upgrade);
    helper->Prepare();
    return helper;
  }
  if (need.re_registration_due) {
    std::unique_ptr<RegisterHelper> helper = CreateRegisterHelper(timing);
    helper->RegisterLocally(false);
    return helper;
  }
  return nullptr;
}

bool RegisterAfterServiceStart(RegisterHelper* helper) {
  SetupLog::Instance().Info("zaf registration");
  if (helper == nullptr || g_options.skip_svc_start) return true;
  const bool registered = helper->Register();
  // Its own outcome is its own business: the status word only records
  // the registration.
  if (g_options.dms) (void)helper->PostRegister();
  return registered;
}

void UnregisterRemovedRoles(const std::function<bool(const char* component)>& removes) {
  // UnregisterAgent logs the command and its result; a machine that stays
  // registered does not keep the product from being removed.
  if (removes(kAgentComponent)) (void)UnregisterAgent(kAgentWorkflow);
  if (removes(kStorageServerComponent)) (void)UnregisterAgent(kStorageNodeWorkflow);
}
