#include "processor/icu_data/icu_data_file.h"

#include <unicode/utypes.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/resource/resource.h"

namespace Processor {

namespace {

// An ICU data header is larger than this; a member of this size or less
// cannot be data.
constexpr size_t kSmallestHeader = 23;

constexpr std::string_view kPackage = U_ICUDATA_NAME;

// The archive member that `path` names, or empty when it names none.
std::string MemberName(std::string_view path) {
  const std::string item_prefix = "./" + std::string(kPackage) + "/";
  std::string name;
  if (path.substr(0, item_prefix.size()) == item_prefix)
    name = path.substr(item_prefix.size());
  else if (path == "./" + std::string(kPackage) + ".dat")
    name = path.substr(2);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

}  // namespace

bool MapIcuDataFile(IcuDataMemory* record, const char* path) {
  if (record == nullptr || path == nullptr) return false;
  const std::string member = MemberName(path);
  if (member.empty()) return false;
  size_t size = 0;
  std::unique_ptr<unsigned char[]> data(Common::ReadResourceFile(member.c_str(), &size));
  if (data == nullptr || size <= kSmallestHeader) return false;
  record->map_handle = data.release();
  record->map_address = record->map_handle;
  record->header = record->map_handle;
  record->length = size;
  return true;
}

void UnmapIcuDataFile(IcuDataMemory* record) {
  if (record == nullptr || record->map_handle == nullptr) return;
  delete[] static_cast<unsigned char*>(record->map_handle);
  record->map_handle = nullptr;
  record->map_address = nullptr;
  record->header = nullptr;
  record->length = 0;
}

}  // namespace Processor
