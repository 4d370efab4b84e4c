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
// Large enough that reading the source costs next to nothing against
// inflating what was read; a smaller member gets a buffer of its own size.
constexpr uint32_t kInputBufferSize = 256 * 1024;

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
  if (compressed != 0) {
    input_size_ = std::min(compressed, kInputBufferSize);
    input_.reset(new (std::nothrow) uint8_t[input_size_]);
    if (!input_) {
      SetLastError(MakeFileCodeError(ZIP_SITE("file_in_zip"), kFileNoMemory));
      return;
    }
  }
  if (method != 0) {
    stream_.reset(new (std::nothrow) z_stream);
    if (!stream_) {
      input_.reset();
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

bool file_in_zip::ReadData(uint8_t* into, uint32_t size, uint32_t& got) {
  got = 0;
  Common::ScopedLock<Common::Mutex> hold(state_->lock);
  ri_file& source = *state_->source;
  source.Seek(data_position_);
  source.Read(into, std::min(size, compressed_left_), got);
  if (source.Bad()) {
    got = 0;
    TakeSourceError(ZIP_SITE("Read"));
    return false;
  }
  compressed_left_ -= got;
  data_position_ += got;
  return true;
}

bool file_in_zip::Refill() {
  uint32_t got = 0;
  if (compressed_left_ == 0 || !ReadData(input_.get(), input_size_, got)) return false;
  input_next_ = input_.get();
  input_left_ = got;
  return got != 0;
}

void file_in_zip::ReadStored(uint8_t* out, uint32_t wanted, uint32_t& done) {
  while (done < wanted) {
    if (input_left_ == 0) {
      // A request as large as the buffer goes straight into the caller's
      // memory.
      if (wanted - done >= input_size_) {
        uint32_t got = 0;
        if (compressed_left_ == 0 || !ReadData(out + done, wanted - done, got) || got == 0) return;
        done += got;
        continue;
      }
      if (!Refill()) return;
    }
    const uint32_t n = std::min(input_left_, wanted - done);
    std::memcpy(out + done, input_next_, n);
    input_next_ += n;
    input_left_ -= n;
    done += n;
  }
}

void file_in_zip::ReadDeflated(uint8_t* out, uint32_t wanted, uint32_t& done) {
  z_stream& z = *stream_;
  z.next_out = out;
  z.avail_out = wanted;
  int status;
  do {
    if (input_left_ == 0 && compressed_left_ != 0 && !Refill() && Bad()) break;
    z.next_in = const_cast<Bytef*>(input_next_);
    z.avail_in = input_left_;
    status = inflate(&z, Z_SYNC_FLUSH);
    input_next_ = z.next_in;
    input_left_ = z.avail_in;
  } while (status == Z_OK && z.avail_out != 0);
  if (status == Z_STREAM_END) stream_ended_ = true;
  done = wanted - z.avail_out;
}

bool file_in_zip::DeflateEndsHere() {
  if (stream_ended_) return true;
  // An empty member that some writers store as no deflate data at all.
  if (ZipLe32(record_ + 20) == 0 && size_ == 0) return true;
  // The declared bytes are all out, but the stream may still hold its end
  // code: inflate on, one byte of room at a time, until it ends or yields
  // a byte the declared size does not allow.
  z_stream& z = *stream_;
  uint8_t extra = 0;
  for (;;) {
    if (input_left_ == 0 && compressed_left_ != 0 && !Refill()) return false;
    z.next_in = const_cast<Bytef*>(input_next_);
    z.avail_in = input_left_;
    z.next_out = &extra;
    z.avail_out = 1;
    const int status = inflate(&z, Z_SYNC_FLUSH);
    input_next_ = z.next_in;
    input_left_ = z.avail_in;
    if (z.avail_out == 0) return false;
    if (status == Z_STREAM_END) {
      stream_ended_ = true;
      return true;
    }
    // Z_OK always means progress, so the loop ends; anything else is a
    // damaged stream or one that ends before its end code.
    if (status != Z_OK) return false;
  }
}

void file_in_zip::Read(void* buffer, uint32_t size, uint32_t& done) {
  done = 0;
  if (size == 0 || Bad()) return;

  if (uncompressed_left_ == 0) {
    // The member is finished: what was delivered must match its CRC-32,
    // and a deflated stream must end here; one that would inflate beyond
    // the declared size is as damaged as one that ends short.
    if (crc_ != ZipLe32(record_ + 16) || (stream_ && !DeflateEndsHere() && !Bad()))
      SetLastError(MakeFileCodeError(ZIP_SITE("Read"), kFileCorrupted));
    return;
  }
  const uint32_t wanted = std::min(size, uncompressed_left_);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (stream_) {
    ReadDeflated(out, wanted, done);
  } else {
    ReadStored(out, wanted, done);
  }
  uncompressed_left_ -= done;

  if (done > 0) {
    crc_ = static_cast<uint32_t>(crc32(crc_, out, done));
    return;
  }
  // Data remains but none came.
  if (!Bad()) SetLastError(MakeFileCodeError(ZIP_SITE("Read"), kFileCorrupted));
}

void file_in_zip::Rewind() {
  SetErrorIfClear(ZIP_SITE("Rewind"), kFileNotSupported);
}
