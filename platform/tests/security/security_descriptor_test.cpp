/*
 * Checks the binary layout of SIDs, access control lists and security descriptors byte by byte,
 * against offsets written out by hand. The descriptor tests build an absolute descriptor, which
 * points at separately held SIDs and an ACL, and flatten it with MakeSelfRelativeSD into one block
 * that uses offsets instead. That block is then read back through small helpers, or damaged to see
 * that validation by length refuses it. The absolute form must not outlive the SIDs and ACL
 * buffers it points to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/security.h"

using namespace platform;

namespace {

// Copies with memcpy because `at` need not be aligned for a DWORD. The offset is not checked here,
// so the caller must make sure that at + 4 stays within the vector.
DWORD U32(const std::vector<BYTE>& b, size_t at) {
  DWORD v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
WORD U16(const std::vector<BYTE>& b, size_t at) {
  WORD v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// `count` decides how many of the numbers belong to the SID; the rest are passed as zero. The
// returned UniqueSid owns the allocation, and holds null if the call failed without setting `sid`.
UniqueSid Sid(const SID_IDENTIFIER_AUTHORITY& authority, BYTE count, DWORD a, DWORD b = 0, DWORD c = 0, DWORD d = 0,
              DWORD e = 0) {
  PSID sid = nullptr;
  EXPECT_TRUE(AllocateAndInitializeSid(&authority, count, a, b, c, d, e, 0, 0, 0, &sid));
  return UniqueSid(sid);
}

// The SID written at `at` in Windows' text form.
std::string SidText(const std::vector<BYTE>& b, size_t at) {
  std::string s = "S-" + std::to_string(b.at(at));
  std::uint64_t authority = 0;
  // The six authority bytes are big-endian, unlike the numbers after them: 0, 0, 0, 0, 0, 5 gives
  // 5.
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | b.at(at + 2 + i);
  s += "-" + std::to_string(authority);
  // Byte 1 holds the count and the numbers start at byte 8, four bytes each, so the second one is
  // at `at` + 12.
  for (int i = 0; i < b.at(at + 1); ++i) s += "-" + std::to_string(U32(b, at + 8 + 4 * i));
  return s;
}

}  // namespace

TEST(SecuritySidTest, WellKnownSidsHaveTheirBinaryForm) {
  struct Case {
    UniqueSid sid;
    DWORD length;
    std::vector<BYTE> bytes;
  };
  // A SID takes 8 bytes plus 4 for each number, hence 12 and 16. In the last row the bytes 0x20, 2
  // are 0x220, or 544, in little-endian order.
  Case cases[] = {
      {Sid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID), 12, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {Sid(SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID), 12, {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}},
      {Sid(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS),
       16,
       {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(IsValidSid(c.sid.get()));
    ASSERT_EQ(GetLengthSid(c.sid.get()), c.length);
    const BYTE* p = static_cast<const BYTE*>(c.sid.get());
    EXPECT_EQ(std::vector<BYTE>(p, p + c.length), c.bytes);
  }
  PSID sid = nullptr;
  EXPECT_FALSE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 0, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The first byte is the revision. 2 is not a valid one, so the SID is refused and its length is
  // reported as 0.
  BYTE bad[12] = {2, 1};
  EXPECT_FALSE(IsValidSid(bad));
  EXPECT_EQ(GetLengthSid(bad), 0u);
  EXPECT_TRUE(EqualSid(cases[0].sid.get(), cases[0].sid.get()));
  EXPECT_FALSE(EqualSid(cases[0].sid.get(), cases[1].sid.get()));
}

TEST(SecurityAclTest, EntriesAreAppendedWithinTheAllottedSize) {
  UniqueSid everyone = Sid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
  UniqueSid admins = Sid(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  // Room for exactly two entries: 8 for the ACL header, 8 + 12 for the Everyone entry and 8 + 16
  // for the Administrators entry, 52 in all. The third add below therefore has nowhere to go.
  alignas(4) BYTE buffer[8 + 20 + 24] = {};
  PACL acl = reinterpret_cast<PACL>(buffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | 2, everyone.get()));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, admins.get()));
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 1, everyone.get()));
  EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
  std::vector<BYTE> b(buffer, buffer + sizeof buffer);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(U16(b, 2), sizeof buffer);
  // The count is still 2, so the refused add left no trace in the header.
  EXPECT_EQ(U16(b, 4), 2);
  // First entry: type 0, flags 0, size 20, mask, SID.
  EXPECT_EQ(b[8], 0);
  EXPECT_EQ(U16(b, 10), 20);
  EXPECT_EQ(U32(b, 12), SYNCHRONIZE | 2);
  EXPECT_EQ(SidText(b, 16), "S-1-1-0");
  // The second entry starts at 8 + 20 = 28, which puts its size at 30, its mask at 32 and its SID
  // at 36.
  EXPECT_EQ(U16(b, 30), 24);
  EXPECT_EQ(U32(b, 32), GENERIC_ALL);
  EXPECT_EQ(SidText(b, 36), "S-1-5-32-544");
  EXPECT_TRUE(IsValidAcl(acl));

  // 4 is less than the 8-byte header; 10 holds the header but is not a multiple of four; 16 is a
  // good length paired with a refused revision.
  struct Bad {
    DWORD length, revision, error;
  } bad[] = {{4, 2, ERROR_INSUFFICIENT_BUFFER}, {10, 2, ERROR_INVALID_PARAMETER}, {16, 3, ERROR_INVALID_PARAMETER}};
  for (const Bad& c : bad) {
    EXPECT_FALSE(InitializeAcl(acl, c.length, c.revision));
    EXPECT_EQ(GetLastError(), c.error) << c.length << " " << c.revision;
  }
}

// The AppID permission form: owner = group = a user SID, one entry for Everyone with mask 1.
TEST(SecurityDescriptorTest, SelfRelativeFormParsesBackToItsParts) {
  UniqueSid user = Sid(SECURITY_NT_AUTHORITY, 5, 21, 111, 222, 333, 1001);
  UniqueSid everyone = Sid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, user.get(), FALSE));
  ASSERT_TRUE(SetSecurityDescriptorGroup(&sd, user.get(), FALSE));
  // ACL header, then the entry's header and mask, then the SID: 8 + 8 + 12 = 28.
  DWORD aclSize = 8 + 8 + GetLengthSid(everyone.get());
  std::vector<BYTE> aclBytes(aclSize);
  PACL acl = reinterpret_cast<PACL>(aclBytes.data());
  ASSERT_TRUE(InitializeAcl(acl, aclSize, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, COM_RIGHTS_EXECUTE, everyone.get()));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));

  DWORD size = 0;
  // With no buffer the call fails but reports the size needed.
  EXPECT_FALSE(MakeSelfRelativeSD(&sd, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A 20-byte header, the owner and the group at 8 + 5 * 4 = 28 each, and the 28-byte ACL make
  // 104. The shared user SID is counted twice.
  ASSERT_EQ(size, 20u + 28 + 28 + 28);
  // One byte short must fail as well, and must put the full size back into `small`.
  DWORD small = size - 1;
  std::vector<BYTE> b(size);
  EXPECT_FALSE(MakeSelfRelativeSD(&sd, b.data(), &small));
  EXPECT_EQ(small, size);
  ASSERT_TRUE(MakeSelfRelativeSD(&sd, b.data(), &size));
  ASSERT_EQ(size, b.size());
  EXPECT_EQ(GetSecurityDescriptorLength(b.data()), size);
  EXPECT_EQ(GetSecurityDescriptorLength(&sd), size);
  EXPECT_TRUE(IsValidSecurityDescriptor(b.data()));
  EXPECT_TRUE(IsValidSecurityDescriptorBytes(b.data(), b.size()));

  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(U16(b, 2), SE_SELF_RELATIVE | SE_DACL_PRESENT);
  EXPECT_EQ(U32(b, 12), 0u);
  // The header holds offsets from the start of the block: owner at 4, group at 8, SACL at 12
  // (zero, none set) and DACL at 16. The order of the parts is left open; they only have to lie
  // past the 20-byte header.
  DWORD owner = U32(b, 4), group = U32(b, 8), dacl = U32(b, 16);
  for (DWORD at : {owner, group, dacl}) EXPECT_GE(at, 20u);
  EXPECT_EQ(SidText(b, owner), "S-1-5-21-111-222-333-1001");
  EXPECT_EQ(SidText(b, group), "S-1-5-21-111-222-333-1001");
  EXPECT_EQ(b[dacl], 2);
  EXPECT_EQ(U16(b, dacl + 2), aclSize);
  EXPECT_EQ(U16(b, dacl + 4), 1);
  EXPECT_EQ(b[dacl + 8], ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(U16(b, dacl + 10), 20);
  EXPECT_EQ(U32(b, dacl + 12), 1u);
  EXPECT_EQ(SidText(b, dacl + 16), "S-1-1-0");

  // A self-relative descriptor is not a target for the setters.
  EXPECT_FALSE(SetSecurityDescriptorOwner(b.data(), user.get(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
}

TEST(SecurityDescriptorTest, BytesFromOutsideAreCheckedAgainstTheirLength) {
  UniqueSid everyone = Sid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, everyone.get(), FALSE));
  alignas(4) BYTE aclBytes[28];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(aclBytes), sizeof aclBytes, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(aclBytes), ACL_REVISION, 1, everyone.get()));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(aclBytes), FALSE));
  DWORD size = 0;
  MakeSelfRelativeSD(&sd, nullptr, &size);
  std::vector<BYTE> good(size);
  ASSERT_TRUE(MakeSelfRelativeSD(&sd, good.data(), &size));
  ASSERT_TRUE(IsValidSecurityDescriptorBytes(good.data(), good.size()));

  // Tries each shorter length of the valid block, from 0 to one byte short, so no part may be read
  // past the length given.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(IsValidSecurityDescriptorBytes(good.data(), cut)) << cut;
  // In turn: a wrong revision; a control word without its self-relative bit; owner and DACL
  // offsets of 240 in a 60-byte block; and a SACL offset although the control word says there is
  // no SACL.
  struct Corruption {
    size_t at;
    BYTE value;
  } corruptions[] = {{0, 2}, {3, 0}, {4, 0xF0}, {16, 0xF0}, {12, 20}};
  for (const Corruption& c : corruptions) {
    std::vector<BYTE> b = good;
    b[c.at] = c.value;
    EXPECT_FALSE(IsValidSecurityDescriptorBytes(b.data(), b.size())) << c.at;
  }
  // An ACL whose entry claims more than its ACL holds.
  std::vector<BYTE> b = good;
  DWORD dacl = U32(b, 16);
  // The entry starts 8 bytes into the ACL and its size is 2 bytes further on. 60 exceeds the 28
  // bytes of the whole ACL.
  b[dacl + 10] = 60;
  EXPECT_FALSE(IsValidSecurityDescriptorBytes(b.data(), b.size()));
}
