/*
 * Pins down how a GUID is read from text and written back, using one constant parsed at compile
 * time as the reference. The literal form takes text with or without braces, while the run-time
 * parsers insist on the braced form and differ in the error they return. Writing is checked
 * against the exact buffer size, and its output is parsed again to close the circle.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/guid.h"

namespace platform {
namespace {

constexpr GUID kConfigClass = MakeGuid("{45B835A2-13B9-4254-BD73-7B7607B19E19}");

TEST(GuidText, LiteralHasWindowsFieldLayout) {
  // The first three groups are numbers, while the last two are bytes in the order of the text,
  // which is why the tail is compared byte by byte.
  static_assert(kConfigClass.Data1 == 0x45B835A2u);
  static_assert(kConfigClass.Data2 == 0x13B9);
  static_assert(kConfigClass.Data3 == 0x4254);
  static_assert(MakeGuid("45B835A2-13B9-4254-BD73-7B7607B19E19") == kConfigClass);
  const BYTE tail[8] = {0xBD, 0x73, 0x7B, 0x76, 0x07, 0xB1, 0x9E, 0x19};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kConfigClass.Data4[i], tail[i]) << i;
}

TEST(GuidText, ClsidFromStringTakesOnlyTheBracedForm) {
  struct Case {
    const char16_t* text;
    HRESULT hr;
  };
  const Case cases[] = {
      {u"{45B835A2-13B9-4254-BD73-7B7607B19E19}", S_OK},
      {u"{45b835a2-13b9-4254-bd73-7b7607b19e19}", S_OK},
      {u"{45b835A2-13B9-4254-bD73-7B7607b19E19}", S_OK},
      {u"45B835A2-13B9-4254-BD73-7B7607B19E19", CO_E_CLASSSTRING},    // no braces
      {u"{45B835A2-13B9-4254-BD73-7B7607B19E19", CO_E_CLASSSTRING},   // no closing brace
      {u"{45B835A2-13B9-4254-BD73-7B7607B19E19}x", CO_E_CLASSSTRING}, // trailing text
      {u" {45B835A2-13B9-4254-BD73-7B7607B19E19}", CO_E_CLASSSTRING}, // leading blank
      {u"{45B835A2-13B9-4254-BD73-7B7607B19E1}", CO_E_CLASSSTRING},   // one digit short
      {u"{45B835A2-13B9-4254-BD73-7B7607B19E1G}", CO_E_CLASSSTRING},  // not hex
      {u"{45B835A2x13B9-4254-BD73-7B7607B19E19}", CO_E_CLASSSTRING},  // wrong separator
      {u"{45B835A213B9-4254-BD73-7B7607B19E19-}", CO_E_CLASSSTRING},  // separator moved
      {u"QSNHAL.Scanner.1", CO_E_CLASSSTRING},                        // a program id
      {u"", CO_E_CLASSSTRING},
      {nullptr, CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    // Starts as the valid id, so the check below can tell that a refused text sets the output to
    // CLSID_NULL instead of leaving it alone.
    CLSID out = kConfigClass;
    std::u16string shown = c.text ? c.text : u"(null)";
    // Copies each char16_t into a char, which is lossless here because the texts are plain ASCII.
    SCOPED_TRACE(std::string(shown.begin(), shown.end()));
    EXPECT_EQ(CLSIDFromString(c.text, &out), c.hr);
    EXPECT_EQ(out, c.hr == S_OK ? kConfigClass : CLSID_NULL);
  }
  EXPECT_EQ(CLSIDFromString(u"{45B835A2-13B9-4254-BD73-7B7607B19E19}", nullptr), E_INVALIDARG);
}

TEST(GuidText, IidFromStringRefusesMalformedTextWithInvalidArg) {
  IID iid{};
  EXPECT_EQ(IIDFromString(u"{45B835A2-13B9-4254-BD73-7B7607B19E19}", &iid), S_OK);
  EXPECT_EQ(iid, kConfigClass);
  // CLSIDFromString answers the same unbraced text with CO_E_CLASSSTRING.
  EXPECT_EQ(IIDFromString(u"45B835A2-13B9-4254-BD73-7B7607B19E19", &iid), E_INVALIDARG);
}

TEST(GuidText, StringFromGuid2WritesBracedUpperCaseAndRoundTrips) {
  const GUID g = MakeGuid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  // 32 digits, 4 hyphens, 2 braces and the terminator make 39, which is also the result on
  // success.
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  GUID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, g);

  // One character short: the call returns 0 and writes nothing, so the x survives.
  OLECHAR small[38] = {u'x'};
  EXPECT_EQ(StringFromGUID2(g, small, 38), 0);
  EXPECT_EQ(small[0], u'x');
  EXPECT_EQ(StringFromGUID2(g, nullptr, 39), 0);
}

}  // namespace
}  // namespace platform
