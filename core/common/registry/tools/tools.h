// Registry tool functions: one value read or written through an open key,
// and keys opened or created level by level.
#pragma once

#include "core/include/common/registry/registry.h"

// OpenValue, then GetValue; errors of either step unchanged.
Common::Error GetValueFromKey(Common::RegKey* key, const char16_t* name, Common::RegValueData& data);
// CreateValue (creating or opening the value), then SetValue.
Common::Error SetValueToKey(Common::RegKey* key, const char16_t* name, const Common::RegValueData& data);

// Opens the key at `path` below `parent`, creating every missing level;
// '\' and '/' both separate levels here.
Common::Error CreateKeyRecursive(Common::RegKey** key, Common::RegKey* parent, const char16_t* path);
// CreateKeyRecursive; a failure becomes 0xBE0010 with the path and the
// failure as its cause.
Common::Error CreateRegistryKeyRecursive(Common::RegKey** key, Common::RegKey* parent, const char16_t* path);

// Keeps the interface language in the registry value "language" of
// HKEY_LOCAL_MACHINE "SOFTWARE\Corvane\Global". Done once automatically
// when the registry helpers are linked; calling it again does no harm.
void InstallRegistryLanguageStore();
