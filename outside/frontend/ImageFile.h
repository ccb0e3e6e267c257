// One image file written as its data comes: made without a name in the folder it belongs to (held
// open since the job's start) and named only when whole, so that a name in the folder always stands
// for a whole image, and never through a link another account put there. A file given up, or never
// committed, leaves nothing behind.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/NewFiles.h"

namespace frontend {

enum class ImageFileKind {
  kAsIs,  // the bytes are the file's (a JPEG stream)
  kPnm,   // rows of a PNM image
  kPng,   // rows of a PNG image, compressed at zlib's fastest level
};

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile() { Abandon(); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Starts the file `name` in `folder`, which stays open until Commit (nameless until then). For
  // rows, `width` and `bitsPerPixel` (24, 8 or 1) give their size and `expectedHeight` the lines the
  // header is first written with (Commit sets the true count). False with `error` (the system's
  // reason) when it cannot be made.
  bool Open(const newfiles::Folder& folder, const std::string& name, ImageFileKind kind, long width, int bitsPerPixel, long dpi,
            long expectedHeight, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // kAsIs: any bytes; rows: whole rows, `size` a multiple of RowBytes().
  bool Write(const std::uint8_t* data, std::size_t size, std::string* error);
  std::size_t RowBytes() const { return rowBytes_; }
  long Rows() const { return rows_; }
  // Overwrites `size` bytes at `offset` of what was written (kAsIs: a header fixed afterwards).
  bool Patch(std::size_t offset, const std::uint8_t* data, std::size_t size, std::string* error);
  // Finishes the file with the rows it got and gives it its name, which must not exist yet: a file
  // already there is never replaced. False with `error`; the file is gone then.
  bool Commit(std::string* error);
  // The path the file has once committed.
  const std::string& Path() const { return path_; }
  // Removes what was written.
  void Abandon();

 private:
  bool WriteOut(const std::uint8_t* data, std::size_t size, std::string* error);
  bool Flush(std::string* error);
  bool Deflate(const std::uint8_t* data, std::size_t size, int flush, std::string* error);
  bool Failed(const std::string& what, int errorNumber, std::string* error);
  bool FinishPng(std::string* error);
  bool FinishPnm(std::string* error);

  int fd_ = -1;  // file_'s
  const newfiles::Folder* folder_ = nullptr;
  std::unique_ptr<newfiles::NewFile> file_;
  std::string name_, path_;
  ImageFileKind kind_ = ImageFileKind::kAsIs;
  long width_ = 0;
  int bits_ = 0;
  std::size_t rowBytes_ = 0;
  long rows_ = 0;
  std::size_t headerBytes_ = 0;  // of the header written first
  std::size_t written_ = 0;      // bytes in the file so far
  std::vector<std::uint8_t> out_;  // bytes on their way to the file
  std::vector<std::uint8_t> zipped_;  // the PNG data chunk under way
  std::size_t zippedBytes_ = 0;
  z_stream zip_{};
  bool zipping_ = false;
};

}  // namespace frontend
