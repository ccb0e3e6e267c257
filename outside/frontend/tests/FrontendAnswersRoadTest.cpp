// What the front end answers its user through the whole road: option spellings, a resolution the
// scanner does not offer, a setting the scanner adjusts, and the failures met most often, each in
// words with what to do and with an exit status of its own.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PacedClient.h"
#include "ScannerRoad.h"
#include "enginesim/ControlServer.h"
#include "platform/paths.h"

namespace frontend_test {
namespace {

using enginesim::Sheet;

// What no ordinary output of the front end shows: call codes, HRESULTs, a dialog's wording.
void ExpectPlainWords(const std::string& output) {
  for (const char* jargon : {"code 14", "code 15", "(code", "0x8", "Click on Retry"})
    EXPECT_EQ(output.find(jargon), std::string::npos) << jargon << "\n" << output;
}

class FrontendAnswersRoadTest : public ScannerRoadTest {};

// The usual spellings of the options and their values scan as the front end's own do: "=" or a
// blank before the value, mode names in any letter case.
TEST_F(FrontendAnswersRoadTest, OptionSpellingsScanWhatTheyName) {
  struct Spelling {
    const char* arguments;
    const char* file;
    int channels, bits;
    std::size_t width;  // the paper's, in whole groups of 8 pixels
  };
  const Spelling spellings[] = {
      {"--mode Color --format=PNG --resolution=100 --paper=A4 --simplex", "page-001-front.png", 3, 8, 832},
      {"--mode=gray --format png --dpi=100 --paper Letter --simplex", "page-001-front.png", 1, 8, 856},
      {"--mode=Gray --format=JPEG --dpi 100 --paper=a4 --simplex", "page-001-front.jpg", 1, 8, 832},
      {"--mode LINEART --format=Pnm --dpi 100 --paper=LEGAL --simplex", "page-001-front.pnm", 1, 1, 856},
      {"--mode Lineart --format pnm --dpi=100 --paper=A4 --double-feed=Off --rotation=0 --simplex",
       "page-001-front.pnm", 1, 1, 832},
  };
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  int run = 0;
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.arguments);
    const std::string folder = "run" + std::to_string(++run);
    Engine().LoadSheets(std::vector<Sheet>(1));
    ASSERT_EQ(Scan(folder, s.arguments), 0u) << LastOutput();
    ASSERT_EQ(Files(folder), std::vector<std::string>{s.file}) << LastOutput();
    std::string why;
    const auto image = roadimages::ReadImage(Folder(folder) + "/" + s.file, &why);
    ASSERT_TRUE(image.has_value()) << why;
    EXPECT_EQ(image->channels, s.channels);
    EXPECT_EQ(image->bits, s.bits);
    EXPECT_EQ(image->width, s.width);
  }
  StopRoad();
}

// A resolution the scanner does not offer is refused before a sheet moves, naming the ones its
// supported settings list; nothing is written.
TEST_F(FrontendAnswersRoadTest, AResolutionTheScannerDoesNotOfferIsRefusedWithTheOnesItOffers) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().LoadSheets(std::vector<Sheet>(1));
  for (const char* dpi : {"50", "250", "1200", "10000"}) {
    SCOPED_TRACE(dpi);
    const std::string folder = std::string("dpi") + dpi;
    EXPECT_EQ(Scan(folder, std::string("--resolution ") + dpi), 2u) << LastOutput();
    EXPECT_NE(LastOutput().find(std::string("does not offer ") + dpi + " dpi"), std::string::npos) << LastOutput();
    EXPECT_NE(LastOutput().find("it offers 100, 150, 200, 300, 400, 500 or 600 dpi"), std::string::npos)
        << LastOutput();
    EXPECT_EQ(Files(folder), std::vector<std::string>{});
    EXPECT_EQ(Engine().SheetsLeft(), 1u);
  }
  // One it offers scans.
  EXPECT_EQ(Scan("offered", "--resolution=200 --simplex"), 0u) << LastOutput();
  EXPECT_EQ(Files("offered"), std::vector<std::string>{"page-001-front.jpg"});
  StopRoad();
}

// A setting the scanner takes in its own form is named with what it became.
TEST_F(FrontendAnswersRoadTest, AnAdjustedSettingIsNamedWithWhatItBecame) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().LoadSheets(std::vector<Sheet>(1));
  EXPECT_EQ(Scan("out", "--dpi 100 --simplex --gamma 0.55"), 0u) << LastOutput();
  EXPECT_NE(LastOutput().find("The scanner adjusted a setting: gamma 0.55 became 0.5\n"), std::string::npos)
      << LastOutput();
  StopRoad();
}

class FrontendFailureRoadTest;

// While another application holds the scanner's lock, the front end's own lock ends in its time-out
// and says so, with the status of a busy device; the holder's job is not disturbed.
TEST_F(FrontendAnswersRoadTest, AScannerInUseByAnotherApplicationEndsWithTheBusyStatus) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  Engine().LoadSheets(std::vector<Sheet>(1));
  std::filesystem::create_directories(Folder("holder"));
  PacedClient holder(Folder("holder"), 5000);
  ASSERT_TRUE(holder.Started());
  ASSERT_TRUE(holder.Await("lock", std::chrono::seconds(60)).has_value());
  holder.Go();
  ASSERT_TRUE(holder.Await("locked", std::chrono::seconds(60)).has_value());
  EXPECT_EQ(Scan("out", "--dpi 100"), 3u) << LastOutput();
  EXPECT_NE(LastOutput().find("the scanner is in use by another application"), std::string::npos) << LastOutput();
  ExpectPlainWords(LastOutput());
  holder.Go();
  EXPECT_TRUE(holder.Await("end ok", std::chrono::seconds(120)).has_value()) << holder.Line("end");
  EXPECT_EQ(holder.Reap(std::chrono::seconds(30)), 0);
  StopRoad();
}

struct Failure {
  const char* name;
  void (*arrange)(FrontendFailureRoadTest&);
  const char* arguments;
  unsigned status;
  std::vector<const char*> words;  // in what the front end printed
  std::size_t files = 0;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class FrontendFailureRoadTest : public FrontendAnswersRoadTest, public testing::WithParamInterface<Failure> {
 public:
  void Load(std::vector<Sheet> sheets) { Engine().LoadSheets(std::move(sheets)); }
  static std::vector<Sheet> Two(const std::function<void(Sheet&)>& first) {
    std::vector<Sheet> sheets(2);
    first(sheets[0]);
    return sheets;
  }
  void SetUnit(const std::function<void(enginesim::UnitState&)>& change) { Engine().SetUnit(change); }
  void Unplug() { scanner_->Unplug(); }
  // The simulated scanner's control socket where its program serves it, with the scanner unplugged.
  void RunsUnplugged() {
    ServesControl();
    scanner_->Unplug();
  }
  // The simulated scanner's control socket where its program serves it.
  void ServesControl() {
    control_ = std::make_unique<enginesim::ControlServer>(*scanner_);
    const std::string devices = platform::MachineRootHostPath() + "/devices";
    std::filesystem::create_directories(devices);
    std::string why;
    ASSERT_TRUE(control_->Listen(devices + "/TT35A00001.ctl", &why)) << why;
  }
  // Another scanner than the installed one is connected.
  void AnotherConnected() {
    scanner_->Unplug();
    enginesim::Profile other;
    other.serial = "TT35A00002";
    otherDir_ = testsupport::MakeTempFolder("tt35-other");
    other_ = testsupport::MakeScanner(other, otherDir_);
    std::string why;
    ASSERT_TRUE(other_->Plug(&why)) << why;
  }

 protected:
  void TearDown() override {
    if (control_) control_->Stop();
    control_.reset();
    testsupport::EndScanner(other_);
    if (!otherDir_.empty()) testsupport::RemoveFolder(otherDir_);
    FrontendAnswersRoadTest::TearDown();
  }

  std::unique_ptr<enginesim::ControlServer> control_;
  std::unique_ptr<enginesim::SimulatedScanner> other_;
  std::string otherDir_;
};

TEST_P(FrontendFailureRoadTest, TheCauseIsNamedWithWhatToDoAndTheStatusTellsItApart) {
  const Failure& f = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  f.arrange(*this);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Scan("out", std::string("--dpi 100 ") + f.arguments), f.status) << LastOutput();
  for (const char* words : f.words) EXPECT_NE(LastOutput().find(words), std::string::npos) << words << "\n" << LastOutput();
  ExpectPlainWords(LastOutput());
  EXPECT_EQ(Files("out").size(), f.files) << LastOutput();
  // A run that wrote nothing leaves no folder of its own behind.
  if (f.files == 0) {
    EXPECT_FALSE(std::filesystem::exists(Folder("out"))) << LastOutput();
  }
  StopRoad();
}

const Failure kFailures[] = {
    {"EmptyFeeder", [](FrontendFailureRoadTest&) {}, "", 7, {"the feeder is empty: put the pages in the feeder"}},
    {"CoverOpen",
     [](FrontendFailureRoadTest& t) {
       t.Load(std::vector<Sheet>(1));
       t.SetUnit([](enginesim::UnitState& u) { u.coverOpen = true; });
     },
     "", 8, {"cover is open: close it"}},
    {"PaperJam", [](FrontendFailureRoadTest& t) { t.Load(t.Two([](Sheet& s) { s.jamAt = 5000; })); }, "", 6,
     {"paper is jammed"}},
    // The simulator holds its jam until it is told the sheet is out: the message says how.
    {"SimulatedScannerJammed",
     [](FrontendFailureRoadTest& t) {
       t.ServesControl();
       t.Load(std::vector<Sheet>(1));
       t.SetUnit([](enginesim::UnitState& u) { u.jammed = true; });
     },
     "", 6, {"paper is jammed", "; the simulated scanner's sheet is taken out with tt35-engine-simctl --serial TT35A00001 unit jammed=0"}},
    {"Misfeed", [](FrontendFailureRoadTest& t) { t.Load(t.Two([](Sheet& s) { s.misfeedAt = 5000; })); }, "", 6,
     {"misfed"}},
    {"DoubleFeedStopsTheJob",
     [](FrontendFailureRoadTest& t) { t.Load(t.Two([](Sheet& s) { s.doubleFeed = enginesim::DoubleFeed::kAtPageEnd; })); },
     "--double-feed stop", 6, {"double feed"}, 1},
    // The job goes on: every side is written, and the job's status says a page came with a report.
    {"DoubleFeedTheJobWentOnAfter",
     [](FrontendFailureRoadTest& t) { t.Load(t.Two([](Sheet& s) { s.doubleFeed = enginesim::DoubleFeed::kAtPageEnd; })); },
     "--double-feed continue", 12, {"sheet 1: the scanner reported a double feed", "reported a problem with a page"},
     4},
    {"ScannerNotConnected", [](FrontendFailureRoadTest& t) { t.Unplug(); }, "", 9,
     {"the scanner TT35A00001 is not connected", "tt35-engine-sim --serial TT35A00001"}},
    {"SimulatorRunsUnplugged", [](FrontendFailureRoadTest& t) { t.RunsUnplugged(); }, "", 9,
     {"the scanner TT35A00001 is not connected", "tt35-engine-simctl --serial TT35A00001 plug"}},
    {"AnotherScannerConnected", [](FrontendFailureRoadTest& t) { t.AnotherConnected(); }, "", 9,
     {"the scanner TT35A00001 is not connected; connected is TT35A00002", "--serial TT35A00002"}},
    // A wrong instance is a wrong option.
    {"NoScannerInstalledAsTheInstance", [](FrontendFailureRoadTest&) {}, "--instance 0002", 2,
     {"no scanner is installed as instance 0002", "tt35-install install --instance 0002"}},
};

INSTANTIATE_TEST_SUITE_P(Road, FrontendFailureRoadTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace frontend_test
