// Wire format between libplatform and platformd.
//
// A frame is a u32 length (host order; both ends run on this machine) followed by that many bytes:
//   u32 id   request id (0 on notices and on requests that want no reply)
//   u16 op   Op below; replies carry kReply
//   u16 flags kFlagFd: one file descriptor travels with the frame (SCM_RIGHTS, sent with its
//             first byte)
// then the fields of the op. A reply is `u32 status` (a Win32 error number, 0 for success)
// followed by the op's answer fields. Integers are host order; strings are a u32 count of UTF-16
// units followed by the units, or a u32 count of bytes followed by them (byte strings).
// Reading past the end of a frame marks the reader failed; the daemon then answers
// ERROR_INVALID_PARAMETER (or closes a connection whose framing broke).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "requests.h"

namespace platformd::wire {

constexpr std::uint32_t kVersion = 1;
// Requests to the daemon are small; replies (lists) may be larger.
constexpr std::uint32_t kMaxRequestFrame = 64 * 1024;
constexpr std::uint32_t kMaxReplyFrame = 16 * 1024 * 1024;
constexpr std::uint32_t kMaxNameUnits = 4096;
// Bounds of the fields the daemon reads (requests.h).
constexpr std::uint32_t kMaxSessions = 1024;
constexpr std::uint32_t kGuidBytes = 16;
constexpr std::uint32_t kMaxEndpoint = 256;
constexpr std::uint32_t kMaxControlData = kMaxNameUnits * 2 + 64;
constexpr std::uint32_t kMaxArguments = 256;
constexpr std::uint32_t kMaxArgumentBytes = 32 * 1024;
constexpr std::uint16_t kFlagFd = 1;

// Replies carry kReply; every other op is a message of requests.h.
enum class Op : std::uint16_t {
  kReply = 1,
#define PLATFORMD_OP(name, number, ...) k##name = number,
  PLATFORMD_MESSAGES(PLATFORMD_OP, )
#undef PLATFORMD_OP
};

enum class Kind : std::uint8_t { kEvent = 1, kSemaphore = 2, kMapping = 3, kProcess = 4 };

class Writer {
 public:
  Writer(std::uint32_t id, Op op, std::uint16_t flags = 0) {
    bytes_.resize(4);
    U32(id);
    U16(static_cast<std::uint16_t>(op));
    U16(flags);
  }
  Writer& U8(std::uint8_t v) { return Raw(&v, 1); }
  Writer& U16(std::uint16_t v) { return Raw(&v, 2); }
  Writer& U32(std::uint32_t v) { return Raw(&v, 4); }
  Writer& I32(std::int32_t v) { return Raw(&v, 4); }
  Writer& U64(std::uint64_t v) { return Raw(&v, 8); }
  Writer& Str(std::u16string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    return Raw(s.data(), s.size() * 2);
  }
  Writer& Bytes(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    return Raw(s.data(), s.size());
  }
  // The finished frame, length prefix filled in.
  std::vector<char>& Frame() {
    std::uint32_t n = static_cast<std::uint32_t>(bytes_.size() - 4);
    std::memcpy(bytes_.data(), &n, 4);
    return bytes_;
  }

 private:
  Writer& Raw(const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    bytes_.insert(bytes_.end(), c, c + n);
    return *this;
  }
  std::vector<char> bytes_;
};

// Reads one frame's payload (without the length prefix). Every read past the end yields zero and
// marks the reader failed.
class Reader {
 public:
  Reader(const char* data, std::size_t size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  // Marks the frame malformed: a field broke a bound of its own.
  void Fail() { ok_ = false; }
  bool AtEnd() const { return p_ == end_; }
  std::uint8_t U8() { return Fixed<std::uint8_t>(); }
  std::uint16_t U16() { return Fixed<std::uint16_t>(); }
  std::uint32_t U32() { return Fixed<std::uint32_t>(); }
  std::int32_t I32() { return Fixed<std::int32_t>(); }
  std::uint64_t U64() { return Fixed<std::uint64_t>(); }
  std::u16string Str(std::uint32_t maxUnits = kMaxNameUnits) {
    std::uint32_t n = U32();
    if (!ok_ || n > maxUnits || static_cast<std::size_t>(end_ - p_) < std::size_t{n} * 2) {
      ok_ = false;
      return {};
    }
    std::u16string s(n, u'\0');
    std::memcpy(s.data(), p_, std::size_t{n} * 2);
    p_ += std::size_t{n} * 2;
    return s;
  }
  std::string Bytes(std::uint32_t maxBytes = kMaxNameUnits) {
    std::uint32_t n = U32();
    if (!ok_ || n > maxBytes || static_cast<std::size_t>(end_ - p_) < n) {
      ok_ = false;
      return {};
    }
    std::string s(p_, n);
    p_ += n;
    return s;
  }

 private:
  template <class T>
  T Fixed() {
    T v{};
    if (!ok_ || static_cast<std::size_t>(end_ - p_) < sizeof(T)) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return v;
  }
  const char* p_;
  const char* end_;
  bool ok_ = true;
};

// One send of `size` bytes with `fd` passed beside their first byte (a frame flagged kFlagFd);
// what send answers. Both ends use it, so the descriptor always travels the same way.
inline ssize_t SendWithDescriptor(int socket, const char* data, std::size_t size, int fd) {
  iovec iov{const_cast<char*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &fd, sizeof(int));
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL);
}

}  // namespace platformd::wire
