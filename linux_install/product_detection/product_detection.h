// Which edition and version of the product is installed already, told by
// the installed product's uninstall program, and the rules that compare it
// with this installer's own version: an incompatible product ends the run,
// another version has its obsolete packages removed, an in-place upgrade
// keeps its registration, and some components are offered only when the
// installed product had them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "linux_install/product_version/product_version.h"

// The version that a "--product-info" answer states: "<kind token>
// <major>.<minor>.<build>". An unknown token is RZ_UNKNOWN; a text that is
// not of that form gives kind 0 and the numbers 0.
ProductVersion ParseProductInfo(const std::string& text);

// The product whose uninstall program is `uninstall_program`: RZ_NONE when
// the path is empty or not executable; otherwise what the program answers
// to "--product-info", or, when it does not know that option, what it
// answers to "-v" (version 11 products are told apart by the
// product_install.xml beside the program). RZ_UNKNOWN for any answer that
// makes no sense. Never fails.
ProductVersion DetectInstalledProduct(const std::string& uninstall_program);

// Components that took the place of packages an earlier product shipped:
// component name -> package names.
const std::multimap<std::string, std::string>& UpgradePredecessors();

// The installed product against this installer. Built once per run.
struct ProductVersionInfo {
  ProductVersion installed{RZ_NONE, 0, 0, 0};
  ProductVersion own = GetOwnProductVersion();
  bool remoteInstall = false;
  // The package names every installed product of the brand recorded.
  std::set<std::string> installedPackages{};

  // A product is installed and differs in kind or in any version number.
  bool IsDifferentVersion() const;
  // The installed product cannot be upgraded by this installer.
  bool IsIncompatible() const;
  // This installer upgrades the installed product in place.
  bool IsUpgrade() const;
  // An upgrade, or one from a 12.0 edition that the registration keeps.
  bool IsCompatibleUpgrade() const;
  // Whether the component `name` may be offered: always on a fresh install
  // or the same version, else only when the installed product had it (or
  // a package it replaced).
  bool IsComponentAllowedForUpgrade(const std::string& name) const;
};
