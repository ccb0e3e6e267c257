#include "XmlDocHolder.h"

#include <libxml/xmlerror.h>

#include <atomic>

#include "XmlLibrary.h"
#include "platform/faults.h"

namespace {
void SilentStructured(void*, xmlErrorPtr) {}
}  // namespace

std::shared_ptr<XmlDocHolder> XmlDocHolder::Create(platform::HRESULT* hr) {
  xmlstore::EnsureLibrary();
  platform::DWORD err = 0;
  // Test hook: "XmlCreateDocument" makes the creation of a document fail with the given HRESULT
  // (a Win32 error number is turned into its HRESULT).
  if (platform::detail::ShouldFail("XmlCreateDocument", u"", &err)) {
    const auto code = static_cast<platform::HRESULT>(err);
    *hr = platform::FAILED(code) ? code : platform::HRESULT_FROM_WIN32(err);
    return nullptr;
  }
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (doc == nullptr) {
    *hr = platform::E_OUTOFMEMORY;
    return nullptr;
  }
  *hr = platform::S_OK;
  return std::make_shared<XmlDocHolder>(doc);
}

XmlDocHolder::~XmlDocHolder() {
  if (m_xpath != nullptr) xmlXPathFreeContext(m_xpath);
  // Orphans first: their texts may live in the document's dictionary.
  for (xmlNodePtr n : m_orphans) {
    if (n->type == XML_ATTRIBUTE_NODE)
      xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
    else
      xmlFreeNode(n);
  }
  if (m_doc != nullptr) xmlFreeDoc(m_doc);
}

std::uint64_t XmlDocHolder::NextRevision() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

void XmlDocHolder::Orphan(xmlNodePtr node) {
  if (node == nullptr) return;
  Changed();
  xmlUnlinkNode(node);
  m_orphans.push_back(node);
}

xmlXPathContextPtr XmlDocHolder::XPathContext() {
  if (m_xpath == nullptr) {
    m_xpath = xmlXPathNewContext(m_doc);
    if (m_xpath != nullptr) {
      m_xpath->error = SilentStructured;
      m_xpath->userData = nullptr;
    }
  }
  return m_xpath;
}
