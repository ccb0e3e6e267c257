// The Result document text of one set of settings, kept cut where the values that change from
// block to block go: the later blocks of those settings are written by joining that text with their
// own values instead of building a document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ResultValues.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/oleauto.h"

struct KeptResultText {
  // Empty until a block has kept the text; pieceElement names the value after each piece but the last.
  std::vector<std::u16string> textPieces;
  std::vector<resultelements::Id> pieceElement;
  // The template's values of the per-block elements, for those a block does not write.
  ResultValues templateValues;
  bool textTried = false;  // a block of these settings tried to keep the text
};

// The template's values of the per-block elements, as the store at the template's root holds them;
// false when one is missing.
bool ReadTemplateValues(MSXML6StoreBSTR& result, ResultValues& templateValues);

// The block's document from the kept text; null when one of its values would not be written as it
// is there (the block is then built in a document).
platform::BSTR WriteKeptText(const KeptResultText& kept, const ResultValues& block);

// After the block's document `written` was built in `result`: keeps its text, cut where the
// per-block values go. Kept only when the pieces with this block's values give `written` again,
// byte for byte. The store's per-block elements are left changed.
void KeepText(MSXML6StoreBSTR& result, std::u16string_view written, const ResultValues& block,
              const ResultValues& templateValues, KeptResultText& kept);
