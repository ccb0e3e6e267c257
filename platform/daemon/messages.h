// The messages of requests.h as C++: a struct per message with its fields as named members and a
// Reply struct inside, the records they use, and their encoding, all made from the table. A
// request is built with designated initializers and written with Encode(wire::X{...}); the daemon
// reads it with Read<wire::X>(reader) and answers with Write(writer, wire::X::Reply{...}); the
// client reads the answer with DecodeReply<Op::kX>(reader).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace platformd::wire {

// The kinds of fields: each has a Value type and writes and reads one value.
template <class T, auto Put, auto Get>
struct Number {
  using Value = T;
  static void Write(Writer& w, T v) { (w.*Put)(v); }
  static T Read(Reader& r) { return (r.*Get)(); }
};

struct U8 : Number<std::uint8_t, &Writer::U8, &Reader::U8> {};
struct U32 : Number<std::uint32_t, &Writer::U32, &Reader::U32> {};
struct I32 : Number<std::int32_t, &Writer::I32, &Reader::I32> {};
struct U64 : Number<std::uint64_t, &Writer::U64, &Reader::U64> {};

// One byte, 0 or 1 when written; any other byte reads as true.
struct Bool {
  using Value = bool;
  static void Write(Writer& w, bool v) { w.U8(v ? 1 : 0); }
  static bool Read(Reader& r) { return r.U8() != 0; }
};

// One byte; the daemon checks that it names a kind.
struct ObjectKind {
  using Value = Kind;
  static void Write(Writer& w, Kind v) { w.U8(static_cast<std::uint8_t>(v)); }
  static Kind Read(Reader& r) { return static_cast<Kind>(r.U8()); }
};

template <std::uint32_t kMax>
struct StrOf {
  using Value = std::u16string;
  static void Write(Writer& w, std::u16string_view v) { w.Str(v); }
  static Value Read(Reader& r) { return r.Str(kMax); }
};

template <std::uint32_t kMax>
struct BytesOf {
  using Value = std::string;
  static void Write(Writer& w, std::string_view v) { w.Bytes(v); }
  static Value Read(Reader& r) { return r.Bytes(kMax); }
};

using Str = StrOf<kMaxNameUnits>;
using Bytes = BytesOf<kMaxNameUnits>;
using Data = BytesOf<kMaxRequestFrame>;  // a service control's event data
using Blob = BytesOf<kMaxReplyFrame>;    // a registry value's name and data

// u32 n, then n entries. Entries end where the frame does: a count the frame cannot hold costs
// nothing. A count above kMax fails the read.
template <class Entry, std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max()>
struct List {
  using Value = std::vector<typename Entry::Value>;
  static void Write(Writer& w, const Value& entries) {
    w.U32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) Entry::Write(w, e);
  }
  static Value Read(Reader& r) {
    std::uint32_t n = r.U32();
    Value out;
    if (n > kMax) {
      r.Fail();
      return out;
    }
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
      auto e = Entry::Read(r);
      if (r.ok()) out.push_back(std::move(e));
    }
    return out;
  }
};

// The table's rows as structs. Fields of messages have no default, so a designated initializer
// that leaves one out is diagnosed; records are values built up field by field, so theirs start
// empty. Read builds the struct in one braced list, which reads its fields in order.
#define PLATFORMD_UNPAREN(...) __VA_ARGS__
#define PLATFORMD_MEMBER(name, ...) __VA_ARGS__::Value name;
#define PLATFORMD_RECORD_MEMBER(name, ...) __VA_ARGS__::Value name{};
#define PLATFORMD_WRITE(name, ...) __VA_ARGS__::Write(w, v.name);
#define PLATFORMD_READ(name, ...) __VA_ARGS__::Read(r),

#define PLATFORMD_DECLARE_RECORD(type, fields)        \
  struct type {                                        \
    using Value = type;                                \
    fields                                             \
    static void Write(Writer& w, const type& v);       \
    static type Read(Reader& r);                       \
  };
#define PLATFORMD_DEFINE_RECORD_WRITE(type, fields) \
  inline void type::Write([[maybe_unused]] Writer& w, [[maybe_unused]] const type& v) { fields }
#define PLATFORMD_DEFINE_RECORD_READ(type, fields) \
  inline type type::Read([[maybe_unused]] Reader& r) { return type{fields}; }

PLATFORMD_RECORDS(PLATFORMD_DECLARE_RECORD, PLATFORMD_RECORD_MEMBER)
PLATFORMD_RECORDS(PLATFORMD_DEFINE_RECORD_WRITE, PLATFORMD_WRITE)
PLATFORMD_RECORDS(PLATFORMD_DEFINE_RECORD_READ, PLATFORMD_READ)

#define PLATFORMD_DECLARE_MESSAGE(name, number, which, request, reply) \
  struct name {                                                         \
    static constexpr Op kOp = Op::k##name;                              \
    static constexpr Handler kHandler = Handler::which;                 \
    PLATFORMD_UNPAREN request                                           \
    struct Reply {                                                      \
      PLATFORMD_UNPAREN reply                                           \
      static void Write(Writer& w, const Reply& v);                     \
      static Reply Read(Reader& r);                                     \
    };                                                                  \
    static void Write(Writer& w, const name& v);                        \
    static name Read(Reader& r);                                        \
  };
#define PLATFORMD_DEFINE_MESSAGE_WRITE(name, number, which, request, reply)                         \
  inline void name::Write([[maybe_unused]] Writer& w, [[maybe_unused]] const name& v) {           \
    PLATFORMD_UNPAREN request                                                                      \
  }                                                                                                \
  inline void name::Reply::Write([[maybe_unused]] Writer& w, [[maybe_unused]] const Reply& v) {   \
    PLATFORMD_UNPAREN reply                                                                        \
  }
#define PLATFORMD_DEFINE_MESSAGE_READ(name, number, which, request, reply)                  \
  inline name name::Read([[maybe_unused]] Reader& r) { return name{PLATFORMD_UNPAREN request}; } \
  inline name::Reply name::Reply::Read([[maybe_unused]] Reader& r) {                       \
    return Reply{PLATFORMD_UNPAREN reply};                                                 \
  }

PLATFORMD_MESSAGES(PLATFORMD_DECLARE_MESSAGE, PLATFORMD_MEMBER)
PLATFORMD_MESSAGES(PLATFORMD_DEFINE_MESSAGE_WRITE, PLATFORMD_WRITE)
PLATFORMD_MESSAGES(PLATFORMD_DEFINE_MESSAGE_READ, PLATFORMD_READ)

#undef PLATFORMD_DEFINE_MESSAGE_READ
#undef PLATFORMD_DEFINE_MESSAGE_WRITE
#undef PLATFORMD_DECLARE_MESSAGE
#undef PLATFORMD_DEFINE_RECORD_READ
#undef PLATFORMD_DEFINE_RECORD_WRITE
#undef PLATFORMD_DECLARE_RECORD
#undef PLATFORMD_READ
#undef PLATFORMD_WRITE
#undef PLATFORMD_RECORD_MEMBER
#undef PLATFORMD_MEMBER
#undef PLATFORMD_UNPAREN

// The message struct of an op.
template <Op op>
struct Message;
#define PLATFORMD_MESSAGE(name, ...) \
  template <>                        \
  struct Message<Op::k##name> {      \
    using Request = name;            \
    using Reply = name::Reply;       \
  };
PLATFORMD_MESSAGES(PLATFORMD_MESSAGE, )
#undef PLATFORMD_MESSAGE

// The message's name as the table gives it; empty for an op the table does not know.
constexpr std::string_view NameOf(Op op) {
  switch (op) {
    case Op::kReply:
      return "Reply";
#define PLATFORMD_NAME(name, ...) \
  case Op::k##name:               \
    return #name;
    PLATFORMD_MESSAGES(PLATFORMD_NAME, )
#undef PLATFORMD_NAME
  }
  return {};
}

// The part of the daemon that handles `op`; false for an op the table does not know (and for
// replies).
constexpr bool HandlerOf(Op op, Handler* handler) {
  switch (op) {
    case Op::kReply:
      return false;
#define PLATFORMD_HANDLER(name, ...) \
  case Op::k##name:                  \
    *handler = name::kHandler;       \
    return true;
    PLATFORMD_MESSAGES(PLATFORMD_HANDLER, )
#undef PLATFORMD_HANDLER
  }
  return false;
}

// A message's fields, a reply's or a record's, in table order. Fields past the end of the frame
// (or past a bound of their kind) read as zero and mark `r` failed.
template <class T>
T Read(Reader& r) {
  return T::Read(r);
}
template <class T>
void Write(Writer& w, const T& fields) {
  T::Write(w, fields);
}

// A request or notice with its id left 0 (DaemonConnection::Call fills it in), or with `id`.
template <class M>
Writer EncodeWithId(std::uint32_t id, const M& message) {
  Writer w(id, M::kOp);
  M::Write(w, message);
  return w;
}
template <class M>
Writer Encode(const M& message) {
  return EncodeWithId(0, message);
}

// The fields of the reply to `op`, and those of a notice.
template <Op op>
typename Message<op>::Reply DecodeReply(Reader& r) {
  return Message<op>::Reply::Read(r);
}
template <Op op>
typename Message<op>::Request DecodeFields(Reader& r) {
  return Message<op>::Request::Read(r);
}

}  // namespace platformd::wire
