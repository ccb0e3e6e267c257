/*
 * Checks VARIANT and SAFEARRAY at two levels: the byte offsets that callers rely on, and who frees
 * or releases the contents. Values are built by hand or through the owning class Variant, then
 * cleared, copied or handed over, and the tests look at type tags, pointers and reference counts
 * afterwards. Objects from comtest stand in for interfaces so that each held reference can be
 * counted. Several tests end with a clear or destroy call whose result is checked, because a
 * refused one would leave the contents allocated.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "com_test_objects.h"
#include "platform/oleauto.h"

namespace platform {
namespace {

TEST(Variant, LayoutMatchesWindowsX64ByOffset) {
  static_assert(sizeof(VARIANT) == 24);
  static_assert(offsetof(VARIANT, vt) == 0);
  static_assert(offsetof(VARIANT, llVal) == 8);
  static_assert(offsetof(VARIANT, punkVal) == 8);
  // A value written as 4 raw bytes at offset 8 reads back through the union, vt untouched.
  VARIANT v;
  VariantInit(&v);
  const std::uint32_t value = 0x00C0FFEEu;
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &value, 4);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(v.ulVal, value);
  // The u16 at bytes 8-9.
  v.vt = VT_UI4;
  v.ulVal = 0x00020190u;
  std::uint16_t low;
  // On a little-endian machine 0x00020190 is stored as 90 01 02 00, so the first two bytes read as
  // 0x0190.
  std::memcpy(&low, reinterpret_cast<const char*>(&v) + 8, 2);
  EXPECT_EQ(low, 0x0190);
}

TEST(Variant, ClearFreesWhatItOwnsAndReleasesInterfaces) {
  // Leaks and double frees here are caught by the sanitizer build.
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"owned");
  EXPECT_EQ(VariantClear(&text), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);

  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 16);
  ASSERT_NE(bytes.parray, nullptr);
  EXPECT_EQ(VariantClear(&bytes), S_OK);

  comtest::CountedUnknown unk;
  VARIANT held;
  VariantInit(&held);
  held.vt = VT_UNKNOWN;
  held.punkVal = &unk;
  // This is the reference that the variant will own. VariantClear must release exactly that one,
  // bringing the count from 2 back to 1.
  unk.AddRef();
  EXPECT_EQ(VariantClear(&held), S_OK);
  EXPECT_EQ(unk.refs, 1u);

  VARIANT nulls;
  VariantInit(&nulls);
  nulls.vt = VT_BSTR;
  nulls.bstrVal = nullptr;
  EXPECT_EQ(VariantClear(&nulls), S_OK);
}

TEST(Variant, ClearRefusesUnknownTypesAndLockedArrays) {
  VARIANT odd;
  VariantInit(&odd);
  odd.vt = 5;  // a double: not a type of this system
  odd.llVal = 42;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
  // A refused clear must leave the type tag alone, so the caller can still see what the value was.
  EXPECT_EQ(odd.vt, 5);

  Variant bytes = Variant::FromBytes("abc", 3);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(bytes.parray, &data), S_OK);
  // While the data is accessed the array is locked, and freeing it would leave data dangling. The
  // tag stays in place, so the array still belongs to bytes after the unlock.
  EXPECT_EQ(VariantClear(&bytes), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(SafeArrayUnaccessData(bytes.parray), S_OK);
  // The first call dropped the only lock, so a second one has nothing to undo.
  EXPECT_EQ(SafeArrayUnaccessData(bytes.parray), E_UNEXPECTED);
}

TEST(Variant, CopyIsDeep) {
  Variant text = Variant::FromText(u"document");
  Variant textCopy;
  ASSERT_EQ(VariantCopy(&textCopy, &text), S_OK);
  EXPECT_NE(textCopy.bstrVal, text.bstrVal);
  EXPECT_EQ(std::u16string(textCopy.bstrVal), u"document");

  Variant bytes = Variant::FromBytes("\x01\x02\x03", 3);
  Variant bytesCopy = bytes;
  ASSERT_EQ(bytesCopy.vt, VT_ARRAY | VT_UI1);
  EXPECT_NE(bytesCopy.parray, bytes.parray);
  EXPECT_NE(bytesCopy.parray->pvData, bytes.parray->pvData);
  // Changing the source after the copy shows that the bytes themselves were duplicated: the copy
  // still reads 1.
  static_cast<BYTE*>(bytes.parray->pvData)[0] = 9;
  EXPECT_EQ(static_cast<BYTE*>(bytesCopy.parray->pvData)[0], 1);

  comtest::CountedUnknown unk;
  {
    Variant held;
    held.vt = VT_UNKNOWN;
    held.punkVal = &unk;
    unk.AddRef();
    Variant heldCopy = held;
    // The three references are the object's own, the one in held and the one in heldCopy. Leaving
    // the block must drop the last two.
    EXPECT_EQ(unk.refs, 3u);
  }
  EXPECT_EQ(unk.refs, 1u);

  // The destination's old value is cleared first.
  Variant dest = Variant::FromText(u"old");
  Variant number = Variant::FromI4(-7);
  // Dropping u"old" unfreed would not fail the checks below; it would show up only as a leak.
  ASSERT_EQ(VariantCopy(&dest, &number), S_OK);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, -7);
}

TEST(SafeArray, LayoutMatchesWindowsX64ByOffset) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 12);
  ASSERT_NE(psa, nullptr);
  // Fields are read from raw offsets rather than by name, so a changed member order or padding is
  // noticed. The single bound starts at byte 24 with its count, followed by the lower bound at 28.
  const char* raw = reinterpret_cast<const char*>(psa);
  std::uint16_t dims;
  std::uint32_t elemSize, locks, count;
  std::int32_t lower;
  void* data;
  std::memcpy(&dims, raw + 0, 2);
  std::memcpy(&elemSize, raw + 4, 4);
  std::memcpy(&locks, raw + 8, 4);
  std::memcpy(&data, raw + 16, 8);
  std::memcpy(&count, raw + 24, 4);
  std::memcpy(&lower, raw + 28, 4);
  EXPECT_EQ(dims, 1);
  EXPECT_EQ(elemSize, 1u);
  EXPECT_EQ(locks, 0u);
  EXPECT_EQ(data, psa->pvData);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(lower, 0);

  // Starting at -1 shows that the calls really write. The upper bound is inclusive: 0 + 12 - 1 =
  // 11.
  LONG lb = -1, ub = -1;
  EXPECT_EQ(SafeArrayGetDim(psa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 1u);
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(ub, 11);
  // Dimensions are numbered from 1, so 2 is out of range for a one-dimensional array.
  EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, ByHandBuiltArrayIsFreedByVariantClear) {
  // How a caller builds an output byte array field by field: fixed size, 16 bytes.
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
  // The element size and bound must be set before SafeArrayAllocData, which needs them to size the
  // block: 16 elements of 1 byte.
  psa->fFeatures = FADF_FIXEDSIZE;
  psa->cbElements = 1;
  psa->rgsabound[0].cElements = 16;
  psa->rgsabound[0].lLbound = 0;
  ASSERT_EQ(SafeArrayAllocData(psa), S_OK);
  ASSERT_NE(psa->pvData, nullptr);
  EXPECT_EQ(static_cast<BYTE*>(psa->pvData)[15], 0);
  // The block was allocated for 16 bytes, and the clear below must free it correctly although the
  // count now says 5.
  psa->rgsabound[0].cElements = 5;  // shrunk to what was returned

  VARIANT out;
  VariantInit(&out);
  out.vt = VT_ARRAY | VT_UI1;
  out.parray = psa;
  EXPECT_EQ(VariantClear(&out), S_OK);
}

TEST(SafeArray, RefusesWhatTheSystemDoesNotUse) {
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, two), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, two), nullptr);
  // A non-null start value shows that the refused call sets the pointer to null.
  SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayAllocDescriptor(2, &psa), E_INVALIDARG);
  EXPECT_EQ(psa, nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);

  // Data that belongs to someone else stays when the array goes.
  BYTE outside[4] = {1, 2, 3, 4};
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
  // outside lives on the stack, so passing it to a free function would be an error; FADF_STATIC
  // tells SafeArrayDestroy to release only the descriptor.
  psa->fFeatures = FADF_STATIC;
  psa->cbElements = 1;
  psa->rgsabound[0].cElements = 4;
  psa->pvData = outside;
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(outside[3], 4);
}

TEST(Variant, OwnerDetachAndOutHandOverOwnership) {
  Variant v = Variant::FromText(u"x");
  VARIANT raw = v.Detach();
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(raw.vt, VT_BSTR);
  // raw is a plain VARIANT with no destructor to clean up, so after Detach the text must be
  // cleared by hand.
  EXPECT_EQ(VariantClear(&raw), S_OK);

  Variant w = Variant::FromBytes("ab", 2);
  VARIANT* slot = w.Out();
  EXPECT_EQ(slot->vt, VT_EMPTY);
  // slot points into w itself, so what is written through it becomes w's value. VARIANT_TRUE is
  // -1, not 1.
  slot->vt = VT_BOOL;
  slot->boolVal = VARIANT_TRUE;
  EXPECT_EQ(w.boolVal, -1);
}

}  // namespace
}  // namespace platform
