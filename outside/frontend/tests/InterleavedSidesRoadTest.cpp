// Engines that deliver both sides in one stream (transfer mode 3), in runs of a number of lines of
// each side in turn that the engine names: the number travels through the driver's metadata and the
// service's raster descriptor to the front end, which splits the stream by it. Runs of other than
// 16 lines (what a lost value falls back to) show that it arrives.
#include "EngineRoadFixture.h"

namespace frontend_test {
namespace {

using InterleavedSidesRoadTest = EngineRoadTest;

// Jobs one after another on one service, each in runs of its own length: every job is split by the
// runs its engine names, not by the first job's.
TEST_F(InterleavedSidesRoadTest, DuplexRasterSheetsArriveWholeSidePerFile) {
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  std::uint32_t sheet = 1;
  for (const std::uint32_t lines : {8u, 40u, 16u}) {
    SCOPED_TRACE("runs of " + std::to_string(lines) + " lines");
    Engine().SetTransferMode(3, lines);
    Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
    std::filesystem::remove_all(dir_ + "/after");
    ExpectNextScanWhole(sheet, 2);
    sheet += 2;
  }
}

}  // namespace
}  // namespace frontend_test
