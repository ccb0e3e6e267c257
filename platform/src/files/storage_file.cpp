// Structured storage over the project's container format.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "path_internal.h"
#include "platform/paths.h"
#include "platform/storage.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr char kMagic[8] = {'T', 'T', '3', '5', 'S', 'T', 'G', 0};

// The storage and the streams it creates for writing share one of these, so written bytes are
// already in place when the storage writes its file.
struct StreamData {
  std::u16string name;
  std::vector<BYTE> bytes;
};

// COM reference counting for the classes below. An object starts with a count of 1 that belongs to
// whoever created it, and it deletes itself when the count reaches 0; the protected destructor
// keeps outside code from deleting it directly.
template <typename Base>
class RefCounted : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == InterfaceId<Base>::value) {
      *object = static_cast<Base*>(this);
      // The pointer handed out is a reference of its own, which the caller must release.
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of the decrement is kept, because once this reference is given up another thread
    // may delete the object and refs_ can no longer be read.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// A cursor over one stream's bytes. Each Stream has its own position, moved only by Read and
// Write, and its lock covers calls on this one object.
class Stream final : public RefCounted<IStream> {
 public:
  Stream(std::shared_ptr<StreamData> data, bool writable) : data_(std::move(data)), writable_(writable) {}

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    if (buffer == nullptr && count != 0) return STG_E_INVALIDPARAMETER;
    std::lock_guard<std::mutex> guard(lock_);
    size_t size = data_->bytes.size();
    // With 10 bytes, position 8 and count 5 this gives 2. At the end it gives 0 and the call still
    // returns S_OK, so a caller finds the end through the read count.
    size_t n = position_ < size ? std::min<size_t>(count, size - position_) : 0;
    if (n != 0) std::memcpy(buffer, data_->bytes.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    if (buffer == nullptr && count != 0) return STG_E_INVALIDPARAMETER;
    std::lock_guard<std::mutex> guard(lock_);
    auto& bytes = data_->bytes;
    // Bytes are overwritten in place and the stream only grows: 5 bytes written at position 8 of
    // 10 make it 13 long. resize fills any gap before the position with zeros.
    if (bytes.size() < position_ + count) bytes.resize(position_ + count);
    if (count != 0) std::memcpy(bytes.data() + position_, buffer, count);
    position_ += count;
    if (written != nullptr) *written = count;
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::shared_ptr<StreamData> data_;
  size_t position_ = 0;
  bool writable_;
};

// A container held wholly in memory. A non-empty writePath_ makes it writable, and the file is
// rewritten by Commit and by the last Release. A Stream keeps its data alive but not the storage,
// so bytes written after the storage is gone do not reach the file.
class Storage final : public RefCounted<IStorage> {
 public:
  Storage(std::vector<std::shared_ptr<StreamData>> streams, std::string writePath)
      : streams_(std::move(streams)), writePath_(std::move(writePath)) {}

  HRESULT STDMETHODCALLTYPE CreateStream(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                         IStream** stream) override {
    if (stream == nullptr) return STG_E_INVALIDPARAMETER;
    *stream = nullptr;
    if (writePath_.empty()) return STG_E_ACCESSDENIED;
    // What remains after removing the two flags must be exactly a writing access mode, so any
    // other flag is refused. Exclusive sharing is required; STGM_CREATE is optional and only
    // decides what happens to an existing name.
    DWORD access = mode & ~(STGM_CREATE | STGM_SHARE_EXCLUSIVE);
    if ((mode & STGM_SHARE_EXCLUSIVE) == 0 || (access != STGM_WRITE && access != STGM_READWRITE)) return STG_E_INVALIDFLAG;
    if (name == nullptr || *name == 0 || wcslen(name) > 31 || reserved1 != 0 || reserved2 != 0)
      return STG_E_INVALIDPARAMETER;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& s : streams_) {
      if (!EqualsNoCase(s->name, name)) continue;
      if ((mode & STGM_CREATE) == 0) return STG_E_FILEALREADYEXISTS;
      // The entry is reused, so it keeps its place in the list and the spelling of its first name;
      // a Stream already writing to it sees the bytes cleared too.
      s->bytes.clear();
      *stream = new Stream(s, true);
      return S_OK;
    }
    auto data = std::make_shared<StreamData>();
    data->name = name;
    streams_.push_back(data);
    *stream = new Stream(data, true);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE OpenStream(LPCWSTR name, void* reserved1, DWORD mode, DWORD reserved2,
                                       IStream** stream) override {
    if (stream == nullptr) return STG_E_INVALIDPARAMETER;
    *stream = nullptr;
    // Only this exact mode is taken, and it works on a writable storage as well.
    if (mode != (STGM_READ | STGM_SHARE_EXCLUSIVE)) return STG_E_INVALIDFLAG;
    if (name == nullptr || reserved1 != nullptr || reserved2 != 0) return STG_E_INVALIDPARAMETER;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& s : streams_) {
      if (EqualsNoCase(s->name, name)) {
        // A reader sees the stream as it is now.
        *stream = new Stream(std::make_shared<StreamData>(*s), false);
        return S_OK;
      }
    }
    return STG_E_FILENOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override {
    if (flags != STGC_DEFAULT) return STG_E_INVALIDFLAG;
    // A storage opened for reading has nothing to write, so committing it succeeds.
    if (writePath_.empty()) return S_OK;
    std::lock_guard<std::mutex> guard(lock_);
    return WriteFile();
  }

 private:
  // Changes since the last Commit are written here too. The result cannot be returned, so a caller
  // that needs to know whether the write worked must call Commit first.
  ~Storage() override {
    if (!writePath_.empty()) WriteFile();
  }

  // Writes the whole container, with numbers low byte first: the magic, a 4-byte stream count,
  // then for each stream a 2-byte name length in UTF-16 units, the name, a 4-byte data length and
  // the data. One stream "A" of 3 bytes makes 12 + 2 + 2 + 4 + 3 = 23 bytes. ParseContainer must
  // be changed along with it.
  HRESULT WriteFile() {
    std::vector<BYTE> out(kMagic, kMagic + 8);
    auto put32 = [&](DWORD v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i))); };
    put32(static_cast<DWORD>(streams_.size()));
    for (const auto& s : streams_) {
      out.push_back(static_cast<BYTE>(s->name.size()));
      out.push_back(static_cast<BYTE>(s->name.size() >> 8));
      for (char16_t c : s->name) {
        out.push_back(static_cast<BYTE>(c));
        out.push_back(static_cast<BYTE>(c >> 8));
      }
      put32(static_cast<DWORD>(s->bytes.size()));
      out.insert(out.end(), s->bytes.begin(), s->bytes.end());
    }
    DWORD error = 0;
    const int fd = detail::OpenHostForWriting(writePath_, O_WRONLY | O_CREAT | O_TRUNC, &error);
    if (fd < 0) return error == ERROR_ACCESS_DENIED ? STG_E_ACCESSDENIED : STG_E_WRITEFAULT;
    bool ok = true;
    for (std::size_t done = 0; ok && done < out.size();) {
      // write may take only part of the data, so the loop goes on from where it stopped. An
      // interrupted call is repeated; a result of 0 counts as failure, which also keeps the loop
      // from running forever.
      const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    // close comes first in the test so that it runs even after a failed write, and its own error
    // counts as a failed write.
    return ::close(fd) == 0 && ok ? S_OK : STG_E_WRITEFAULT;
  }

  std::mutex lock_;
  std::vector<std::shared_ptr<StreamData>> streams_;
  std::string writePath_;  // empty: opened for reading
};

// The streams of a container image; false when any length leaves the data.
bool ParseContainer(const std::vector<BYTE>& file, std::vector<std::shared_ptr<StreamData>>* streams) {
  size_t at = 0;
  auto take = [&](size_t n) {
    // at never passes the end, so the subtraction cannot wrap, whereas at + n could with a large
    // length.
    if (file.size() - at < n) return false;
    at += n;
    return true;
  };
  // The top byte is widened before its shift, since 128 or more shifted by 24 does not fit an int.
  auto u32 = [&](size_t p) { return static_cast<DWORD>(file[p] | (file[p + 1] << 8) | (file[p + 2] << 16)) | (static_cast<DWORD>(file[p + 3]) << 24); };
  if (!take(12) || std::memcmp(file.data(), kMagic, 8) != 0) return false;
  DWORD count = u32(8);
  // The count reserves nothing. Each turn must take at least 6 bytes, so a count larger than the
  // data ends in a failed take.
  for (DWORD i = 0; i < count; ++i) {
    size_t start = at;
    if (!take(2)) return false;
    size_t nameLength = file[start] | (file[start + 1] << 8);
    if (!take(2 * nameLength)) return false;
    auto data = std::make_shared<StreamData>();
    for (size_t c = 0; c < nameLength; ++c)
      data->name.push_back(static_cast<char16_t>(file[start + 2 + 2 * c] | (file[start + 3 + 2 * c] << 8)));
    size_t lengthAt = at;
    if (!take(4)) return false;
    DWORD length = u32(lengthAt);
    size_t dataAt = at;
    if (!take(length)) return false;
    data->bytes.assign(file.begin() + static_cast<long>(dataAt), file.begin() + static_cast<long>(dataAt + length));
    streams->push_back(std::move(data));
  }
  // Bytes left over after the last stream make the container invalid.
  return at == file.size();
}

}  // namespace

HRESULT StgOpenStorage(LPCWSTR path, IStorage* priority, DWORD mode, void* exclude, DWORD reserved, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPARAMETER;
  *storage = nullptr;
  if (path == nullptr || priority != nullptr || exclude != nullptr || reserved != 0) return STG_E_INVALIDPARAMETER;
  // STGM_TRANSACTED is accepted and changes nothing; the access must be plain reading.
  if ((mode & ~STGM_TRANSACTED) != STGM_READ) return STG_E_INVALIDFLAG;
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(path, &host, &error)) return STG_E_FILENOTFOUND;
  std::ifstream f(host, std::ios::binary);
  if (!f) return STG_E_FILENOTFOUND;
  // The file is read once, so later changes to it do not show in this storage.
  std::vector<BYTE> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::shared_ptr<StreamData>> streams;
  if (!ParseContainer(file, &streams)) return STG_E_INVALIDHEADER;
  *storage = new Storage(std::move(streams), std::string());
  return S_OK;
}

HRESULT StgCreateDocfile(LPCWSTR path, DWORD mode, DWORD reserved, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPARAMETER;
  *storage = nullptr;
  DWORD access = mode & ~(STGM_CREATE | STGM_SHARE_EXCLUSIVE);
  if ((mode & STGM_CREATE) == 0 || (mode & STGM_SHARE_EXCLUSIVE) == 0 ||
      (access != STGM_WRITE && access != STGM_READWRITE))
    return STG_E_INVALIDFLAG;
  if (path == nullptr || reserved != 0) return STG_E_INVALIDPARAMETER;
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(path, &host, &error)) return STG_E_FILENOTFOUND;
  // Creating the file now reports a path that cannot be written at once. It stays empty until the
  // storage is committed or released, and StgOpenStorage refuses it until then.
  const int fd = detail::OpenHostForWriting(host, O_WRONLY | O_CREAT | O_TRUNC, &error);
  if (fd < 0) return STG_E_ACCESSDENIED;
  ::close(fd);
  *storage = new Storage({}, host);
  return S_OK;
}

}  // namespace platform
