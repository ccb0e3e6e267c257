// The task allocator: one per process, shared by every module through this library.
#include <cstdlib>

#include "platform/com.h"

namespace platform {

void* CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

}  // namespace platform
