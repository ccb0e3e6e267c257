// The messages of requests.h as C++: their op numbers, names and handlers, and typed encoding and
// decoding of their fields. A request is written with Encode<Op::kX>(fields...) - every field, in
// table order, checked at compile time - and a reply read with DecodeReply<Op::kX>(reader) into a
// tuple of the reply's fields.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "wire.h"

namespace platformd::wire {

namespace field {

template <class T, auto Write, auto Read>
struct Number {
  using Value = T;
  template <class V>
  static void Put(Writer& w, V v) {
    static_assert(std::is_integral_v<V> || std::is_enum_v<V>, "a number field takes a number");
    (w.*Write)(static_cast<T>(v));
  }
  static Value Get(Reader& r) { return (r.*Read)(); }
};

struct U8 : Number<std::uint8_t, &Writer::U8, &Reader::U8> {};
struct U32 : Number<std::uint32_t, &Writer::U32, &Reader::U32> {};
struct I32 : Number<std::int32_t, &Writer::I32, &Reader::I32> {};
struct U64 : Number<std::uint64_t, &Writer::U64, &Reader::U64> {};

struct Str {
  using Value = std::u16string;
  static void Put(Writer& w, std::u16string_view v) { w.Str(v); }
  static Value Get(Reader& r) { return r.Str(); }
};

struct Bytes {
  using Value = std::string;
  static void Put(Writer& w, std::string_view v) { w.Bytes(v); }
  static Value Get(Reader& r) { return r.Bytes(); }
};

// Bytes as long as a request frame allows (a service control's event data).
struct Data {
  using Value = std::string;
  static void Put(Writer& w, std::string_view v) { w.Bytes(v); }
  static Value Get(Reader& r) { return r.Bytes(kMaxRequestFrame); }
};

// Bytes as long as a reply frame allows (a registry value's data).
struct Blob {
  using Value = std::string;
  static void Put(Writer& w, std::string_view v) { w.Bytes(v); }
  static Value Get(Reader& r) { return r.Bytes(kMaxReplyFrame); }
};

struct Status {
  using Value = ServiceStatus;
  static void Put(Writer& w, const ServiceStatus& v) { EncodeServiceStatus(w, v); }
  static Value Get(Reader& r) { return DecodeServiceStatus(r); }
};

struct Info {
  using Value = ObjectInfo;
  static void Put(Writer& w, const ObjectInfo& v) { EncodeObjectInfo(w, v); }
  static Value Get(Reader& r) { return DecodeObjectInfo(r); }
};

// u32 n, then n entries. An entry of one field is that field's value; of several, a tuple (any
// tuple-like type when writing, so entries may be tuples of views).
template <class... F>
struct List {
  using Entry = std::conditional_t<sizeof...(F) == 1, typename std::tuple_element_t<0, std::tuple<F...>>::Value,
                                   std::tuple<typename F::Value...>>;
  using Value = std::vector<Entry>;
  template <class Range>
  static void Put(Writer& w, const Range& entries) {
    w.U32(static_cast<std::uint32_t>(std::size(entries)));
    for (const auto& e : entries) {
      if constexpr (sizeof...(F) == 1) {
        (F::Put(w, e), ...);
      } else {
        std::apply([&w](const auto&... v) { (F::Put(w, v), ...); }, e);
      }
    }
  }
  // Entries end where the frame does: a count the frame cannot hold costs nothing.
  static Value Get(Reader& r) {
    std::uint32_t n = r.U32();
    Value out;
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
      if constexpr (sizeof...(F) == 1) {
        Entry e = std::tuple_element_t<0, std::tuple<F...>>::Get(r);
        if (r.ok()) out.push_back(std::move(e));
      } else {
        Entry e{F::Get(r)...};  // braces: fields are read in order
        if (r.ok()) out.push_back(std::move(e));
      }
    }
    return out;
  }
};

}  // namespace field

namespace detail {

template <class... F, class... A>
void PutFields(Writer& w, Fields<F...>, const A&... args) {
  static_assert(sizeof...(F) == sizeof...(A), "every field of the message, in table order");
  (F::Put(w, args), ...);
}

template <class... F>
std::tuple<typename F::Value...> GetFields(Reader& r, Fields<F...>) {
  return std::tuple<typename F::Value...>{F::Get(r)...};  // braces: fields are read in order
}

}  // namespace detail

// The table's view of one message: its name, handler, request and reply fields.
namespace field {
#define PLATFORMD_FIELDS(...) Fields<__VA_ARGS__>
#define PLATFORMD_FIELD_LISTS(name, number, handler, request, reply) \
  using name##Request = PLATFORMD_FIELDS request;                  \
  using name##Reply = PLATFORMD_FIELDS reply;
PLATFORMD_MESSAGES(PLATFORMD_FIELD_LISTS)
#undef PLATFORMD_FIELD_LISTS
#undef PLATFORMD_FIELDS
}  // namespace field

template <Op op>
struct Message;
#define PLATFORMD_MESSAGE(name, number, handler, request, reply)                \
  template <>                                                                 \
  struct Message<Op::k##name> {                                               \
    static constexpr Handler kHandler = Handler::handler;                     \
    using Request = field::name##Request;                                     \
    using Reply = field::name##Reply;                                         \
  };
PLATFORMD_MESSAGES(PLATFORMD_MESSAGE)
#undef PLATFORMD_MESSAGE

// The message's name as the table gives it; empty for an op the table does not know.
constexpr std::string_view NameOf(Op op) {
  switch (op) {
    case Op::kReply:
      return "Reply";
#define PLATFORMD_NAME(name, ...) \
  case Op::k##name:               \
    return #name;
    PLATFORMD_MESSAGES(PLATFORMD_NAME)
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
#define PLATFORMD_HANDLER(name, number, which, ...) \
  case Op::k##name:                                  \
    *handler = Handler::which;                       \
    return true;
    PLATFORMD_MESSAGES(PLATFORMD_HANDLER)
#undef PLATFORMD_HANDLER
  }
  return false;
}

// A request with its id left 0 (DaemonConnection::Call fills it in), or with `id`.
template <Op op, class... A>
Writer EncodeWithId(std::uint32_t id, const A&... fields) {
  Writer w(id, op);
  detail::PutFields(w, typename Message<op>::Request{}, fields...);
  return w;
}
template <Op op, class... A>
Writer Encode(const A&... fields) {
  return EncodeWithId<op>(0, fields...);
}

// The fields of a reply, or of a notice, in table order. Fields past the end of the frame read as
// zero and mark `r` failed.
template <Op op>
auto DecodeReply(Reader& r) {
  return detail::GetFields(r, typename Message<op>::Reply{});
}
template <Op op>
auto DecodeFields(Reader& r) {
  return detail::GetFields(r, typename Message<op>::Request{});
}

}  // namespace platformd::wire
