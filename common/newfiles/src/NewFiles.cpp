#include "common/NewFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace newfiles {
namespace {

constexpr std::size_t kNameMax = 255;

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.size() <= kNameMax;
}

// A hidden name no other program can foresee: the file's own name (cut to fit) and 64 random bits.
std::string HiddenName(const std::string& name) {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
    bits ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ reinterpret_cast<std::uintptr_t>(&bits);
  char random[17];
  std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(bits));
  const std::string tail = std::string(".") + random + ".part";
  return "." + name.substr(0, kNameMax - 1 - tail.size()) + tail;
}

// Whether an O_TMPFILE open failed because the kernel or the file system has no unnamed files.
bool NoUnnamedFiles(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }

}  // namespace

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = static_cast<std::string&&>(other.path_);
    unnamed_ = other.unnamed_;
    other.fd_ = -1;
  }
  return *this;
}

int Folder::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = fd;
  path_ = path;
  return 0;
}

void Folder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int NewFile::Make(const Folder& folder, const std::string& name, mode_t mode) {
  Abandon();
  if (!folder.IsOpen()) return EBADF;
  if (!PlainName(name)) return EINVAL;
  folder_ = folder.fd_;
  name_ = name;
  if (folder.unnamed_) {
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ >= 0) return 0;
    if (!NoUnnamedFiles(errno)) return errno;
  }
  return MakeNamed(mode);
}

int NewFile::MakeNamed(mode_t mode) {
  int e = EEXIST;
  for (int attempt = 0; attempt < 16 && e == EEXIST; ++attempt) {
    hidden_ = HiddenName(name_);
    fd_ = ::openat(folder_, hidden_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    e = fd_ >= 0 ? 0 : errno;
  }
  if (e != 0) hidden_.clear();
  return e;
}

int NewFile::Commit(Existing existing, bool durable) {
  if (fd_ < 0) return EBADF;
  auto fail = [this](int e) {
    Abandon();
    return e;
  };
  if (durable && ::fsync(fd_) != 0) return fail(errno);
  if (hidden_.empty()) {
    // An unnamed file is linked in under a fresh hidden name when it is to replace its name (a
    // link cannot replace), else under its name, which a link never takes when it is there.
    const std::string first = existing == Existing::kReplace ? HiddenName(name_) : name_;
    int linked = ::linkat(fd_, "", folder_, first.c_str(), AT_EMPTY_PATH);
    if (linked != 0 && (errno == ENOENT || errno == EPERM)) {
      // Without the right to link by descriptor: through its path in /proc, which names the file.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      linked = ::linkat(AT_FDCWD, self.c_str(), folder_, first.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (linked != 0) return fail(errno);
    if (existing == Existing::kReplace) hidden_ = first;
  }
  if (!hidden_.empty()) {
    int named = -1;
    if (existing == Existing::kReplace) {
      named = ::renameat(folder_, hidden_.c_str(), folder_, name_.c_str());
    } else {
      named = ::renameat2(folder_, hidden_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE);
      if (named != 0 && (errno == EINVAL || errno == ENOSYS)) {
        named = ::linkat(folder_, hidden_.c_str(), folder_, name_.c_str(), 0);
        if (named == 0) ::unlinkat(folder_, hidden_.c_str(), 0);
      }
    }
    if (named != 0) return fail(errno);
    hidden_.clear();
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    // Unless flushed before, the name may stand for a file that lacks bytes: it goes.
    const int e = errno;
    if (!durable) ::unlinkat(folder_, name_.c_str(), 0);
    return e;
  }
  if (durable) ::fsync(folder_);
  return 0;
}

void NewFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!hidden_.empty()) ::unlinkat(folder_, hidden_.c_str(), 0);
  hidden_.clear();
}

int WriteWhole(const Folder& folder, const std::string& name, const void* data, std::size_t size, Existing existing,
               mode_t mode, bool durable) {
  NewFile file;
  if (const int e = file.Make(folder, name, mode)) return e;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(file.Fd(), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? ENOSPC : errno;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return file.Commit(existing, durable);
}

int WriteWhole(const std::string& path, const void* data, std::size_t size, Existing existing, mode_t mode,
               bool durable) {
  const std::size_t slash = path.rfind('/');
  Folder folder;
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (const int e = folder.Open(dir)) return e;
  return WriteWhole(folder, slash == std::string::npos ? path : path.substr(slash + 1), data, size, existing, mode,
                    durable);
}

}  // namespace newfiles
