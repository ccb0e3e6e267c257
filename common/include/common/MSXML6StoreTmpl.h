// The typed operations of the XML store, implemented on the document state; T is reached only
// through the six conversion operations that each concrete store supplies.
#pragma once

#include <string>

#include "common/MSXML6Root.h"
#include "common/XmlStoreTmpl.h"
#include "platform/base.h"
#include "platform/oleauto.h"

template <class T>
class MSXML6StoreTmpl : public XmlStoreTmpl<T>, public virtual MSXML6Root {
 public:
  MSXML6StoreTmpl();

  bool ParseXML(platform::LPCWSTR xml) override;
  bool GetXML(T& xml) override;
  bool GetContextXML(T& xml) override;
  bool SetContext(platform::LPCWSTR path) override;
  bool GetCurrentNodeName(T& name) override;
  bool CreateNodeNS(platform::LPCWSTR name, platform::LPCWSTR namespaceUri) override;
  bool CreateNode(platform::LPCWSTR name) override;
  bool SetAttribute(platform::LPCWSTR name, platform::LPCWSTR value) override;
  bool GetAttribute(platform::LPCWSTR name, T& value) override;
  bool SetAttributeInt(platform::LPCWSTR name, platform::LONG value) override;
  platform::ULONG GetAttributeLength(platform::LPCWSTR name) override;
  platform::LONG GetAttributeInt(platform::LPCWSTR name, platform::LONG defaultValue) override;
  bool RemoveAttribute(platform::LPCWSTR name) override;
  bool SetCurrentNodeText(platform::LPCWSTR text) override;
  bool SetString(platform::LPCWSTR path, platform::LPCWSTR value) override;
  bool SetInt(platform::LPCWSTR path, platform::LONG value) override;
  bool GetCurrentNodeText(T& text) override;
  bool GetString(platform::LPCWSTR path, T& text) override;
  platform::ULONG GetStringLength(platform::LPCWSTR path) override;
  platform::LONG GetInt(platform::LPCWSTR path, platform::LONG defaultValue) override;
  bool SaveXMLFile(platform::LPCWSTR path) override;
  bool ParseXMLFile(platform::LPCWSTR path) override;
  bool AddSchema(platform::LPCWSTR namespaceUri, platform::LPCWSTR schema) override;
  bool RemoveSchemas() override;
  bool Validate() override;

  // Conversions between T, wide texts and BSTR holders. IntToBuffer allocates the buffer when it
  // is null (32 characters) and writes the value with "%d" in the "C" locale; FreeBuffer frees it
  // and nulls it; ValueToWide answers T's text and whether the caller must free it.
  virtual void IntToBuffer(platform::LPWSTR& buffer, platform::LONG value) = 0;
  virtual void BstrToValue(T& value, const platform::BStr& bstr) = 0;
  virtual void ValueToBstr(platform::BStr& bstr, const T& value) = 0;
  virtual void WideToBstr(platform::BStr& bstr, platform::LPCWSTR text) = 0;
  virtual void FreeBuffer(platform::LPWSTR& buffer) = 0;
  virtual platform::LPCWSTR ValueToWide(const T& value, bool& mustFree) = 0;

 private:
  // Hands a text to the caller's T through the conversions.
  void Give(const std::u16string& text, T& out);
  platform::LONG ValueToInt(const T& value);
};

extern template class MSXML6StoreTmpl<std::u16string>;
extern template class MSXML6StoreTmpl<platform::BStr>;
