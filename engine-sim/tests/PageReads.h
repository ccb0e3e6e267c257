// Reading a built page straight from its plan, as the engine's reads do, to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "enginesim/ScanPage.h"

namespace enginesim::test {

// Reads `page` to its end in reads of at most `limit` bytes, handing each read's plan and bytes to
// `take` before it is committed. Every read must deliver bytes or end a segment: a page that
// delivers more than its bytes, ends more segments than it has or stops moving fails the test here
// (false) instead of looping without end.
inline bool ReadWholePage(ScanPage& page, std::uint64_t limit,
                          const std::function<void(const ScanPage::ReadPlan&, const Bytes&)>& take) {
  constexpr int kIdleReads = 16;
  const std::uint64_t total = page.TotalBytes();
  const std::size_t segments = page.SegmentsLeft();
  std::uint64_t read = 0;
  std::size_t ended = 0;
  int idle = 0;
  while (!page.Done()) {
    const ScanPage::ReadPlan plan = page.Plan(limit);
    read += plan.bytes;
    ended += plan.ends;
    idle = plan.bytes == 0 && !plan.ends ? idle + 1 : 0;
    if (read > total || ended > segments || idle > kIdleReads) {
      ADD_FAILURE() << "the page does not end: " << read << " of its " << total << " bytes read, " << ended
                    << " of its " << segments << " segments ended, the last read segment " << plan.segment
                    << " at " << plan.offset << " for " << plan.bytes << " bytes";
      return false;
    }
    Bytes part(plan.bytes);
    page.Fill(plan, part.data());
    take(plan, part);
    page.Commit(plan);
  }
  return true;
}

}  // namespace enginesim::test
