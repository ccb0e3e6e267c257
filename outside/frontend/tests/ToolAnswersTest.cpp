// Every command-line tool of the set answers --help with its usage and options and --version with
// the build's version, both with status 0 and before it does anything else (in a machine root where
// nothing is installed, so a tool that went on to its work would fail); a wrong option is refused.
#include <filesystem>
#include <ostream>
#include <string>

#include "InstalledRootTest.h"
#include "RoadImages.h"
#include "common/ToolCommandLine.h"
#include "testsupport/SimulatedScanner.h"

namespace frontend_test {
namespace {

struct Tool {
  const char* name;
  const char* before = "";  // arguments before --help or --version
};

void PrintTo(const Tool& t, std::ostream* os) { *os << t.name << (*t.before ? " " : "") << t.before; }

class ToolAnswersTest : public InstalledRootTest, public testing::WithParamInterface<Tool> {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempFolder("tt35-tools");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { testsupport::RemoveFolder(dir_); }

  // The tool's status and what it printed.
  platform::DWORD Run(const std::string& arguments, std::string* output) {
    const std::string log = dir_ + "/out.log";
    const platform::DWORD status = RunTool(GetParam().name, arguments, 60000, log);
    const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
    output->assign(text.begin(), text.end());
    return status;
  }

  std::string dir_;
};

TEST_P(ToolAnswersTest, HelpListsTheOptionsAndVersionNamesTheBuild) {
  const std::string tool = GetParam().name;
  const std::string before = *GetParam().before ? std::string(GetParam().before) + " " : "";
  std::string output;
  EXPECT_EQ(Run(before + "--help", &output), 0u) << output;
  EXPECT_EQ(output.rfind("usage: " + tool + " ", 0), 0u) << output;
  for (const char* option : {"--help", "--version"}) EXPECT_NE(output.find(option), std::string::npos) << output;
  EXPECT_EQ(Run(before + "--version", &output), 0u) << output;
  EXPECT_EQ(output, tool + " " + tt35tool::kVersion + "\n");
  EXPECT_EQ(Run(before + "-h", &output), 0u) << output;
  EXPECT_EQ(output.rfind("usage: " + tool + " ", 0), 0u) << output;
}

const Tool kTools[] = {
    {"tt35-frontend"},
    {"tt35-frontend", "OUT --dpi=100"},
    {"tt35-engine-sim"},
    {"tt35-engine-sim", "--serial TT35A00009"},
    {"tt35-engine-simctl"},
    {"tt35-engine-simctl", "--serial TT35A00009"},
    {"tt35-lld-scan"},
    {"tt35-lld-scan", "OUT --dpi 100"},
    {"tt35-lld-devicelist"},
    {"tt35-sample-page"},
    {"tt35-thumbnail"},
    {"tt35-bench"},
    {"tt35-bench", "road"},
    {"tt35-settings-bench"},
    {"platformd"},
    {"tt35-install"},
};

INSTANTIATE_TEST_SUITE_P(Tools, ToolAnswersTest, testing::ValuesIn(kTools),
                         [](const testing::TestParamInfo<Tool>& info) {
                           std::string name = info.param.name;
                           name += *info.param.before ? "_AfterArguments" : "";
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

using FrontendOptionsTest = InstalledRootTest;

// A wrong option, a missing value and a value given to a switch are refused with the usage status
// (2), naming what is wrong, before the front end makes its folder.
TEST_F(FrontendOptionsTest, TheFrontEndRefusesWrongOptionsNamingWhatIsWrong) {
  const std::string dir = testsupport::MakeTempFolder("tt35-options");
  ASSERT_FALSE(dir.empty());
  struct Wrong {
    const char* arguments;
    const char* words;
  };
  const Wrong wrongs[] = {
      {"--mode=purple", "no colour mode: purple"},
      {"--mode", "the option --mode needs a value"},
      {"--simplex=yes", "the option --simplex takes no value"},
      {"--paper A3", "no paper size: A3"},
      {"--resolution=fine", "no resolution: fine"},
      {"--format=TIFF", "no file format: TIFF"},
      {"--colour", "unknown option: --colour"},
  };
  for (const Wrong& w : wrongs) {
    SCOPED_TRACE(w.arguments);
    const std::string log = dir + "/out.log";
    EXPECT_EQ(RunTool("tt35-frontend", dir + "/out " + w.arguments, 60000, log), 2u);
    const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
    EXPECT_NE(std::string(text.begin(), text.end()).find(w.words), std::string::npos)
        << std::string(text.begin(), text.end());
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
  }
  testsupport::RemoveFolder(dir);
}

}  // namespace
}  // namespace frontend_test
