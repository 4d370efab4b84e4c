// The installer's parsed options: process-wide values written once by the
// command-line parser and, for a few of them, by the setup flow (auto-update
// from the program name, the prebuilt-module flags, the registration address
// from the injected data, the default component list, the resolved
// temporary directory). The installer and the registration client read them
// for the rest of the run.
//
// Flags are ints set to 1 when given; texts are null when absent; the one
// number is 0 when absent.
#pragma once

#include <string>

#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"

struct SetupOptions {
  // Listing modes.
  int version = 0;
  int product_info = 0;
  int voltrap_list = 0;
  int components_list = 0;
  // How the run goes.
  int auto_setup = 0;  // --auto
  int skip_prereq_check = 0;
  int force_weak_voltrap = 0;
  int skip_svc_start = 0;
  int strict = 0;
  int nodeps = 0;
  int uninstall = 0;
  int purge = 0;
  int disable_native_shared = 0;
  int debug = 0;
  int auto_update = 0;
  int remote_install = 0;
  char* tmp_dir = nullptr;
  char* id = nullptr;
  char* ssl = nullptr;
  char* port = nullptr;
  char* packages_bundle = nullptr;
  char* language = nullptr;
  // Registration.
  int skip_registration = 0;
  char* tarn = nullptr;
  char* login = nullptr;
  char* password = nullptr;
  char* token = nullptr;
  int register_with_credentials = 0;
  char* qms_address = nullptr;
  char* qms_login = nullptr;
  char* qms_password = nullptr;
  int dms = 0;
  // HTTP proxy.
  char* http_proxy_host = nullptr;
  int http_proxy_port = 0;
  char* http_proxy_login = nullptr;
  char* http_proxy_password = nullptr;
};

extern SetupOptions g_options;

// Replaces an option text with a copy of `value` (null: absent).
void SetOptionText(char*& option, const char* value);

// Whether the registration client may use the OAuth 2.0 device
// authorization; set unless the options ask for another way.
bool IsOAuthAllowed();
void SetOAuthAllowed(bool allowed);

// Opens the running program once, at start, through /proc/self/exe: the
// file the kernel started, whatever argv[0] and the current directory say
// (a bare name found through PATH would otherwise be looked up again in a
// directory another user may write). The descriptor stays open for the run;
// the installer's own copy is read through it.
void OpenOwnProgram();
// The program's name: what follows the last "/" of argv[0], pointing into
// argv[0], so a cut made to argv[0] later shows in it. argv[0] serves for
// messages and names only.
void ResolveProgramPath(char* argv0);
// "/proc/self/fd/<n>" of the descriptor OpenOwnProgram opened, which reads
// the running program's own file; empty when it could not be opened.
const std::string& GetProgramPath();
const char* GetProgramName();

// The proxy settings the options give, built on first request: none without
// --http-proxy-host; port 80 unless --http-proxy-port says otherwise; login
// and password empty when not given.
const ZafHelpers::HttpProxySettings* GetHttpProxyFromOptions();
