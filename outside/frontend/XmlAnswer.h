// A document the service answers (a Result, an Operation, a settings document), read as XML within
// fixed bounds: at most kMaxCharacters characters, the XML library's own depth limit, no network,
// and no document type, so that no entity is ever declared or expanded. A document that cannot be
// read says why; the front end reads nothing from it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace frontend {

class XmlAnswer {
 public:
  static constexpr std::size_t kMaxCharacters = std::size_t{1} << 20;

  using Node = const _xmlNode*;

  // Reads `text`; false, with the reason in why(), when it cannot be read.
  bool Read(const std::u16string& text);
  const std::string& why() const { return why_; }

  // Every element in document order (none when nothing was read).
  const std::vector<Node>& Elements() const { return elements_; }

  static std::u16string Name(Node element);
  // The element's first text (what comes before its first child element).
  static std::u16string Text(Node element);
  // The value of attribute `name`; none when the element has no such attribute.
  static bool Attribute(Node element, const char16_t* name, std::u16string* value);
  // Whether `inner` lies inside `outer` (or is it).
  static bool Within(Node inner, Node outer);
  // The element that holds `element` (none for the root).
  static Node Parent(Node element);

 private:
  struct Free {
    void operator()(_xmlDoc* doc) const;
  };
  std::unique_ptr<_xmlDoc, Free> doc_;
  std::vector<Node> elements_;
  std::string why_;
};

// The text of the last element named `name` in `answer` ("" when there is none).
std::u16string LastText(const XmlAnswer& answer, const char16_t* name);

}  // namespace frontend
