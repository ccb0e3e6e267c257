// Debugger output: a test capture, or stderr when PLATFORM_DEBUG_OUTPUT asks for it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/debug.h"
#include "platform/test/debug.h"
#include "platform/text.h"

namespace platform {
namespace {

// One buffer shared by the whole process. The count is the number of live DebugOutputCapture
// objects, and lines are collected only while it is above zero.
struct DebugCapture {
  std::mutex lock;
  int active = 0;
  std::vector<std::u16string> lines;
};

DebugCapture& Capture() {
  static DebugCapture* capture = new DebugCapture;  // never destroyed: written from exit paths
  return *capture;
}

bool StderrWanted() {
  // Read once, at the first output that is not captured; later changes of the variable have no
  // effect. Unset, empty and "0" all mean off.
  static const bool wanted = [] {
    const char* v = std::getenv("PLATFORM_DEBUG_OUTPUT");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return wanted;
}

}  // namespace

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (!lpOutputString) return;
  std::u16string text(lpOutputString);
  DebugCapture& c = Capture();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.active > 0) {
      c.lines.push_back(std::move(text));
      // Captured text never reaches stderr as well.
      return;
    }
  }
  if (StderrWanted()) {
    std::string utf8 = ToUtf8(text);
    // Written as given, without an added line end.
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  }
}

namespace test {

DebugOutputCapture::DebugOutputCapture() {
  DebugCapture& c = Capture();
  std::lock_guard<std::mutex> guard(c.lock);
  // Only the outermost capture clears. A nested one sees the lines already collected, and its end
  // leaves them to the outer one.
  if (c.active++ == 0) c.lines.clear();
}

DebugOutputCapture::~DebugOutputCapture() {
  DebugCapture& c = Capture();
  std::lock_guard<std::mutex> guard(c.lock);
  if (--c.active == 0) c.lines.clear();
}

std::vector<std::u16string> DebugOutputCapture::Lines() const {
  DebugCapture& c = Capture();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.lines;
}

// Empties the shared buffer, so other live captures lose their lines too.
void DebugOutputCapture::Clear() {
  DebugCapture& c = Capture();
  std::lock_guard<std::mutex> guard(c.lock);
  c.lines.clear();
}

}  // namespace test
}  // namespace platform
