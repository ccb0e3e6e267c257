// The XML store on wide standard strings: the store of the service, the in-process server and the
// panel.
#pragma once

#include <string>

#include "common/MSXML6StoreBase.h"
#include "common/MSXML6StoreTmpl.h"

class MSXML6StoreSTL : public MSXML6StoreTmpl<std::u16string>, public MSXML6StoreBase {
 public:
  MSXML6StoreSTL();
  ~MSXML6StoreSTL() override;

  using MSXML6StoreTmpl<std::u16string>::SetContext;

  void IntToBuffer(platform::LPWSTR& buffer, platform::LONG value) override;
  void BstrToValue(std::u16string& value, const platform::BStr& bstr) override;
  void ValueToBstr(platform::BStr& bstr, const std::u16string& value) override;
  void WideToBstr(platform::BStr& bstr, platform::LPCWSTR text) override;
  void FreeBuffer(platform::LPWSTR& buffer) override;
  platform::LPCWSTR ValueToWide(const std::u16string& value, bool& mustFree) override;
};
