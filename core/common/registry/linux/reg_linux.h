// Building a registry tree over a given root directory and fixed tree; the
// public CreateRegistry uses "/" and the standard tree. Tests use a root of
// their own.
#pragma once

#include <memory>
#include <string>

#include "core/common/registry/linux/reg_items.h"
#include "core/include/common/registry/registry.h"

namespace Common::Registry {

// `root` is the directory that stands for "/"; empty means none.
Error DoCreateRegistry(RegKey** key, uint32_t handle, const std::string& root,
                       std::unique_ptr<TreeNode> tree);

// The standard tree with HKEY_CURRENT_USER in `home_registry_dir`.
std::unique_ptr<TreeNode> StandardTreeWithUser(const std::u16string& home_registry_dir);

// The directory of HKEY_CURRENT_USER for the process's real user.
std::u16string CurrentUserRegistryDir();

// The entries the nodes of every tree keep for their children, open or
// not yet swept.
uint64_t OpenChildEntries();

// Reports a broken internal consistency rule and goes on.
void RegistryAssert(bool holds, const char* expression, int line);

}  // namespace Common::Registry
