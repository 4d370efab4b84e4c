/*
 * Answers setting lookups by asking a list of accessors in order, under one process-wide lock.
 * Initialize puts a RegistryAccessor in the list, Get turns the path's backslashes into slashes
 * and walks the list until an accessor succeeds, and Deinitialize empties it. RegistryAccessor has
 * ParseRegistryFormat split the path, then reads or writes under HKEY_LOCAL_MACHINE. Lookups made
 * while the list is empty succeed without an answer, so Initialize has to come first.
 */
#include "enterprise/common/settings/settings.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/common/message_catalog.h"
#include "core/common/mutex.h"
#include "core/common/safe_assert.h"
#include "core/common/utf8_codec.h"
#include "core/include/common/registry/helpers.h"
#include "enterprise/common/strings/placeholders.h"
#include "logging/tracer.h"

namespace Settings {
namespace {

constexpr Common::ErrorModule kAccessorModule{0x5B1C07A2, 0x33E94100,
                                              "enterprise/common/settings/accessor/registry_accessor"};

// Internal consistency checks report and let the call go on.
void SettingsAssert(bool holds, const char* expression, int line) {
  if (!holds) (void)Common::SafeAssertFailed(expression, "enterprise/common/settings/dll/api", line);
}

// lock guards the other fields. The order of accessors is the order in which Get asks them, and
// registry_accessor shares ownership of the one added last.
struct State {
  Common::Mutex lock;
  std::vector<std::shared_ptr<ConstAccessor>> accessors;
  std::shared_ptr<RegistryAccessor> registry_accessor;
  bool initialized = false;
};

State& TheState() {
  static State state;
  return state;
}

std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  Common::Utf8ToUtf16(utf8.c_str(), static_cast<std::ptrdiff_t>(utf8.size()), out);
  return out;
}

// The accessor's class name without its namespaces.
std::string ClassName(const ConstAccessor& accessor) {
  // typeid on a reference to a polymorphic class gives the dynamic type, so a RegistryAccessor is
  // named as such and not as ConstAccessor.
  const char* mangled = typeid(accessor).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);  // allocated by the demangler with malloc
  size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

ConstAccessor::~ConstAccessor() = default;

// The path "a/b/" yields the pieces "a", "b" and "", so its name is empty and it is refused; "/x"
// is refused for its empty key. The outputs are assigned only after both checks, so a refused path
// leaves them as they were.
Common::Error ParseRegistryFormat(const std::string& path, std::string& key, std::string& value_name) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string name = pieces.back();
  std::string joined;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) joined += (i ? "\\" : "") + pieces[i];
  if (joined.empty() || name.empty()) {
    const char16_t* pattern = Common::GetMessageTextW(1021);
    if (pattern == nullptr || pattern[0] == 0) pattern = u"Tagpath '{0}' is wrong.";
    std::u16string text = Common::SubstitutePlaceholders(std::u16string(pattern), {Wide(path)});
    return Common::Error(kAccessorModule.Site("ParseRegistryFormat", 48), kBadTagPath, text.c_str());
  }
  key = joined;
  value_name = name;
  return Common::Error();
}

Common::Error RegistryAccessor::Get(const std::string& path, std::u16string& value) {
  std::string key, name;
  // A backslash is no separator here: called directly with "a\b", this sees one piece and refuses
  // it, while Settings::Get converts the path first.
  COMMON_TRY(ParseRegistryFormat(path, key, name));
  return RegistryReadValue(Common::kHkeyLocalMachine, Wide(key).c_str(), Wide(name).c_str(), value);
}

Common::Error RegistryAccessor::Set(const std::string& path, const std::u16string& value) {
  std::string key, name;
  COMMON_TRY(ParseRegistryFormat(path, key, name));
  return RegistrySetValue(Common::kHkeyLocalMachine, Wide(key).c_str(), Wide(name).c_str(),
                          Common::RegValueData(value));
}

uint32_t Initialize(Common::Error& error) {
  State& state = TheState();
  Common::ScopedLock<Common::Mutex> lock(state.lock);
  // The assertion only reports, so a second call still appends another accessor, and Get then has
  // two to ask.
  SettingsAssert(!state.initialized, "!Initialized && \"Settings already initialized!\"", 124);
  auto accessor = std::make_shared<RegistryAccessor>();
  state.registry_accessor = accessor;
  state.accessors.push_back(accessor);
  state.initialized = true;
  error = Common::Error();
  return 0;
}

// Calling this twice, or before Initialize, only swaps empty lists. Get holds the lock for its
// whole walk, so this waits for a lookup in progress.
void Deinitialize() {
  std::vector<std::shared_ptr<ConstAccessor>> accessors;
  std::shared_ptr<RegistryAccessor> registry_accessor;
  {
    State& state = TheState();
    Common::ScopedLock<Common::Mutex> lock(state.lock);
    accessors.swap(state.accessors);
    registry_accessor.swap(state.registry_accessor);
    state.initialized = false;
  }
  // The accessors go here, after the lock is dropped.
}

uint32_t Get(const std::string& path, std::u16string& value, Common::Error& error) {
  std::string normalised = path;
  for (char& c : normalised)
    if (c == '\\') c = '/';
  State& state = TheState();
  Common::ScopedLock<Common::Mutex> lock(state.lock);
  SettingsAssert(state.initialized, "Initialized && \"Settings not initialized!\"", 179);
  Common::Error result;
  // Each failure overwrites the one before, so when no accessor succeeds the caller sees the last
  // one's error.
  for (size_t i = 0; i < state.accessors.size(); ++i) {
    result = state.accessors[i]->Get(normalised, value);
    // The trace is prepared only when the tracer takes it.
    if (Logging::TraceIsEnabled()) {
      std::string text;
      if (!result.Failed()) {
        std::string utf8;
        Common::Utf16ToUtf8(value.c_str(), static_cast<std::ptrdiff_t>(value.size()), utf8);
        text = Common::SubstitutePlaceholders("[{0}::{1}] path: '{2}' value: '{3}'",
                                              {ClassName(*state.accessors[i]), "Get", normalised, utf8});
      } else {
        std::string reason;
        std::u16string first = result.Record()->Text();
        Common::Utf16ToUtf8(first.c_str(), static_cast<std::ptrdiff_t>(first.size()), reason);
        text = Common::SubstitutePlaceholders("[Error] path: '{0}' error: {1}", {normalised, reason});
      }
      // Success is level 2. A failure is level 1 while another accessor remains to be asked, and 4
      // for the last one, since it then becomes the call's result.
      int32_t level = !result.Failed() ? 2 : (i + 1 == state.accessors.size() ? 4 : 1);
      Logging::TraceNoop(nullptr, level, Wide(text));
    }
    if (!result.Failed()) break;
  }
  error = result;
  return result.Code();
}

}  // namespace Settings
