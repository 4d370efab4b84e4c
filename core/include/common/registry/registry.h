// The registry: keys and typed values under four predefined roots, kept in
// XML files (one file per first-level key below each mount point). Handles
// are owned by the caller; changes of a file reach the disk when the last
// handle into that file is destroyed.
#pragma once

#include <boost/variant.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"

namespace Common {

// Predefined roots.
inline constexpr uint32_t kHkeyClassesRoot = 0x80000000u;
inline constexpr uint32_t kHkeyCurrentUser = 0x80000001u;
inline constexpr uint32_t kHkeyLocalMachine = 0x80000002u;
inline constexpr uint32_t kHkeyUsers = 0x80000003u;

// Registry error codes (facility 0xBE).
inline constexpr ErrorCode kRegNotSupported = 0xBE0060;
inline constexpr ErrorCode kRegBadInitializer = 0xBE0061;
inline constexpr ErrorCode kRegValueReadFailed = 0xBE0062;
inline constexpr ErrorCode kRegInvalidType = 0xBE0063;
inline constexpr ErrorCode kRegDeletedItem = 0xBE0064;
inline constexpr ErrorCode kRegDeletedEntry = 0xBE0065;
inline constexpr ErrorCode kRegDirCreateFailed = 0xBE0066;
inline constexpr ErrorCode kRegTagRemoveFailed = 0xBE0068;
inline constexpr ErrorCode kRegSubkeyCreateFailed = 0xBE0010;
inline constexpr ErrorCode kRegInvalidSubkeyPath = 0xBE0080;
inline constexpr ErrorCode kRegSubkeyNotFound = 0xBE0081;
inline constexpr ErrorCode kRegValueNotFound = 0xBE0082;
inline constexpr ErrorCode kRegTypeMismatch = 0xBE0083;
// A registry file that exists but cannot be read or does not parse; the
// file is left as it is.
inline constexpr ErrorCode kRegFileUnreadable = 0xBE0069;
// A save that could not replace the registry file; the old file stays.
inline constexpr ErrorCode kRegFileSaveFailed = 0xBE006A;

// The data of a value; the alternative index is the value type:
// 0 "TString", 1 "TMultiString", 2 "Tdword", 3 "Tqword", 4 "TBinaryValue".
using RegValueData = boost::variant<std::u16string, std::vector<std::u16string>, uint32_t,
                                    uint64_t, std::vector<uint8_t>>;

class RegValue {
 public:
  RegValue() = default;
  RegValue(const RegValue&) = delete;
  RegValue& operator=(const RegValue&) = delete;
  virtual ~RegValue();
  // Decodes the stored value; on failure `data` is left as it was.
  virtual Error GetValue(RegValueData& data) = 0;
  virtual Error SetValue(const RegValueData& data) = 0;
  virtual Error GetName(std::u16string& name) = 0;
};

class RegKey {
 public:
  class Iterator {
   public:
    Iterator() = default;
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;
    virtual ~Iterator();
    virtual void Next() = 0;
    virtual bool IsValid() = 0;
  };
  class ValueIterator : public Iterator {
   public:
    // A new handle on the current value, or null when it cannot be opened.
    virtual RegValue* Get() = 0;
  };
  class KeyIterator : public Iterator {
   public:
    // A new handle on the current subkey, or null when it cannot be opened.
    virtual RegKey* Get() = 0;
  };

  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  virtual ~RegKey();
  virtual Error GetName(std::u16string& name) = 0;
  // New iterators owned by the caller; null when the key was deleted.
  virtual ValueIterator* GetValueIterator() = 0;
  virtual KeyIterator* GetKeyIterator() = 0;
  // Operations that deliver a handle replace (and destroy) what *out held,
  // on success only.
  virtual Error CreateValue(const char16_t* name, RegValue** value) = 0;
  virtual Error OpenValue(const char16_t* name, RegValue** value) = 0;
  virtual Error DeleteValue(const char16_t* name) = 0;
  virtual Error CreateSubkey(const char16_t* path, RegKey** key) = 0;
  virtual Error OpenSubkey(const char16_t* path, RegKey** key) = 0;
  virtual Error DeleteSubkey(const char16_t* path) = 0;
  virtual Error DeleteSubkeyTree(const char16_t* path) = 0;
};

// Builds a new registry tree and opens the root named by `handle`.
// `flag` has no effect.
Error CreateRegistry(RegKey** key, uint32_t handle, bool flag = false);

// Saves run when the last handle into a file goes, inside a destructor. A
// save that fails records its error for the thread that ran it; this takes
// (and clears) the first such error since the last call.
Error TakeRegistrySaveError();

}  // namespace Common
