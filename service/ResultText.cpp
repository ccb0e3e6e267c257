#include "ResultText.h"

#include "platform/text.h"

namespace {

// Bounds of the plain form: deeper or longer texts go through the store.
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxText = 1u << 24;

bool NameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool NameChar(char16_t c) {
  return NameStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
}
bool XmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Characters that the store parses and serializes back unchanged in element text. A carriage
// return, a markup character or anything outside the plain planes would come back in another form.
bool PlainTextChar(char16_t c) {
  if (c == u'\t' || c == u'\n') return true;
  if (c < 0x20 || c == u'<' || c == u'>' || c == u'&') return false;
  if (c < 0x7F) return true;
  return (c >= 0xA0 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD);
}

// Names the store might treat as its own ("xml..." is reserved) go through the store.
bool ReservedName(std::u16string_view name) {
  if (name.size() < 3) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return lower(name[0]) == u'x' && lower(name[1]) == u'm' && lower(name[2]) == u'l';
}

}  // namespace

void ResultText::Clear() {
  text_ = {};
  elements_.clear();
}

bool ResultText::Scan(std::u16string_view text) {
  Clear();
  if (text.empty() || text.size() > kMaxText || text[0] != u'<') return false;
  const std::size_t size = text.size();
  text_ = text;
  std::vector<std::uint32_t> open;
  std::size_t at = 0;
  auto readName = [&](std::size_t* nameAt, std::size_t* length) {
    *nameAt = at;
    if (at >= size || !NameStart(text[at])) return false;
    while (at < size && NameChar(text[at])) ++at;
    *length = at - *nameAt;
    return !ReservedName(text.substr(*nameAt, *length));
  };
  auto fail = [&] {
    Clear();
    return false;
  };
  auto close = [&](std::uint32_t index) {
    elements_[index].end = static_cast<std::uint32_t>(elements_.size());
    open.pop_back();
  };

  for (;;) {
    // Every step starts at a tag: text appears only as the whole content of a leaf.
    if (at + 1 >= size || text[at] != u'<') return fail();
    ++at;
    std::size_t nameAt = 0, length = 0;
    if (text[at] == u'/') {
      ++at;
      if (open.empty() || !readName(&nameAt, &length) || at >= size || text[at] != u'>') return fail();
      const Element& e = elements_[open.back()];
      if (text.substr(nameAt, length) != NameOf(e)) return fail();
      ++at;
      close(open.back());
    } else {
      if (!readName(&nameAt, &length) || at >= size || open.size() >= kMaxDepth) return fail();
      Element e{};
      e.nameAt = static_cast<std::uint32_t>(nameAt);
      e.nameLength = static_cast<std::uint32_t>(length);
      e.parent = open.empty() ? -1 : static_cast<std::int32_t>(open.back());
      e.depth = static_cast<std::uint32_t>(open.size());
      const auto index = static_cast<std::uint32_t>(elements_.size());
      elements_.push_back(e);
      open.push_back(index);
      if (text[at] == u'/') {
        if (at + 1 >= size || text[at + 1] != u'>') return fail();
        at += 2;
        close(index);
      } else if (text[at] == u'>') {
        ++at;
        if (at >= size) return fail();
        if (text[at] == u'<') {
          // An empty element written with an end tag comes back as "<a/>".
          if (at + 1 < size && text[at + 1] == u'/') return fail();
          continue;
        }
        // A leaf's text, up to its end tag; blank text is not kept by the store.
        const std::size_t textAt = at;
        bool blank = true;
        while (at < size && text[at] != u'<') {
          if (!PlainTextChar(text[at])) return fail();
          blank = blank && XmlSpace(text[at]);
          ++at;
        }
        if (blank || at + 1 >= size || text[at + 1] != u'/') return fail();
        elements_[index].textAt = static_cast<std::uint32_t>(textAt);
        elements_[index].textLength = static_cast<std::uint32_t>(at - textAt);
        continue;
      } else {
        return fail();  // attributes, or white space in the tag
      }
    }
    if (open.empty()) {
      if (at != size) return fail();  // nothing may follow the root
      return true;
    }
  }
}

std::u16string_view ResultText::RootName() const {
  return elements_.empty() ? std::u16string_view() : NameOf(elements_.front());
}

const ResultText::Element* ResultText::Find(std::u16string_view path) const {
  // The steps of the path, outermost first.
  std::vector<std::u16string_view> steps;
  if (path.empty() || path[0] != u'/') return nullptr;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t next = path.find(u'/', at);
    if (next == std::u16string_view::npos) next = path.size();
    if (next == at) return nullptr;
    steps.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  const std::size_t depth = steps.size() - 1;
  for (const Element& e : elements_) {
    if (e.depth != depth || NameOf(e) != steps[depth]) continue;
    bool matches = true;
    const Element* up = &e;
    for (std::size_t d = depth; d > 0 && matches; --d) {
      up = &elements_[static_cast<std::size_t>(up->parent)];
      matches = NameOf(*up) == steps[d - 1];
    }
    if (matches) return &e;
  }
  return nullptr;
}

bool ResultText::GetString(std::u16string_view path, std::u16string& text) const {
  const Element* found = Find(path);
  if (found == nullptr) return false;
  // An element's text is the text of all its leaves, in order.
  std::u16string content;
  const auto first = static_cast<std::size_t>(found - elements_.data());
  for (std::size_t i = first; i < found->end; ++i)
    content.append(text_.substr(elements_[i].textAt, elements_[i].textLength));
  std::u16string_view view(content);
  while (!view.empty() && XmlSpace(view.front())) view.remove_prefix(1);
  while (!view.empty() && XmlSpace(view.back())) view.remove_suffix(1);
  text.assign(view);
  return true;
}

platform::LONG ResultText::GetInt(std::u16string_view path, platform::LONG defaultValue) const {
  std::u16string value;
  if (!GetString(path, value)) return defaultValue;
  return platform::_wtol(value.c_str());
}
