// Attribute values from documents written into XPath expressions: a value is always a literal, never
// a piece of the expression, whatever quotes it holds.
#pragma once

#include <string>
#include <string_view>

// "value" when it holds no double quote, 'value' when it holds no single quote, otherwise a
// concat() of quoted runs, so that the literal compares equal to exactly the value's text.
std::u16string XPathLiteral(std::u16string_view value);
