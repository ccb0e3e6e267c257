// The window-geometry model: fake windows with parents, screen rectangles and client origins.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/test/ui.h"
#include "platform/text.h"

namespace platform {
namespace {

// Keeps an in-memory table of fake windows and answers Win32-style window calls from it. Tests
// fill the table through the functions in `test`; a call then looks its handle up, reads or edits
// the stored spec, and the calls that act on a window also append a change record for the test to
// read back. All state sits in one shared model guarded by one mutex: the public functions lock it
// before touching it, and the helpers that take the model rely on that lock. Rectangles are stored
// in screen coordinates, so moving a window must also shift its descendants.
struct Window {
  test::WindowSpec spec;
  std::uintptr_t order = 0;  // creation order, for "first child"
};

test::WindowChange Change(test::WindowChangeKind kind, HWND window) {
  test::WindowChange c{};
  c.kind = kind;
  c.window = window;
  return c;
}

struct Model {
  // Not recursive, so a public function must not call another one that locks while holding it;
  // shared work belongs in the helpers above the public functions.
  std::mutex lock;
  std::map<HWND, Window> windows;
  std::vector<test::WindowChange> changes;
  std::map<int, int> metrics;
  HWND locked = nullptr;
  // Starts above kDesktop (0x10000) and only grows, so generated handles never equal the
  // desktop's: the first is 0x10010, the next 0x10014.
  std::uintptr_t nextHandle = 0x10010;
  std::uintptr_t nextOrder = 1;
};

// The desktop's handle: a fixed value no model window takes.
HWND const kDesktop = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10000));

// Allocated once and never deleted, so calls made during static destruction still find a live
// model.
Model& TheModel() {
  static Model* model = new Model;
  return *model;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The pointer leads into a map node: adding other windows leaves it valid, erasing this one does
// not. Use it only under the lock.
Window* Find(Model& m, HWND h) {
  auto it = m.windows.find(h);
  return it == m.windows.end() ? nullptr : &it->second;
}

// The desktop is added on demand, since ResetWindows clears it along with the rest. An entry
// already stored under that handle is kept.
void EnsureDesktop(Model& m) {
  if (m.windows.count(kDesktop) != 0) return;
  Window w;
  w.spec.screen = {0, 0, 1920, 1080};
  w.spec.className = u"#32769";
  m.windows.emplace(kDesktop, w);
}

// Screen position of the client area's (0, 0): a window at left 100 with a client offset of 8
// gives x = 108.
POINT ClientOrigin(const Window& w) {
  return {w.spec.screen.left + w.spec.clientOffset.x, w.spec.screen.top + w.spec.clientOffset.y};
}

// Both edges shift by the same amount, so sizes stay as they were. The recursion changes only
// values, never the map's entries, so the loops over it stay valid. The `child != h` test stops a
// window that is its own parent from recursing forever.
void MoveTree(Model& m, HWND h, LONG dx, LONG dy) {
  Window* w = Find(m, h);
  if (w == nullptr) return;
  w->spec.screen.left += dx;
  w->spec.screen.right += dx;
  w->spec.screen.top += dy;
  w->spec.screen.bottom += dy;
  for (auto& [child, cw] : m.windows)
    if (cw.spec.parent == h && child != h) MoveTree(m, child, dx, dy);
}

// The map is sorted by handle, which need not match creation order when a test picks its own
// handles, so the result is sorted by `order` instead. Only direct children are listed.
std::vector<HWND> ChildrenInOrder(Model& m, HWND parent) {
  std::vector<std::pair<std::uintptr_t, HWND>> found;
  for (auto& [h, w] : m.windows)
    if (w.spec.parent == parent && h != parent) found.emplace_back(w.order, h);
  std::sort(found.begin(), found.end());
  std::vector<HWND> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

void RemoveTree(Model& m, HWND h) {
  // ChildrenInOrder returns a separate list, so the erasing done by the recursion cannot
  // invalidate this loop.
  for (HWND child : ChildrenInOrder(m, h)) RemoveTree(m, child);
  m.windows.erase(h);
  // Drops the update lock with its window, or every later lock request would fail against a window
  // that is gone.
  if (m.locked == h) m.locked = nullptr;
}

}  // namespace

HWND GetDesktopWindow() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  EnsureDesktop(m);
  return kDesktop;
}

HWND GetParent(HWND window) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  Window* w = Find(m, window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A null result is ambiguous, so the error code is cleared here: null with ERROR_SUCCESS means
  // no parent, null with ERROR_INVALID_WINDOW_HANDLE means a bad handle.
  SetLastError(ERROR_SUCCESS);
  return w->spec.parent;
}

// Null releases the lock and succeeds even when nothing is locked. A second lock fails until then,
// even for the same window. Refused calls leave no change record.
BOOL LockWindowUpdate(HWND window) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  if (window != nullptr) {
    if (Find(m, window) == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (m.locked != nullptr) return Fail(ERROR_SCREEN_ALREADY_LOCKED);
  }
  m.locked = window;
  test::WindowChange c = Change(test::WindowChangeKind::kLockWindowUpdate, window);
  m.changes.push_back(c);
  return TRUE;
}

// Delivers nothing: it records the message and answers only PSM_GETTABCONTROL, with the oldest
// direct child of the tab control class, or 0 when there is none.
LRESULT SendMessageW(HWND window, UINT message, WPARAM, LPARAM) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  if (Find(m, window) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  test::WindowChange c = Change(test::WindowChangeKind::kSendMessage, window);
  // The message number travels in the record's `flags` field.
  c.flags = message;
  m.changes.push_back(c);
  if (message != PSM_GETTABCONTROL) return 0;
  for (HWND child : ChildrenInOrder(m, window))
    if (EqualsNoCase(m.windows[child].spec.className, WC_TABCONTROLW)) return reinterpret_cast<LRESULT>(child);
  return 0;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  // Lets the desktop's rectangle be read without an earlier GetDesktopWindow call.
  if (window == kDesktop) EnsureDesktop(m);
  Window* w = Find(m, window);
  if (w == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (rect == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *rect = w->spec.screen;
  return TRUE;
}

// Searches direct children only; when several share an id, the one created first wins.
HWND GetDlgItem(HWND dialog, int id) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  if (Find(m, dialog) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (HWND child : ChildrenInOrder(m, dialog))
    if (m.windows[child].spec.dialogId == id) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  Window* w = Find(m, window);
  if (w == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (point == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // With a client origin of (108, 130), the screen point (150, 150) becomes (42, 20).
  POINT origin = ClientOrigin(*w);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  (void)insertAfter;  // z-order is not modelled; SWP_NOZORDER is required
  constexpr UINT kKnown = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW;
  // Flags outside the known set are refused rather than ignored, so a caller cannot depend on
  // behaviour the model lacks.
  if ((flags & ~kKnown) != 0 || (flags & SWP_NOZORDER) == 0) return Fail(ERROR_INVALID_PARAMETER);
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  Window* w = Find(m, window);
  if (w == nullptr || window == kDesktop) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if ((flags & SWP_NOSIZE) == 0) {
    // A negative size counts as zero, so the right edge never falls left of the left edge.
    // Children are not resized.
    w->spec.screen.right = w->spec.screen.left + std::max(cx, 0);
    w->spec.screen.bottom = w->spec.screen.top + std::max(cy, 0);
  }
  if ((flags & SWP_NOMOVE) == 0) {
    POINT origin{0, 0};
    if (Window* parent = Find(m, w->spec.parent)) origin = ClientOrigin(*parent);
    // x and y are relative to the parent's client origin, or to the screen when no parent is
    // found, while MoveTree wants a distance. With parent origin 108, x = 10 and a current left of
    // 200, dx is 108 + 10 - 200 = -82.
    MoveTree(m, window, origin.x + x - w->spec.screen.left, origin.y + y - w->spec.screen.top);
  }
  test::WindowChange c = Change(test::WindowChangeKind::kSetWindowPos, window);
  // The arguments are recorded as passed, even those that SWP_NOMOVE or SWP_NOSIZE caused to be
  // ignored.
  c.x = x;
  c.y = y;
  c.cx = cx;
  c.cy = cy;
  c.flags = flags;
  m.changes.push_back(c);
  return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* updateRect, void* updateRegion, UINT flags) {
  // Only a plain invalidation of the whole window is accepted, and this is checked before the
  // handle.
  if (updateRect != nullptr || updateRegion != nullptr || flags != RDW_INVALIDATE) return Fail(ERROR_INVALID_PARAMETER);
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  if (Find(m, window) == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  test::WindowChange c = Change(test::WindowChangeKind::kRedrawWindow, window);
  c.flags = flags;
  m.changes.push_back(c);
  return TRUE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  Window* w = Find(m, window);
  if (w == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  w->spec.caption = text != nullptr ? std::u16string(text) : std::u16string();
  test::WindowChange c = Change(test::WindowChangeKind::kSetWindowText, window);
  c.text = w->spec.caption;
  m.changes.push_back(c);
  return TRUE;
}

int GetWindowTextW(HWND window, LPWSTR text, int maxCount) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  Window* w = Find(m, window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (text == nullptr || maxCount <= 0) return 0;
  // maxCount includes the terminator: "Hello" with maxCount 4 stores "Hel" and returns 3.
  size_t n = std::min(w->spec.caption.size(), static_cast<size_t>(maxCount - 1));
  std::copy_n(w->spec.caption.data(), n, text);
  text[n] = 0;
  return static_cast<int>(n);
}

int GetSystemMetrics(int index) {
  // Other indexes give 0 even if SetSystemMetric stored a value for them.
  if (index != SM_CXDLGFRAME && index != SM_CYDLGFRAME) return 0;
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  auto it = m.metrics.find(index);
  return it != m.metrics.end() ? it->second : 3;
}

namespace test {

HWND AddWindow(const WindowSpec& spec) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  HWND h = reinterpret_cast<HWND>(m.nextHandle);
  m.nextHandle += 4;
  m.windows[h] = Window{spec, m.nextOrder++};
  return h;
}

// An existing window under this handle is replaced and counts as newly created in child order.
void AddWindowWithHandle(HWND handle, const WindowSpec& spec) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  m.windows[handle] = Window{spec, m.nextOrder++};
}

void RemoveWindow(HWND window) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  RemoveTree(m, window);
}

// The handle and order counters are left running, so AddWindow does not hand out a generated
// handle from before the reset again.
void ResetWindows() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  m.windows.clear();
  m.changes.clear();
  m.metrics.clear();
  m.locked = nullptr;
}

HWND LockedWindow() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.locked;
}

std::vector<WindowChange> WindowChanges() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.changes;
}

void ClearWindowChanges() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  m.changes.clear();
}

void SetSystemMetric(int index, int value) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  m.metrics[index] = value;
}

}  // namespace test
}  // namespace platform
