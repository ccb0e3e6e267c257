// Hardware rotation through the whole road: the window asks the engine to turn each side by 90°,
// 180° or 270°; every file the front end writes must be the scanned side turned, at the turned
// size: raw files sample by sample against the engine's stamped source, JPEG files decoded cleanly
// and near the source everywhere, the sheet's code band found once turned back.
#include <cstdlib>
#include <iterator>
#include <tuple>
#include <utility>

#include "EngineRoadFixture.h"
#include "testsupport/JpegDecoding.h"

namespace frontend_test {
namespace {

enum class Mode { kColour, kGray, kBw };
const char* ModeName(Mode m) { return m == Mode::kColour ? "colour" : m == Mode::kGray ? "gray" : "bw"; }

struct Image {
  std::uint32_t width = 0, height = 0, channels = 1;
  bool oneBit = false;
  std::vector<std::uint8_t> samples;  // one byte per sample (1-bit: 0 white, 1 black)
  int warnings = 0;
  std::uint8_t At(std::uint32_t x, std::uint32_t y, std::uint32_t c) const {
    return samples[(std::size_t{y} * width + x) * channels + c];
  }
};

// A P6, P5 or P4 file as the front end writes it; the file's size must be exactly its header and
// its rows.
std::optional<Image> ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream head(std::string(file.begin(), file.begin() + std::min<std::size_t>(file.size(), 64)));
  std::string magic;
  Image img;
  head >> magic >> img.width >> img.height;
  std::size_t maximum = 1;
  if (magic != "P4") head >> maximum;
  head.get();
  const std::size_t offset = static_cast<std::size_t>(head.tellg());
  if ((magic != "P6" && magic != "P5" && magic != "P4") || maximum == 0 || img.width == 0) return std::nullopt;
  img.channels = magic == "P6" ? 3 : 1;
  img.oneBit = magic == "P4";
  const std::size_t rowBytes = img.oneBit ? (img.width + 7) / 8 : std::size_t{img.width} * img.channels;
  EXPECT_EQ(file.size(), offset + rowBytes * img.height) << path;
  if (file.size() != offset + rowBytes * img.height) return std::nullopt;
  img.samples.resize(std::size_t{img.width} * img.height * img.channels);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      for (std::uint32_t c = 0; c < img.channels; ++c) {
        const unsigned char* row = &file[offset + y * rowBytes];
        img.samples[(std::size_t{y} * img.width + x) * img.channels + c] =
            img.oneBit ? (row[x / 8] >> (7 - x % 8)) & 1 : row[std::size_t{x} * img.channels + c];
      }
  return img;
}

// A JPEG file decoded to gray, counting the decoder's warnings.
std::optional<Image> ReadJpeg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 4) return std::nullopt;
  auto decoded = testsupport::DecodeJpeg(file, {.gray = true});
  if (!decoded) return std::nullopt;
  Image img;
  img.width = decoded->width;
  img.height = decoded->height;
  img.samples = std::move(decoded->pixels);
  img.warnings = decoded->warnings;
  return img;
}

// The scanned pixel behind delivered pixel (x, y) of a side scanned w x h, turned clockwise.
void Scanned(int degrees, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y, std::uint32_t& sx,
             std::uint32_t& sy) {
  if (degrees == 90) sx = y, sy = h - 1 - x;
  else if (degrees == 180) sx = w - 1 - x, sy = h - 1 - y;
  else sx = w - 1 - y, sy = x;
}

using Case = std::tuple<int, bool, bool, Mode>;  // degrees, JPEG, duplex, mode

class RotationRoadTest : public EngineRoadTest, public testing::WithParamInterface<Case> {
 protected:
  RotationRoadTest() {
    profile_.hardwareIp = 1;  // the image-processing block (and its rotation byte) goes to the engine
    // JPEG turned sideways: the engine writes each side as a whole file with its own frame header
    // (the driver's own header keeps the window's unturned width); 180°: the driver frames it.
    if (std::get<1>(GetParam()) && std::get<0>(GetParam()) != 180) profile_.b96 |= 0x01;
  }

  // Raw: the file turned back into the engine's line layout must be the scanned side byte for byte
  // (after the host's tables), every line with its stamp.
  void ExpectTurnedRaw(const Image& img, const enginesim::Window& scanned, std::uint32_t lines, int degrees,
                       std::uint32_t sheet, enginesim::Side side) {
    const std::uint32_t width = scanned.pixelsPerLine, bpl = scanned.bytesPerLine;
    std::vector<std::uint8_t> back(std::size_t{bpl} * lines, 0);
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = 0; x < img.width; ++x) {
        std::uint32_t sx = 0, sy = 0;
        Scanned(degrees, width, lines, x, y, sx, sy);
        std::uint8_t* line = &back[std::size_t{sy} * bpl];
        for (std::uint32_t c = 0; c < img.channels; ++c) {
          const std::uint8_t v = img.At(x, y, c);
          if (scanned.composition == enginesim::kColour) line[c * width + sx] = v;
          else if (scanned.composition == enginesim::kGray) line[sx] = v;
          else line[sx / 8] |= static_cast<std::uint8_t>(v << (7 - sx % 8));
        }
      }
    std::vector<std::uint8_t> expect(bpl);
    for (std::uint32_t l = 0; l < lines; ++l) {
      enginesim::RawLine(scanned, enginesim::ColourOrder::kPlanes, side, sheet, l, false, expect.data());
      Tone(scanned, expect.data());
      const std::uint8_t* line = &back[std::size_t{l} * bpl];
      const auto diff = std::mismatch(expect.begin(), expect.end(), line);
      ASSERT_TRUE(diff.first == expect.end())
          << "scanned line " << l << " differs from byte " << (diff.first - expect.begin()) << " of " << bpl << ": "
          << int{*diff.second} << " for " << int{*diff.first};
      const auto stamp = enginesim::ReadStamp(line, bpl);
      ASSERT_TRUE(stamp.has_value()) << "scanned line " << l;
      EXPECT_EQ(stamp->sheet, sheet);
      EXPECT_EQ(stamp->side, side);
      EXPECT_EQ(stamp->line, l);
    }
  }

  // What the engine does to a scanned line with the tables the host sent it: the matrix (nine 12-bit
  // coefficients, 0x400 = 1.0, little-endian) and the gamma table per channel (gray: the first),
  // the stamp pixels left as they are. 1-bit lines are not toned.
  void Tone(const enginesim::Window& w, std::uint8_t* line) {
    const std::vector<std::uint8_t> gamma[3] = {Engine().Gamma(0), Engine().Gamma(1), Engine().Gamma(2)};
    for (const auto& g : gamma) ASSERT_EQ(g.size(), 256u);
    if (w.composition == enginesim::kGray) {
      for (std::uint32_t x = enginesim::kStampSize; x < w.bytesPerLine; ++x) line[x] = gamma[0][line[x]];
      return;
    }
    if (w.composition != enginesim::kColour) return;
    const std::vector<std::uint8_t> m = Engine().Matrix();
    ASSERT_EQ(m.size(), 18u);
    int k[9];
    for (int i = 0; i < 9; ++i) {
      const int v = (m[2 * i] | m[2 * i + 1] << 8) & 0xFFF;
      k[i] = v >= 0x800 ? v - 0x1000 : v;
    }
    const std::uint32_t px = w.pixelsPerLine;
    for (std::uint32_t x = enginesim::kStampSize; x < px; ++x) {
      const int in[3] = {line[x], line[px + x], line[2 * px + x]};
      for (int c = 0; c < 3; ++c) {
        const int v = std::clamp((k[3 * c] * in[0] + k[3 * c + 1] * in[1] + k[3 * c + 2] * in[2] + 512) >> 10, 0, 255);
        line[c * px + x] = gamma[c][v];
      }
    }
  }

  // Black and white from gray JPEG: black where the scanned source is darker than the middle
  // threshold (but for JPEG's error near it); turned back, the code band names sheet and side.
  void ExpectTurnedBw(const Image& img, const enginesim::Window& scanned, std::uint32_t lines, int degrees,
                      std::uint32_t sheet, enginesim::Side side) {
    ASSERT_TRUE(img.oneBit);
    const std::uint32_t width = scanned.pixelsPerLine;
    std::vector<std::uint8_t> back(std::size_t{width} * lines);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = 0; x < img.width; ++x) {
        std::uint32_t sx = 0, sy = 0;
        Scanned(degrees, width, lines, x, y, sx, sy);
        const bool black = img.At(x, y, 0) != 0;
        back[std::size_t{sy} * width + sx] = black ? 0 : 255;
        if (black != (enginesim::JpegSample(sheet, side, sx, sy, false) < 128)) ++wrong;
      }
    EXPECT_LT(wrong, std::size_t{img.width} * img.height / 50) << "pixels on the wrong side of the threshold";
    const auto band = enginesim::ReadJpegBand(back.data(), width, lines, 1);
    ASSERT_TRUE(band.has_value());
    EXPECT_EQ(band->sheet, sheet);
    EXPECT_EQ(band->side, side);
  }

  // JPEG: near the scanned source at every pixel; turned back, the code band names sheet and side.
  void ExpectTurnedJpeg(const Image& img, const enginesim::Window& scanned, std::uint32_t lines, int degrees,
                        std::uint32_t sheet, enginesim::Side side) {
    EXPECT_EQ(img.warnings, 0);
    const std::uint32_t width = scanned.pixelsPerLine;
    std::vector<std::uint8_t> back(std::size_t{width} * lines);
    std::uint64_t error = 0;
    std::size_t far = 0;
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = 0; x < img.width; ++x) {
        std::uint32_t sx = 0, sy = 0;
        Scanned(degrees, width, lines, x, y, sx, sy);
        const std::uint8_t v = img.At(x, y, 0);
        back[std::size_t{sy} * width + sx] = v;
        const int d = std::abs(int{v} - int{enginesim::JpegSample(sheet, side, sx, sy, false)});
        error += static_cast<std::uint64_t>(d);
        if (d > 48) ++far;
      }
    const std::size_t pixels = std::size_t{img.width} * img.height;
    EXPECT_LT(error, 6u * pixels) << "mean error above 6";
    EXPECT_LT(far, pixels / 100) << "pixels far from the source";
    const auto band = enginesim::ReadJpegBand(back.data(), width, lines, 1);
    ASSERT_TRUE(band.has_value());
    EXPECT_EQ(band->sheet, sheet);
    EXPECT_EQ(band->side, side);
  }
};

TEST_P(RotationRoadTest, EveryFileIsItsSideTurned) {
  const auto [degrees, jpeg, duplex, mode] = GetParam();
  const std::uint32_t sheets = 2;
  if (!jpeg && duplex) {
    // Two-sided raw in the transfer modes the driver takes, one per case.
    static const int kModes[] = {0, 5, 6, 7};
    Engine().SetTransferMode(kModes[(degrees / 90 + static_cast<int>(mode)) % 4], 16);
  }
  Engine().LoadSheets(std::vector<enginesim::Sheet>(sheets));
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  std::string args = "--dpi 100 --rotation " + std::to_string(degrees) + " --mode " + ModeName(mode) +
                     (jpeg ? " --format jpeg" : " --format pnm") + (duplex ? "" : " --simplex");
  StartFrontend("out", args);
  ASSERT_EQ(WaitFrontend(180000), 0);

  const std::optional<enginesim::Window> window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value());
  const std::uint32_t lines = window->LinesPerSide();
  const bool sideways = degrees != 180;
  const std::uint32_t width = sideways ? lines : window->pixelsPerLine;
  const std::uint32_t height = sideways ? window->pixelsPerLine : lines;

  std::vector<std::string> expected;
  for (std::uint32_t page = 1; page <= sheets; ++page)
    for (const char* side : {"back", "front"}) {
      if (!duplex && std::string(side) == "back") continue;
      char name[40];
      // Black and white is written as a 1-bit image, from the gray JPEG side thresholded.
      std::snprintf(name, sizeof name, "page-%03u-%s.%s", page, side, jpeg && mode != Mode::kBw ? "jpg" : "pnm");
      expected.push_back(name);
    }
  ASSERT_EQ(Files("out"), expected);
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    const std::uint32_t sheet = static_cast<std::uint32_t>(std::stoul(name.substr(5, 3)));
    const enginesim::Side side = name.find("back") != std::string::npos ? enginesim::Side::kBack : enginesim::Side::kFront;
    const std::string path = dir_ + "/out/" + name;
    const std::optional<Image> img = jpeg && mode != Mode::kBw ? ReadJpeg(path) : ReadPnm(path);
    ASSERT_TRUE(img.has_value());
    ASSERT_EQ(img->width, width);
    ASSERT_EQ(img->height, height);
    if (jpeg && mode == Mode::kBw) ExpectTurnedBw(*img, *window, lines, degrees, sheet, side);
    else if (jpeg) ExpectTurnedJpeg(*img, *window, lines, degrees, sheet, side);
    else ExpectTurnedRaw(*img, *window, lines, degrees, sheet, side);
  }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  const auto [degrees, jpeg, duplex, mode] = info.param;
  return std::to_string(degrees) + (jpeg ? "Jpeg" : "Raw") + (duplex ? "Duplex" : "Simplex") +
         (mode == Mode::kColour ? "Colour" : mode == Mode::kGray ? "Gray" : "Bw");
}

// Every rotation, framing, side count and colour mode; black and white only as JPEG, because this
// scanner's description sends black and white as 8-bit gray JPEG whatever the format asked for (its
// only bit-depth reduction is a threshold, which becomes gray JPEG), so no 1-bit lines reach the
// road.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (int degrees : {90, 180, 270})
    for (bool jpeg : {false, true})
      for (bool duplex : {false, true})
        for (Mode mode : {Mode::kColour, Mode::kGray, Mode::kBw})
          if (jpeg || mode != Mode::kBw) cases.emplace_back(degrees, jpeg, duplex, mode);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rotations, RotationRoadTest, testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace frontend_test
