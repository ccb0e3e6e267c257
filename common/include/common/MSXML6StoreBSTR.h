// The XML store on BSTR holders: the store of the driver library.
#pragma once

#include "common/MSXML6StoreBase.h"
#include "common/MSXML6StoreTmpl.h"
#include "platform/oleauto.h"

// Joins typed reads and writes with tree navigation on one document state: both bases inherit
// MSXML6Root virtually, so a move made through either is seen by the other.
class MSXML6StoreBSTR : public MSXML6StoreTmpl<platform::BStr>, public MSXML6StoreBase {
 public:
  MSXML6StoreBSTR();
  ~MSXML6StoreBSTR() override;

  using MSXML6StoreTmpl<platform::BStr>::SetContext;

  void IntToBuffer(platform::LPWSTR& buffer, platform::LONG value) override;
  // With T as BStr this and ValueToBstr take identical parameter types, so the compiler cannot
  // catch a mix-up; the destination comes first in both.
  void BstrToValue(platform::BStr& value, const platform::BStr& bstr) override;
  void ValueToBstr(platform::BStr& bstr, const platform::BStr& value) override;
  void WideToBstr(platform::BStr& bstr, platform::LPCWSTR text) override;
  void FreeBuffer(platform::LPWSTR& buffer) override;
  platform::LPCWSTR ValueToWide(const platform::BStr& value, bool& mustFree) override;
};
