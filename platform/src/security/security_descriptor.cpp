// SIDs, ACLs and security descriptors in their binary layouts. Parts are read and written by
// memcpy, so a caller's byte buffer needs no particular alignment.
#include <cstring>
#include <new>

#include "platform/security.h"

namespace platform {
namespace {

// Builds, checks and measures security structures in place. SidLengthIn and AclUsedIn are given a
// byte limit, while SidLength and SelfRelativeLength trust the pointer they get. An absolute
// descriptor is initialised, pointed at its owner, group and DACL by the setters, then measured by
// MeasureAbsolute and flattened by MakeSelfRelativeSD, which turns the pointers into offsets. The
// setters keep pointers without copying, so the parts must outlive the descriptor. Most failures
// leave through Fail, which records the thread's last error.
constexpr DWORD kSidHeader = 8;
constexpr DWORD kAceHeader = 8;  // header and mask in front of the SID

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

WORD ReadU16(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

DWORD ReadU32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void WriteU16(BYTE* p, WORD v) { std::memcpy(p, &v, sizeof v); }
void WriteU32(BYTE* p, DWORD v) { std::memcpy(p, &v, sizeof v); }

// Length of a SID found in `available` bytes, 0 when the bytes hold no valid SID.
DWORD SidLengthIn(const BYTE* sid, size_t available) {
  // The size test comes first because the revision and the count may be read only once the fixed
  // header is known to fit.
  if (available < kSidHeader || sid[0] != SID_REVISION || sid[1] > SID_MAX_SUB_AUTHORITIES) return 0;
  // A SID with two sub-authorities takes 8 + 4 * 2 = 16 bytes; with 15 available it is refused.
  DWORD length = kSidHeader + 4u * sid[1];
  return length <= available ? length : 0;
}

// There is no buffer limit here, so the caller must pass memory that holds the whole SID. A valid
// SID is at least 8 bytes, which leaves 0 free to mean null or invalid.
DWORD SidLength(PSID sid) {
  if (sid == nullptr) return 0;
  const BYTE* p = static_cast<const BYTE*>(sid);
  if (p[0] != SID_REVISION || p[1] > SID_MAX_SUB_AUTHORITIES) return 0;
  return kSidHeader + 4u * p[1];
}

// Total bytes the ACL's entries take, or -1 when an entry leaves the ACL or is malformed.
long AclUsedIn(const BYTE* acl, size_t available) {
  if (available < sizeof(ACL)) return -1;
  WORD size = ReadU16(acl + 2);
  WORD count = ReadU16(acl + 4);
  // The declared size has to cover the ACL header and stay inside the caller's bytes; from here on
  // it is the limit for every entry.
  if (acl[0] != ACL_REVISION || size < sizeof(ACL) || size > available) return -1;
  size_t used = sizeof(ACL);
  for (WORD i = 0; i < count; ++i) {
    // Type, flags and size take four bytes, which must be inside the ACL before the size can be
    // read.
    if (used + 4 > size) return -1;
    WORD aceSize = ReadU16(acl + used + 2);
    if (aceSize < 4 || used + aceSize > size) return -1;
    // Only access-allowed entries have their SID checked. Other types are stepped over by their
    // size.
    if (acl[used] == ACCESS_ALLOWED_ACE_TYPE) {
      if (aceSize < kAceHeader) return -1;
      // An entry of 24 bytes leaves 24 - 8 = 16 for its SID. A shorter SID is accepted and the
      // spare bytes are ignored.
      DWORD sidLength = SidLengthIn(acl + used + kAceHeader, aceSize - kAceHeader);
      if (sidLength == 0) return -1;
    }
    used += aceSize;
  }
  // The total includes the ACL header, so it is also the offset at which AddAccessAllowedAce puts
  // the next entry.
  return static_cast<long>(used);
}

// Returns null for a self-relative descriptor, which keeps the setters from writing pointers into
// a layout that holds offsets. Setting the last error is left to the caller.
SECURITY_DESCRIPTOR* Absolute(PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) return nullptr;
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE) != 0) return nullptr;
  return sd;
}

// Reads through bytes because a self-relative descriptor may be unaligned. The pointer must not be
// null; callers test that first.
bool IsSelfRelative(PSECURITY_DESCRIPTOR descriptor) {
  const BYTE* p = static_cast<const BYTE*>(descriptor);
  return p[0] == SECURITY_DESCRIPTOR_REVISION && (ReadU16(p + 2) & SE_SELF_RELATIVE) != 0;
}

// The parts of an absolute descriptor with their lengths; false when one is invalid.
struct Parts {
  // A length of 0 means the part is absent, or is a present but null DACL; either way it adds no
  // bytes to the flattened form.
  DWORD owner = 0, group = 0, dacl = 0;
};

bool MeasureAbsolute(const SECURITY_DESCRIPTOR& sd, Parts* parts) {
  if (sd.Sacl != nullptr) return false;
  // A null owner keeps length 0 and passes; a non-null one that measures 0 is invalid. The group
  // follows the same rule.
  if (sd.Owner != nullptr && (parts->owner = SidLength(sd.Owner)) == 0) return false;
  if (sd.Group != nullptr && (parts->group = SidLength(sd.Group)) == 0) return false;
  if ((sd.Control & SE_DACL_PRESENT) != 0 && sd.Dacl != nullptr) {
    if (!IsValidAcl(sd.Dacl)) return false;
    // The whole declared size is counted, including free space behind the last entry, because the
    // ACL is later copied in one piece.
    parts->dacl = sd.Dacl->AclSize;
  }
  return true;
}

// Self-relative bytes trusted to be a descriptor: its length from the offsets of its parts.
DWORD SelfRelativeLength(const BYTE* p) {
  // The result is the furthest end of any part, so the parts may come in any order. With a 20-byte
  // header, 16 bytes of owner at 20 and 32 bytes of DACL at 36, the end moves from 20 to 36 to 68.
  DWORD end = SECURITY_DESCRIPTOR_RELATIVE_SIZE;
  DWORD owner = ReadU32(p + 4), group = ReadU32(p + 8), dacl = ReadU32(p + 16);
  // Offset 12 belongs to the SACL. A descriptor that has one is refused, as MeasureAbsolute does
  // for the absolute form.
  if (ReadU32(p + 12) != 0) return 0;
  auto extend = [&](DWORD offset, DWORD length) {
    if (length == 0) return false;
    if (offset + length > end) end = offset + length;
    return true;
  };
  if (owner != 0 && !extend(owner, SidLength(const_cast<BYTE*>(p + owner)))) return 0;
  if (group != 0 && !extend(group, SidLength(const_cast<BYTE*>(p + group)))) return 0;
  if (dacl != 0 && !extend(dacl, ReadU16(p + dacl + 2))) return 0;
  return end;
}

}  // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD sub0, DWORD sub1,
                              DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid) {
  if (authority == nullptr || sid == nullptr || count == 0 || count > 8) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  // The array form of new pairs with delete[] in FreeSid. This SID must not go to LocalFree, which
  // releases with free.
  BYTE* p = new (std::nothrow) BYTE[kSidHeader + 4u * count];
  if (p == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  p[0] = SID_REVISION;
  p[1] = count;
  std::memcpy(p + 2, authority->Value, 6);
  // With a count of 2 the values land at offsets 8 and 12, and sub2 to sub7 are ignored.
  for (BYTE i = 0; i < count; ++i) WriteU32(p + kSidHeader + 4u * i, subs[i]);
  *sid = p;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

PSID FreeSid(PSID sid) {
  delete[] static_cast<BYTE*>(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) {
  if (SidLength(sid) == 0) return Fail(ERROR_INVALID_SID);
  return TRUE;
}

DWORD GetLengthSid(PSID sid) {
  DWORD length = SidLength(sid);
  if (length == 0) SetLastError(ERROR_INVALID_SID);
  return length;
}

BOOL CopySid(DWORD destinationLength, PSID destination, PSID source) {
  DWORD length = SidLength(source);
  if (length == 0) return Fail(ERROR_INVALID_SID);
  if (destination == nullptr || destinationLength < length) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // memmove lets source and destination overlap.
  std::memmove(destination, source, length);
  return TRUE;
}

BOOL EqualSid(PSID a, PSID b) {
  DWORD la = SidLength(a), lb = SidLength(b);
  if (la == 0 || lb == 0) return Fail(ERROR_INVALID_SID);
  // FALSE can mean different or invalid. Clearing the last error here lets the caller tell the two
  // apart.
  SetLastError(ERROR_SUCCESS);
  return la == lb && std::memcmp(a, b, la) == 0 ? TRUE : FALSE;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (acl == nullptr || revision != ACL_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  if (length < sizeof(ACL)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The size field has 16 bits, and 0xFFFC is the largest multiple of 4 it can hold.
  if (length % 4 != 0 || length > 0xFFFC) return Fail(ERROR_INVALID_PARAMETER);
  BYTE* p = reinterpret_cast<BYTE*>(acl);
  // Only the header is cleared. The bytes behind it keep their old content, which is not read
  // while the entry count is 0.
  std::memset(p, 0, sizeof(ACL));
  p[0] = static_cast<BYTE>(revision);
  WriteU16(p + 2, static_cast<WORD>(length));
  return TRUE;
}

BOOL IsValidAcl(PACL acl) {
  if (acl == nullptr) return Fail(ERROR_INVALID_ACL);
  const BYTE* p = reinterpret_cast<const BYTE*>(acl);
  // The ACL's own size field serves as the limit, so the caller vouches that this much memory
  // exists.
  if (AclUsedIn(p, ReadU16(p + 2)) < 0) return Fail(ERROR_INVALID_ACL);
  return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, ACCESS_MASK mask, PSID sid) {
  if (revision != ACL_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  if (acl == nullptr) return Fail(ERROR_INVALID_ACL);
  DWORD sidLength = SidLength(sid);
  if (sidLength == 0) return Fail(ERROR_INVALID_SID);
  BYTE* p = reinterpret_cast<BYTE*>(acl);
  WORD size = ReadU16(p + 2);
  long used = AclUsedIn(p, size);
  if (used < 0) return Fail(ERROR_INVALID_ACL);
  DWORD aceSize = kAceHeader + sidLength;
  // A 12-byte SID makes a 20-byte entry, which exactly fits an empty ACL of 28 bytes (8 + 20).
  // Nothing has been written yet, so a refusal leaves the ACL unchanged.
  if (static_cast<DWORD>(used) + aceSize > size) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  BYTE* ace = p + used;
  ace[0] = ACCESS_ALLOWED_ACE_TYPE;
  ace[1] = 0;
  WriteU16(ace + 2, static_cast<WORD>(aceSize));
  WriteU32(ace + 4, mask);
  std::memcpy(ace + kAceHeader, sid, sidLength);
  // The count is raised after the entry is complete, since it is what makes the entry part of the
  // ACL.
  WriteU16(p + 4, static_cast<WORD>(ReadU16(p + 4) + 1));
  return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (descriptor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  *sd = SECURITY_DESCRIPTOR{};
  sd->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(descriptor);
  if (sd == nullptr) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // The SID is not checked here; a bad one shows up when the descriptor is measured. Null removes
  // the owner.
  sd->Owner = owner;
  sd->Control = static_cast<WORD>(defaulted ? (sd->Control | SE_OWNER_DEFAULTED) : (sd->Control & ~SE_OWNER_DEFAULTED));
  return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(descriptor);
  if (sd == nullptr) return Fail(ERROR_INVALID_SECURITY_DESCR);
  sd->Group = group;
  sd->Control = static_cast<WORD>(defaulted ? (sd->Control | SE_GROUP_DEFAULTED) : (sd->Control & ~SE_GROUP_DEFAULTED));
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl, BOOL daclDefaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(descriptor);
  if (sd == nullptr) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Both DACL bits are cleared first so that no state from an earlier call survives.
  WORD control = static_cast<WORD>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (daclPresent) {
    control |= SE_DACL_PRESENT;
    if (daclDefaulted) control |= SE_DACL_DEFAULTED;
    // A null DACL with the present bit set is kept distinct from no DACL at all; on Windows the
    // former grants everyone access.
    sd->Dacl = dacl;
  } else {
    sd->Dacl = nullptr;
  }
  sd->Control = control;
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) return Fail(ERROR_INVALID_SECURITY_DESCR);
  if (IsSelfRelative(descriptor)) {
    if (SelfRelativeLength(static_cast<const BYTE*>(descriptor)) == 0) return Fail(ERROR_INVALID_SECURITY_DESCR);
    return TRUE;
  }
  SECURITY_DESCRIPTOR* sd = Absolute(descriptor);
  Parts parts;
  if (sd == nullptr || !MeasureAbsolute(*sd, &parts)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  return TRUE;
}

// For an absolute descriptor this is the size of its flattened form, the same sum
// MakeSelfRelativeSD asks for. Invalid input gives 0.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) return 0;
  if (IsSelfRelative(descriptor)) return SelfRelativeLength(static_cast<const BYTE*>(descriptor));
  SECURITY_DESCRIPTOR* sd = Absolute(descriptor);
  Parts parts;
  if (sd == nullptr || !MeasureAbsolute(*sd, &parts)) return 0;
  return SECURITY_DESCRIPTOR_RELATIVE_SIZE + parts.owner + parts.group + parts.dacl;
}

BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR selfRelative, DWORD* bufferLength) {
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  SECURITY_DESCRIPTOR* sd = Absolute(absolute);
  if (sd == nullptr) return Fail(ERROR_BAD_DESCRIPTOR_FORMAT);
  Parts parts;
  if (!MeasureAbsolute(*sd, &parts)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  DWORD needed = SECURITY_DESCRIPTOR_RELATIVE_SIZE + parts.owner + parts.group + parts.dacl;
  // Passing a null or short buffer is how a caller learns the size; the buffer itself is not
  // touched.
  if (selfRelative == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  BYTE* out = static_cast<BYTE*>(selfRelative);
  // Clearing the header leaves offset 0 for each absent part, which readers take as no such part.
  std::memset(out, 0, needed);
  out[0] = sd->Revision;
  WriteU16(out + 2, static_cast<WORD>(sd->Control | SE_SELF_RELATIVE));
  // With a 20-byte header, a 28-byte DACL, a 16-byte owner and a 12-byte group start at 20, 48 and
  // 64, and the total is 76.
  DWORD at = SECURITY_DESCRIPTOR_RELATIVE_SIZE;
  // DACL, owner, group: the order the system itself writes.
  if (parts.dacl != 0) {
    std::memcpy(out + at, sd->Dacl, parts.dacl);
    WriteU32(out + 16, at);
    at += parts.dacl;
  }
  if (parts.owner != 0) {
    std::memcpy(out + at, sd->Owner, parts.owner);
    WriteU32(out + 4, at);
    at += parts.owner;
  }
  if (parts.group != 0) {
    std::memcpy(out + at, sd->Group, parts.group);
    WriteU32(out + 8, at);
    at += parts.group;
  }
  *bufferLength = needed;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Checks raw bytes against a known length, so each offset is tested before it is followed. It
// returns a plain bool and does not set the last error.
bool IsValidSecurityDescriptorBytes(const void* data, size_t length) {
  if (data == nullptr || length < SECURITY_DESCRIPTOR_RELATIVE_SIZE) return false;
  const BYTE* p = static_cast<const BYTE*>(data);
  WORD control = ReadU16(p + 2);
  if (p[0] != SECURITY_DESCRIPTOR_REVISION || (control & SE_SELF_RELATIVE) == 0) return false;
  if (ReadU32(p + 12) != 0) return false;
  auto sidAt = [&](DWORD offset) {
    // Offset 0 means absent. Any other must lie behind the header and before the end, which also
    // keeps length - offset from wrapping.
    return offset == 0 ||
           (offset >= SECURITY_DESCRIPTOR_RELATIVE_SIZE && offset < length && SidLengthIn(p + offset, length - offset) != 0);
  };
  DWORD dacl = ReadU32(p + 16);
  if (!sidAt(ReadU32(p + 4)) || !sidAt(ReadU32(p + 8))) return false;
  if (dacl != 0) {
    // A DACL offset needs the present bit, but the bit with offset 0 passes as a null DACL.
    if ((control & SE_DACL_PRESENT) == 0 || dacl < SECURITY_DESCRIPTOR_RELATIVE_SIZE || dacl >= length) return false;
    if (AclUsedIn(p + dacl, length - dacl) < 0) return false;
  }
  return true;
}

}  // namespace platform
