// The steps of an install that stand on their own: each reads the options
// and the machine, does its one thing and logs it. The setup flow calls
// them in its order. None of them stops the install: what fails is logged
// (and, for the services, handed back for the status word).
#pragma once

#include <string>

// With LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL, dkms is told to put the
// modules under "kernel" (ADDON_MODULES_DIR, for the rest of the process).
void SetDkmsModulesDir();

// The package-signing key into /etc/pki/rpm-gpg (mode 0644) when that
// directory exists and the key is not readable there yet.
void InstallPackageSigningKey();

// The registration address from the injected data, when the run may use
// OAuth 2.0 or has a token and no --tarn was given.
void TakeRegistrationAddressFromEnvironment();

// Stops corvane_rsm, corvane_zaf, corvane_agent and corvane_storageserver,
// in that order, with the status window up meanwhile.
void StopProductServices();

// With LV_BROKEN_AUTOINSTALL, DKMS's own boot-time builds are turned off.
void DisableDkmsAutoinstaller();

// The --http-proxy-* settings into the registry. The log shows the
// password as one star per character.
void SaveProxySettings();

// With --dms, the DMS role file (empty, 0600) when it is not there.
void CreateDmsRoleFile();

// The group the services run under ("groupadd -f corvane").
void CreateServiceGroup();

// Which services started, and what the started agent found beside it.
struct ServiceStarts {
  bool rsm = false;
  bool zaf = false;
  bool agent = false;
  bool storage_server = false;
  bool firewall_detected = false;
  bool r1soft_detected = false;
};
// Starts corvane_rsm, corvane_zaf, corvane_agent and corvane_storageserver,
// in that order, with the status window up meanwhile. The firewall and the
// other backup agent are looked for only once the agent runs.
ServiceStarts StartProductServices();

// With LV_USE_CIFS_MOUNT, the line "export NOSMBFS=1" goes at the end of
// the system libraries' config file unless a line there ends with it
// already. A file without a final line feed gets one first, so the line
// stands on its own.
void MarkNoSmbfs();
