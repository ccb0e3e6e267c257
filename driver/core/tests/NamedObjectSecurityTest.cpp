// The security attributes of the driver's shared named objects: the exact self-relative bytes.
#include <gtest/gtest.h>

#include <vector>

#include "NamedObjectSecurity.h"
#include "platform/security.h"

using namespace platform;

namespace {

TEST(NamedObjectSecurityTest, DescriptorBytesAndAttributes) {
  const std::vector<BYTE> expected = {
      // Header: revision 1, SE_DACL_PRESENT | SE_SELF_RELATIVE, no owner, group or SACL, DACL at 20.
      1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
      // ACL: revision 2, 72 bytes, three entries.
      2, 0, 72, 0, 3, 0, 0, 0,
      // Everyone: synchronise and modify-state.
      0, 0, 20, 0, 0x02, 0x00, 0x10, 0x00, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
      // LocalSystem: full access.
      0, 0, 20, 0, 0x03, 0x00, 0x1F, 0x00, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,
      // Administrators: full access.
      0, 0, 24, 0, 0x03, 0x00, 0x1F, 0x00, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};

  CNamedObjectSecurity security;
  EXPECT_EQ(security.Descriptor(), expected);
  EXPECT_TRUE(IsValidSecurityDescriptorBytes(security.Descriptor().data(), security.Descriptor().size()));

  SECURITY_ATTRIBUTES* attributes = security.Attributes();
  EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(attributes->lpSecurityDescriptor, security.Descriptor().data());
  EXPECT_EQ(attributes->bInheritHandle, TRUE);
}

}  // namespace
