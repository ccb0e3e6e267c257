// Files made by the tools in a folder another account may write: the folder is opened once and
// every file is made relative to it, so swapping the folder's path for a link later changes
// nothing; a file is made without a name and named only when whole, never through a link and
// never over a name already taken (unless asked to replace it, which replaces the entry itself:
// a link there is replaced, what it points at is untouched).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace newfiles {

// A folder held by its descriptor.
class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(Folder&& other) noexcept { *this = static_cast<Folder&&>(other); }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder `path` names now (a link at the path, as the user gave it, is followed once
  // here and never again). 0, or the errno why not (ENOTDIR when it is no folder).
  int Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The path it was opened by, for messages.
  const std::string& Path() const { return path_; }
  // Makes files under a random hidden name, as on a file system that has no unnamed files.
  void UseNamedTemporaries() { unnamed_ = false; }
  bool UnnamedFiles() const { return unnamed_; }

 private:
  friend class NewFile;
  int fd_ = -1;
  std::string path_;
  bool unnamed_ = true;
};

// What Commit does with a name already taken.
enum class Existing {
  kKeep,     // the file is not named: EEXIST
  kReplace,  // the entry is replaced (a link there too, never written through)
};

// A file under way in a folder, not seen under its name until Commit.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile() { Abandon(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Starts the file that is to be `name` (a plain name, no '/') in `folder`, which must stay open
  // until Commit. 0, or the errno why not (EINVAL for a name with '/', "." or "..").
  int Make(const Folder& folder, const std::string& name, mode_t mode = 0666);
  bool IsOpen() const { return fd_ >= 0; }
  // Open for reading and writing; the caller writes, seeks and reads it, and must not close it.
  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  // Gives the whole file its name and closes it; `durable`: the file and its name reach the disk
  // first. 0, or the errno why not (EEXIST: the name is taken and kept); on failure nothing of the
  // file stays.
  int Commit(Existing existing = Existing::kKeep, bool durable = false);
  // Drops what was written; nothing of it stays.
  void Abandon();

 private:
  int MakeNamed(mode_t mode);
  int folder_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string hidden_;  // the random hidden name of a file made without an unnamed one
};

// Writes `size` bytes as the file `path` in one go (its folder opened for this): 0 or errno.
int WriteWhole(const std::string& path, const void* data, std::size_t size, Existing existing,
               mode_t mode = 0666, bool durable = false);
// The same in an open folder.
int WriteWhole(const Folder& folder, const std::string& name, const void* data, std::size_t size,
               Existing existing, mode_t mode = 0666, bool durable = false);

}  // namespace newfiles
