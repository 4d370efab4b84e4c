/*
 * Loads the scheduler's settings and substitution variables from the local machine registry into
 * one shared Settings object, and expands variables in text. ReadSchedulerSettings fills the
 * object; the getters and ExpandSubstitutions look only at what is already there, so it has to run
 * before them or they see the built-in defaults and no variables. g_settings_mutex guards the
 * object, and values are handed out as copies.
 */
#include "schedule/linux/lib/sched_settings.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "core/include/common/registry/registry.h"
#include "core/common/utf8_codec.h"

namespace Scheduler {
namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Corvane\\Schedule2";
constexpr const char16_t* kSubstituteKey = u"Software\\Corvane\\Schedule2\\Substitute";

struct Settings {
  bool Loaded = false;
  std::string UnixGroup = "corvane";
  uint32_t LogFlags = 0xffff;
  int32_t LogLevel = 0;
  bool UseSelectInsteadOfPoll = false;
  std::map<std::u16string, std::u16string> Substitutions;
};

std::recursive_mutex g_settings_mutex;

Settings& Current() {
  static Settings settings;
  return settings;
}

template <class T>
struct Deleter {
  void operator()(T* p) const { delete p; }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter<T>>;

// The string data of a value; false when it cannot be fetched or is not a
// string (such a value counts as absent).
bool StringData(Common::RegValue* value, std::u16string& out) {
  Common::RegValueData data;
  if (value == nullptr || value->GetValue(data).Failed()) return false;
  const std::u16string* text = boost::get<std::u16string>(&data);
  if (text == nullptr) return false;
  out = *text;
  return true;
}

// Keeps the low byte of each unit, so text up to U+00FF survives as single bytes, not as UTF-8:
// U+00E9 becomes the byte E9.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

// A missing key leaves the map empty. A value without a readable name or string data is passed
// over and the rest are still loaded.
void LoadSubstitutions(Common::RegKey* root, Settings& s) {
  Common::RegKey* raw = nullptr;
  if (root->OpenSubkey(kSubstituteKey, &raw).Failed()) return;
  Owned<Common::RegKey> key(raw);
  Owned<Common::RegKey::ValueIterator> it(key->GetValueIterator());
  for (; it && it->IsValid(); it->Next()) {
    Owned<Common::RegValue> value(it->Get());
    std::u16string name, data;
    if (!value || value->GetName(name).Failed() || !StringData(value.get(), data)) continue;
    s.Substitutions[name] = data;
  }
}

// Each value is optional: one that is absent or not a string leaves its field as it was.
void LoadValues(Common::RegKey* root, Settings& s) {
  Common::RegKey* raw = nullptr;
  if (root->OpenSubkey(kSettingsKey, &raw).Failed()) return;
  Owned<Common::RegKey> key(raw);
  auto read = [&key](const char16_t* name, std::string& out) {
    Common::RegValue* value = nullptr;
    if (key->OpenValue(name, &value).Failed()) return false;
    Owned<Common::RegValue> hold(value);
    std::u16string data;
    if (!StringData(value, data)) return false;
    out = Narrow(data);
    return true;
  };
  std::string text;
  if (read(u"UnixGroup", text)) s.UnixGroup = text;
  // The number is read as decimal text: "1024" gives 0x400, while "0x400" stops at the x and gives
  // 0, which filters out every message.
  if (read(u"LogFlags", text)) s.LogFlags = static_cast<uint32_t>(std::atoi(text.c_str()));
  if (read(u"LogLevel", text)) s.LogLevel = std::atoi(text.c_str());
  if (read(u"UseSelectInsteadOfPoll", text)) s.UseSelectInsteadOfPoll = std::atoi(text.c_str()) != 0;
}

}  // namespace

void ReadSchedulerSettings() {
  std::lock_guard<std::recursive_mutex> hold(g_settings_mutex);
  Settings& s = Current();
  if (s.Loaded) return;
  s.UnixGroup = "corvane";
  s.LogFlags = 0xffff;
  s.UseSelectInsteadOfPoll = false;
  Common::RegKey* raw = nullptr;
  // Loaded stays false here, so the next call tries the registry again. Missing keys further down
  // do not count as a failure and are not looked for again.
  if (Common::CreateRegistry(&raw, Common::kHkeyLocalMachine, false).Failed() || raw == nullptr) return;
  Owned<Common::RegKey> root(raw);
  LoadSubstitutions(root.get(), s);
  LoadValues(root.get(), s);
  s.Loaded = true;
}

uint32_t GetLogFlags() {
  std::lock_guard<std::recursive_mutex> hold(g_settings_mutex);
  return Current().LogFlags;
}

int32_t GetLogLevel() {
  std::lock_guard<std::recursive_mutex> hold(g_settings_mutex);
  return Current().LogLevel;
}

bool GetUseSelectInsteadOfPoll() {
  std::lock_guard<std::recursive_mutex> hold(g_settings_mutex);
  return Current().UseSelectInsteadOfPoll;
}

std::string GetUnixGroup() {
  std::lock_guard<std::recursive_mutex> hold(g_settings_mutex);
  return Current().UnixGroup;
}

// For "a*X*b" with X set to "1**2" the result is "a1*2b": a is copied, the nested call appends
// 1*2, and the scan goes on behind the closing star. On an error the output keeps what was
// appended before it.
uint32_t ExpandSubstitutions(const char16_t* source, std::u16string& output, int depth) {
  if (source == nullptr) return 0;
  // Ends the recursion of a variable that names itself, directly or through others.
  if (depth > 255) return 15003;
  std::u16string text(source);
  size_t pos = 0;
  while (true) {
    size_t star = text.find(u'*', pos);
    if (star == std::u16string::npos) {
      output.append(text, pos, std::u16string::npos);
      return 0;
    }
    output.append(text, pos, star - pos);
    if (star + 1 < text.size() && text[star + 1] == u'*') {
      output.push_back(u'*');
      pos = star + 2;
      continue;
    }
    size_t close = text.find(u'*', star + 1);
    if (close == std::u16string::npos) return 15003;
    std::u16string name = text.substr(star + 1, close - star - 1);
    std::u16string value;
    {
      // The value is copied out and the lock released at the end of this block, before the
      // recursion works on the copy.
      std::lock_guard<std::recursive_mutex> hold(g_settings_mutex);
      auto found = Current().Substitutions.find(name);
      if (found == Current().Substitutions.end()) return 15003;
      value = found->second;
    }
    uint32_t r = ExpandSubstitutions(value.c_str(), output, depth + 1);
    if (r != 0) return r;
    pos = close + 1;
  }
}

}  // namespace Scheduler
