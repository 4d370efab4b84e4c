#include "linux_install/registry_settings/registry_settings.h"

#include <memory>

#include "core/common/utf8_codec.h"
#include "core/include/common/registry/registry.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"

namespace {

struct KeyDeleter {
  void operator()(Common::RegKey* key) const { delete key; }
};
struct ValueDeleter {
  void operator()(Common::RegValue* value) const { delete value; }
};
using KeyHolder = std::unique_ptr<Common::RegKey, KeyDeleter>;
using ValueHolder = std::unique_ptr<Common::RegValue, ValueDeleter>;

std::u16string Wide(const std::string& text) {
  std::u16string wide;
  Common::Utf8ToUtf16(text.data(), static_cast<std::ptrdiff_t>(text.size()), wide);
  return wide;
}

void ThrowIfFailed(const Common::Error& error) {
  if (error.Failed()) throw error;
}

// One pass over the settings; every handle it opens is gone when it
// returns or throws, so the registry files are saved by then.
void WriteSettings(const std::vector<RegistrySetting>& settings) {
  Common::RegKey* raw_root = nullptr;
  ThrowIfFailed(Common::CreateRegistry(&raw_root, Common::kHkeyLocalMachine, false));
  KeyHolder root(raw_root);
  for (const RegistrySetting& setting : settings) {
    Common::RegKey* raw_key = nullptr;
    if (root->OpenSubkey(Wide(setting.key).c_str(), &raw_key).Failed()) continue;
    KeyHolder key(raw_key);
    Common::RegValue* raw_value = nullptr;
    if (key->OpenValue(Wide(setting.name).c_str(), &raw_value).Failed()) continue;
    ValueHolder value(raw_value);
    ThrowIfFailed(value->SetValue(Common::RegValueData(Wide(setting.value))));
  }
}

}  // namespace

std::vector<RegistrySetting> CollectRegistrySettings() {
  const std::string brand = NarrowResourceString("brand_name", "Corvane");
  std::vector<RegistrySetting> settings;
  if (g_options.tarn)
    settings.push_back({"Software\\" + brand + "\\TallowBox\\Settings\\MachineManager", "Address_CMS",
                        g_options.tarn});
  if (g_options.ssl)
    settings.push_back({"Software\\" + brand + "\\Encryption\\Server", "UseCertificate", g_options.ssl});
  if (g_options.port)
    settings.push_back({"Software\\Policies\\" + brand + "\\Agent", "ServerTCPPort", g_options.port});
  return settings;
}

void WriteRegistrySettings() {
  std::vector<RegistrySetting> settings = CollectRegistrySettings();
  (void)Common::TakeRegistrySaveError();  // an earlier, unrelated failure
  try {
    WriteSettings(settings);
  } catch (const Common::Error&) {
    (void)Common::TakeRegistrySaveError();  // the first failure is the one to report
    throw;
  }
  // A value that did not reach the disk was not written.
  ThrowIfFailed(Common::TakeRegistrySaveError());
}
