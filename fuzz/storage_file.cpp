// Fuzz target: any bytes as a storage file opened for reading. A file that opens must hand out its
// first stream with exactly the bytes the file holds for it; one that does not must be refused as a
// foreign or damaged file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/storage.h"
#include "platform/test/root.h"

namespace {

using namespace platform;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr char16_t kPath[] = u"C:\\ProgramData\\fuzz.stg";

// The first stream's name and data as the format lays them out; false when the file is too short.
bool FirstStream(const std::uint8_t* data, std::size_t size, std::u16string* name, std::vector<std::uint8_t>* bytes) {
  if (size < 14) return false;
  std::uint32_t count;
  std::memcpy(&count, data + 8, 4);
  if (count == 0) return false;
  const std::size_t units = data[12] | (data[13] << 8);
  std::size_t at = 14;
  if (size - at < 2 * units) return false;
  for (std::size_t i = 0; i < units; ++i) name->push_back(static_cast<char16_t>(data[at + 2 * i] | (data[at + 2 * i + 1] << 8)));
  at += 2 * units;
  if (size - at < 4) return false;
  std::uint32_t length;
  std::memcpy(&length, data + at, 4);
  at += 4;
  if (size - at < length) return false;
  bytes->assign(data + at, data + at + length);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One root for the whole run, removed when the fuzzer ends (it leaves through exit()).
  static test::TempRoot* root = [] {
    auto* made = new test::TempRoot();
    std::atexit([] { delete root; });
    return made;
  }();
  {
    std::ofstream f(root->HostPathOf(kPath), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  IStorage* storage = nullptr;
  HRESULT hr = StgOpenStorage(kPath, nullptr, STGM_READ | STGM_TRANSACTED, nullptr, 0, &storage);
  if (FAILED(hr)) {
    Check(hr == STG_E_INVALIDHEADER && storage == nullptr);
    return 0;
  }
  Check(storage != nullptr);
  std::u16string name;
  std::vector<std::uint8_t> expected;
  // A name with a zero unit cannot be asked for by its whole name.
  if (FirstStream(data, size, &name, &expected) && name.find(u'\0') == std::u16string::npos) {
    IStream* stream = nullptr;
    Check(SUCCEEDED(storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)));
    std::vector<std::uint8_t> got(expected.size() + 16);
    ULONG read = 0;
    Check(SUCCEEDED(stream->Read(got.data(), static_cast<ULONG>(got.size()), &read)));
    got.resize(read);
    Check(got == expected);
    stream->Release();
  }
  storage->Release();
  return 0;
}
