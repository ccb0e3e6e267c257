// The driver results of one Read: each read's Result document, taken from its text in one pass when
// it is in the driver's plain form (ResultText) and through the XML store otherwise, and the
// Operation document they make, built as text when every result was plain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ResultText.h"
#include "common/MSXML6StoreSTL.h"

// One driver result document and the values read from it.
class DriverResult {
 public:
  // `store` receives the document when its text is not plain; it must outlive the reads. False
  // when the text is missing or does not parse.
  bool Load(platform::LPCWSTR text, MSXML6StoreSTL& store);

  bool Plain() const { return m_store == nullptr; }
  // The text as the driver gave it.
  std::u16string_view Text() const { return m_text; }

  bool GetString(platform::LPCWSTR path, std::u16string& text) const;
  platform::LONG GetInt(platform::LPCWSTR path, platform::LONG defaultValue) const;

 private:
  std::u16string_view m_text;
  ResultText m_plain;
  MSXML6StoreSTL* m_store = nullptr;
};

// The Operation document of a Read: the call's results, in order.
class OperationResults {
 public:
  // Adds a result that loaded (its text is kept).
  void Append(const DriverResult& result);
  void Clear() { m_results.clear(); }

  // The Operation document's text, and the ScanMode and Side of its first Result (null when
  // missing), exactly as the XML store gives them for the document the results make.
  // `scratch` holds that document while it is built, when a result was not plain.
  void Describe(MSXML6StoreSTL& scratch, std::u16string* text, std::u16string* scanMode, bool* haveMode,
                std::u16string* side, bool* haveSide) const;

 private:
  struct Entry {
    std::u16string text;  // as the driver gave it
    bool plain;
  };
  std::vector<Entry> m_results;
};
