// Fuzz target: any bytes as a self-relative security descriptor from outside. What the checker
// accepts must be a descriptor the trusting calls can walk within the bytes present.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/security.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy: a walk past the bytes present is seen.
  std::vector<std::uint8_t> bytes(data, data + size);
  if (!platform::IsValidSecurityDescriptorBytes(bytes.data(), bytes.size())) return 0;
  if (!platform::IsValidSecurityDescriptor(bytes.data())) __builtin_trap();
  const platform::DWORD length = platform::GetSecurityDescriptorLength(bytes.data());
  if (length == 0 || length > size) __builtin_trap();
  return 0;
}
