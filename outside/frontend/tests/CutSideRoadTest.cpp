// A side that a double feed, a jam or a transport fault cuts, at the first, a middle or the last
// image read of a sheet, in each format: every file the front end writes is a whole image that
// decodes cleanly at the size it names, with its own sheet's and side's content (no front lines in
// a back), and every side of every sheet that left the feeder is named, written or not.
#include <map>
#include <regex>
#include <sstream>

#include "ScannerRoad.h"
#include "SheetCount.h"
#include "enginesim/FaultRules.h"

namespace frontend_test {
namespace {

enum class Format { kRaw, kDriverFramedJpeg, kEngineFramedJpeg };
enum class Cause { kDoubleFeedGoingOn, kDoubleFeedStopping, kJam, kTransportFault };
enum class Moment { kFirstRead, kMiddleRead, kLastRead };

struct CutCase {
  Format format;
  Cause cause;
  Moment moment;
};

std::string Name(const CutCase& c) {
  static const char* formats[] = {"Raw", "DriverFramedJpeg", "EngineFramedJpeg"};
  static const char* causes[] = {"DoubleFeedGoingOn", "DoubleFeedStopping", "Jam", "TransportFault"};
  static const char* moments[] = {"FirstRead", "MiddleRead", "LastRead"};
  return std::string(formats[int(c.format)]) + causes[int(c.cause)] + moments[int(c.moment)];
}

class CutSideRoadTest : public ScannerRoadTest, public testing::WithParamInterface<CutCase> {
 protected:
  void SetUp() override {
    ScannerRoadTest::SetUp();
    if (GetParam().format == Format::kEngineFramedJpeg) profile_.b96 |= 0x01;
  }
  int AddRule(const std::string& text) {
    std::string why;
    const auto rule = enginesim::FaultRules::Parse(text, &why);
    EXPECT_TRUE(rule.has_value()) << why;
    return rule ? Engine().Faults().Add(*rule) : -1;
  }
  // The image reads (opcode a8, type 0) a rule that never fires has seen.
  int Seen(int id) {
    for (const enginesim::FaultRule& r : Engine().Faults().List())
      if (r.id == id) return r.seen;
    return 0;
  }
};

TEST_P(CutSideRoadTest, EveryFileIsAWholeImageAndEverySideIsNamed) {
  const CutCase& c = GetParam();
  std::string arguments = "--dpi 100 --paper letter --format ";
  arguments += c.format == Format::kRaw ? "pnm" : "jpeg";
  arguments += c.cause == Cause::kDoubleFeedGoingOn    ? " --double-feed continue"
               : c.cause == Cause::kDoubleFeedStopping ? " --double-feed stop"
                                                       : "";
  ASSERT_NO_FATAL_FAILURE(StartRoad());

  // The image reads of one sheet, from a sheet scanned whole.
  const int counter = AddRule("phase=command action=delay value=0 opcode=a8 type=0 nth=1000000 times=0");
  Engine().LoadSheets(std::vector<enginesim::Sheet>(1));
  ASSERT_EQ(Scan("whole", arguments), 0u) << LastOutput();
  const int reads = Seen(counter);
  ASSERT_GE(reads, 1);
  Engine().Faults().Clear();

  // Sheet 2 of 3 cut at its first, middle or last image read.
  const int nth = reads + (c.moment == Moment::kFirstRead ? 1 : c.moment == Moment::kMiddleRead ? (reads + 1) / 2 : reads);
  const std::string where = " opcode=a8 type=0 nth=" + std::to_string(nth);
  switch (c.cause) {
    case Cause::kDoubleFeedGoingOn:
    case Cause::kDoubleFeedStopping: AddRule("phase=command action=sense key=3 asc=80 ascq=05" + where); break;
    case Cause::kJam: AddRule("phase=command action=sense key=3 asc=80 ascq=01" + where); break;
    case Cause::kTransportFault: AddRule("phase=data action=fail value=5" + where); break;
  }
  const std::size_t loaded = 3;
  Engine().LoadSheets(std::vector<enginesim::Sheet>(loaded));
  const std::uint64_t mark = Engine().Log().Mark();
  const platform::DWORD status = Scan("cut", arguments);
  const std::string& output = LastOutput();
  const SheetCount count = CountSheets(Engine(), loaded, mark);
  EXPECT_NE(status, 0u) << output;
  EXPECT_GE(count.fed, 2u) << output;
  EXPECT_EQ(count.ejected, count.started) << "a sheet stayed in the scanner\n" << output;

  // What the front end says of each side: written to a file (with its size), no image, or (in a
  // stopped job's summary) saved, given up or not scanned.
  const std::regex written("^  sheet ([0-9]+) (front|back): [0-9]+ bytes, [0-9.]+ MB/s, ([0-9]+) x ([0-9]+) -> (.*)$");
  const std::regex other("^  sheet ([0-9]+) (front|back): (no image|not scanned|given up).*$");
  std::map<std::pair<std::size_t, std::string>, int> named;
  std::vector<std::string> files;
  std::istringstream in(output);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, written)) {
      const std::size_t sheet = std::stoul(m[1]);
      ++named[std::make_pair(sheet, std::string(m[2]))];
      const std::string path = m[5];
      files.push_back(std::filesystem::path(path).filename());
      SCOPED_TRACE(path);
      std::string why;
      const auto image = roadimages::ReadImage(path, &why);
      ASSERT_TRUE(image.has_value()) << "does not decode cleanly: " << why << "\n" << output;
      EXPECT_EQ(image->width, std::stoul(m[3]));
      EXPECT_EQ(image->height, std::stoul(m[4]));
      ASSERT_LE(sheet, count.startedSheets.size());
      const enginesim::Side side = m[2] == "back" ? enginesim::Side::kBack : enginesim::Side::kFront;
      const std::uint32_t engineSheet = count.startedSheets[sheet - 1];
      EXPECT_EQ(c.format == Format::kRaw ? roadimages::CheckStampedRows(*image, engineSheet, side)
                                         : roadimages::CheckJpegBands(roadimages::ToGray(*image), engineSheet, side),
                "")
          << output;
      // Sheet 1 came before the fault: whole.
      if (sheet == 1) {
        EXPECT_EQ(image->height, SideLines("letter"));
      }
    } else if (std::regex_match(text, m, other)) {
      ++named[std::make_pair(std::size_t(std::stoul(m[1])), std::string(m[2]))];
    }
  }
  for (std::size_t sheet = 1; sheet <= count.fed; ++sheet)
    for (const char* side : {"front", "back"})
      EXPECT_GE((named[{sheet, side}]), 1) << "sheet " << sheet << " " << side << " is not named\n" << output;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(Files("cut"), files) << output;
  StopRoad();
}

std::vector<CutCase> AllCuts() {
  std::vector<CutCase> cases;
  for (const Format f : {Format::kRaw, Format::kDriverFramedJpeg, Format::kEngineFramedJpeg})
    for (const Cause c : {Cause::kDoubleFeedGoingOn, Cause::kDoubleFeedStopping, Cause::kJam, Cause::kTransportFault})
      for (const Moment m : {Moment::kFirstRead, Moment::kMiddleRead, Moment::kLastRead}) cases.push_back({f, c, m});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Road, CutSideRoadTest, testing::ValuesIn(AllCuts()),
                         [](const testing::TestParamInfo<CutCase>& info) { return Name(info.param); });

}  // namespace
}  // namespace frontend_test
