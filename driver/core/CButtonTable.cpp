/*
 * Holds one button table for the whole process in file-level statics. ApplyReport fills it, and
 * readers take a copy with Snapshot or work on the raw entries between Lock and Unlock. Lock and
 * Unlock do nothing until CreateLock has run, so calls exclude one another only after that.
 */
#include "CButtonTable.h"

#include <cstring>

#include "platform/sync.h"

using namespace platform;

namespace {

CRITICAL_SECTION g_csButtonTable;
bool g_bLockCreated = false;
BYTE g_abButtons[CButtonTable::kEntries] = {};
BYTE g_byFunctionNumber = 0;

}  // namespace

void CButtonTable::CreateLock() {
  if (g_bLockCreated) return;
  InitializeCriticalSection(&g_csButtonTable);
  g_bLockCreated = true;
}

void CButtonTable::DeleteLock() {
  if (!g_bLockCreated) return;
  g_bLockCreated = false;
  DeleteCriticalSection(&g_csButtonTable);
}

void CButtonTable::Lock() {
  if (g_bLockCreated) EnterCriticalSection(&g_csButtonTable);
}

void CButtonTable::Unlock() {
  if (g_bLockCreated) LeaveCriticalSection(&g_csButtonTable);
}

BYTE* CButtonTable::Entries() { return g_abButtons; }
BYTE& CButtonTable::FunctionNumber() { return g_byFunctionNumber; }

void CButtonTable::Clear() {
  Lock();
  std::memset(g_abButtons, 0, sizeof g_abButtons);
  Unlock();
}

void CButtonTable::ApplyReport(const BYTE (&report)[kReportSize], DWORD count) {
  if (count == 0) return;
  Lock();
  std::memset(g_abButtons, 0, sizeof g_abButtons);
  g_byFunctionNumber = report[6];
  // A first byte of 0xC2 followed by 3 and 5 has both flag bits set and lists two buttons, so
  // entries 3 and 5 become 2; 0x82 would make them 1.
  if (report[0] & 0x80) {
    const BYTE mark = (report[0] & 0x40) ? 2 : 1;
    const unsigned listed = report[0] & 0x0F;
    for (unsigned i = 1; i <= listed && i < kReportSize; ++i)
      if (report[i] < kEntries) g_abButtons[report[i]] = mark;
  }
  Unlock();
}

void CButtonTable::Snapshot(BYTE (&entries)[kEntries], BYTE* functionNumber) {
  Lock();
  std::memcpy(entries, g_abButtons, sizeof g_abButtons);
  if (functionNumber != nullptr) *functionNumber = g_byFunctionNumber;
  Unlock();
}
