// Automatic size through the whole road: each side of a sheet picture (A4, letter, a 6 x 4 in
// photo, each at 300 dpi) comes as the sheet's width and length at the resolution, rounded as the
// fixed paper sizes round (to the nearest pixel, a half up), starting and ending on the sheet's own
// edges, raw and JPEG. Above 300 dpi the scanner does not find the side edges: a side is then as
// wide as the whole frame, and still as long as its sheet.
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ScannerRoad.h"
#include "enginesim/SheetPicture.h"

namespace frontend_test {
namespace {

struct SheetSize {
  const char* name;
  double width, length;  // inch; the picture is that at 300 dpi, to the nearest pixel
};
constexpr SheetSize kSheets[] = {{"a4", 210 / 25.4, 297 / 25.4}, {"letter", 8.5, 11}, {"photo", 6, 4}};

// A sheet picture at 300 dpi: white with a dark border a twentieth of an inch wide, which every
// resolution sees in its outermost pixels.
std::shared_ptr<const enginesim::Picture> Page(const SheetSize& s) {
  auto p = std::make_shared<enginesim::Picture>();
  p->dpi = 300;
  p->width = static_cast<std::uint32_t>(std::lround(s.width * 300));
  p->height = static_cast<std::uint32_t>(std::lround(s.length * 300));
  p->rgb.assign(std::size_t{p->width} * p->height * 3, 0xFF);
  for (std::uint32_t y = 0; y < p->height; ++y)
    for (std::uint32_t x = 0; x < p->width; ++x)
      if (x < 15 || y < 15 || x + 15 >= p->width || y + 15 >= p->height)
        std::fill_n(&p->rgb[(std::size_t{y} * p->width + x) * 3], 3, 0x20);
  p->source = s.name;
  return p;
}

// The fixed paper sizes' rounding: the nearest pixel, a half up.
std::size_t Pixels(double inches, int dpi) { return static_cast<std::size_t>(std::floor(inches * dpi + 0.5)); }

struct AutomaticCase {
  int dpi;
  bool jpeg;
};

void PrintTo(const AutomaticCase& c, std::ostream* os) { *os << c.dpi << " dpi " << (c.jpeg ? "JPEG" : "raw"); }

class AutomaticSizeRoadTest : public ScannerRoadTest, public testing::WithParamInterface<AutomaticCase> {};

TEST_P(AutomaticSizeRoadTest, EachSideIsItsSheetsSizeAtTheResolution) {
  const AutomaticCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  std::vector<enginesim::Sheet> sheets;
  for (const SheetSize& s : kSheets) {
    enginesim::Sheet sheet;
    sheet.picture[0] = Page(s);
    sheets.push_back(sheet);
  }
  Engine().LoadSheets(sheets);
  // Raw sides in gray: the width rule is the colour one, at a third of the bytes.
  const std::string arguments = "--paper auto --simplex --dpi " + std::to_string(c.dpi) +
                                (c.jpeg ? " --format jpeg" : " --format pnm --mode gray");
  ASSERT_EQ(Scan("out", arguments), 0u) << LastOutput();
  const std::optional<enginesim::Window> window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value());
  const bool edgesFound = c.dpi <= 300;
  for (std::size_t i = 0; i < std::size(kSheets); ++i) {
    const SheetSize& s = kSheets[i];
    SCOPED_TRACE(s.name);
    std::string why;
    const auto image = roadimages::ReadImage(Folder("out") + "/" + FileName(static_cast<long>(i) + 1,
                                             enginesim::Side::kFront, c.jpeg ? "jpg" : "pnm"), &why);
    ASSERT_TRUE(image.has_value()) << why << "\n" << LastOutput();
    // The sheet is its picture: 2480 x 3508 pixels is an A4 sheet of 8.267 x 11.693 in.
    const enginesim::Picture& p = *sheets[i].picture[0];
    EXPECT_EQ(image->width, edgesFound ? Pixels(p.width / p.dpi, c.dpi) : window->pixelsPerLine);
    EXPECT_EQ(image->height, Pixels(p.height / p.dpi, c.dpi));
    EXPECT_EQ(image->warnings, 0);
    // The outermost pixels are the sheet's border: no column of the frame beyond the sheet, none
    // of the sheet left out (a side starting a column early or late is off by one pixel here).
    const auto dark = [&](std::size_t x, std::size_t y) { return image->Row(y)[x * image->channels] < 128; };
    const std::size_t last = image->width - 1, bottom = image->height - 1, middle = image->height / 2;
    EXPECT_TRUE(dark(last / 2, 0) && dark(last / 2, bottom));
    EXPECT_FALSE(dark(last / 2, middle));
    if (edgesFound) {
      EXPECT_TRUE(dark(0, middle) && dark(last, middle));
      EXPECT_FALSE(dark(1 + c.dpi / 20, middle) || dark(last - 1 - c.dpi / 20, middle));
    }
  }
  StopRoad();
}

INSTANTIATE_TEST_SUITE_P(Road, AutomaticSizeRoadTest,
                         testing::Values(AutomaticCase{100, false}, AutomaticCase{100, true}, AutomaticCase{150, false},
                                         AutomaticCase{150, true}, AutomaticCase{200, false}, AutomaticCase{200, true},
                                         AutomaticCase{300, false}, AutomaticCase{300, true}, AutomaticCase{600, false},
                                         AutomaticCase{600, true}),
                         [](const testing::TestParamInfo<AutomaticCase>& info) {
                           return std::to_string(info.param.dpi) + (info.param.jpeg ? "Jpeg" : "Raw");
                         });

}  // namespace
}  // namespace frontend_test
