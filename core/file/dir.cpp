// Defaults of the directory interfaces: what a directory implementation
// gets for the operations it does not offer.
#include "core/include/file/dir.h"

namespace {

constexpr Common::ErrorModule kDirModule{0xF2244744, 0x5B0F1DA2, "core/include/file/dir"};
// The defaults of drive size, volume label and link resolution.
constexpr Common::ErrorModule kDirDefaultsModule{0x51D7E0A3, 0x2C64B917, "core/file/dir"};

}  // namespace

file_identifier::~file_identifier() = default;

NotificationSink::~NotificationSink() = default;

// Relaxed order is enough here, since the caller must already hold a reference that keeps the
// object alive.
void NotificationSink::AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }

void NotificationSink::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes what other threads wrote before their releases visible to Destroy.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
}

i_dir::iterator::~iterator() = default;

i_dir::~i_dir() = default;

// The defaults report failure through the last error; after a void operation, that is the caller's
// one sign that nothing was done.
void i_dir::SetDirError(const Common::ErrorSite& site, Common::ErrorCode code) {
  SetLastError(MakeFileCodeError(site, code));
}

i_dir* i_dir::OpenSpecialDir(uint32_t) {
  SetDirError(kDirModule.Site("OpenSpecialDir", 98), kFileNotSupported);
  return nullptr;
}

void i_dir::IOCTL(void*) { SetDirError(kDirModule.Site("IOCTL", 131), kFileNotSupported); }

void i_dir::EnableNotification(NotificationSink*) {
  SetDirError(kDirModule.Site("EnableNotification", 137), kFileNotSupported);
}

void i_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  // The outputs are cleared before the error is set, so the caller's variables hold defined values
  // even on failure.
  total = free = available = 0;
  SetDirError(kDirDefaultsModule.Site("GetDriveSize", 31), kFileNotSupported);
}

void i_dir::GetVolumeLabel(char16_t* buffer, uint32_t size) {
  // Leaves an empty string, but only where the buffer has room for its terminating 0.
  if (size != 0 && buffer != nullptr) buffer[0] = 0;
  SetDirError(kDirDefaultsModule.Site("GetVolumeLabel", 39), kFileNotSupported);
}

// The default follows no link: it answers with a newly opened object for this same directory and a
// copy of the identifier.
resolved_entry i_dir::ResolveSymLinks(const file_identifier* id) {
  i_dir* self = OpenDir(u".");
  // A failed OpenDir and a null identifier share this return, so the caller needs Bad() to tell
  // them apart.
  if (Bad() || id == nullptr) return {self, nullptr};
  file_identifier* copy = id->Clone();
  if (copy == nullptr) {
    // The directory opened above would leak if the copy failed, so it is deleted before the error
    // is set.
    delete self;
    SetDirError(kDirDefaultsModule.Site("ResolveSymLinks", 55), kFileNoMemory);
    return {nullptr, nullptr};
  }
  // Both objects are new and nothing here keeps them, so the caller takes them over.
  return {self, copy};
}

// Does the same as the i_dir default but returns its own type, and its site number shows which
// interface was called.
si_dir* si_dir::OpenSpecialDir(uint32_t) {
  SetDirError(kDirModule.Site("OpenSpecialDir", 262), kFileNotSupported);
  return nullptr;
}

ri_dir* ri_dir::OpenSpecialDir(uint32_t) {
  SetDirError(kDirModule.Site("OpenSpecialDir", 284), kFileNotSupported);
  return nullptr;
}

o_dir::~o_dir() = default;

void o_dir::SetDirError(const Common::ErrorSite& site, Common::ErrorCode code) {
  SetLastError(MakeFileCodeError(site, code));
}

void o_dir::CreateHardLink(const char16_t*, const char16_t*) {
  SetDirError(kDirModule.Site("CreateHardLink", 212), kFileNotSupported);
}

void o_dir::CreateSymLink(const char16_t*, const char16_t*) {
  SetDirError(kDirModule.Site("CreateSymLink", 217), kFileNotSupported);
}

void o_dir::SetAccessRights(const char16_t*, const access_rights*) {
  SetDirError(kDirModule.Site("SetAccessRights", 223), kFileNotSupported);
}

void o_dir::SetDOSAttributes(const char16_t*, uint32_t) {
  SetDirError(kDirModule.Site("SetDOSAttributes", 226), kFileNotSupported);
}

void o_dir::SetUnixPermissions(const char16_t*, uint32_t) {
  SetDirError(kDirModule.Site("SetUnixPermissions", 229), kFileNotSupported);
}

void o_dir::SetUnixOwner(const char16_t*, uint32_t, uint32_t) {
  SetDirError(kDirModule.Site("SetUnixOwner", 232), kFileNotSupported);
}

// The arguments are ignored, so even an invalid name gives kFileNotSupported.
void o_dir::CreateDeviceNode(const char16_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
  SetDirError(kDirModule.Site("CreateDeviceNode", 237), kFileNotSupported);
}

void o_dir::IOCTL(void*) { SetDirError(kDirModule.Site("IOCTL", 238), kFileNotSupported); }

rio_dir::~rio_dir() = default;

// Reopens this directory under its own name "."; a failure is whatever OpenDir returns and
// records.
rio_dir* rio_dir::Duplicate() { return OpenDir(u"."); }

rio_dir* rio_dir::OpenSpecialDir(uint32_t) {
  SetDirError(kDirModule.Site("OpenSpecialDir", 301), kFileNotSupported);
  return nullptr;
}

// Its site number differs from those of i_dir and o_dir, so an error shows that the request came
// through this class.
void rio_dir::IOCTL(void*) { SetDirError(kDirModule.Site("IOCTL", 188), kFileNotSupported); }
