// Which selected document source fills which record set: feeders go first, a rear tray before
// another feeder.
#pragma once

#include <array>
#include <string>
#include <vector>

struct DocumentSourceKind {
  std::u16string type;
  std::u16string id;
};

// Indexes into `sources` (in document order, at most the first three looked at) for records 1, 2
// and 3; -1 where a record is not assigned. `sources` must not be empty.
std::array<int, 3> AssignDocumentSources(const std::vector<DocumentSourceKind>& sources);
