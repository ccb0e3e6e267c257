/*
 * Reads a driver result by one of two routes and later joins the results into one document. Load
 * tries ResultText first and parses into the caller's store only when that refuses the text;
 * m_store then tells the getters which of the two to ask. Append copies the text, and Describe
 * works from the copies: by concatenation when no result needed the store, otherwise by parsing
 * them again into the scratch store.
 */
#include "OperationResults.h"

using platform::LONG;
using platform::LPCWSTR;

namespace {

// Parses a driver document; its root element becomes the context.
bool ParseDriverDocument(MSXML6StoreSTL& store, LPCWSTR text) {
  return text != nullptr && store.ParseXML(text) && store.SetContext(u"/*");
}

}  // namespace

bool DriverResult::Load(LPCWSTR text, MSXML6StoreSTL& store) {
  // Cleared first, so an object used again does not keep the store of its previous text; it is set
  // again only after the parse and the context succeed.
  m_store = nullptr;
  m_text = text != nullptr ? std::u16string_view(text) : std::u16string_view();
  if (text == nullptr) {
    m_plain.Scan({});
    return false;
  }
  if (m_plain.Scan(m_text)) return true;
  if (!ParseDriverDocument(store, text)) return false;
  m_store = &store;
  return true;
}

bool DriverResult::GetString(LPCWSTR path, std::u16string& text) const {
  return m_store != nullptr ? m_store->GetString(path, text) : m_plain.GetString(path, text);
}

LONG DriverResult::GetInt(LPCWSTR path, LONG defaultValue) const {
  return m_store != nullptr ? m_store->GetInt(path, defaultValue) : m_plain.GetInt(path, defaultValue);
}

// m_text is only a view of the driver's buffer, so the entry takes its own string.
void OperationResults::Append(const DriverResult& result) {
  // A result that is not plain is made into the document again from its text, as it was parsed.
  m_results.push_back({std::u16string(result.Text()), result.Plain()});
}

void OperationResults::Describe(MSXML6StoreSTL& scratch, std::u16string* text, std::u16string* scanMode,
                                bool* haveMode, std::u16string* side, bool* haveSide) const {
  *haveMode = *haveSide = false;
  bool allPlain = true;
  for (const Entry& e : m_results) allPlain = allPlain && e.plain;

  if (allPlain) {
    // A plain result serializes as its own text, so the document is their concatenation.
    if (m_results.empty()) {
      *text = u"<Operation/>";
    } else {
      // 11 characters for the opening tag and 12 for the closing one; results of 100 and 50
      // characters reserve 173.
      std::size_t length = 23;
      for (const Entry& e : m_results) length += e.text.size();
      text->clear();
      text->reserve(length);
      *text += u"<Operation>";
      for (const Entry& e : m_results) *text += e.text;
      *text += u"</Operation>";
    }
    for (const Entry& e : m_results) {
      ResultText first;
      // A root with another name is passed over, as the path /Operation/Result does on the store
      // route.
      if (!first.Scan(e.text) || first.RootName() != u"Result") continue;
      *haveMode = first.GetString(u"/Result/Address/ScanMode", *scanMode);
      *haveSide = first.GetString(u"/Result/Address/Side", *side);
      break;
    }
    return;
  }

  scratch.Uninitialize();
  scratch.Initialize();
  scratch.CreateNode(u"Operation");
  MSXML6StoreSTL one;
  for (const Entry& e : m_results) {
    if (ParseDriverDocument(one, e.text.c_str()) && scratch.SetContext(u"/Operation")) scratch.AppendNodeFrom(one);
  }
  text->clear();
  scratch.GetXML(*text);
  if (scratch.SetContext(u"/Operation/Result")) {
    *haveMode = scratch.GetString(u"Address/ScanMode", *scanMode);
    *haveSide = scratch.GetString(u"Address/Side", *side);
  }
}
