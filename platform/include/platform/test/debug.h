// Test hook: capture of the debugger output.
#pragma once

#include <string>
#include <vector>

#include "platform/base.h"

namespace platform::test {

// While an instance lives, every OutputDebugStringW call of the process adds its text as one entry.
class PLATFORM_API DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // The texts so far, one per call, in call order.
  std::vector<std::u16string> Lines() const;
  void Clear();
};

}  // namespace platform::test
