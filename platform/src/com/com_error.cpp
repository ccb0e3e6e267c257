/*
 * Formats the HRESULT into a member buffer at construction, so what() only returns a pointer and
 * cannot fail.
 */
#include <cstdio>

#include "platform/com.h"

namespace platform {

ComError::ComError(HRESULT hr, std::u16string description)
    : hr_(hr), description_(std::move(description)) {
  std::snprintf(what_, sizeof(what_), "COM error 0x%08X", static_cast<unsigned>(hr));
}

ComError::~ComError() = default;

const char* ComError::what() const noexcept { return what_; }

}  // namespace platform
