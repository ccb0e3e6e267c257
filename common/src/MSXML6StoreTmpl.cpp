/*
 * Loads, queries, edits, validates and saves an XML document for a store whose value type is T.
 * Parsing replaces m_document, while most reads and edits work at m_context, a node reference that
 * carries its own document. Failure comes back as false, zero or the caller's default, and many
 * methods also leave the outcome in m_hrLast. Results reach the caller through Give, and integers
 * travel as decimal text through the conversion hooks. Schemas gather in m_schemaCache, which
 * AddSchema creates on first use and Validate needs.
 */
#include "common/MSXML6StoreTmpl.h"

#include <string_view>
#include <vector>

#include "XmlDocHolder.h"
#include "XmlDom.h"
#include "XmlLibrary.h"
#include "XmlParser.h"
#include "XmlSchemaCache.h"
#include "XmlSerializer.h"
#include "XmlText.h"
#include "platform/files.h"

using platform::HRESULT;
using platform::LONG;
using platform::LPCWSTR;
using platform::LPWSTR;
using platform::S_FALSE;
using platform::S_OK;
using platform::ULONG;

namespace {

// A string view may not be built from a null pointer, so null names, paths and values are treated
// as empty text here.
std::u16string_view View(LPCWSTR text) { return text != nullptr ? std::u16string_view(text) : std::u16string_view(); }

// The first node that path selects from node, or null (hr set to the selection's outcome).
xmlNodePtr SelectSingle(XmlDocHolder& holder, xmlNodePtr node, LPCWSTR path, HRESULT* hr) {
  std::vector<xmlNodePtr> nodes;
  *hr = xmlstore::SelectNodes(holder, node, View(path), nodes);
  if (*hr != S_OK) return nullptr;
  // S_FALSE tells a path that matched nothing from a selection that failed with its own code; both
  // return null.
  if (nodes.empty()) {
    *hr = S_FALSE;
    return nullptr;
  }
  return nodes.front();
}

}  // namespace

template <class T>
MSXML6StoreTmpl<T>::MSXML6StoreTmpl() {
  SetFeatureLiteral(u"MSXML6StoreTmpl");
}

// The value is built in two steps, wide text to BStr and BStr to T, so a value type only has to
// supply those two hooks.
template <class T>
void MSXML6StoreTmpl<T>::Give(const std::u16string& text, T& out) {
  platform::BStr bstr;
  WideToBstr(bstr, text.c_str());
  BstrToValue(out, bstr);
}

template <class T>
LONG MSXML6StoreTmpl<T>::ValueToInt(const T& value) {
  bool mustFree = false;
  // The hook decides who owns the text: it either lends storage of value or allocates a buffer and
  // sets mustFree. The number is therefore read before the buffer is released.
  LPCWSTR wide = ValueToWide(value, mustFree);
  const LONG result = xmlstore::ReadDecimal(wide);
  if (mustFree) {
    LPWSTR owned = const_cast<LPWSTR>(wide);
    FreeBuffer(owned);
  }
  return result;
}

// Starts from a fresh document. On success the parsed one takes its place; on failure the one from
// Initialize stays and carries the parse error.
template <class T>
bool MSXML6StoreTmpl<T>::ParseXML(LPCWSTR xml) {
  this->Uninitialize();
  this->Initialize();
  if (!m_document) return false;
  xmlstore::ParseResult result = xmlstore::ParseText(View(xml));
  m_hrLast = result.hr;
  if (result.hr == S_OK) {
    m_document = std::move(result.document);
    return true;
  }
  m_document->parseError() = result.error;
  if (ErrorsLogged())
    _LogFmtError(u"Parse error in line %d: %s\n", static_cast<int>(result.error.line), result.error.reason.c_str());
  return false;
}

// Works like ParseXML but hands the parser the file's raw bytes. A read failure sets only
// m_hrLast, while a parse failure is also stored in the document; neither is logged here.
template <class T>
bool MSXML6StoreTmpl<T>::ParseXMLFile(LPCWSTR path) {
  this->Uninitialize();
  this->Initialize();
  if (!m_document) return false;
  // DTDs allowed, no validation while parsing.
  std::string bytes;
  if (!platform::ReadWholeFile(View(path), &bytes)) {
    m_hrLast = platform::HRESULT_FROM_WIN32(platform::GetLastError());
    // A last error of 0 converts to S_OK, which would make the failed read look like a success in
    // m_hrLast.
    if (m_hrLast == S_OK) m_hrLast = platform::E_FAIL;
    return false;
  }
  xmlstore::ParseResult result = xmlstore::ParseBytes(bytes);
  m_hrLast = result.hr;
  if (result.hr != S_OK) {
    m_document->parseError() = result.error;
    return false;
  }
  m_document = std::move(result.document);
  return true;
}

template <class T>
bool MSXML6StoreTmpl<T>::SaveXMLFile(LPCWSTR path) {
  if (!m_document) return false;
  const std::string bytes = xmlstore::SerializeDocumentForFile(m_document->doc());
  const bool ok = platform::WriteWholeFile(View(path), bytes);
  m_hrLast = ok ? S_OK : platform::HRESULT_FROM_WIN32(platform::GetLastError());
  return ok;
}

// Serializes from the root element down, so whatever stands outside it, such as a top-level
// comment, is left out. SaveXMLFile passes on the whole document instead. A document without a
// root returns false.
template <class T>
bool MSXML6StoreTmpl<T>::GetXML(T& xml) {
  if (!m_document) return false;
  xmlNodePtr root = xmlDocGetRootElement(m_document->doc());
  if (root == nullptr) return false;
  Give(xmlstore::FromUtf8(xmlstore::SerializeNode(root)), xml);
  return true;
}

template <class T>
bool MSXML6StoreTmpl<T>::GetContextXML(T& xml) {
  if (!m_context) return false;
  m_hrLast = S_OK;
  Give(xmlstore::FromUtf8(xmlstore::SerializeNode(m_context.get())), xml);
  return true;
}

template <class T>
bool MSXML6StoreTmpl<T>::SetContext(LPCWSTR path) {
  return SelectPath(path);
}

template <class T>
bool MSXML6StoreTmpl<T>::GetCurrentNodeName(T& name) {
  // The name comes from the cursor, not from m_context. With no cursor yet, the root is sought
  // first, and the second test covers a seek that reports success but sets none.
  if (!m_cursor && !this->SeekRootNode()) return false;
  if (!m_cursor) return false;
  m_hrLast = S_OK;
  Give(xmlstore::NodeName(m_cursor.get()), name);
  return true;
}

// Adds an element under the context, or at the top of the document when there is no context, then
// passes it to MoveTo as the new position.
template <class T>
bool MSXML6StoreTmpl<T>::CreateNodeNS(LPCWSTR name, LPCWSTR namespaceUri) {
  if (!m_document) return false;
  // The context may belong to another document than m_document, and the node must be created in
  // the one it joins. The shared copy also keeps that document alive while MoveTo changes the
  // position.
  const std::shared_ptr<XmlDocHolder> holder = m_context ? m_context.document() : m_document;
  xmlNodePtr node = nullptr;
  m_hrLast = xmlstore::CreateElement(*holder, View(name), View(namespaceUri), &node);
  if (m_hrLast != S_OK || node == nullptr) return false;
  xmlNodePtr parent = m_context ? m_context.get() : holder->node();
  m_hrLast = xmlstore::AppendChild(*holder, parent, node);
  if (m_hrLast != S_OK) {
    // Until the append succeeds no tree owns the node, so it has to be freed here.
    xmlFreeNode(node);
    return false;
  }
  MoveTo(XmlNodeRef(holder, node));
  return true;
}

template <class T>
bool MSXML6StoreTmpl<T>::CreateNode(LPCWSTR name) {
  return CreateNodeNS(name, u"");
}

template <class T>
bool MSXML6StoreTmpl<T>::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (!m_context) return false;
  // Only elements carry attributes; a context of another node type ends with E_NOINTERFACE before
  // anything is changed.
  m_hrLast = m_context.get()->type == XML_ELEMENT_NODE ? S_OK : platform::E_NOINTERFACE;
  if (m_hrLast != S_OK) return false;
  m_hrLast = xmlstore::SetAttributeValue(*m_context.document(), m_context.get(), View(name), View(value));
  return m_hrLast == S_OK;
}

template <class T>
bool MSXML6StoreTmpl<T>::GetAttribute(LPCWSTR name, T& value) {
  std::u16string text;
  if (!ReadAttributeText(name, text)) return false;
  Give(text, value);
  return true;
}

template <class T>
bool MSXML6StoreTmpl<T>::SetAttributeInt(LPCWSTR name, LONG value) {
  // Starting from null makes IntToBuffer allocate, so the buffer is released whether or not the
  // attribute was set.
  LPWSTR buffer = nullptr;
  IntToBuffer(buffer, value);
  const bool ok = SetAttribute(name, buffer);
  FreeBuffer(buffer);
  return ok;
}

// Counts UTF-16 units without a terminator: "abc" gives 3. A missing attribute and an empty one
// both give 0.
template <class T>
ULONG MSXML6StoreTmpl<T>::GetAttributeLength(LPCWSTR name) {
  std::u16string text;
  if (!ReadAttributeText(name, text)) return 0;
  return static_cast<ULONG>(text.size());
}

// The default stands in only for an attribute that cannot be read. Text that is present goes to
// ReadDecimal, whatever it holds.
template <class T>
LONG MSXML6StoreTmpl<T>::GetAttributeInt(LPCWSTR name, LONG defaultValue) {
  T value{};
  if (!GetAttribute(name, value)) return defaultValue;
  return ValueToInt(value);
}

template <class T>
bool MSXML6StoreTmpl<T>::RemoveAttribute(LPCWSTR name) {
  if (!m_context) return false;
  if (m_context.get()->type != XML_ELEMENT_NODE) {
    m_hrLast = platform::E_NOINTERFACE;
    return false;
  }
  m_hrLast = xmlstore::RemoveAttributeValue(*m_context.document(), m_context.get(), View(name));
  return m_hrLast == S_OK;
}

template <class T>
bool MSXML6StoreTmpl<T>::SetCurrentNodeText(LPCWSTR text) {
  if (!m_context) return false;
  m_hrLast = xmlstore::SetNodeText(*m_context.document(), m_context.get(), View(text));
  return m_hrLast == S_OK;
}

// Tries three targets in order: the first node the path selects, the context itself if its name
// equals the path, and last a new child of that name. With context <item> and path "name", an
// existing <name> is rewritten, otherwise one is appended; path "item" sets the context's own text
// unless it has an <item> child.
template <class T>
bool MSXML6StoreTmpl<T>::SetString(LPCWSTR path, LPCWSTR value) {
  if (!m_context) return false;
  xmlstore::EnsureLibrary();
  XmlDocHolder& holder = *m_context.document();
  xmlNodePtr context = m_context.get();
  HRESULT hr = S_OK;
  if (xmlNodePtr found = SelectSingle(holder, context, path, &hr); found != nullptr) {
    m_hrLast = xmlstore::SetNodeText(holder, found, View(value));
    return m_hrLast == S_OK;
  }
  if (xmlstore::NodeName(context) == View(path)) {
    m_hrLast = xmlstore::SetNodeText(holder, context, View(value));
    return m_hrLast == S_OK;
  }
  // A plain element name becomes a new child holding the value; the context stays.
  xmlNodePtr node = nullptr;
  m_hrLast = xmlstore::CreateElement(holder, View(path), u"", &node);
  if (m_hrLast != S_OK) return false;
  xmlstore::SetNodeText(holder, node, View(value));
  m_hrLast = xmlstore::AppendChild(holder, context, node);
  if (m_hrLast != S_OK) {
    // The failed append left the node outside the tree, so it is still ours to free.
    xmlFreeNode(node);
    return false;
  }
  return true;
}

template <class T>
bool MSXML6StoreTmpl<T>::SetInt(LPCWSTR path, LONG value) {
  LPWSTR buffer = nullptr;
  IntToBuffer(buffer, value);
  const bool ok = SetString(path, buffer);
  FreeBuffer(buffer);
  return ok;
}

template <class T>
bool MSXML6StoreTmpl<T>::GetCurrentNodeText(T& text) {
  if (!m_context) return false;
  Give(xmlstore::NodeText(m_context.get()), text);
  return true;
}

// Leaves text untouched when nothing is found. The selection's outcome stays local, so m_hrLast
// keeps its earlier value.
template <class T>
bool MSXML6StoreTmpl<T>::GetString(LPCWSTR path, T& text) {
  if (!m_context) return false;
  xmlstore::EnsureLibrary();
  HRESULT hr = S_OK;
  xmlNodePtr found = SelectSingle(*m_context.document(), m_context.get(), path, &hr);
  if (found == nullptr) return false;
  Give(xmlstore::NodeText(found), text);
  return true;
}

template <class T>
ULONG MSXML6StoreTmpl<T>::GetStringLength(LPCWSTR path) {
  if (!m_context) return 0;
  xmlstore::EnsureLibrary();
  HRESULT hr = S_OK;
  xmlNodePtr found = SelectSingle(*m_context.document(), m_context.get(), path, &hr);
  if (found == nullptr) return 0;
  return static_cast<ULONG>(xmlstore::NodeText(found).size());
}

template <class T>
LONG MSXML6StoreTmpl<T>::GetInt(LPCWSTR path, LONG defaultValue) {
  T value{};
  if (!GetString(path, value)) return defaultValue;
  return ValueToInt(value);
}

// Needs a document even though the schema is parsed apart from it. Failures are reported by the
// return value and the log, not by m_hrLast.
template <class T>
bool MSXML6StoreTmpl<T>::AddSchema(LPCWSTR namespaceUri, LPCWSTR schema) {
  if (!m_document) return false;
  HRESULT hr = S_OK;
  // The cache outlives the call, so schemas added one after another are all used together by
  // Validate.
  if (!m_schemaCache) {
    m_schemaCache = XmlSchemaCache::Create(&hr);
    if (!m_schemaCache) {
      if (ErrorsLogged()) _LogFmtError(u"MSXML6StoreTmpl::AddSchema failed, hr=%x\n", hr);
      return false;
    }
  }
  std::shared_ptr<XmlDocHolder> schemaDocument = XmlDocHolder::Create(&hr);
  if (!schemaDocument) {
    if (ErrorsLogged()) _LogFmtError(u"MSXML6Store::Initialize failed, hr=%x\n", hr);
    return false;
  }
  xmlstore::ParseResult loaded = xmlstore::ParseText(View(schema));
  if (loaded.hr != S_OK) {
    if (ErrorsLogged())
      _LogFmtError(u"Parse error in line %d: %s\n", static_cast<int>(loaded.error.line), loaded.error.reason.c_str());
    return false;
  }
  schemaDocument = std::move(loaded.document);
  std::u16string description;
  hr = m_schemaCache->Add(View(namespaceUri), schemaDocument->node(), &description);
  if (hr != S_OK) {
    if (ErrorsLogged()) _LogFmtError(u"Parse error in %s: %s\n", u"XMLSchemaCache60", description.c_str());
    return false;
  }
  return true;
}

// Drops every schema at once. Validate then returns false until AddSchema has built a new cache.
template <class T>
bool MSXML6StoreTmpl<T>::RemoveSchemas() {
  if (!m_document || !m_schemaCache) return false;
  m_schemaCache.reset();
  return true;
}

// False means either an invalid document or nothing to check against. In the second case m_hrLast
// is not updated.
template <class T>
bool MSXML6StoreTmpl<T>::Validate() {
  if (!m_document || !m_schemaCache) return false;
  long line = 0;
  std::u16string reason;
  m_document->ChangedOtherwise();  // the validator may normalise what it checks
  m_hrLast = m_schemaCache->Validate(m_document->doc(), &line, &reason);
  if (m_hrLast == S_OK) return true;
  if (ErrorsLogged()) _LogFmtError(u"Parse error in line %d: %s\n", static_cast<int>(line), reason.c_str());
  return false;
}

// The method bodies live in this source file, so other files can link only against the value types
// instantiated here. A new value type needs its own line.
template class MSXML6StoreTmpl<std::u16string>;
template class MSXML6StoreTmpl<platform::BStr>;
