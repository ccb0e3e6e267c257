// The machine root of an adapter test: TT35IP.dll installed in the model's program folder and
// registered, the framework classes in the process's class table, the recording service object
// served, and this thread in the multithreaded apartment.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "RecordingHal.h"
#include "pipeline/PipelineClasses.h"
#include "platform/com.h"
#include "platform/loader.h"
#include "platform/registry.h"
#include "platform/test/com.h"
#include "platform/test/comserver.h"
#include "platform/test/root.h"

namespace inproc_test {

inline constexpr CLSID CLSID_InProc = MakeGuid("{185A285F-8513-4699-AEDA-20F5D9E71C16}");
inline constexpr const char16_t* kInstalledPath = u"C:\\Program Files\\Zendrel\\TT35\\TT35IP.dll";

using DllRegisterFn = HRESULT (*)();
using DllInstallFn = HRESULT (*)(BOOL, LPCWSTR);

// A REG_SZ value; "<missing>" when the key or value is not there.
inline std::string ReadSz(HKEY root, const std::u16string& key, const char16_t* name = u"") {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<missing>";
  char16_t data[600] = {};
  DWORD size = sizeof data - 2;
  DWORD type = 0;
  LONG r = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || type != REG_SZ) return "<missing>";
  std::size_t n = size / 2;
  while (n > 0 && data[n - 1] == 0) --n;
  return Narrow(data, n);
}

inline bool KeyExists(HKEY root, const std::u16string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// One machine root and one load of the library for the whole test program: a library, once loaded,
// keeps the path it was loaded from, so every test of the program shares them.
class InstalledLibrary {
 public:
  static InstalledLibrary& Get() {
    static InstalledLibrary installed;
    return installed;
  }
  HMODULE Module() const { return library_.Get(); }
  const test::TempRoot& Root() const { return root_; }

 private:
  InstalledLibrary() {
    auto host = std::filesystem::path(root_.HostPathOf(kInstalledPath));
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(TT35IP_BUILT, host, std::filesystem::copy_options::overwrite_existing);
    library_.Reset(LoadLibraryW(kInstalledPath));
  }
  test::TempRoot root_;
  Library library_;
};

// An outer object for aggregation: counts its references, answers only IUnknown.
struct CountedOuter : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
};

class InProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    library_.Reset(InstalledLibrary::Get().Module());
    ASSERT_TRUE(library_);
    ASSERT_EQ(Export<DllRegisterFn>("DllRegisterServer")(), S_OK);
    pipeline::RegisterClassesInProcess();
    {
      std::lock_guard<std::mutex> g(Script().lock);
      Script().calls.clear();
      Script().controlResults.clear();
    }
    Script().lockResult = Script().unlockResult = Script().readResult = S_OK;
    Script().onRead = nullptr;
    server_ = std::make_unique<HalServer>();
    ASSERT_EQ(server_->Result(), S_OK);
  }
  void TearDown() override {
    server_.reset();
    pipeline::UnregisterClassesInProcess();
    test::ResetLocalServers();
    test::ResetComRuntime();
    library_.Release();
    CoUninitialize();
  }

  template <typename Fn>
  Fn Export(const char* name) {
    auto fn = library_.Proc<Fn>(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }

  // A new object of the class through COM activation, as a host makes it.
  ComPtr<IQSNHAL> Create() {
    ComPtr<IQSNHAL> hal;
    EXPECT_EQ(CreateInstance(CLSID_InProc, CLSCTX_ALL, &hal), S_OK);
    return hal;
  }

  // Control with real buffers; the output text is answered in *out (empty when none came back).
  static HRESULT Control(IQSNHAL* hal, LONG cc, const char16_t* in, std::string* out = nullptr) {
    BStr text;
    if (in) text = BStr(in);
    BSTR answer = nullptr;
    Variant bufIn;
    Variant bufOut;
    HRESULT hr = hal->Control(cc, text, &answer, &bufIn, &bufOut);
    if (out) *out = answer ? Narrow(answer) : std::string();
    SysFreeString(answer);
    return hr;
  }

  static std::u16string OpenDocument(const char16_t* clsid = kRecordingHalText) {
    return std::u16string(u"<HAL_CLSID>\r\n\t") + clsid + u"\r\n</HAL_CLSID>";
  }

  Library library_;  // borrowed from InstalledLibrary
  std::unique_ptr<HalServer> server_;
};

}  // namespace inproc_test
