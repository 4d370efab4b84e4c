// Removing a product's registry values at its uninstall. The values are the
// reg-value elements that the installer's own install.xml declares under its
// feature_def elements; each one goes unless another installed product
// still declares it. Only values are deleted, never keys.
//
//   std::unique_ptr<RegistryCleanser> cleanser;
//   COMMON_TRY(CreateRegistryCleanser(cleanser, own_dir, product_dirs));
//   ... remove the packages ...
//   COMMON_TRY(cleanser->DeleteUnusedRegistryEntries());
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/xml/xml_tag.h"

// The code of every error made here.
inline constexpr Common::ErrorCode kRegistryCleanupError = 0x620001;

class RegistryCleanser {
 public:
  RegistryCleanser() = default;
  RegistryCleanser(const RegistryCleanser&) = delete;
  RegistryCleanser& operator=(const RegistryCleanser&) = delete;
  // Deletes every collected value that no other product uses. A missing key
  // or value is no failure; the first other failure ends the walk, with the
  // values deleted so far gone and the rest in place.
  [[nodiscard]] virtual Common::Error DeleteUnusedRegistryEntries() = 0;
  virtual ~RegistryCleanser();
};

// One value of the own product. It holds no registry handle: a deletion
// opens its root and key afresh.
struct RegistryCleanupEntry {
  // 0 when collected; one more for each other product that declares it.
  int use_count = 0;
  // kHkeyLocalMachine or kHkeyCurrentUser.
  uint32_t root = 0;
  std::u16string key;
  // May be empty.
  std::u16string name;
};
using RegistryCleanupList = std::list<RegistryCleanupEntry>;

class RegistryCleanserImpl final : public RegistryCleanser {
 public:
  explicit RegistryCleanserImpl(RegistryCleanupList entries = {}) : entries_(std::move(entries)) {}
  [[nodiscard]] Common::Error DeleteUnusedRegistryEntries() override;
  RegistryCleanupList& Entries() { return entries_; }

 private:
  RegistryCleanupList entries_;
};

// Collects the own product's values, then marks those that each other
// directory of `product_dirs` declares (the own directory, listed there
// too, is skipped). On success `slot` holds the new cleanser, and the one it
// held before is gone; on failure `slot` is left as it was.
[[nodiscard]] Common::Error CreateRegistryCleanser(std::unique_ptr<RegistryCleanser>& slot,
                                                   const std::u16string& own_dir,
                                                   const std::vector<std::u16string>& product_dirs);

// Checks that `product_dir` exists and can be listed, then reads the
// reg-value elements of install.xml: appended to `entries` with a use count
// of 0, or with `mark_only` counted against the entries already there.
[[nodiscard]] Common::Error CollectRegistryEntriesForUninstall(const std::u16string& product_dir, bool mark_only,
                                                               RegistryCleanupList& entries);

// The first half of the collection: the directory checks and install.xml
// of the resource archive, parsed into `document`.
[[nodiscard]] Common::Error LoadInstallInfo(const std::u16string& product_dir, std::unique_ptr<XmlTag>& document);

// Equal once both are upper-cased, whatever the user's locale.
bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b);

// The first text run of the first child named `name`; false without one.
bool GetChildText(const XmlTag& element, const char* name, std::u16string& text);

// "Registry cleanup internal error", then ": " and `detail`, or "." without
// one.
[[nodiscard]] Common::Error MakeCleanupError(const Common::ErrorSite& site, const std::u16string& detail = {});
