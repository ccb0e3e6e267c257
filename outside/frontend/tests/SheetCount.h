// What became of the sheets of a job, as the simulated engine saw it: loaded into its tray, left
// there, fed (taken from the tray), started as pages and ejected again, from its tray and its
// command log. The tests check them against the files the front end wrote and the sides it named.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "enginesim/Engine.h"

namespace frontend_test {

struct SheetCount {
  std::size_t loaded = 0, left = 0, fed = 0, started = 0, ejected = 0;
  // The engine's numbers of the sheets started, in turn: page k of the job is startedSheets[k - 1].
  std::vector<std::uint32_t> startedSheets;
};

// The sheets of a job that began at the log's `mark` with `loaded` sheets in the tray.
inline SheetCount CountSheets(enginesim::Engine& engine, std::size_t loaded, std::uint64_t mark) {
  SheetCount c;
  c.loaded = loaded;
  c.left = engine.SheetsLeft();
  c.fed = loaded >= c.left ? loaded - c.left : 0;
  const auto number = [](const std::string& text, const std::string& after) {
    const std::size_t at = text.find(after);
    return at == std::string::npos ? 0u : static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + after.size(), nullptr, 10));
  };
  for (const enginesim::LogEvent& e : engine.Log().Since(mark)) {
    if (e.kind == "result" && e.text.find("page started: sheet ") != std::string::npos) {
      ++c.started;
      c.startedSheets.push_back(number(e.text, "page started: sheet "));
    }
    // A page ends with its sheet ejected, or with a double feed found at its end (ejected too),
    // or is cancelled with its sheet ejected.
    if ((e.kind == "result" && (e.text.find("page end, sheet ") != std::string::npos ||
                                e.text.find("double feed at page end") != std::string::npos)) ||
        (e.kind == "condition" && e.text.find("page cancelled, sheet ") != std::string::npos))
      ++c.ejected;
  }
  return c;
}

}  // namespace frontend_test
