// One settings request merged into a working copy of the master document: enumerations, lists,
// ranges, frames, gamma tables, matrices, imprinter texts, stream options, time-outs and the eject
// direction, in that order. Elements are matched by their absolute paths.
#pragma once

#include <string>
#include <unordered_map>

#include "common/MSXML6StoreBSTR.h"
#include "platform/base.h"

class CScannerSettings_CX;

class CSettingsRequestMerge {
 public:
  // `request` and `working` are parsed stores, each positioned anywhere.
  CSettingsRequestMerge(CScannerSettings_CX& owner, MSXML6StoreBSTR& request, MSXML6StoreBSTR& working);

  // False when the request was stopped (nothing is to be committed); Result() then holds the code.
  bool Run();
  platform::DWORD Result() const { return m_dwResult; }

 private:
  template <class... Args>
  bool Stop(platform::DWORD code, platform::LPCWSTR format, Args... args);
  template <class... Args>
  void Adjusted(platform::LPCWSTR format, Args... args);
  void Skip(const std::u16string& path);
  std::u16string PathOf(MSXML6StoreBSTR& store);
  std::u16string RequestPathOf();

  // Each runs over every match of its element in the request.
  bool MergeEnums();
  bool MergeEnum();
  bool MergeLists();
  bool MergeList();
  bool MergeRanges();
  bool MergeRange();
  bool MergeFrames();
  bool MergeFrame();
  bool FrameLimits(const std::u16string& framePath, platform::LONGLONG resolution, platform::LONGLONG& width,
                   platform::LONGLONG& length, platform::LONGLONG& minWidth, platform::LONGLONG& minLength);
  bool MergeOverScan();
  bool MergeGammaTables();
  bool MergeMatrices();
  bool MergePrinterTexts();
  void MergeStreamOptions();
  bool MergeTimeouts();
  void MergeEjectDirection();

  CScannerSettings_CX& m_owner;
  MSXML6StoreBSTR& m_R;
  MSXML6StoreBSTR& m_S;
  platform::DWORD m_dwResult = 0;
  std::unordered_map<const void*, std::u16string> m_requestPaths;
};
