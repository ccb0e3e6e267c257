#include "VBuffer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "InjectedResult.h"
#include "platform/mapping.h"
#include "platform/thread.h"

using namespace platform;

namespace pipeline {
namespace {

constexpr DWORD kMagic = 0x46554256;  // "VBUF"
constexpr DWORD kVersion = 1;

struct BufferHeader {
  DWORD magic;
  DWORD version;
  ULONGLONG size;
  BYTE reserved[48];
};
static_assert(sizeof(BufferHeader) == kBufferHeaderSize);

HRESULT LastErrorResult(HRESULT fallback) {
  DWORD error = GetLastError();
  return error == 0 ? fallback : HRESULT_FROM_WIN32(error);
}


// "Global\<stem>-<pid>-<n>": unique on the machine, so two clients never meet in one buffer.
// The name ends in 32 random hex digits: no other account can guess a buffer's name and make it
// first (a name it made would refuse the buffer, or hand that account the pages).
std::u16string FullName(std::u16string_view stem) {
  static std::atomic<unsigned> sequence{0};
  std::random_device random;
  char tail[80];
  std::snprintf(tail, sizeof tail, "-%X-%u-%08X%08X%08X%08X", static_cast<unsigned>(GetCurrentProcessId()),
                sequence.fetch_add(1) + 1, random(), random(), random(), random());
  std::u16string name = u"Global\\";
  name += stem;
  for (const char* p = tail; *p; ++p) name += static_cast<char16_t>(*p);
  return name;
}

// The views of buffers opened by name that their objects let go, kept for the next object that
// opens the same memory under the same name: a service that opens a client's buffers at every call
// then finds the buffer's pages in place instead of faulting each one in again (and unmapping them
// again) at every call. A parked view holds no handle: the name goes with the last handle as ever.
struct ParkedView {
  std::u16string name;
  void* view;
  LONG size;  // the buffer's usable size when it was mapped
};

struct ParkedViews {
  std::mutex lock;
  std::vector<ParkedView> views;  // oldest first
};

// The buffers of one call: its raster blocks and its metadata.
constexpr std::size_t kParkedViews = 2;

ParkedViews& Parked() {
  static ParkedViews* parked = new ParkedViews;  // never destroyed: buffers may end after main
  return *parked;
}

void Park(const std::u16string& name, void* view, LONG size) {
  std::vector<void*> dropped;
  {
    ParkedViews& parked = Parked();
    std::lock_guard<std::mutex> guard(parked.lock);
    parked.views.push_back(ParkedView{name, view, size});
    while (parked.views.size() > kParkedViews) {
      dropped.push_back(parked.views.front().view);
      parked.views.erase(parked.views.begin());
    }
  }
  for (void* v : dropped) UnmapViewOfFile(v);
}

// The parked view of `name` that shows the memory `fresh` shows, with the same usable size (both
// views of the whole buffer), taken out of the parked ones; nullptr when there is none. Any other
// view of `name` is of a buffer made again since: it goes.
void* Unpark(const std::u16string& name, void* fresh, LONG size) {
  void* found = nullptr;
  std::vector<void*> dropped;
  {
    ParkedViews& parked = Parked();
    std::lock_guard<std::mutex> guard(parked.lock);
    for (auto it = parked.views.begin(); it != parked.views.end();) {
      if (it->name != name) {
        ++it;
      } else {
        if (found == nullptr && it->size == size && ViewsShowTheSameMemory(it->view, fresh))
          found = it->view;
        else
          dropped.push_back(it->view);
        it = parked.views.erase(it);
      }
    }
  }
  for (void* v : dropped) UnmapViewOfFile(v);
  return found;
}

}  // namespace

VBuffer::~VBuffer() {
  std::lock_guard<std::mutex> guard(lock_);
  ReleaseLocked();
}

void VBuffer::ReleaseLocked() {
  regions_.clear();
  if (view_ != nullptr && opened_) Park(name_, view_, size_);
  else if (view_ != nullptr) UnmapViewOfFile(view_);
  view_ = nullptr;
  opened_ = false;
  mapping_.reset();
  name_.clear();
  size_ = 0;
}

HRESULT VBuffer::Forced(const char* operation, HRESULT* hr) {
  std::string op = "VBuffer.";
  op += operation;
  return InjectedResult(op, name_, hr);
}

HRESULT VBuffer::Create(LONG size, LPCWSTR name) {
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT forced;
  if (InjectedResult("VBuffer.Create", name ? name : u"", &forced)) return forced;
  if (size < 1 || size > kMaxBufferSize || name == nullptr || *name == 0) return E_INVALIDARG;
  std::u16string_view stem(name);
  if (stem.find(u'\\') != std::u16string_view::npos) return E_INVALIDARG;
  if (!regions_.empty()) return E_UNEXPECTED;

  std::u16string fullName = FullName(stem);
  auto total = static_cast<DWORD>(kBufferHeaderSize + static_cast<ULONG>(size));
  SetLastError(0);
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, total,
                                          fullName.c_str()));
  if (!mapping) return LastErrorResult(E_OUTOFMEMORY);
  if (GetLastError() == ERROR_ALREADY_EXISTS) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kBufferHeaderSize);
  if (!view) return LastErrorResult(E_OUTOFMEMORY);
  BufferHeader header{};
  header.magic = kMagic;
  header.version = kVersion;
  header.size = static_cast<ULONGLONG>(size);
  std::memcpy(view, &header, sizeof header);
  UnmapViewOfFile(view);

  ReleaseLocked();
  mapping_ = std::move(mapping);
  name_ = std::move(fullName);
  size_ = size;
  return S_OK;
}

HRESULT VBuffer::SetName(LPCWSTR name) {
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT forced;
  if (InjectedResult("VBuffer.SetName", name ? name : u"", &forced)) return forced;
  if (name == nullptr || *name == 0) return E_INVALIDARG;
  if (!regions_.empty()) return E_UNEXPECTED;
  UniqueHandle mapping(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name));
  if (!mapping) return LastErrorResult(E_FAIL);

  // The header is written by whoever created the buffer: its size is believed only once a view of
  // that size has been granted.
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kBufferHeaderSize);
  if (!view) return kInvalidData;
  BufferHeader header;
  std::memcpy(&header, view, sizeof header);
  UnmapViewOfFile(view);
  if (header.magic != kMagic || header.version != kVersion || header.size < 1 ||
      header.size > static_cast<ULONGLONG>(kMaxBufferSize)) {
    return kInvalidData;
  }
  view = MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                       kBufferHeaderSize + static_cast<SIZE_T>(header.size));
  if (!view) return kInvalidData;
  void* kept = Unpark(name, view, static_cast<LONG>(header.size));
  UnmapViewOfFile(view);

  ReleaseLocked();
  mapping_ = std::move(mapping);
  name_ = name;
  size_ = static_cast<LONG>(header.size);
  opened_ = true;
  view_ = kept;
  return S_OK;
}

HRESULT VBuffer::GetName(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT forced;
  if (Forced("GetName", &forced)) return forced;
  if (!mapping_) return E_UNEXPECTED;
  *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT VBuffer::GetSize(LONG* size) {
  if (size == nullptr) return E_POINTER;
  *size = 0;
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT forced;
  if (Forced("GetSize", &forced)) return forced;
  if (!mapping_) return E_UNEXPECTED;
  *size = size_;
  return S_OK;
}

HRESULT VBuffer::MapRegion(LONG offset, LONG size, BYTE** pointer) {
  if (pointer == nullptr) return E_POINTER;
  *pointer = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT forced;
  if (Forced("MapRegion", &forced)) return forced;
  return MapLocked(offset, size, pointer);
}

HRESULT VBuffer::UnmapRegion(BYTE* pointer) {
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT forced;
  if (Forced("UnmapRegion", &forced)) return forced;
  return ReleaseRegionLocked(pointer);
}

HRESULT VBuffer::MapInternal(LONG offset, LONG size, BYTE** pointer) {
  if (pointer == nullptr) return E_POINTER;
  *pointer = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  return MapLocked(offset, size, pointer);
}

HRESULT VBuffer::UnmapInternal(BYTE* pointer) {
  std::lock_guard<std::mutex> guard(lock_);
  return ReleaseRegionLocked(pointer);
}

LONG VBuffer::Size() {
  std::lock_guard<std::mutex> guard(lock_);
  return size_;
}

// One view of the whole buffer, made at the first map and kept while the buffer is open: a region
// handed out is a pointer into it, so mapping a block again and again costs no new view and no
// new page faults. Each region is counted until it is unmapped.
HRESULT VBuffer::MapLocked(LONG offset, LONG size, BYTE** pointer) {
  if (!mapping_) return E_UNEXPECTED;
  if (offset < 0 || size < 1 || static_cast<LONGLONG>(offset) + size > size_) return E_INVALIDARG;
  if (view_ == nullptr) {
    view_ = MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                          kBufferHeaderSize + static_cast<SIZE_T>(size_));
    if (!view_) return LastErrorResult(E_OUTOFMEMORY);
  }
  BYTE* p = static_cast<BYTE*>(view_) + kBufferHeaderSize + offset;
  ++regions_[p];
  *pointer = p;
  return S_OK;
}

HRESULT VBuffer::ReleaseRegionLocked(BYTE* pointer) {
  auto it = regions_.find(pointer);
  if (it == regions_.end()) return E_INVALIDARG;
  if (--it->second == 0) regions_.erase(it);
  return S_OK;
}

}  // namespace pipeline
