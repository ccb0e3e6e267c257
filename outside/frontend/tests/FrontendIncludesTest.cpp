// The front end is a client of the driver set like any other: it builds on the platform's headers
// and the client contract (tt35sdk/), and on nothing inside the deliverables, so that what it knows
// of the service is what every client can know. Besides its own headers and the system's, it takes
// only the framework's interface and the tools' command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool Allowed(const std::string& header, const fs::path& folder) {
  static const char* const kPrefixes[] = {"platform/", "tt35sdk/"};
  static const char* const kNamed[] = {"outside/PipelineFramework.h", "common/ToolCommandLine.h", "common/NewFiles.h"};
  for (const char* prefix : kPrefixes)
    if (header.rfind(prefix, 0) == 0) return true;
  for (const char* named : kNamed)
    if (header == named) return true;
  // One of the front end's own headers, beside the source.
  return header.find('/') == std::string::npos && fs::exists(folder / header);
}

// Every include of the sources of `folder` (not of its tests) that the rule refuses, as "file: header".
std::vector<std::string> RefusedIncludes(const fs::path& folder) {
  // A quoted include, or a bracketed one that names a folder of this tree (which a bracket would hide).
  static const std::regex kInclude(
      R"re(^\s*#\s*include\s*(?:"([^"]+)"|<((?:platform|tt35sdk|tt35ld|common|outside|driver|service|inproc|panel|engine|testsupport)/[^>]*)>))re");
  std::vector<std::string> refused;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (!std::regex_search(line, match, kInclude)) continue;
      const std::string header = match[1].matched ? match[1].str() : match[2].str();
      if (!match[1].matched || !Allowed(header, folder))
        refused.push_back(entry.path().filename().string() + ": " + header);
    }
  }
  std::sort(refused.begin(), refused.end());
  return refused;
}

TEST(FrontendIncludes, OnlyThePlatformsAndTheClientContractsHeaders) {
  const fs::path folder = fs::path(TT35_SOURCE_DIR) / "outside" / "frontend";
  ASSERT_TRUE(fs::exists(folder / "ScanSession.cpp")) << folder;
  const std::vector<std::string> refused = RefusedIncludes(folder);
  std::string list;
  for (const std::string& r : refused) list += "\n  " + r;
  EXPECT_TRUE(refused.empty()) << "the front end includes headers from inside the deliverables:" << list;
}

// The rule itself, on a folder of planted sources: a driver header in either spelling and a common
// header other than the command line's are refused; the allowed ones pass.
TEST(FrontendIncludes, TheRuleRefusesWhatLiesInsideTheDeliverables) {
  const fs::path folder = fs::temp_directory_path() / ("frontend-includes-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "Own.h") << "#pragma once\n";
  std::ofstream(folder / "Planted.cpp") << "#include \"Own.h\"\n#include <vector>\n#include \"platform/com.h\"\n"
                                           "#include \"tt35sdk/LLDError.h\"\n#include \"common/ToolCommandLine.h\"\n"
                                           "#include \"tt35ld/LLD_CC.h\"\n#include <tt35ld/LLDExports.h>\n"
                                           "#include \"common/LogClient.h\"\n#include \"Missing.h\"\n";
  const std::vector<std::string> refused = RefusedIncludes(folder);
  fs::remove_all(folder);
  EXPECT_EQ(refused, (std::vector<std::string>{"Planted.cpp: Missing.h", "Planted.cpp: common/LogClient.h",
                                               "Planted.cpp: tt35ld/LLDExports.h", "Planted.cpp: tt35ld/LLD_CC.h"}));
}

}  // namespace
