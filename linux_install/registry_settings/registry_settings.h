// The settings that command-line options hand to the agent through the
// registry, written just before the packages are installed: the
// registration address (--tarn), the encryption setting (--ssl) and the
// policy port (--port). Only values that exist already are changed; no key
// or value is created here, since the agent's packages declare them.
#pragma once

#include <string>
#include <vector>

struct RegistrySetting {
  std::string key;  // below HKEY_LOCAL_MACHINE, '\' between levels
  std::string name;
  std::string value;

  bool operator==(const RegistrySetting&) const = default;
};

// The settings the options give, in the order --tarn, --ssl, --port; an
// option that is absent gives none.
std::vector<RegistrySetting> CollectRegistrySettings();

// Writes each collected setting as a text value when its key and its value
// exist; a missing key or value is passed over. A registry that cannot be
// opened, or a value that cannot be written or saved, is thrown as the
// registry's Common::Error.
void WriteRegistrySettings();
