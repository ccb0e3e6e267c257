// MessageBoxW: recorded and answered at once, never blocking.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/test/ui.h"
#include "platform/text.h"

namespace platform {
namespace {

// Message boxes are answered without a window. MessageBoxW checks the flags and picks a default
// for the buttons; while a MessageBoxCapture exists it prefers a queued answer and records the
// box. Captures share one state behind one mutex, so nested ones see the same queue and records
// until the last is destroyed. Logging to a file is separate and depends only on an environment
// variable.
struct Capture {
  std::mutex lock;
  int active = 0;
  std::deque<int> answers;
  std::vector<test::MessageBoxRecord> boxes;
};

Capture& TheCapture() {
  static Capture* capture = new Capture;
  return *capture;
}

constexpr UINT kButtonMask = 0xF;
constexpr UINT kIconMask = 0xF0;
constexpr UINT kOtherFlags = MB_SYSTEMMODAL | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST | MB_SERVICE_NOTIFICATION;

int DefaultAnswer(UINT buttons) {
  switch (buttons) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

// Keeps a logged box on one line with its tab-separated fields intact. Testing single bytes works
// because UTF-8 uses only bytes from 0x80 up inside longer characters.
std::string Escaped(std::u16string_view text) {
  std::string out;
  for (char c : ToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

void AppendToLog(const std::u16string& caption, const std::u16string& text, UINT type) {
  const char* path = std::getenv("PLATFORM_MESSAGEBOX_LOG");
  if (path == nullptr || *path == '\0') return;
  // Opened for appending and closed again for each box. If that fails the entry is dropped, and
  // the caller's answer is unaffected.
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\t%s\t%X\n", Escaped(caption).c_str(), Escaped(text).c_str(), type);
  std::fclose(f);
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  UINT buttons = type & kButtonMask;
  UINT icon = type & kIconMask;
  // Flags outside the three masks are refused, so MB_DEFBUTTON2, for example, fails with 0.
  if (buttons > MB_RETRYCANCEL || (icon != 0 && icon > MB_ICONINFORMATION) ||
      (type & ~(kButtonMask | kIconMask | kOtherFlags)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string t = text != nullptr ? std::u16string(text) : std::u16string();
  std::u16string c = caption != nullptr ? std::u16string(caption) : std::u16string();
  int answer = DefaultAnswer(buttons);
  {
    Capture& capture = TheCapture();
    std::lock_guard<std::mutex> guard(capture.lock);
    // Without a capture, nothing is stored. Queued answers go out in the order they came, and an
    // empty queue leaves the default in place.
    if (capture.active > 0) {
      if (!capture.answers.empty()) {
        answer = capture.answers.front();
        capture.answers.pop_front();
      }
      capture.boxes.push_back({owner, t, c, type, answer});
    }
  }
  // Done after the lock is released, so slow file access does not hold up other threads.
  AppendToLog(c, t, type);
  return answer;
}

namespace test {

MessageBoxCapture::MessageBoxCapture() {
  Capture& capture = TheCapture();
  std::lock_guard<std::mutex> guard(capture.lock);
  ++capture.active;
}

MessageBoxCapture::~MessageBoxCapture() {
  Capture& capture = TheCapture();
  std::lock_guard<std::mutex> guard(capture.lock);
  // Only the last capture clears the state, so the next one starts with no records or leftover
  // answers.
  if (--capture.active == 0) {
    capture.boxes.clear();
    capture.answers.clear();
  }
}

void MessageBoxCapture::QueueAnswer(int answer) {
  Capture& capture = TheCapture();
  std::lock_guard<std::mutex> guard(capture.lock);
  capture.answers.push_back(answer);
}

std::vector<MessageBoxRecord> MessageBoxCapture::Boxes() const {
  Capture& capture = TheCapture();
  std::lock_guard<std::mutex> guard(capture.lock);
  // A copy made under the lock; boxes recorded later do not appear in it.
  return capture.boxes;
}

void MessageBoxCapture::Clear() {
  Capture& capture = TheCapture();
  std::lock_guard<std::mutex> guard(capture.lock);
  // Only the records go; queued answers stay for the boxes to come.
  capture.boxes.clear();
}

}  // namespace test
}  // namespace platform
