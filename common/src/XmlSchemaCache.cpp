/*
 * Compiles XML schemas with libxml2 and validates documents against them, choosing the schema by
 * namespace. Add turns the schema's tree into text with SerializeNode and has libxml2 compile that
 * text; Validate later looks up the compiled schema by the root element's namespace. Both give
 * libxml2 the same callback, which fills the description or reason. The cache owns the compiled
 * schemas and takes no lock of its own.
 */
#include "XmlSchemaCache.h"

#include <libxml/schemasInternals.h>
#include <libxml/xmlerror.h>

#include "XmlLibrary.h"
#include "XmlSerializer.h"
#include "XmlText.h"
#include "platform/faults.h"

using platform::HRESULT;

namespace {

struct FirstError {
  bool seen = false;
  long line = 0;
  std::string message;
};

void Collect(void* data, xmlErrorPtr error) {
  auto* first = static_cast<FirstError*>(data);
  // One mistake can make libxml2 report several errors. Only the first is kept, so message and
  // line belong together.
  if (first->seen || error == nullptr) return;
  first->seen = true;
  first->line = error->line;
  first->message = error->message != nullptr ? error->message : "";
}

}  // namespace

std::shared_ptr<XmlSchemaCache> XmlSchemaCache::Create(HRESULT* hr) {
  xmlstore::EnsureLibrary();
  platform::DWORD err = 0;
  // Test hook: "XmlCreateSchemaCache" makes the creation of the cache fail with the given HRESULT
  // (a Win32 error number is turned into its HRESULT).
  if (platform::detail::ShouldFail("XmlCreateSchemaCache", u"", &err)) {
    const auto code = static_cast<HRESULT>(err);
    *hr = platform::FAILED(code) ? code : platform::HRESULT_FROM_WIN32(err);
    return nullptr;
  }
  *hr = platform::S_OK;
  return std::make_shared<XmlSchemaCache>();
}

XmlSchemaCache::~XmlSchemaCache() {
  for (Entry& e : m_entries) xmlSchemaFree(e.schema);
}

HRESULT XmlSchemaCache::Add(std::u16string_view ns, xmlNodePtr schemaDocument, std::u16string* description) {
  const std::string text = xmlstore::SerializeNode(schemaDocument);
  xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewMemParserCtxt(text.data(), static_cast<int>(text.size()));
  if (pctxt == nullptr) return platform::E_OUTOFMEMORY;
  FirstError first;
  xmlSchemaSetParserStructuredErrors(pctxt, Collect, &first);
  xmlSchemaPtr schema = xmlSchemaParse(pctxt);
  xmlSchemaFreeParserCtxt(pctxt);
  if (schema == nullptr) {
    *description = xmlstore::FromUtf8(xmlstore::TrimXmlSpace(first.seen ? first.message : "The schema does not compile."));
    return platform::E_FAIL;
  }
  const std::string uri = xmlstore::ToUtf8(ns);
  // A schema without a target namespace compares as the empty string, so it can only be added with
  // an empty ns.
  const std::string target = schema->targetNamespace != nullptr ? reinterpret_cast<const char*>(schema->targetNamespace) : "";
  if (uri != target) {
    xmlSchemaFree(schema);
    *description = u"The namespace does not match the schema's target namespace.";
    return platform::E_FAIL;
  }
  // The old schema is freed only after the new one has compiled and its namespace agrees, so a
  // failed Add leaves the earlier entry usable.
  for (Entry& e : m_entries) {
    if (e.ns == uri) {
      xmlSchemaFree(e.schema);
      e.schema = schema;
      return platform::S_OK;
    }
  }
  m_entries.push_back({uri, schema});
  return platform::S_OK;
}

HRESULT XmlSchemaCache::Validate(xmlDocPtr doc, long* line, std::u16string* reason) {
  *line = 0;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // A root without a namespace, or a missing root, looks up the empty string, which is the key of
  // a schema without a target namespace.
  const std::string uri = root != nullptr && root->ns != nullptr && root->ns->href != nullptr
                              ? reinterpret_cast<const char*>(root->ns->href)
                              : "";
  const Entry* entry = nullptr;
  for (const Entry& e : m_entries)
    if (e.ns == uri) entry = &e;
  if (entry == nullptr) {
    *reason = u"No schema covers the namespace of the document element.";
    return platform::S_FALSE;
  }
  xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(entry->schema);
  if (vctxt == nullptr) return platform::E_OUTOFMEMORY;
  FirstError first;
  xmlSchemaSetValidStructuredErrors(vctxt, Collect, &first);
  // libxml2 returns 0 for a valid document, a positive error code for an invalid one and a
  // negative value for an internal failure, which becomes E_FAIL below.
  const int rc = xmlSchemaValidateDoc(vctxt, doc);
  xmlSchemaFreeValidCtxt(vctxt);
  if (rc == 0) return platform::S_OK;
  *line = first.line;
  *reason = xmlstore::FromUtf8(xmlstore::TrimXmlSpace(first.seen ? first.message : "The document is not valid."));
  return rc > 0 ? platform::S_FALSE : platform::E_FAIL;
}
