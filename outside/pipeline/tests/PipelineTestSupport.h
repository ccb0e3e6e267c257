// A fresh machine root with COM and the framework classes for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "outside/PipelineFramework.h"
#include "pipeline/PipelineClasses.h"
#include "platform/faults.h"
#include "platform/test/root.h"

namespace pipeline_test {

// A buffer or block table that does not hold together.
constexpr platform::HRESULT kInvalidData = static_cast<platform::HRESULT>(0x8007000Du);

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::SUCCEEDED(platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED)));
    pipeline::RegisterClassesInProcess();
  }
  void TearDown() override {
    // Fault rules that a test set but did not use up are dropped here, so that they cannot hit the
    // next test.
    platform::test::ClearFaults();
    pipeline::UnregisterClassesInProcess();
    platform::CoUninitialize();
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and so only compile in void
  // functions. A failed creation is recorded and the test runs on with what CreateInstance left in
  // the pointer.
  template <class T>
  platform::ComPtr<T> Make(const platform::CLSID& clsid) {
    platform::ComPtr<T> object;
    EXPECT_EQ(platform::S_OK, platform::CreateInstance(clsid, platform::CLSCTX_INPROC_SERVER, &object));
    return object;
  }

  // The BSTR belongs to the caller, hence the copy into a string before it is freed.
  static std::u16string NameOf(outside::IVBuffer* buffer) {
    platform::BSTR name = nullptr;
    EXPECT_EQ(platform::S_OK, buffer->GetName(&name));
    std::u16string text = name ? std::u16string(name, platform::SysStringLen(name)) : std::u16string();
    platform::SysFreeString(name);
    return text;
  }

  // The buffer a RasterBlocks object works on.
  static platform::ComPtr<outside::IVBuffer> BufferOf(outside::IRasterBlocks* blocks) {
    platform::ComPtr<platform::IUnknown> unknown;
    EXPECT_EQ(platform::S_OK, blocks->GetBuffer(unknown.ReleaseAndGetAddressOf()));
    platform::ComPtr<outside::IVBuffer> buffer;
    if (unknown) {
      EXPECT_EQ(platform::S_OK, unknown.As(&buffer));
    }
    return buffer;
  }

  platform::test::TempRoot root_;
};

// The operation is spelled "Class.Method", as in "RasterBlocks.Next". Success codes such as
// S_FALSE can be forced too, and with the default count only one call is affected.
inline void Force(const char* operation, platform::HRESULT hr, int count = 1) {
  platform::test::FaultRule rule;
  rule.operation = operation;
  rule.error = static_cast<platform::DWORD>(hr);
  rule.count = count;
  platform::test::InjectFault(rule);
}

}  // namespace pipeline_test
