// Fuzz target: a frame of the USB socket protocol (16-byte header, then the payload) through the
// header check and the request, answer and hello decoders. What a decoder accepts must encode back
// to the very payload it came from, so neither side can read a frame differently from its sender.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "usbdev/UsbWire.h"

namespace {

using namespace usbdev;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Requests(const FrameHeader& h, const std::vector<std::uint8_t>& p) {
  std::optional<Request> r = DecodeRequest(h, p);
  if (!r) return;
  Check(r->id == h.id && r->kind == h.kind);
  std::vector<std::uint8_t> again;
  switch (r->kind) {
    case kKindControl:
      Check(r->setup.IsIn() ? r->data.empty() && r->maxLength == r->setup.wLength
                            : r->data.size() == r->setup.wLength);
      again = ControlPayload(r->setup, r->data);
      break;
    case kKindBulkOut:
      again = BulkOutPayload(r->pipe, r->data.data(), r->data.size());
      break;
    case kKindBulkIn:
      Check(r->maxLength >= 1 && r->maxLength <= kMaxPayload);
      again = U32PairPayload(r->pipe, r->maxLength);
      break;
    case kKindResetPipe:
      again = U32Payload(r->pipe);
      break;
    case kKindCancel:
      Check(r->cancelScope <= kCancelRequest);
      again = U32PairPayload(r->cancelScope, r->cancelValue);
      break;
    case kKindEventWait:
    case kKindClose:
      break;
    default:
      Check(false);
  }
  Check(again == p);
}

void Answers(const FrameHeader& h, const std::vector<std::uint8_t>& p) {
  std::optional<Answer> a = DecodeAnswer(h, p);
  if (!a) return;
  Check(a->kind == h.kind && a->id == h.id);
  // Data follows only where the answer carries it, and then exactly `count` bytes.
  Check(a->data.empty() || a->data.size() == a->count);
  Check(AnswerPayload(a->status, a->count, a->data.data(), a->data.size()) == p);
}

void Hellos(const std::vector<std::uint8_t>& p) {
  std::optional<Hello> hello = DecodeHello(p);
  if (!hello) return;
  Check(HelloPayload(*hello) == p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderSize) return 0;
  // An exact-size copy of the header lets the sanitizer see any read past it.
  std::vector<std::uint8_t> head(data, data + kHeaderSize);
  FrameHeader h = DecodeHeader(head.data());
  std::uint8_t encoded[kHeaderSize];
  EncodeHeader(encoded, h);
  Check(std::memcmp(encoded, head.data(), kHeaderSize) == 0);
  std::vector<std::uint8_t> payload(data + kHeaderSize, data + size);
  // The receiver reads a payload only under a header it can trust for framing.
  if (!HeaderFramingValid(h)) return 0;
  Requests(h, payload);
  Answers(h, payload);
  Hellos(payload);
  if (h.length == payload.size()) {
    std::vector<std::uint8_t> frame = EncodeFrame(h.kind, h.id, payload);
    Check(std::equal(frame.begin(), frame.end(), data));
  }
  return 0;
}
