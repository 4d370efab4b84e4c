// String tables that follow the interface language, and the process-wide
// table of "resource.xml".
#include "core/common/resource/xml_string_table.h"

#include <cstdlib>
#include <mutex>

#include "core/common/language.h"
#include "core/common/message_catalog.h"
#include "core/common/resource/resource.h"
#include "core/common/safe_assert.h"
#include "core/common/token_error.h"
#include "core/xml/xml.h"

namespace Common {

namespace {

// Advanced by a language-change hook: tables whose generation differs
// reload on their next use.
std::atomic<uint32_t> g_language_generation{0};

// Only counts. The loading is left to the next lookup, so the hook needs no table's lock and no
// list of tables.
void OnLanguageGeneration() { g_language_generation.fetch_add(1, std::memory_order_acq_rel); }

constexpr MessageId kStringNotFoundMessage = 390;  // "The string resource is not found."
constexpr const char* kTableModule = "core/common/resource/xml_resource_dynamic_impl";

// Written once under the once flag; it stays null when the table could not be loaded.
XmlStringTable* g_resource_loader = nullptr;
std::once_flag g_resource_loader_once;

void DestroyResourceLoader() {
  delete g_resource_loader;
  g_resource_loader = nullptr;
}

// A failed load is reported once and not tried again: the flag is used up, and later calls return
// null.
XmlStringTable* ResourceLoader() {
  std::call_once(g_resource_loader_once, [] {
    g_resource_loader = XmlStringTable::Create(GetResourceRoot(), "resource.xml");
    if (g_resource_loader == nullptr)
      (void)SafeAssertFailed("ResourceLoader", "core/common/xml_resource", 25);
    else
      std::atexit(&DestroyResourceLoader);
  });
  return g_resource_loader;
}

}  // namespace

XmlStringTable* XmlStringTable::Create(si_dir* root, const char* name) {
  // One less than the counter makes the table stale from the start, so the load below really
  // happens. For a counter of 0 the subtraction wraps to 0xFFFFFFFF, which differs just as well.
  XmlStringTable* table = new XmlStringTable(
      root, name, g_language_generation.load(std::memory_order_acquire) - 1);
  // Registering runs the hook once, which also moves the counter on.
  RegisterLanguageCallback(&OnLanguageGeneration);
  bool loaded;
  {
    // The inner block releases the mutex before the table, and the mutex with it, can be deleted.
    ScopedLock<Mutex> hold(table->mutex_);
    table->ReloadIfStale();
    loaded = !table->documents_.empty() && table->documents_.back() != nullptr;
  }
  if (!loaded) {
    delete table;
    return nullptr;
  }
  return table;
}

// The caller holds mutex_. The counter is read before the load, so a language change in the middle
// of it leaves the generations different and the next use loads again.
void XmlStringTable::ReloadIfStale() {
  const uint32_t now = g_language_generation.load(std::memory_order_acquire);
  if (now == generation_) return;
  std::unique_ptr<XmlTag> document;
  std::unique_ptr<si_file> member(OpenResourceMember(root_, name_.c_str(), nullptr));
  if (member) {
    uint32_t line = 0, column = 0;
    if (!LoadXml(document, *member, line, column)) document.reset();
  }
  // A failed load is stored as null, so lookups find nothing until the next language change
  // instead of using the old language. Earlier documents stay in the list because callers may
  // still hold pointers into their text.
  documents_.push_back(std::move(document));
  generation_ = now;
}

// The result points into a document owned by the table and is valid for as long as the table
// lives.
const char16_t* XmlStringTable::Lookup(XmlStringTable* table, const char* key) {
  if (table == nullptr || key == nullptr) return nullptr;
  ScopedLock<Mutex> hold(table->mutex_);
  table->ReloadIfStale();
  const XmlTag* document = table->documents_.empty() ? nullptr : table->documents_.back().get();
  if (document == nullptr) return nullptr;
  // The key is widened byte by byte, so it has to be ASCII to match.
  const std::u16string wanted(key, key + std::char_traits<char>::length(key));
  for (const XmlTag* row : document->Children) {
    if (row->Name != "string") continue;
    if (row->Text.size() != 1) (void)SafeAssertFailed("(*iter)->Text.size() == 1", kTableModule, 67);
    // Keeps front() below from being called on an empty list.
    if (row->Text.empty()) continue;
    auto name = row->Attributes.find("name");
    if (name != row->Attributes.end() && name->second == wanted) return row->Text.front().c_str();
  }
  (void)SafeAssertFailed("false", kTableModule, 74);
  return nullptr;
}

const char16_t* LookupResourceXmlString(const char* key) {
  return XmlStringTable::Lookup(ResourceLoader(), key);
}

std::u16string GetStringResource(const char* key) {
  const char16_t* value = LookupResourceXmlString(key);
  if (value == nullptr) {
    static constexpr ErrorSite kSite{0xFB6D46DD, 0x865A0003, "core/common/resource_str",
                                     "GetStringResource", 21};
    throw MakeTokenError(kSite, 25, GetMessageTextW(kStringNotFoundMessage), key);
  }
  // Returned as a string of its own, independent of the table.
  return value;
}

}  // namespace Common
