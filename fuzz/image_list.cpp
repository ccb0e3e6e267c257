// Fuzz target: any bytes as an image-list stream. A list that reads must write back exactly the
// bytes it was read from; a short or damaged stream gives no list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/imagelist.h"

namespace {

using namespace platform;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A stream over memory: reads from the input, collects what is written.
class MemoryStream : public IStream {
 public:
  MemoryStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    std::size_t n = std::min<std::size_t>(count, size_ - at_);
    if (n != 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    out.insert(out.end(), p, p + count);
    if (written) *written = count;
    return S_OK;
  }
  std::size_t Position() const { return at_; }
  std::vector<std::uint8_t> out;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryStream in(data, size);
  HIMAGELIST list = ImageList_Read(&in);
  if (list == nullptr) return 0;
  Check(ImageList_GetImageCount(list) >= 0);
  MemoryStream out(nullptr, 0);
  Check(ImageList_Write(list, &out));
  Check(out.out.size() == in.Position() && std::memcmp(out.out.data(), data, out.out.size()) == 0);
  Check(ImageList_Destroy(list));
  return 0;
}
