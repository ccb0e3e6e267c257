/*
 * Holds the process-wide provider pointer in an atomic, without owning it; null until one is set.
 */
#include "sync_named_provider.h"

#include <atomic>

namespace platform::detail {
namespace {
std::atomic<NamedObjectProvider*> g_provider{nullptr};
}

void SetNamedObjectProvider(NamedObjectProvider* provider) { g_provider = provider; }

NamedObjectProvider* InstalledNamedObjectProvider() { return g_provider.load(); }

}  // namespace platform::detail
