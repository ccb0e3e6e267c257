// The USB socket protocol between the platform's still-image USB device file (host side) and a
// simulated device (device side).
//
// Transport
//   One Unix-domain stream socket path per simulated device, listening while the device is plugged.
//   The host opens one connection per device handle; several connections to one device may be open
//   at once (the driver opens a second handle for the interrupt wait). The device keeps one command
//   state for all connections: they share the device's control pipe, its two bulk pipes and its
//   interrupt pipe, exactly like handles on one USB device.
//
// Frames
//   Every message in both directions is one frame: a 16-byte header followed by `length` payload
//   bytes. All integers in headers and payloads are little-endian.
//
//     offset 0  u32 magic    kFrameMagic
//     offset 4  u16 kind     FrameKind
//     offset 6  u16 flags    0 (a non-zero value is a malformed frame)
//     offset 8  u32 id       request id chosen by the host, echoed by the answer; 0 in Hello/Gone
//     offset 12 u32 length   payload bytes that follow, at most kMaxPayload
//
//   Right after accepting a connection the device sends one Hello frame (id 0) before anything else.
//   The host then sends requests. Each request gets exactly one answer frame, kind = request kind |
//   kAnswerBit, same id, unless the connection ends first. Requests may be pending at the same time;
//   answers come in any order (a bulk-in waiting for data does not hold up a later pipe reset or a
//   control request). The host must not reuse an id while a request with that id is pending on the
//   connection; a duplicate id is answered at once with kStatusInvalidParameter.
//
// Answer payload (every answer kind)
//     offset 0  u32 status   Win32 error number: 0 success, otherwise the error the host reports
//                            for the transfer (see "Status values")
//     offset 4  u32 count    out transfers: bytes the device accepted; in transfers: data bytes
//                            that follow; 0 for the others
//     offset 8  data         `count` bytes for BulkIn, Control IN and EventWait answers; none for
//                            the others (Control OUT included)
//   A data-carrying answer may have status 0 and count 0 (a zero-length packet). The engine never
//   sends one unless a test asked for that fault.
//
// Requests (host to device), payload layouts
//   Control     setup packet (8 bytes) then, for an OUT request (bmRequestType bit 7 clear), wLength
//               data bytes; for an IN request nothing. Answer: status (31 = the device stalled the
//               request); OUT: count = bytes accepted and no data; IN: count = bytes returned (at
//               most wLength) and that many data bytes.
//                 0 u8 bmRequestType  1 u8 bRequest  2 u16 wValue  4 u16 wIndex  6 u16 wLength
//   BulkOut     u32 pipe (kPipeBulkOut), then the bytes of one transfer. Answer: count accepted.
//   BulkIn      u32 pipe (kPipeBulkIn), u32 maximum length (1..kMaxPayload). Answer: 1..maximum
//               bytes of one transfer (fewer than asked is a short transfer).
//   EventWait   empty payload. Answer, when the device has an interrupt report: count 0..16 and the
//               report (16 bytes normally; fewer only as an injected fault).
//   ResetPipe   u32 pipe (kPipeBulkIn or kPipeBulkOut). The device aborts its command in flight,
//               discards queued bulk-in data and partly received bulk-out data, clears a halt.
//               Answer: status 0 (or an injected error).
//   Cancel      u32 scope, u32 value:
//                 kCancelAll      every pending request of this connection (CancelIo on a handle)
//                 kCancelPipe     value = pipe: every pending request of this connection on that
//                                 pipe (kPipeBulkIn, kPipeBulkOut, kPipeInterrupt, kPipeControl)
//                 kCancelRequest  value = one request id of this connection
//               Each cancelled request is answered with kStatusAborted before the Cancel answer;
//               an answer the device had prepared for it is discarded, never handed to a later
//               request. Cancelling nothing is not an error. Answer: status 0, count = requests
//               cancelled.
//   Close       empty. The device answers every pending request of the connection with
//               kStatusAborted, aborts a command in flight that came through this connection,
//               answers the Close (status 0) and closes the connection. Simply closing the socket
//               has the same effect on the device, without the answers.
//
// Device frames without a request
//   Hello       sent once at connection start:
//                 0 u32 protocol version (kProtocolVersion)
//                 4 u16 idVendor  6 u16 idProduct
//                 8 u16 instance bytes (UTF-8, the serial / instance segment of the path)
//                 10 u16 path bytes (UTF-8 interface path,
//                    "\\?\usb#vid_vvvv&pid_pppp#<instance>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}")
//                 12 instance text, then path text (no terminators)
//   Gone        the device is being unplugged: every pending request of every connection is then
//               answered with kStatusDeviceGone, and the device closes the connection. Requests
//               sent after Gone are not read. Payload empty.
//   Error       kind kKindError (an answer to nothing): a frame the device could not take.
//               Payload: u32 status (kStatusInvalidParameter), u32 0. id = the offending frame's id
//               if its header was readable. When the header itself was bad (magic, flags, length
//               over kMaxPayload) the device closes the connection after the Error frame, as framing
//               is lost; a bad payload (wrong size for the kind, unknown kind, bad pipe) leaves the
//               connection open.
//
// Status values
//   The status is what the host's overlapped completion reports. The device answers with the
//   values below, and with any other Win32 error a test injects (2, 5, 31, 433, 995, 1167 ...).
//
// Host rules the device relies on
//   - One connection per open handle, Close (or socket close) when the handle closes.
//   - A host that reads an answer with an unknown id, a bad header or a payload that does not match
//     the kind treats the device as gone (1167) rather than guessing.
//   - Connection refused or socket path absent: the device is not present (CreateFile error 2).
//   - Connection reset or end of stream while requests are pending: those requests fail with
//     kStatusDeviceGone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace usbdev {

constexpr std::uint32_t kFrameMagic = 0x57425355u;  // "USBW" in little-endian byte order
constexpr std::uint32_t kProtocolVersion = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint32_t kMaxPayload = 16u * 1024u * 1024u;
constexpr std::uint32_t kAnswerBit = 0x80;

enum FrameKind : std::uint16_t {
  kKindControl = 1,
  kKindBulkOut = 2,
  kKindBulkIn = 3,
  kKindEventWait = 4,
  kKindResetPipe = 5,
  kKindCancel = 6,
  kKindClose = 7,
  kKindHello = 0x40,
  kKindGone = 0x41,
  kKindError = 0x7F,
};

// Pipe selectors as the still-image driver names them.
constexpr std::uint32_t kPipeBulkIn = 1;   // READ_DATA_PIPE
constexpr std::uint32_t kPipeBulkOut = 2;  // WRITE_DATA_PIPE
constexpr std::uint32_t kPipeInterrupt = 3;
constexpr std::uint32_t kPipeControl = 4;

enum CancelScope : std::uint32_t {
  kCancelAll = 0,
  kCancelPipe = 1,
  kCancelRequest = 2,
};

// Status numbers (Win32 error numbers).
constexpr std::uint32_t kStatusSuccess = 0;
constexpr std::uint32_t kStatusStall = 31;              // ERROR_GEN_FAILURE
constexpr std::uint32_t kStatusInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
constexpr std::uint32_t kStatusAborted = 995;           // ERROR_OPERATION_ABORTED
constexpr std::uint32_t kStatusDeviceGone = 1167;       // ERROR_DEVICE_NOT_CONNECTED

constexpr std::size_t kInterruptReportSize = 16;
constexpr std::size_t kSetupSize = 8;

struct SetupPacket {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
  bool IsIn() const { return (bmRequestType & 0x80) != 0; }
};

struct FrameHeader {
  std::uint32_t magic = kFrameMagic;
  std::uint16_t kind = 0;
  std::uint16_t flags = 0;
  std::uint32_t id = 0;
  std::uint32_t length = 0;
};

struct Hello {
  std::uint32_t version = kProtocolVersion;
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::string instance;  // UTF-8
  std::string path;      // UTF-8
};

// A decoded request, as the device side sees it.
struct Request {
  FrameKind kind = kKindControl;
  std::uint32_t id = 0;
  std::uint32_t pipe = 0;          // BulkOut, BulkIn, ResetPipe; kPipeControl / kPipeInterrupt
  std::uint32_t maxLength = 0;     // BulkIn; Control IN: wLength; EventWait: 16
  SetupPacket setup;               // Control
  std::uint32_t cancelScope = 0;   // Cancel
  std::uint32_t cancelValue = 0;   // Cancel
  std::vector<std::uint8_t> data;  // Control OUT, BulkOut
};

// A decoded answer, as the host side sees it.
struct Answer {
  std::uint16_t kind = 0;  // request kind | kAnswerBit, or kKindError
  std::uint32_t id = 0;
  std::uint32_t status = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> data;
};

// ---- Little-endian helpers and encoders shared by both sides. ----

inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void EncodeHeader(std::uint8_t out[kHeaderSize], const FrameHeader& h) {
  PutLe32(out, h.magic);
  PutLe16(out + 4, h.kind);
  PutLe16(out + 6, h.flags);
  PutLe32(out + 8, h.id);
  PutLe32(out + 12, h.length);
}
inline FrameHeader DecodeHeader(const std::uint8_t in[kHeaderSize]) {
  FrameHeader h;
  h.magic = GetLe32(in);
  h.kind = GetLe16(in + 4);
  h.flags = GetLe16(in + 6);
  h.id = GetLe32(in + 8);
  h.length = GetLe32(in + 12);
  return h;
}
// A header the receiver can trust for framing (the payload may still be wrong for the kind).
inline bool HeaderFramingValid(const FrameHeader& h) {
  return h.magic == kFrameMagic && h.flags == 0 && h.length <= kMaxPayload;
}

// One whole frame: header and payload.
inline std::vector<std::uint8_t> EncodeFrame(std::uint16_t kind, std::uint32_t id,
                                             const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> f(kHeaderSize + payload.size());
  FrameHeader h;
  h.kind = kind;
  h.id = id;
  h.length = static_cast<std::uint32_t>(payload.size());
  EncodeHeader(f.data(), h);
  if (!payload.empty()) std::memcpy(f.data() + kHeaderSize, payload.data(), payload.size());
  return f;
}

// Request payloads (host side builds these).
inline std::vector<std::uint8_t> ControlPayload(const SetupPacket& s,
                                                const std::vector<std::uint8_t>& dataOut) {
  std::vector<std::uint8_t> p(kSetupSize + (s.IsIn() ? 0 : dataOut.size()));
  p[0] = s.bmRequestType;
  p[1] = s.bRequest;
  PutLe16(&p[2], s.wValue);
  PutLe16(&p[4], s.wIndex);
  PutLe16(&p[6], s.wLength);
  if (!s.IsIn() && !dataOut.empty()) std::memcpy(&p[kSetupSize], dataOut.data(), dataOut.size());
  return p;
}
inline std::vector<std::uint8_t> BulkOutPayload(std::uint32_t pipe, const std::uint8_t* data,
                                                std::size_t n) {
  std::vector<std::uint8_t> p(4 + n);
  PutLe32(p.data(), pipe);
  if (n) std::memcpy(p.data() + 4, data, n);
  return p;
}
inline std::vector<std::uint8_t> U32Payload(std::uint32_t a) {
  std::vector<std::uint8_t> p(4);
  PutLe32(p.data(), a);
  return p;
}
inline std::vector<std::uint8_t> U32PairPayload(std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> p(8);
  PutLe32(p.data(), a);
  PutLe32(p.data() + 4, b);
  return p;
}

// Answer payload (device side builds these).
inline std::vector<std::uint8_t> AnswerPayload(std::uint32_t status, std::uint32_t count,
                                               const std::uint8_t* data, std::size_t n) {
  std::vector<std::uint8_t> p(8 + n);
  PutLe32(p.data(), status);
  PutLe32(p.data() + 4, count);
  if (n) std::memcpy(p.data() + 8, data, n);
  return p;
}

inline std::vector<std::uint8_t> HelloPayload(const Hello& h) {
  std::vector<std::uint8_t> p(12 + h.instance.size() + h.path.size());
  PutLe32(p.data(), h.version);
  PutLe16(p.data() + 4, h.idVendor);
  PutLe16(p.data() + 6, h.idProduct);
  PutLe16(p.data() + 8, static_cast<std::uint16_t>(h.instance.size()));
  PutLe16(p.data() + 10, static_cast<std::uint16_t>(h.path.size()));
  std::memcpy(p.data() + 12, h.instance.data(), h.instance.size());
  std::memcpy(p.data() + 12 + h.instance.size(), h.path.data(), h.path.size());
  return p;
}
inline std::optional<Hello> DecodeHello(const std::vector<std::uint8_t>& p) {
  if (p.size() < 12) return std::nullopt;
  Hello h;
  h.version = GetLe32(p.data());
  h.idVendor = GetLe16(p.data() + 4);
  h.idProduct = GetLe16(p.data() + 6);
  std::size_t ni = GetLe16(p.data() + 8), np = GetLe16(p.data() + 10);
  if (p.size() != 12 + ni + np) return std::nullopt;
  h.instance.assign(reinterpret_cast<const char*>(p.data() + 12), ni);
  h.path.assign(reinterpret_cast<const char*>(p.data() + 12 + ni), np);
  return h;
}

// Checks an answer frame's payload against its kind without copying its data: false when it does
// not match; otherwise the status and count, and the data are the payload's bytes from 8 on.
inline bool AnswerHoldsTogether(const FrameHeader& h, const std::vector<std::uint8_t>& p, std::uint32_t* status,
                                std::uint32_t* count) {
  if (p.size() < 8) return false;
  *status = GetLe32(p.data());
  *count = GetLe32(p.data() + 4);
  bool carriesData = h.kind == (kKindBulkIn | kAnswerBit) || h.kind == (kKindEventWait | kAnswerBit);
  if (h.kind == (kKindControl | kAnswerBit)) {
    // OUT: count accepted, no data; IN: count bytes of data follow.
    return p.size() == 8 || p.size() == 8 + static_cast<std::size_t>(*count);
  }
  if (carriesData) return p.size() == 8 + static_cast<std::size_t>(*count);
  return p.size() == 8;
}

// Decodes an answer frame's payload; nullopt when it does not match the kind.
inline std::optional<Answer> DecodeAnswer(const FrameHeader& h,
                                          const std::vector<std::uint8_t>& p) {
  Answer a;
  if (!AnswerHoldsTogether(h, p, &a.status, &a.count)) return std::nullopt;
  a.kind = h.kind;
  a.id = h.id;
  a.data.assign(p.begin() + 8, p.end());
  return a;
}

// Decodes a request frame's payload; nullopt when it does not match the kind.
inline std::optional<Request> DecodeRequest(const FrameHeader& h,
                                            const std::vector<std::uint8_t>& p) {
  Request r;
  r.id = h.id;
  switch (h.kind) {
    case kKindControl: {
      if (p.size() < kSetupSize) return std::nullopt;
      r.kind = kKindControl;
      r.pipe = kPipeControl;
      r.setup.bmRequestType = p[0];
      r.setup.bRequest = p[1];
      r.setup.wValue = GetLe16(&p[2]);
      r.setup.wIndex = GetLe16(&p[4]);
      r.setup.wLength = GetLe16(&p[6]);
      std::size_t expect = kSetupSize + (r.setup.IsIn() ? 0 : r.setup.wLength);
      if (p.size() != expect) return std::nullopt;
      if (r.setup.IsIn()) r.maxLength = r.setup.wLength;
      else r.data.assign(p.begin() + kSetupSize, p.end());
      return r;
    }
    case kKindBulkOut:
      if (p.size() < 4 || GetLe32(p.data()) != kPipeBulkOut) return std::nullopt;
      r.kind = kKindBulkOut;
      r.pipe = kPipeBulkOut;
      r.data.assign(p.begin() + 4, p.end());
      return r;
    case kKindBulkIn:
      if (p.size() != 8 || GetLe32(p.data()) != kPipeBulkIn) return std::nullopt;
      r.kind = kKindBulkIn;
      r.pipe = kPipeBulkIn;
      r.maxLength = GetLe32(p.data() + 4);
      if (r.maxLength == 0 || r.maxLength > kMaxPayload) return std::nullopt;
      return r;
    case kKindEventWait:
      if (!p.empty()) return std::nullopt;
      r.kind = kKindEventWait;
      r.pipe = kPipeInterrupt;
      r.maxLength = kInterruptReportSize;
      return r;
    case kKindResetPipe: {
      if (p.size() != 4) return std::nullopt;
      std::uint32_t pipe = GetLe32(p.data());
      if (pipe != kPipeBulkIn && pipe != kPipeBulkOut) return std::nullopt;
      r.kind = kKindResetPipe;
      r.pipe = pipe;
      return r;
    }
    case kKindCancel:
      if (p.size() != 8) return std::nullopt;
      r.kind = kKindCancel;
      r.cancelScope = GetLe32(p.data());
      r.cancelValue = GetLe32(p.data() + 4);
      if (r.cancelScope > kCancelRequest) return std::nullopt;
      if (r.cancelScope == kCancelPipe && (r.cancelValue < kPipeBulkIn || r.cancelValue > kPipeControl))
        return std::nullopt;
      return r;
    case kKindClose:
      if (!p.empty()) return std::nullopt;
      r.kind = kKindClose;
      return r;
    default:
      return std::nullopt;
  }
}

}  // namespace usbdev
