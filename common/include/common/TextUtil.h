// Small text functions shared by the deliverables.
#pragma once

#include <string>
#include <vector>

#include "platform/base.h"

// True when an element equals text exactly (same length, same characters).
bool ContainsString(const std::vector<std::u16string>& list, const std::u16string& text);

// Replaces every `find` in text by `replacement`; answers how many were replaced.
platform::DWORD ReplaceChar(std::u16string& text, platform::WCHAR find, platform::WCHAR replacement);

// A copy with a-z upper-cased; every other character stays.
std::u16string ToUpperCopy(const std::u16string& text);

// The text in the thread's ANSI code page, one byte per character; characters without a form become the
// code page's default character. Empty when the conversion would need more bytes than characters.
std::string ToMultiByte(const std::u16string& text);
