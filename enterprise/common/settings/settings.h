// The settings API: a slash-separated setting path ("Software/Corvane/
// Quillstream/Settings/ZafHttpPort") is asked of an ordered list of
// accessors; the first that knows it answers. The one accessor maps the path
// onto a key and a string value under HKEY_LOCAL_MACHINE.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/error.h"

namespace Settings {

inline constexpr Common::ErrorCode kBadTagPath = 0x278000E;

class ConstAccessor {
 public:
  ConstAccessor() = default;
  ConstAccessor(const ConstAccessor&) = delete;
  ConstAccessor& operator=(const ConstAccessor&) = delete;
  virtual ~ConstAccessor();
  virtual void Reserved() {}
  virtual Common::Error Get(const std::string& path, std::u16string& value) = 0;
};

class Accessor : public ConstAccessor {
 public:
  virtual Common::Error Set(const std::string& path, const std::u16string& value) = 0;
};

class RegistryAccessor final : public Accessor {
 public:
  void Reserved() override {}
  // Reads the string value named by the path's last piece from the key of
  // the pieces before it.
  Common::Error Get(const std::string& path, std::u16string& value) override;
  // Writes it as a string value, creating the key path when missing.
  Common::Error Set(const std::string& path, const std::u16string& value) override;
};

// Splits "a/b/c" into the key "a\b" and the value name "c"; both must be
// non-empty, else 0x278000E "Tagpath '<path>' is wrong.".
Common::Error ParseRegistryFormat(const std::string& path, std::string& key, std::string& value_name);

// Each stores its outcome in `error` and returns its code (0 on success).
uint32_t Initialize(Common::Error& error);
void Deinitialize();
// '\' in the path counts as '/'. Before Initialize (or after Deinitialize)
// there is no accessor: success, with `value` untouched.
uint32_t Get(const std::string& path, std::u16string& value, Common::Error& error);

}  // namespace Settings
