// ICU's data package served from the installer's resource archive instead
// of the file system: the mapping step reads the requested member into a
// buffer of its own, the unmapping step frees it. The package is named for
// the ICU version the program is linked with (U_ICUDATA_NAME); an item of
// the package ("./icudt72l/coll/root.res") is one flat member of the
// archive ("coll_root.res").
#pragma once

#include <cstddef>

namespace Processor {

// What ICU's mapping step fills in: three views of one buffer holding the
// whole member, and its length. The buffer belongs to the record until
// UnmapIcuDataFile.
struct IcuDataMemory {
  const void* header = nullptr;
  const void* map_address = nullptr;
  void* map_handle = nullptr;
  size_t length = 0;
};

// True when `record` now describes the data that `path` asks for: the whole
// package ("./<package>.dat") or one item ("./<package>/<item>"). Any other
// path, a missing member or one too small for an ICU data header gives
// false and leaves the record alone.
bool MapIcuDataFile(IcuDataMemory* record, const char* path);
// Releases what MapIcuDataFile put into `record`; nothing when it holds no
// mapping.
void UnmapIcuDataFile(IcuDataMemory* record);

}  // namespace Processor
