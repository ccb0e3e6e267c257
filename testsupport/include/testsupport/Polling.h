// Waiting in a test for something another thread or process brings about: the condition is asked
// again every few milliseconds until it holds or the time is up, never past that time.
#pragma once

#include <functional>

namespace testsupport {

// True as soon as `condition` holds; false when it still does not after `timeoutMs`.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000, int intervalMs = 5);

}  // namespace testsupport
