// Stream files by Windows path with the Windows text-mode rules, and whole-file reads and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "impersonation_internal.h"
#include "path_internal.h"
#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

// Opens host files by Windows path, with failures reported through the last error. OpenHost is the
// shared entry: it maps the path, checks write permission and refuses directories. StreamFile
// opens its files in binary mode and converts line ends itself, so text mode does not depend on
// the host's C library. The whole-file functions use OpenHost directly and pass bytes through
// unchanged.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Opens the host file behind a Windows path; directories are refused with 5 as Windows does.
std::FILE* OpenHost(std::u16string_view path, const char* hostMode, bool forWriting) {
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(path, &host, &error) || (forWriting && !detail::ImpersonationMayWrite(path, &error))) {
    SetLastError(error);
    return nullptr;
  }
  struct stat st;
  // A failed stat is not an error yet: the file may be about to be created, and otherwise the open
  // below reports the cause.
  if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::FILE* file = nullptr;
  if (forWriting) {
    // Never written through a link at the name (a link there is refused as no access).
    const int flags = O_WRONLY | O_CREAT | (hostMode[0] == 'a' ? O_APPEND : O_TRUNC);  // "wb" or "ab"
    const int fd = detail::OpenHostForWriting(host, flags, &error);
    if (fd < 0) {
      // The open may create the file, so "not found" here means that a folder on the way is
      // missing.
      SetLastError(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
      return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    file = ::fdopen(fd, hostMode);
    if (!file) {
      ::close(fd);
      SetLastError(ERROR_GEN_FAILURE);
    }
    return file;
  }
  file = std::fopen(host.c_str(), hostMode);
  if (!file) {
    int e = errno;
    // Creating a file in a missing folder is a missing path, whatever the host says.
    DWORD code = detail::ErrorFromErrno(e, host);
    if (forWriting && code == ERROR_FILE_NOT_FOUND) code = ERROR_PATH_NOT_FOUND;
    SetLastError(code);
  }
  return file;
}

// An existing "\r" gets no special treatment: "a\r\n" becomes "a\r\r\n", which FromCrLf turns back
// into "a\r\n".
std::string ToCrLf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Drops a "\r" only directly before "\n"; a lone one stays. It needs the complete text, since a
// pair split between two pieces would be missed.
std::string FromCrLf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

// Reads from the current position. fread returns 0 both at the end and on failure, so ferror has
// to tell them apart.
bool ReadRest(std::FILE* file, std::string* bytes) {
  bytes->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, n);
  if (std::ferror(file)) return Fail(ERROR_GEN_FAILURE);
  return true;
}

}  // namespace

struct StreamFile::Impl {
  std::FILE* file = nullptr;
  bool text = false;
};

StreamFile::StreamFile() : impl_(std::make_unique<Impl>()) {}
StreamFile::~StreamFile() { Close(); }
StreamFile::StreamFile(StreamFile&& other) noexcept : impl_(std::move(other.impl_)) {
  // The moved-from stream gets a fresh closed state, because the other methods use impl_ without a
  // null check.
  other.impl_ = std::make_unique<Impl>();
}
StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
  if (this != &other) {
    Close();
    std::swap(impl_, other.impl_);
  }
  return *this;
}

bool StreamFile::Open(std::u16string_view path, std::u16string_view mode) {
  // The previous file is closed even when the new mode or path then turns out to be unusable.
  Close();
  struct ModeInfo {
    std::u16string_view mode;
    const char* host;
    bool text;
    bool writing;
  };
  static constexpr ModeInfo kModes[] = {
      {u"r", "rb", true, false},  {u"w", "wb", true, true},  {u"a", "ab", true, true},
      {u"rb", "rb", false, false}, {u"wb", "wb", false, true}, {u"ab", "ab", false, true},
  };
  const ModeInfo* info = nullptr;
  // The mode must equal a table entry, so "r+" or "rt" is an invalid parameter.
  for (const auto& m : kModes) {
    if (m.mode == mode) info = &m;
  }
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  impl_->file = OpenHost(path, info->host, info->writing);
  if (!impl_->file) return false;
  impl_->text = info->text;
  return true;
}

bool StreamFile::IsOpen() const { return impl_->file != nullptr; }

bool StreamFile::Write(std::u16string_view text) {
  if (!impl_->file) return Fail(ERROR_INVALID_HANDLE);
  // Converts the characters only; WriteBytes adds the "\r", and doing it here too would double it.
  if (impl_->text) {
    std::string bytes = ToAnsi(text);
    return WriteBytes(bytes.data(), bytes.size());
  }
  std::string bytes;
  bytes.reserve(text.size() * 2);
  // Binary streams take UTF-16 units low byte first: "A" is written as 41 00.
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return WriteBytes(bytes.data(), bytes.size());
}

bool StreamFile::WriteBytes(const void* data, size_t size) {
  if (!impl_->file) return Fail(ERROR_INVALID_HANDLE);
  if (size && !data) return Fail(ERROR_INVALID_PARAMETER);
  std::string_view raw(static_cast<const char*>(data), size);
  std::string translated;
  if (impl_->text) {
    translated = ToCrLf(raw);
    raw = translated;
  }
  if (std::fwrite(raw.data(), 1, raw.size(), impl_->file) != raw.size()) {
    return Fail(errno == ENOSPC ? 112 /* ERROR_DISK_FULL */ : ERROR_GEN_FAILURE);
  }
  return true;
}

bool StreamFile::ReadAll(std::string* bytes) {
  if (!impl_->file) return Fail(ERROR_INVALID_HANDLE);
  if (!ReadRest(impl_->file, bytes)) return false;
  if (impl_->text) *bytes = FromCrLf(*bytes);
  return true;
}

bool StreamFile::ReadText(std::u16string* text) {
  std::string bytes;
  if (!ReadAll(&bytes)) return false;
  if (impl_->text) {
    *text = FromAnsi(bytes);
    return true;
  }
  text->clear();
  text->reserve(bytes.size() / 2);
  // Pairs bytes low first; an odd last byte is dropped, so 5 bytes give 2 characters. The unsigned
  // casts keep bytes from 0x80 up from spilling sign bits into the other half.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text->push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return true;
}

bool StreamFile::Flush() {
  if (!impl_->file) return Fail(ERROR_INVALID_HANDLE);
  if (std::fflush(impl_->file) != 0) return Fail(ERROR_GEN_FAILURE);
  return true;
}

// Closing a closed stream succeeds. fclose writes out buffered data, so an earlier write can fail
// here; the pointer is cleared either way because the stream is gone.
bool StreamFile::Close() {
  if (!impl_ || !impl_->file) return true;
  bool ok = std::fclose(impl_->file) == 0;
  impl_->file = nullptr;
  if (!ok) return Fail(ERROR_GEN_FAILURE);
  return true;
}

bool ReadWholeFile(std::u16string_view path, std::string* bytes) {
  std::FILE* file = OpenHost(path, "rb", false);
  if (!file) return false;
  bool ok = ReadRest(file, bytes);
  std::fclose(file);
  return ok;
}

bool WriteWholeFile(std::u16string_view path, std::string_view bytes) {
  std::FILE* file = OpenHost(path, "wb", true);
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that it runs even after a short write.
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) return Fail(ERROR_GEN_FAILURE);
  return true;
}

}  // namespace platform
