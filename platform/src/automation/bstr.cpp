// BSTR allocation. The block is [pad 4][byte count 4][text][zero 2]: the text is 8-aligned and the
// count sits right before it, as callers expect.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/oleauto.h"

namespace platform {
namespace {

constexpr std::size_t kHeader = 8;
// The count is a 32-bit byte length; keep the whole block well inside it.
constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max() - 16;

BSTR AllocBytes(const void* source, std::size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  auto count = static_cast<std::uint32_t>(bytes);
  std::memset(block, 0, 4);
  std::memcpy(block + 4, &count, sizeof(count));
  unsigned char* text = block + kHeader;
  if (source) {
    std::memcpy(text, source, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  // Two zero bytes after the data, whatever its parity.
  text[bytes] = 0;
  text[bytes + 1] = 0;
  return reinterpret_cast<BSTR>(text);
}

std::size_t TextLength(LPCOLESTR text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return AllocBytes(text, TextLength(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return AllocBytes(text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR source, UINT bytes) { return AllocBytes(source, bytes); }

INT SysReAllocString(BSTR* bstr, LPCOLESTR text) {
  if (!bstr) return FALSE;
  // The new text may lie inside the old string: copy before freeing.
  BSTR fresh = text ? SysAllocString(text) : SysAllocStringLen(nullptr, 0);
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (!bstr) return;
  std::free(reinterpret_cast<unsigned char*>(bstr) - kHeader);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t count;
  std::memcpy(&count, reinterpret_cast<unsigned char*>(bstr) - 4, sizeof(count));
  return count;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

// ---- BStr ----

BStr::BStr(std::u16string_view text)
    : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

BStr::BStr(LPCOLESTR text) : bstr_(SysAllocString(text)) {}

BStr::BStr(const BStr& other) : bstr_(other.Copy()) {}

BStr& BStr::operator=(const BStr& other) {
  if (this != &other) {
    BSTR fresh = other.Copy();
    SysFreeString(bstr_);
    bstr_ = fresh;
  }
  return *this;
}

BStr& BStr::operator=(BStr&& other) noexcept {
  if (this != &other) {
    SysFreeString(bstr_);
    bstr_ = std::exchange(other.bstr_, nullptr);
  }
  return *this;
}

BStr BStr::Attach(BSTR bstr) {
  BStr b;
  b.bstr_ = bstr;
  return b;
}

BSTR* BStr::Out() {
  SysFreeString(std::exchange(bstr_, nullptr));
  return &bstr_;
}

BSTR BStr::Copy() const {
  if (!bstr_) return nullptr;
  return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstr_), SysStringByteLen(bstr_));
}

}  // namespace platform
