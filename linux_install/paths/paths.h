// The installer's directories, derived from the string resources of the
// current language (brand_name, product_family_short_name) and from the
// temporary directory the run settled on. The brand library directory and
// the product family directory are computed on first request and kept for
// the run: a later change of language does not move them.
#pragma once

#include <string>
#include <vector>

// The string resource `key` of the current language with each unit cut to
// its low byte, as path pieces are built; `fallback` when the row is missing.
std::string NarrowResourceString(const char* key, const char* fallback);

// "/usr/lib/" + brand_name, or "/usr/lib/Corvane" without that string.
const std::string& GetBrandLibDir();
// The brand library directory + "/system_libs/5.3.0".
std::string GetSystemLibsDir();
// The brand library directory + "/" + product_family_short_name (or
// "Quillstream" without that string).
const std::string& GetProductFamilyDir();
// The product family directory + "/role_is_dms".
std::string GetDmsRoleFileName();
// --tmp-dir as main resolved it, else "/var/tmp".
std::string GetTempDir();
// `name` (often a mkstemp or mkdtemp template) under the temporary directory.
std::string MakeTempPath(const std::string& name);

// Appends "<product directory>/uninstall" for every product directory under
// the brand library directory (in the order the directory lists them) whose
// uninstall/uninstall is executable. A product directory that cannot be
// listed is skipped; the scan goes on with the next one. False when such a
// directory was skipped or the brand library directory could not be read
// (a product may hide there); a missing brand library directory holds no
// product.
bool FindInstalledUninstallDirs(std::vector<std::string>& dirs);
