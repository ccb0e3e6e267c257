#include "XmlParser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <string>
#include <vector>

#include "XmlLibrary.h"
#include "XmlText.h"

using platform::HRESULT;

namespace xmlstore {
namespace {

void SilentStructured(void*, xmlErrorPtr) {}

bool IsXmlSpace(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlank(const xmlChar* s) {
  if (s == nullptr) return true;
  for (; *s != 0; ++s)
    if (!IsXmlSpace(*s)) return false;
  return true;
}

// Whitespace-only text nodes are not part of the tree, except where xml:space="preserve" holds.
void DropBlankText(xmlDocPtr doc) {
  std::vector<xmlNodePtr> blanks;
  xmlNodePtr node = doc->children;
  while (node != nullptr) {
    if (node->type == XML_TEXT_NODE && IsBlank(node->content) &&
        !(node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE &&
          xmlNodeGetSpacePreserve(node->parent) == 1)) {
      blanks.push_back(node);
    }
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == reinterpret_cast<xmlNodePtr>(doc)) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
  for (xmlNodePtr n : blanks) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
}

// The declaration's content ("version=... encoding=...") when the text begins with one.
bool DeclarationOf(std::string_view ascii, std::string& content) {
  if (ascii.size() < 6 || ascii.substr(0, 5) != "<?xml" || !IsXmlSpace(ascii[5])) return false;
  const auto end = ascii.find("?>");
  if (end == std::string_view::npos) return false;
  content = std::string(TrimXmlSpace(ascii.substr(6, end - 6)));
  return true;
}

void InsertDeclaration(xmlDocPtr doc, const std::string& content) {
  xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", BAD_CAST content.c_str());
  if (pi == nullptr) return;
  xmlNodePtr docNode = reinterpret_cast<xmlNodePtr>(doc);
  pi->parent = docNode;
  pi->prev = nullptr;
  pi->next = docNode->children;
  if (docNode->children != nullptr)
    docNode->children->prev = pi;
  else
    docNode->last = pi;
  docNode->children = pi;
}

struct DtdGuard {
  bool seen = false;
  long line = 0;
};

// SAX hook: a document type declaration in a text ends the parse at once.
void RefuseSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  auto* guard = static_cast<DtdGuard*>(ctxt->_private);
  guard->seen = true;
  guard->line = ctxt->input != nullptr ? ctxt->input->line : 0;
  xmlStopParser(ctxt);
}

ParseResult Run(std::string_view bytes, const char* encoding, int options, bool refuseDtd,
                const std::string* declaration) {
  EnsureLibrary();
  ParseResult out;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    out.hr = platform::E_OUTOFMEMORY;
    return out;
  }
  DtdGuard guard;
  ctxt->_private = &guard;
  if (ctxt->sax != nullptr) {
    ctxt->sax->serror = SilentStructured;
    ctxt->sax->warning = nullptr;
    ctxt->sax->error = nullptr;
    if (refuseDtd) ctxt->sax->internalSubset = RefuseSubset;
  }
  ctxt->vctxt.error = nullptr;
  ctxt->vctxt.warning = nullptr;
  xmlDocPtr doc = nullptr;
  if (bytes.size() <= static_cast<std::size_t>(INT32_MAX))
    doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding, options);
  const bool wellFormed = doc != nullptr && ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0 && !guard.seen;
  if (!wellFormed || (refuseDtd && (doc->intSubset != nullptr || doc->extSubset != nullptr))) {
    out.hr = platform::S_FALSE;
    if (guard.seen || (doc != nullptr && wellFormed)) {
      out.error.line = guard.line;
      out.error.reason = u"A document type declaration is not allowed here.";
    } else if (const xmlError* e = xmlCtxtGetLastError(ctxt); e != nullptr && e->code != 0) {
      out.error.line = e->line;
      out.error.reason = FromUtf8(TrimXmlSpace(e->message != nullptr ? e->message : ""));
    } else {
      out.error.reason = u"The document is empty or not well formed.";
    }
    if (doc != nullptr) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return out;
  }
  xmlFreeParserCtxt(ctxt);
  DropBlankText(doc);
  if (declaration != nullptr) InsertDeclaration(doc, *declaration);
  out.hr = platform::S_OK;
  out.document = std::make_shared<XmlDocHolder>(doc);
  return out;
}

// The first characters of a file as ASCII, whatever its Unicode form, to find its declaration.
std::string LeadingAscii(std::string_view bytes) {
  std::size_t step = 1, at = 0;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    at = 3;
  } else if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    at = bytes[0] == '\xFF' ? 2 : 3;
    step = 2;
  } else if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("<\0?\0", 4)) {
    step = 2;
  } else if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\0<\0?", 4)) {
    at = 1;
    step = 2;
  }
  std::string out;
  for (; at < bytes.size() && out.size() < 512; at += step) out += bytes[at];
  return out;
}

}  // namespace

ParseResult ParseText(std::u16string_view text) {
  if (!text.empty() && text.front() == u'\xFEFF') text.remove_prefix(1);
  const std::string utf8 = ToUtf8(text);
  std::string declaration;
  const bool hasDeclaration = DeclarationOf(utf8, declaration);
  return Run(utf8, "UTF-8", XML_PARSE_IGNORE_ENC | XML_PARSE_NONET, true,
             hasDeclaration ? &declaration : nullptr);
}

ParseResult ParseBytes(std::string_view bytes) {
  std::string declaration;
  const bool hasDeclaration = DeclarationOf(LeadingAscii(bytes), declaration);
  return Run(bytes, nullptr, XML_PARSE_NONET | XML_PARSE_NOENT, false,
             hasDeclaration ? &declaration : nullptr);
}

}  // namespace xmlstore
