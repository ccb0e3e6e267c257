/*
 * Chooses among fixed index orders by testing only the second and third sources; the first is
 * never inspected. With three sources of which just the last is a feeder, and not the rear tray,
 * the answer is {2, 0, 1}.
 */
#include "DocumentSourceOrder.h"

std::array<int, 3> AssignDocumentSources(const std::vector<DocumentSourceKind>& sources) {
  constexpr int A = 0, B = 1, C = 2, none = -1;
  auto feeder = [&](int i) { return sources[i].type == u"Feeder"; };
  auto rearTray = [&](int i) { return sources[i].id == u"RearTray"; };
  if (sources.size() < 2) return {A, none, none};
  if (sources.size() == 2) return feeder(B) ? std::array<int, 3>{B, A, none} : std::array<int, 3>{A, B, none};
  if (feeder(C) && feeder(B)) return rearTray(B) ? std::array<int, 3>{C, B, A} : std::array<int, 3>{B, C, A};
  if (feeder(C)) return rearTray(C) ? std::array<int, 3>{A, C, B} : std::array<int, 3>{C, A, B};
  return rearTray(B) ? std::array<int, 3>{A, B, C} : std::array<int, 3>{B, A, C};
}
