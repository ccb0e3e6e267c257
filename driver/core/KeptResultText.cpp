/*
 * Cuts a built result document at its per-block values and writes later documents by joining the
 * pieces with new values. ReadTemplateValues collects the fallback values, KeepText marks the
 * places in the store and keeps the serialized text around them, and WriteKeptText fills them
 * again. WriteKeptText needs a KeptResultText whose pieces KeepText has stored. All three walk
 * kPerBlock, which is drawn from the element table at compile time.
 */
#include "KeptResultText.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/FormatC.h"

using namespace platform;
using namespace resultelements;

namespace {

constexpr std::size_t CountPerBlock() {
  std::size_t count = 0;
  for (const Element& element : kElements) count += element.scope == Scope::kBlock ? 1 : 0;
  return count;
}

// The elements whose values may change from block to block while the settings stay.
constexpr std::array<Id, CountPerBlock()> kPerBlock = [] {
  std::array<Id, CountPerBlock()> ids{};
  std::size_t at = 0;
  for (const Element& element : kElements)
    if (element.scope == Scope::kBlock) ids[at++] = element.id;
  return ids;
}();

const std::u16string& ValueOf(Id id, const ResultValues& block, const ResultValues& templateValues) {
  return block.Has(id) ? block.Text(id) : templateValues.Text(id);
}

// A value that is written as it is: the serializer escapes none of its characters.
bool WrittenAsItIs(const std::u16string& value) {
  // Empty is refused too, since an empty element may be serialized in a shorter form than the kept
  // text has.
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-';
  });
}

// The kept text with the block's values in their places.
std::u16string Join(const KeptResultText& kept, const ResultValues& block, const ResultValues& templateValues) {
  std::size_t size = 0;
  for (const std::u16string& piece : kept.textPieces) size += piece.size();
  for (Id element : kept.pieceElement) size += ValueOf(element, block, templateValues).size();
  std::u16string text;
  text.reserve(size);
  for (std::size_t i = 0; i < kept.pieceElement.size(); ++i) {
    text += kept.textPieces[i];
    text += ValueOf(kept.pieceElement[i], block, templateValues);
  }
  // There is one piece more than there are elements, so the list must not be empty here.
  text += kept.textPieces.back();
  return text;
}

}  // namespace

bool ReadTemplateValues(MSXML6StoreBSTR& result, ResultValues& templateValues) {
  for (Id id : kPerBlock) {
    BStr value;
    if (!result.GetString(RelativePath(id), value)) return false;
    templateValues.SetText(id, value.Str());
  }
  return true;
}

BSTR WriteKeptText(const KeptResultText& kept, const ResultValues& block) {
  for (Id id : kPerBlock)
    if (!WrittenAsItIs(ValueOf(id, block, kept.templateValues))) return nullptr;
  const std::u16string text = Join(kept, block, kept.templateValues);
  // Null can also mean that the allocation failed.
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void KeepText(MSXML6StoreBSTR& result, std::u16string_view written, const ResultValues& block,
              const ResultValues& templateValues, KeptResultText& kept) {
  // Set before the steps that can fail, so a failed try is recorded as well.
  kept.textTried = true;
  std::array<std::u16string, kElementCount> markers;
  for (Id id : kPerBlock) {
    // Id 1 gives {{1}}; the closing braces keep it from being found inside {{12}}.
    markers[id] = u"{{" + FormatStringC(u"%u", static_cast<unsigned>(id)) + u"}}";
    if (!result.SetString(RelativePath(id), markers[id].c_str())) return;
  }
  BStr cut;
  if (!result.GetXML(cut)) return;
  const std::u16string_view text = cut.View();
  std::vector<std::pair<std::size_t, Id>> at;  // position in the text, element
  for (Id id : kPerBlock) {
    const std::size_t found = text.find(markers[id]);
    if (found == std::u16string_view::npos || text.find(markers[id], found + 1) != std::u16string_view::npos) return;
    at.emplace_back(found, id);
  }
  // Sorted by position, because document order need not be id order.
  std::sort(at.begin(), at.end());
  KeptResultText cutText;
  std::size_t from = 0;
  for (const auto& [position, element] : at) {
    cutText.textPieces.emplace_back(text.substr(from, position - from));
    cutText.pieceElement.push_back(element);
    // In <a>{{3}}</a> the marker is found at 3 and is 5 long, so the pieces are <a> and </a>, the
    // second starting at 8.
    from = position + markers[element].size();
  }
  cutText.textPieces.emplace_back(text.substr(from));
  // Up to here only textTried has changed in kept, so a mismatch, such as a value the serializer
  // escaped, leaves its pieces as they were.
  if (Join(cutText, block, templateValues) != written) return;
  kept.textPieces = std::move(cutText.textPieces);
  kept.pieceElement = std::move(cutText.pieceElement);
  kept.templateValues = templateValues;
}
