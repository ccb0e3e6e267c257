// The process's table of buttons pressed since it was last read: 16 entries indexed by button
// number (0 not pressed, 1 short press, 2 long press), the last report's function number, and the
// button-table lock, which lives from the first open driver object of the process to the close of
// the last.
#pragma once

#include "platform/base.h"

class CButtonTable {
 public:
  static constexpr int kEntries = 16;
  static constexpr platform::DWORD kReportSize = 16;

  static void CreateLock();
  static void DeleteLock();

  // All entries cleared, under the lock.
  static void Clear();
  // One interrupt report of `count` bytes: a non-empty one replaces the table and the function
  // number; an empty one changes nothing.
  static void ApplyReport(const platform::BYTE (&report)[kReportSize], platform::DWORD count);
  // A copy of the entries and the function number, under the lock.
  static void Snapshot(platform::BYTE (&entries)[kEntries], platform::BYTE* functionNumber);

  // For the readers that read and clear the table in one step.
  static void Lock();
  static void Unlock();
  static platform::BYTE* Entries();
  static platform::BYTE& FunctionNumber();
};
