// User-interface stand-ins: message boxes and a model of window geometry.
//
// There is no desktop. MessageBoxW records its box and answers at once (IDOK, the first button of
// the set, or an answer a test scripted; platform/test/ui.h); it never blocks. Windows are entries of
// a process-wide model: each has a parent, a screen rectangle, a client origin, a dialog id, a class
// name and a caption. The geometry calls read and change the model and record every change for tests.
// Coordinates of SetWindowPos are those of the parent's client area (the screen for a window without
// a parent); moving a window moves its descendants with it.
#pragma once

#include "platform/base.h"
#include "platform/message.h"

namespace platform {

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

// Message-box types: one button set, optionally one icon and the modality flags below.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;
constexpr UINT MB_SERVICE_NOTIFICATION = 0x200000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
constexpr DWORD ERROR_SCREEN_ALREADY_LOCKED = 1440;

// Records (owner, text, caption, type) and answers. Another type bit or a button set beyond
// MB_RETRYCANCEL: 0 and ERROR_INVALID_PARAMETER. A null text or caption counts as empty.
PLATFORM_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The desktop: a pseudo window of the model (screen 0, 0, 1920, 1080).
PLATFORM_API HWND GetDesktopWindow();

// NULL for a window without a parent (last error 0); an unknown window: NULL and
// ERROR_INVALID_WINDOW_HANDLE.
PLATFORM_API HWND GetParent(HWND window);
// One window at a time; NULL unlocks. Another window while one is locked: FALSE and
// ERROR_SCREEN_ALREADY_LOCKED.
PLATFORM_API BOOL LockWindowUpdate(HWND window);

constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;

// PSM_GETTABCONTROL answers the window's first child of the tab-control class; any other message is
// recorded and answers 0.
PLATFORM_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr char16_t WC_TABCONTROLW[] = u"SysTabControl32";

PLATFORM_API BOOL GetWindowRect(HWND window, LPRECT rect);
// The child with that dialog id; none: NULL and ERROR_CONTROL_ID_NOT_FOUND.
PLATFORM_API HWND GetDlgItem(HWND dialog, int id);
PLATFORM_API BOOL ScreenToClient(HWND window, POINT* point);

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;

// z-order is not modelled: SWP_NOZORDER is required (insertAfter ignored) and flags beyond the
// ones above are refused with ERROR_INVALID_PARAMETER.
PLATFORM_API BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

constexpr UINT RDW_INVALIDATE = 0x0001;

// flags RDW_INVALIDATE only; the rectangle and region must be null (the whole window).
PLATFORM_API BOOL RedrawWindow(HWND window, const RECT* updateRect, void* updateRegion, UINT flags);
PLATFORM_API BOOL SetWindowTextW(HWND window, LPCWSTR text);
// Copies at most maxCount - 1 characters and a terminator; answers the count copied.
PLATFORM_API int GetWindowTextW(HWND window, LPWSTR text, int maxCount);

constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;

// The two dialog-frame metrics (3 unless a test set them); any other index answers 0.
PLATFORM_API int GetSystemMetrics(int index);

}  // namespace platform
