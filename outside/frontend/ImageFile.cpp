#include "ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "RasterFiles.h"

namespace frontend {
namespace {

// What goes to the file in one write, and the most a PNG's data chunk holds.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The header chunk's data (13 bytes) sits after the signature and its own length and type.
constexpr std::size_t kIhdrData = 16;

void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// A PNG chunk: length, type, data, CRC of type and data.
std::vector<std::uint8_t> Chunk(const char* type, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> c(12 + size);
  Put32(c.data(), static_cast<std::uint32_t>(size));
  std::memcpy(c.data() + 4, type, 4);
  if (size > 0) std::memcpy(c.data() + 8, data, size);
  Put32(c.data() + 8 + size, static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(4 + size))));
  return c;
}

std::vector<std::uint8_t> PngHeaderChunk(long width, long height, int bits) {
  std::uint8_t ihdr[13] = {};
  Put32(ihdr, static_cast<std::uint32_t>(width));
  Put32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = bits == 1 ? 1 : 8;
  ihdr[9] = bits == 24 ? 2 : 0;  // RGB or gray; compression, filter and interlace methods 0
  return Chunk("IHDR", ihdr, sizeof ihdr);
}

// Writes every byte, at `offset` or (below 0) at the file's position; errno says why not.
bool WriteFully(int fd, const std::uint8_t* data, std::size_t size, off_t offset = -1) {
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

}  // namespace

bool ImageFile::Failed(const std::string& what, int errorNumber, std::string* error) {
  *error = what + " " + path_ + ": " + std::strerror(errorNumber);
  Abandon();
  return false;
}

bool ImageFile::Open(const newfiles::Folder& folder, const std::string& name, ImageFileKind kind, long width,
                     int bitsPerPixel, long dpi, long expectedHeight, std::string* error) {
  Abandon();
  folder_ = &folder;
  name_ = name;
  path_ = folder.Path() + "/" + name;
  kind_ = kind;
  width_ = width;
  bits_ = bitsPerPixel;
  rowBytes_ = kind == ImageFileKind::kAsIs ? 1
              : bits_ == 24                ? std::size_t(width) * 3
              : bits_ == 8                 ? std::size_t(width)
                                           : (std::size_t(width) + 7) / 8;
  rows_ = 0;
  written_ = 0;
  out_.clear();
  file_ = std::make_unique<newfiles::NewFile>();
  if (const int e = file_->Make(folder, name)) {
    file_.reset();
    *error = "cannot make " + path_ + ": " + std::strerror(e);
    return false;
  }
  fd_ = file_->Fd();
  if (expectedHeight < 1) expectedHeight = 1;
  if (kind == ImageFileKind::kPnm) {
    const std::string header = PnmHeader(width, expectedHeight, bits_);
    headerBytes_ = header.size();
    return WriteOut(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), error);
  }
  if (kind == ImageFileKind::kPng) {
    std::vector<std::uint8_t> head(kPngSignature, kPngSignature + 8);
    const std::vector<std::uint8_t> ihdr = PngHeaderChunk(width, expectedHeight, bits_);
    head.insert(head.end(), ihdr.begin(), ihdr.end());
    if (dpi > 0) {
      std::uint8_t phys[9] = {};
      const auto perMetre = static_cast<std::uint32_t>(dpi * 10000 / 254);
      Put32(phys, perMetre);
      Put32(phys + 4, perMetre);
      phys[8] = 1;  // the unit is the metre
      const std::vector<std::uint8_t> c = Chunk("pHYs", phys, sizeof phys);
      head.insert(head.end(), c.begin(), c.end());
    }
    headerBytes_ = head.size();
    zip_ = z_stream{};
    if (deflateInit(&zip_, Z_BEST_SPEED) != Z_OK) {
      *error = "cannot start the PNG compression for " + path_;
      Abandon();
      return false;
    }
    zipping_ = true;
    zipped_.resize(kChunk);
    zippedBytes_ = 0;
    return WriteOut(head.data(), head.size(), error);
  }
  headerBytes_ = 0;
  return true;
}

bool ImageFile::WriteOut(const std::uint8_t* data, std::size_t size, std::string* error) {
  if (!WriteFully(fd_, data, size)) return Failed("cannot write", errno, error);
  written_ += size;
  return true;
}

bool ImageFile::Flush(std::string* error) {
  if (out_.empty() || kind_ == ImageFileKind::kPng) return true;
  const bool ok = WriteOut(out_.data(), out_.size(), error);
  out_.clear();
  return ok;
}

// Compresses into data chunks of kChunk bytes; Z_FINISH writes the last, shorter one.
bool ImageFile::Deflate(const std::uint8_t* data, std::size_t size, int flush, std::string* error) {
  zip_.next_in = const_cast<Bytef*>(data);
  zip_.avail_in = static_cast<uInt>(size);
  for (;;) {
    zip_.next_out = zipped_.data() + zippedBytes_;
    zip_.avail_out = static_cast<uInt>(kChunk - zippedBytes_);
    const int z = deflate(&zip_, flush);
    if (z == Z_STREAM_ERROR) {
      *error = "the PNG compression failed for " + path_;
      Abandon();
      return false;
    }
    zippedBytes_ = kChunk - zip_.avail_out;
    const bool ended = flush == Z_FINISH && z == Z_STREAM_END;
    if (zippedBytes_ == kChunk || (ended && zippedBytes_ > 0)) {
      // The data chunk from where it was compressed: its length and type, the data, the CRC.
      std::uint8_t head[8], crc[4];
      Put32(head, static_cast<std::uint32_t>(zippedBytes_));
      std::memcpy(head + 4, "IDAT", 4);
      Put32(crc, static_cast<std::uint32_t>(crc32(crc32(0, head + 4, 4), zipped_.data(), static_cast<uInt>(zippedBytes_))));
      const std::size_t size = zippedBytes_;
      zippedBytes_ = 0;
      if (!WriteOut(head, sizeof head, error) || !WriteOut(zipped_.data(), size, error) ||
          !WriteOut(crc, sizeof crc, error))
        return false;
    }
    if (ended || (flush != Z_FINISH && zip_.avail_in == 0 && zip_.avail_out > 0)) return true;
  }
}

bool ImageFile::Write(const std::uint8_t* data, std::size_t size, std::string* error) {
  if (fd_ < 0) {
    *error = "the file " + path_ + " is not open";
    return false;
  }
  if (kind_ != ImageFileKind::kAsIs) rows_ += static_cast<long>(size / rowBytes_);
  if (kind_ == ImageFileKind::kPng) {
    static constexpr std::uint8_t kNoFilter = 0;
    // In a 1-bit gray PNG a set bit is white: the rows' black bits go in as zeros.
    if (bits_ == 1) out_.resize(rowBytes_);
    for (std::size_t at = 0; at < size; at += rowBytes_) {
      const std::uint8_t* row = data + at;
      if (bits_ == 1) {
        for (std::size_t i = 0; i < rowBytes_; ++i) out_[i] = std::uint8_t(~row[i]);
        row = out_.data();
      }
      if (!Deflate(&kNoFilter, 1, Z_NO_FLUSH, error) || !Deflate(row, rowBytes_, Z_NO_FLUSH, error)) return false;
    }
    return true;
  }
  // Large writes go from the caller's bytes; small ones are gathered.
  if (size >= kChunk / 4) return Flush(error) && WriteOut(data, size, error);
  out_.insert(out_.end(), data, data + size);
  return out_.size() < kChunk || Flush(error);
}

bool ImageFile::Patch(std::size_t offset, const std::uint8_t* data, std::size_t size, std::string* error) {
  if (!Flush(error)) return false;
  if (offset + size > written_) {
    *error = "no such bytes in " + path_;
    Abandon();
    return false;
  }
  if (!WriteFully(fd_, data, size, static_cast<off_t>(offset))) return Failed("cannot write", errno, error);
  return true;
}

bool ImageFile::FinishPng(std::string* error) {
  if (!Deflate(nullptr, 0, Z_FINISH, error)) return false;
  deflateEnd(&zip_);
  zipping_ = false;
  const std::vector<std::uint8_t> end = Chunk("IEND", nullptr, 0);
  if (!WriteOut(end.data(), end.size(), error)) return false;
  // The header chunk with the rows the image has.
  const std::vector<std::uint8_t> ihdr = PngHeaderChunk(width_, rows_, bits_);
  return Patch(kIhdrData - 8, ihdr.data(), ihdr.size(), error);
}

bool ImageFile::FinishPnm(std::string* error) {
  if (!Flush(error)) return false;
  const std::string header = PnmHeader(width_, rows_, bits_);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(header.data());
  if (header.size() == headerBytes_) return Patch(0, bytes, header.size(), error);
  // The header's numbers got shorter or longer than first written: the rows move into a file of
  // their own behind the true header.
  auto moved = std::make_unique<newfiles::NewFile>();
  if (const int e = moved->Make(*folder_, name_)) return Failed("cannot write", e, error);
  const int to = moved->Fd();
  bool ok = WriteFully(to, bytes, header.size());
  loff_t from = static_cast<loff_t>(headerBytes_);
  std::size_t left = written_ - headerBytes_;
  const int source = fd_;
  std::vector<std::uint8_t> buffer;
  while (ok && left > 0) {
    ssize_t n = ::copy_file_range(source, &from, to, nullptr, left, 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      buffer.resize(kChunk);
      n = ::pread(source, buffer.data(), std::min(left, kChunk), from);
      if (n > 0 && !WriteFully(to, buffer.data(), static_cast<std::size_t>(n))) n = -1;
      if (n > 0) from += n;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    left -= static_cast<std::size_t>(n);
  }
  if (!ok) return Failed("cannot write", errno, error);  // `moved` goes with nothing of it left
  file_ = std::move(moved);
  fd_ = to;
  written_ = written_ - headerBytes_ + header.size();
  headerBytes_ = header.size();
  return true;
}

bool ImageFile::Commit(std::string* error) {
  if (fd_ < 0) {
    *error = "the file " + path_ + " is not open";
    return false;
  }
  if (kind_ == ImageFileKind::kPng ? !FinishPng(error) : kind_ == ImageFileKind::kPnm ? !FinishPnm(error) : !Flush(error))
    return false;
  fd_ = -1;
  // The name is taken only when no file has it: an earlier job's page is never replaced.
  const int e = file_->Commit(newfiles::Existing::kKeep);
  file_.reset();
  if (e != 0) {
    *error = e == EEXIST ? path_ + " already exists: it is kept, and this side is not written"
                         : "cannot name " + path_ + ": " + std::strerror(e);
    return false;
  }
  return true;
}

void ImageFile::Abandon() {
  if (zipping_) deflateEnd(&zip_);
  zipping_ = false;
  file_.reset();  // nothing of it stays
  fd_ = -1;
  out_.clear();
}

}  // namespace frontend
