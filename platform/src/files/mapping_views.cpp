// File mappings backed by memory in platformd: handles carry the memory's descriptor, views are
// shared mappings of it.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "daemon_client_remote.h"
#include "impersonation_internal.h"
#include "platform/faults.h"
#include "platform/mapping.h"
#include "platform/thread.h"

namespace platform::detail {

using platformd::wire::Kind;
using platformd::wire::Op;
using platformd::wire::Writer;

namespace {

// Creates, opens and maps shared memory that a daemon process hands out. A create or open request
// goes over the daemon connection, and its reply brings a handle, a size and a file descriptor,
// which FinishMapping wraps in a RemoteMapping behind a local handle. MapViewOfFile checks the
// handle's rights and the range, maps the descriptor and records the view by its address.
// Unmapping and comparing views work from that record alone, so they need no mapping handle. This
// constant is both the offset alignment enforced for views and the granularity reported by
// GetSystemInfo.
constexpr DWORD kGranularity = 65536;

// Owns the descriptor and the reference to the daemon's handle. The two end at different times:
// the daemon's handle is closed with the last local handle, the descriptor only when the object is
// destroyed. Views already mapped outlast both, because a mapping stays valid after its descriptor
// is closed.
class RemoteMapping : public KernelObject, public SignalTarget {
 public:
  RemoteMapping(std::shared_ptr<DaemonConnection> connection, std::uint64_t handle, int fd,
                ULONGLONG size)
      : ref_(std::move(connection), handle), fd_(fd), size_(size) {}
  ~RemoteMapping() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // A mapping cannot be waited on, so acquiring always fails and a signal does nothing.
  bool IsWaitable() const override { return false; }
  bool TryAcquire() override { return false; }
  void OnLastHandleClosed() override {
    // The target is removed while the remote handle is still open, before the number is given up
    // by Close.
    ref_.Connection()->RemoveTarget(ref_.Handle());
    ref_.Close();
  }
  void Signalled() override {}
  RemoteRef& Ref() { return ref_; }
  int Fd() const { return fd_; }
  ULONGLONG Size() const { return size_; }

 private:
  RemoteRef ref_;
  int fd_;
  ULONGLONG size_;
};

// A view and the memory it shows (the memory's device and inode: one mapping object's views, in
// any process, show the same).
struct View {
  std::size_t length;
  dev_t device;
  ino_t inode;
};

// Maps the start address of each view to its length and memory identity. The lock must be held for
// every access.
struct Views {
  std::mutex lock;
  std::map<const void*, View> views;
};

Views& TheViews() {
  static Views* views = new Views;
  return *views;
}

// Shared end of creating and opening: sends the request and turns the reply into a local handle,
// or returns null with the last error set. On success the RemoteMapping takes over reply.fd; on
// the failure paths after the call it is closed here.
HANDLE FinishMapping(const std::shared_ptr<DaemonConnection>& connection, Writer& request,
                     DWORD access, int proof = -1) {
  DaemonReply reply;
  DWORD error = 0;
  if (!connection->Call(request, &reply, &error, proof)) {
    SetLastError(error);
    return nullptr;
  }
  auto fields = reply.Fields();
  auto [handle, size] = DecodeReply<Op::kCreateMapping>(fields);  // an opened mapping is answered alike
  // ERROR_ALREADY_EXISTS counts as success, because the daemon then answers with a handle to the
  // existing mapping.
  bool ok = (reply.status == ERROR_SUCCESS || reply.status == ERROR_ALREADY_EXISTS) && fields.ok() &&
            handle != 0;
  if (!ok || reply.fd < 0) {
    if (reply.fd >= 0) ::close(reply.fd);
    if (ok) {  // the daemon has the handle; give it back
      Writer close = Encode(wire::Close{.handle = handle});
      connection->Post(close);
    }
    // A good reply without a descriptor becomes ERROR_NOT_ENOUGH_MEMORY. A success status with
    // unreadable fields or a zero handle becomes ERROR_INVALID_PARAMETER, so a null result is not
    // paired with ERROR_SUCCESS.
    SetLastError(ok ? ERROR_NOT_ENOUGH_MEMORY
                    : (reply.status != ERROR_SUCCESS ? reply.status : ERROR_INVALID_PARAMETER));
    return nullptr;
  }
  HANDLE h = AddRemoteHandle(connection, std::make_shared<RemoteMapping>(connection, handle, reply.fd, size),
                             access);
  // Set on success too, and after the handle is added: callers tell a new mapping from an existing
  // one by finding ERROR_ALREADY_EXISTS here.
  SetLastError(reply.status);
  return h;
}

// Compares whole values instead of testing bits, so a mask with any other bit added is refused.
bool ValidViewAccess(DWORD access) {
  return access == FILE_MAP_READ || access == FILE_MAP_WRITE ||
         access == (FILE_MAP_READ | FILE_MAP_WRITE) || access == FILE_MAP_ALL_ACCESS;
}

}  // namespace

HANDLE CreateMapping(const std::shared_ptr<DaemonConnection>& connection,
                     LPSECURITY_ATTRIBUTES attributes, ULONGLONG size, LPCWSTR name) {
  // A null name becomes empty text, which the request carries for an unnamed mapping; a name that
  // is given but empty is refused below to keep the two apart.
  std::u16string_view text = name ? std::u16string_view(name) : std::u16string_view();
  if (size == 0 || text.size() > platformd::wire::kMaxNameUnits || (name && text.empty())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Writer w = Encode(wire::CreateMapping{.name = std::u16string(text),
                                        .size = size,
                                        .hasDescriptor = attributes && attributes->lpSecurityDescriptor,
                                        .inheritable = attributes && attributes->bInheritHandle});
  return FinishMapping(connection, w, FILE_MAP_ALL_ACCESS);
}

HANDLE OpenMapping(const std::shared_ptr<DaemonConnection>& connection, DWORD desiredAccess,
                   BOOL inheritHandle, LPCWSTR name) {
  if (name == nullptr || inheritHandle || !ValidViewAccess(desiredAccess) ||
      std::u16string_view(name).size() > platformd::wire::kMaxNameUnits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Writer w = Encode(wire::OpenObject{
      .kind = Kind::kMapping, .access = desiredAccess, .name = name, .actingUserSid = ActingUserSid()});
  // The requested access goes both to the daemon in the request and into the local handle, where
  // MapViewOfFile later checks it.
  return FinishMapping(connection, w, desiredAccess, ActingProof());
}

}  // namespace platform::detail

namespace platform {

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name) {
  detail::EnterPlatformCall();
  // Only memory-backed, read-write mappings are supported; a real file handle or another
  // protection is refused before the daemon is asked.
  if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  if (detail::ShouldFail("CreateFileMappingW", name ? name : u"", &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto connection = detail::CurrentDaemon(&error);
  if (!connection) {
    SetLastError(error);
    return nullptr;
  }
  ULONGLONG size = (ULONGLONG{maximumSizeHigh} << 32) | maximumSizeLow;
  return detail::CreateMapping(connection, attributes, size, name);
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  detail::EnterPlatformCall();
  DWORD error = 0;
  if (detail::ShouldFail("OpenFileMappingW", name ? name : u"", &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto connection = detail::CurrentDaemon(&error);
  if (!connection) {
    SetLastError(error);
    return nullptr;
  }
  return detail::OpenMapping(connection, desiredAccess, inheritHandle, name);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap) {
  detail::EnterPlatformCall();
  DWORD rights = 0;
  auto object = detail::LookupHandleAs<detail::RemoteMapping>(mapping, &rights);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!detail::ValidViewAccess(desiredAccess)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // FILE_MAP_ALL_ACCESS includes the write bit, so it also gives a writable view and needs write
  // rights on the handle.
  const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  // Write access implies read access, as on Windows.
  if ((write && !(rights & FILE_MAP_WRITE)) || !(rights & (FILE_MAP_READ | FILE_MAP_WRITE))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  ULONGLONG offset = (ULONGLONG{fileOffsetHigh} << 32) | fileOffsetLow;
  if (offset % detail::kGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Subtracting from the size, after the offset is known to lie below it, avoids the overflow that
  // offset + length could have.
  if (offset >= object->Size() || numberOfBytesToMap > object->Size() - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Zero bytes means the rest of the mapping: size 100000 at offset 65536 gives 34464.
  std::size_t length = numberOfBytesToMap ? numberOfBytesToMap : object->Size() - offset;
  struct stat memory{};
  // Device and inode are read before mapping, so a failure here leaves no view to undo.
  if (::fstat(object->Fd(), &memory) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* view = ::mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, object->Fd(),
                      static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  detail::Views& views = detail::TheViews();
  std::lock_guard<std::mutex> guard(views.lock);
  views.views[view] = detail::View{length, memory.st_dev, memory.st_ino};
  return view;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  detail::EnterPlatformCall();
  detail::Views& views = detail::TheViews();
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> guard(views.lock);
    auto it = views.views.find(baseAddress);
    if (it == views.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // The record is erased before munmap. In the other order another thread could be given the
    // same address by mmap and record its view, only for this call to erase it.
    length = it->second.length;
    views.views.erase(it);
  }
  ::munmap(const_cast<void*>(baseAddress), length);
  return TRUE;
}

BOOL ViewsShowTheSameMemory(LPCVOID first, LPCVOID second) {
  detail::EnterPlatformCall();
  detail::Views& views = detail::TheViews();
  std::lock_guard<std::mutex> guard(views.lock);
  // Both must be exact start addresses as returned by MapViewOfFile; an address inside a view is
  // not found.
  auto a = views.views.find(first), b = views.views.find(second);
  if (a == views.views.end() || b == views.views.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  return a->second.device == b->second.device && a->second.inode == b->second.inode ? TRUE : FALSE;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x7FFFFFFEFFFF});
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf may return -1, in which case one processor is reported.
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
  // One bit per processor: 8 give 255. From 64 on all bits are set directly, since shifting a
  // 64-bit value by 64 is undefined.
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
  info->dwProcessorType = 8664;  // PROCESSOR_AMD_X8664
  info->dwAllocationGranularity = detail::kGranularity;
  info->wProcessorLevel = 6;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) { GetSystemInfo(info); }

}  // namespace platform
