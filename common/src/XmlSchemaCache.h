// The store's schema collection: XML schemas by target namespace, used to validate a document.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"

class XmlSchemaCache {
 public:
  // A new empty cache. Fails (null, *hr set) when the test hook "XmlCreateSchemaCache" says so.
  static std::shared_ptr<XmlSchemaCache> Create(platform::HRESULT* hr);
  XmlSchemaCache() = default;
  ~XmlSchemaCache();
  XmlSchemaCache(const XmlSchemaCache&) = delete;
  XmlSchemaCache& operator=(const XmlSchemaCache&) = delete;

  // Compiles the schema document and keeps it under the namespace, replacing an earlier one. A
  // schema that does not compile or whose target namespace differs fails with its description.
  platform::HRESULT Add(std::u16string_view ns, xmlNodePtr schemaDocument, std::u16string* description);

  // Validates the document against the schema of its document element's namespace: S_OK when
  // valid, S_FALSE with a line and a reason when not (or when no schema covers that namespace).
  platform::HRESULT Validate(xmlDocPtr doc, long* line, std::u16string* reason);

 private:
  struct Entry {
    std::string ns;
    xmlSchemaPtr schema = nullptr;
  };
  std::vector<Entry> m_entries;
};
