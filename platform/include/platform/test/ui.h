// Test hooks of the user-interface stand-ins: message-box capture with scripted answers, and the
// window-geometry model (windows entered by tests, recorded changes, system metrics).
#pragma once

#include <string>
#include <vector>

#include "platform/base.h"
#include "platform/ui.h"

namespace platform::test {

struct MessageBoxRecord {
  HWND owner;
  std::u16string text;
  std::u16string caption;
  UINT type;
  int answer;
};

// While an instance lives, every MessageBoxW of the process is recorded here and answered with the
// next scripted answer (then the default). A box in another process of the root is appended, one
// line per box, to the file the environment variable PLATFORM_MESSAGEBOX_LOG names (UTF-8:
// caption, TAB, text with "\n" as the two characters \ and n, TAB, type in hex).
class PLATFORM_API MessageBoxCapture {
 public:
  MessageBoxCapture();
  ~MessageBoxCapture();
  MessageBoxCapture(const MessageBoxCapture&) = delete;
  MessageBoxCapture& operator=(const MessageBoxCapture&) = delete;

  void QueueAnswer(int answer);
  std::vector<MessageBoxRecord> Boxes() const;
  void Clear();
};

struct WindowSpec {
  HWND parent = nullptr;
  RECT screen{0, 0, 0, 0};  // the window rectangle in screen coordinates
  POINT clientOffset{0, 0}; // client origin relative to the rectangle's top-left (frame, caption)
  int dialogId = 0;
  std::u16string className;
  std::u16string caption;
};

// A new window of the model; its handle is never a real pointer.
PLATFORM_API HWND AddWindow(const WindowSpec& spec);
// Enters a handle owned elsewhere (a Qt widget's native window id) into the model; an existing entry
// of that handle is replaced.
PLATFORM_API void AddWindowWithHandle(HWND handle, const WindowSpec& spec);
// Removes the window and its descendants.
PLATFORM_API void RemoveWindow(HWND window);
// Removes every window, change record, lock and metric setting.
PLATFORM_API void ResetWindows();

PLATFORM_API HWND LockedWindow();

enum class WindowChangeKind { kSetWindowPos, kSetWindowText, kLockWindowUpdate, kRedrawWindow, kSendMessage };

struct WindowChange {
  WindowChangeKind kind;
  HWND window;
  int x = 0, y = 0, cx = 0, cy = 0;  // SetWindowPos arguments
  UINT flags = 0;                    // SetWindowPos, RedrawWindow flags; SendMessageW message
  std::u16string text;               // SetWindowTextW
};

PLATFORM_API std::vector<WindowChange> WindowChanges();
PLATFORM_API void ClearWindowChanges();

PLATFORM_API void SetSystemMetric(int index, int value);

}  // namespace platform::test
