// A string table of the resource archive ("resource.xml"): the rows
// <string name="key">value</string> of the current language. The table
// reloads after every language change; earlier documents stay in memory, so
// a value handed out stays valid until the table is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/mutex.h"
#include "core/include/file/dir.h"
#include "core/xml/xml_tag.h"

namespace Common {

class XmlStringTable {
 public:
  // A table over the member `name` of `root` (not owned); null when the
  // member does not open or does not parse.
  static XmlStringTable* Create(si_dir* root, const char* name);
  // The value of the first row named `key`, or null.
  static const char16_t* Lookup(XmlStringTable* table, const char* key);

  XmlStringTable(const XmlStringTable&) = delete;
  XmlStringTable& operator=(const XmlStringTable&) = delete;

 private:
  XmlStringTable(si_dir* root, const char* name, uint32_t generation)
      : name_(name), root_(root), generation_(generation) {}
  // Loads the member again when the language changed since the last load.
  void ReloadIfStale();

  std::string name_;
  si_dir* root_;
  uint32_t generation_;
  std::vector<std::unique_ptr<XmlTag>> documents_;  // null entries: nothing loaded
  Mutex mutex_;
};

}  // namespace Common
