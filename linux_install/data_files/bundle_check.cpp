// The digest check of shell-wrapped bundles.
#include <cstring>
#include <memory>

#include "core/common/hex_byte.h"
#include "core/common/md5.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/data_files/data_files_messages.h"
#include "linux_install/error/error.h"

namespace {

constexpr uint32_t kHeaderSize = 4096;
constexpr uint32_t kDigestBlock = 0x20000;
constexpr char kShellMagic[] = "#!/bin/bash";
constexpr char kDigestKey[] = "INSTALLER_DATA_MD5=\"";
constexpr size_t kDigestLength = 32;

// Reads up to `size` bytes, as many reads as it takes; fewer only at the end.
uint32_t ReadUpTo(i_file& stream, char* buffer, uint32_t size) {
  uint32_t total = 0;
  while (total < size) {
    uint32_t done = 0;
    stream.Read(buffer + total, size - total, done);
    if (stream.Bad() || done == 0) break;
    total += done;
  }
  return total;
}

// The MD5 digest, in lower-case hexadecimal, of the next `size` bytes of
// `stream` (or of as many as there are).
std::string DigestOfDataPart(ri_file& stream, uint64_t size, const std::string& path) {
  std::unique_ptr<char[]> block(new char[kDigestBlock]);
  Common::MD5Context context;
  Common::MD5Init(&context);
  uint64_t total = 0;
  for (;;) {
    uint32_t done = 0;
    stream.Read(block.get(), kDigestBlock, done);
    if (stream.Bad()) throw FatalError(Common::GetMessageTextW(kMessageDigestReadError), path.c_str());
    if (done == 0) break;
    uint64_t wanted = done;
    if (total + done > size) wanted = size - total;
    total += wanted;
    Common::MD5Update(&context, block.get(), static_cast<size_t>(wanted));
    if (wanted < kDigestBlock) break;
  }
  uint8_t digest[16];
  Common::MD5Final(&context, digest);
  char text[kDigestLength + 1];
  char* at = text;
  for (uint8_t byte : digest) at = Common::FormatHexByte(at, byte, 0);
  *at = '\0';
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return std::string(text, kDigestLength);
}

}  // namespace

int64_t ReadBundleHeaderNumber(const char* header, const std::string& path, BundleHeaderNumber which) {
  const char* key = which == BundleHeaderNumber::kDataSize ? "let INSTALLER_DATA_SIZE=" : "let INSTALLER_SIZE=";
  const char* found = std::strstr(header, key);
  // A negative size would seek back into the header and hash the wrong
  // bytes: it is as invalid as a missing one.
  long long value = found != nullptr ? std::atoll(found + std::strlen(key)) : 0;
  if (value <= 0) throw FatalError(Common::GetMessageTextW(kMessageInvalidContent), path.c_str());
  return value;
}

std::optional<BundleDataPart> CheckInstallerData(ri_file& stream, const std::string& path) {
  char header[kHeaderSize];
  uint32_t got = ReadUpTo(stream, header, kHeaderSize);
  if (stream.Bad()) throw FatalError(Common::GetMessageTextW(kMessageReadError), path.c_str());
  const bool wrapped = got >= sizeof kShellMagic - 1 && std::memcmp(header, kShellMagic, sizeof kShellMagic - 1) == 0;
  if (!wrapped) return std::nullopt;
  // A small file may be a plain archive, but a shell-wrapped bundle has
  // its whole header.
  if (got < kHeaderSize) throw FatalError(Common::GetMessageTextW(kMessageInvalidContent), path.c_str());
  header[kHeaderSize - 1] = '\0';

  const int64_t installer_size = ReadBundleHeaderNumber(header, path, BundleHeaderNumber::kInstallerSize);
  const int64_t data_size = ReadBundleHeaderNumber(header, path, BundleHeaderNumber::kDataSize);
  const char* digest_line = std::strstr(header, kDigestKey);
  if (digest_line == nullptr) throw FatalError(Common::GetMessageTextW(kMessageInvalidContent), path.c_str());
  const char* recorded = digest_line + sizeof kDigestKey - 1;
  const std::string expected(recorded, strnlen(recorded, kDigestLength));

  // Whatever follows the data part is covered by no digest: an archive
  // appended there would be the one a reader finds from the file's end.
  // (Sizes too large to add up describe a file longer than any, which then
  // fails its digest.)
  BundleDataPart part;
  const bool representable = !__builtin_add_overflow(uint64_t{kHeaderSize}, static_cast<uint64_t>(installer_size),
                                                     &part.begin) &&
                             !__builtin_add_overflow(part.begin, static_cast<uint64_t>(data_size), &part.end);
  if (representable) {
    const uint64_t length = stream.Size();
    if (stream.Bad()) throw FatalError(Common::GetMessageTextW(kMessageReadError), path.c_str());
    if (length > part.end) throw FatalError(Common::GetMessageTextW(kMessageBundleTooLong), path.c_str());
  }

  stream.Seek(kHeaderSize);
  stream.SeekCur(installer_size);
  const std::string computed = DigestOfDataPart(stream, static_cast<uint64_t>(data_size), path);
  if (computed != expected)
    throw FatalError(Common::GetMessageTextW(kMessageDigestMismatch), path.c_str(), computed.c_str(),
                     expected.c_str());
  stream.Rewind();
  return part;
}
