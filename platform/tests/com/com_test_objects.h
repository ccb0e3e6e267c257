// Small COM objects shared by the runtime's tests.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/atl.h"
#include "platform/com.h"

namespace platform::comtest {

// An IUnknown whose count the test reads; it never deletes itself.
class CountedUnknown final : public IUnknown {
 public:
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
  std::atomic<ULONG> refs{1};
};

inline constexpr IID IID_ICounter = MakeGuid("{3C1E5A7B-2D4F-4E6A-8B9C-0D1E2F3A4B5C}");
inline constexpr CLSID CLSID_Counter = MakeGuid("{7D2E4F6A-1B3C-4D5E-9F0A-B1C2D3E4F5A6}");

struct ICounter : IUnknown {
  virtual LONG STDMETHODCALLTYPE Next() = 0;

 protected:
  ~ICounter() = default;
};

}  // namespace platform::comtest

template <>
struct platform::InterfaceId<platform::comtest::ICounter> {
  static constexpr const platform::IID& value = platform::comtest::IID_ICounter;
};

namespace platform::comtest {

// A free-threaded object; `alive` counts the living ones.
class Counter final : public atl::ComObject<Counter, ICounter> {
 public:
  static inline std::atomic<int> alive{0};
  Counter() { ++alive; }
  ~Counter() override { --alive; }
  LONG STDMETHODCALLTYPE Next() override { return ++value_; }

 private:
  std::atomic<LONG> value_{0};
};

// Runs f on a new thread and waits for it.
inline void OnNewThread(const std::function<void()>& f) {
  std::thread t(f);
  t.join();
}

}  // namespace platform::comtest
