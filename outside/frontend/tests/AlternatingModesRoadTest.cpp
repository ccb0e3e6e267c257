// Engines that alternate the sides read by read (transfer modes 0 and 7) with an automatic-size
// window, the default at 100 dpi: the host reads each side's first block as one line, a sense and
// the rest. Through the whole road both sides of every sheet arrive whole, each in its own file.
#include "EngineRoadFixture.h"

namespace frontend_test {
namespace {

class AlternatingModesRoadTest : public EngineRoadTest, public testing::WithParamInterface<int> {};

TEST_P(AlternatingModesRoadTest, DuplexRasterSheetsArriveWholeSidePerFile) {
  Engine().SetTransferMode(GetParam(), 16);
  Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  ExpectNextScanWhole(1, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, AlternatingModesRoadTest, testing::Values(0, 7));

}  // namespace
}  // namespace frontend_test
