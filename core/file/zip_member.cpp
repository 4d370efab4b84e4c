// One open member of a ZIP archive: checks its local header, then delivers
// its bytes (stored, or inflated from raw deflate), and compares the CRC-32
// of everything delivered when the member's end is reached.
#include "core/file/zip_file_impl.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kInputBufferSize = 0x8000;

}  // namespace

file_in_zip::file_in_zip(std::shared_ptr<zip_file_state> state, const uint8_t* record)
    : state_(std::move(state)), record_(record) {
  ReadLocalHeader();
}

file_in_zip::~file_in_zip() {
  if (stream_) inflateEnd(stream_.get());
}

void file_in_zip::TakeSourceError(const Common::ErrorSite& site) {
  Common::Error error = MakeFileCodeError(site, kFileReadError);
  error.SetCause(state_->source->TakeLastError());
  SetLastError(error);
}

void file_in_zip::ReadLocalHeader() {
  const uint16_t method = ZipLe16(record_ + 10);
  const uint32_t crc = ZipLe32(record_ + 16);
  const uint32_t compressed = ZipLe32(record_ + 20);
  const uint32_t uncompressed = ZipLe32(record_ + 24);
  local_header_offset_ = state_->archive_base + ZipLe32(record_ + 42);
  crc_ = 0;
  size_ = uncompressed;

  if ((method & 0xFFF7) != 0) {
    SetLastError(MakeFileCodeError(ZIP_SITE("ReadLocalHeader"), kFileNotSupported));
    return;
  }
  {
    Common::ScopedLock<Common::Mutex> hold(state_->lock);
    ri_file& source = *state_->source;
    // A header that would lie past the end of the file is not sought.
    if (local_header_offset_ > state_->file_size ||
        state_->file_size - local_header_offset_ < kLocalHeaderSize) {
      SetLastError(MakeFileCodeError(ZIP_SITE("ReadLocalHeader"), kFileCorrupted));
      return;
    }
    uint8_t header[kLocalHeaderSize];
    source.Seek(local_header_offset_);
    source.Read(header, kLocalHeaderSize);
    if (source.Bad()) {
      TakeSourceError(ZIP_SITE("ReadLocalHeader"));
      return;
    }
    const bool described_later = (ZipLe16(header + 6) & 0x0008) != 0;
    if (ZipLe32(header) != kLocalHeaderSignature || ZipLe16(header + 8) != method ||
        (!described_later && (ZipLe32(header + 14) != crc || ZipLe32(header + 18) != compressed ||
                              ZipLe32(header + 22) != uncompressed))) {
      SetLastError(MakeFileCodeError(ZIP_SITE("ReadLocalHeader"), kFileCorrupted));
      return;
    }
    data_position_ = local_header_offset_ + kLocalHeaderSize + ZipLe16(header + 26) +
                     ZipLe16(header + 28);
    // Likewise the member's data must end inside the file.
    if (data_position_ > state_->file_size ||
        state_->file_size - data_position_ < compressed) {
      SetLastError(MakeFileCodeError(ZIP_SITE("ReadLocalHeader"), kFileCorrupted));
      return;
    }
  }
  if (method != 0) {
    input_.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
    stream_.reset(new (std::nothrow) z_stream);
    if (!input_ || !stream_) {
      input_.reset();
      stream_.reset();
      SetLastError(MakeFileCodeError(ZIP_SITE("file_in_zip"), kFileNoMemory));
      return;
    }
    std::memset(stream_.get(), 0, sizeof(z_stream));
    // Raw deflate: no zlib header or trailer.
    if (inflateInit2(stream_.get(), -15) != Z_OK) {
      input_.reset();
      stream_.reset();
      SetLastError(MakeFileCodeError(ZIP_SITE("file_in_zip"), kFileNoMemory));
      return;
    }
  }
  compressed_left_ = compressed;
  uncompressed_left_ = uncompressed;
}

void file_in_zip::Read(void* buffer, uint32_t size, uint32_t& done) {
  done = 0;
  if (size == 0 || Bad()) return;
  Common::ScopedLock<Common::Mutex> hold(state_->lock);
  ri_file& source = *state_->source;

  if (uncompressed_left_ == 0) {
    // The member is finished: what was delivered must match its CRC-32.
    if (crc_ != ZipLe32(record_ + 16))
      SetLastError(MakeFileCodeError(ZIP_SITE("Read"), kFileCorrupted));
    return;
  }
  const uint32_t wanted = std::min(size, uncompressed_left_);

  if (!stream_) {
    uint32_t got = 0;
    source.Seek(data_position_);
    source.Read(buffer, std::min(wanted, compressed_left_), got);
    if (source.Bad()) {
      TakeSourceError(ZIP_SITE("Read"));
      return;
    }
    done = got;
    data_position_ += got;
    compressed_left_ -= got;
    uncompressed_left_ -= got;
  } else {
    z_stream& z = *stream_;
    z.next_out = static_cast<Bytef*>(buffer);
    z.avail_out = wanted;
    int status;
    do {
      if (z.avail_in == 0 && compressed_left_ != 0) {
        uint32_t got = 0;
        source.Seek(data_position_);
        source.Read(input_.get(), std::min(compressed_left_, kInputBufferSize), got);
        if (source.Bad()) {
          TakeSourceError(ZIP_SITE("Read"));
          break;
        }
        compressed_left_ -= got;
        data_position_ += got;
        z.next_in = input_.get();
        z.avail_in = got;
      }
      status = inflate(&z, Z_SYNC_FLUSH);
    } while (status == Z_OK && z.avail_out != 0);
    done = wanted - z.avail_out;
    uncompressed_left_ -= done;
  }

  if (done > 0) {
    crc_ = static_cast<uint32_t>(crc32(crc_, static_cast<const Bytef*>(buffer), done));
    return;
  }
  // Data remains but none came.
  if (!Bad()) SetLastError(MakeFileCodeError(ZIP_SITE("Read"), kFileCorrupted));
}

void file_in_zip::Rewind() {
  SetErrorIfClear(ZIP_SITE("Rewind"), kFileNotSupported);
}
