// Product kinds and versions: what edition and version a product of the
// brand is, this installer's own version, and the text form that
// --product-info prints and older installers' uninstall programs answer.
#pragma once

#include <string>

enum ProductKind : int {
  RZ_UNKNOWN = 0,     // a product is installed but its kind cannot be told
  RZ_NONE = 1,        // no product installed
  RZ_STANDALONE = 2,  // version 11 with both the agent and the console
  RZ_ADVANCED = 3,    // below version 12, any other
  RZ_CLOUD = 4,       // version 12
};

struct ProductVersion {
  ProductKind kind;
  int major;
  int minor;
  int build;
};

// This installer's version, as the log, --version and --product-info give it.
inline constexpr int kOwnVersionMajor = 12;
inline constexpr int kOwnVersionMinor = 5;
inline constexpr int kOwnVersionBuild = 12420;

// RZ_CLOUD 12.5.12420.
ProductVersion GetOwnProductVersion();

// "<kind token> <major>.<minor>.<build>", e.g. "RZ_CLOUD 12.5.12420"; empty
// for a kind outside the table.
std::string ProductKindToString(const ProductVersion& version);
