// Brightness, contrast and gamma through the whole road: the settings model folds them into the
// gamma tables, the engine applies the tables to the raw samples it delivers, so a ramp page comes
// back as the tone curve of each sample value; the stamps stay readable. The engine tones a JPEG
// side before it compresses it, so a JPEG side moves as the raw side does.
#include <cmath>

#include "EngineRoadFixture.h"
#include "RoadImages.h"

namespace frontend_test {
namespace {

// The tone curve of the settings model, written out here from its definition.
int Curve(int v, int brightness, int contrast, double gamma) {
  double e = v / 255.0;
  const double d = (brightness - 128) * 0.0078125;
  e = d < 0 ? e * (d + 1) : e + (1 - e) * d;
  const double p = (contrast - 128) * 0.0078125;
  double f = e > 0.5 ? 1 - e : e;
  if (f < 0) f = 0;
  const double k = p < 0 ? p + 1 : 1 / (1 - p);
  const double g = std::pow(2 * f, k);
  const double w = e > 0.5 ? 1 - g * 0.5 : g * 0.5;
  return static_cast<int>(std::pow(w, 1 / gamma) * 255) & 0xFF;
}

// The description's default white level: the tables send everything above it to white.
constexpr int kWhiteLevel = 235;
int Table(int v, int brightness, int contrast, double gamma) {
  const int t = Curve(v, brightness, contrast, gamma);
  return t > kWhiteLevel ? 255 : t;
}

struct Tone {
  const char* mode;
  int brightness, contrast;
  const char* gamma;
};

void PrintTo(const Tone& t, std::ostream* os) {
  *os << t.mode << " brightness " << t.brightness << " contrast " << t.contrast << " gamma " << t.gamma;
}

class ToneRoadTest : public EngineRoadTest, public testing::WithParamInterface<Tone> {};

TEST_P(ToneRoadTest, ARampPageComesBackThroughTheToneCurve) {
  const Tone t = GetParam();
  enginesim::Sheet ramp;
  ramp.ramp = true;
  Engine().LoadSheets({ramp});
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  StartFrontend("out", std::string("--dpi 100 --simplex --format pnm --mode ") + t.mode + " --brightness " +
                           std::to_string(t.brightness) + " --contrast " + std::to_string(t.contrast) + " --gamma " +
                           t.gamma);
  ASSERT_EQ(WaitFrontend(180000), 0);
  ASSERT_EQ(Files("out"), std::vector<std::string>{"page-001-front.pnm"});

  std::ifstream in(dir_ + "/out/page-001-front.pnm", std::ios::binary);
  std::string magic;
  std::size_t width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  const bool colour = std::string(t.mode) == "colour";
  ASSERT_EQ(magic, colour ? "P6" : "P5");
  const std::size_t channels = colour ? 3 : 1;
  const std::optional<enginesim::Window> window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value());
  ASSERT_EQ(width, window->pixelsPerLine);
  ASSERT_EQ(height, window->LinesPerSide());
  ASSERT_GE(width, 16u + 256u);  // the ramp runs through every value
  std::vector<unsigned char> pixels(width * height * channels);
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size())));

  const double gamma = std::stod(t.gamma);
  int changed = 0;
  for (std::size_t row = 0; row < height; ++row) {
    const unsigned char* line = &pixels[row * width * channels];
    for (std::size_t c = 0; c < channels; ++c) {
      unsigned char stamp[enginesim::kStampSize];
      for (std::size_t x = 0; x < enginesim::kStampSize; ++x) stamp[x] = line[x * channels + c];
      const auto s = enginesim::ReadStamp(stamp, sizeof stamp);
      ASSERT_TRUE(s && s->line == row && s->sheet == 1) << "row " << row;
    }
    for (std::size_t x = enginesim::kStampSize; x < width; ++x) {
      const int want = Table(static_cast<int>(x % 256), t.brightness, t.contrast, gamma);
      for (std::size_t c = 0; c < channels; ++c)
        ASSERT_EQ(int{line[x * channels + c]}, want) << "row " << row << " pixel " << x << " channel " << c;
      if (row == 0 && want != Table(static_cast<int>(x % 256), 128, 128, 1.0)) ++changed;
    }
  }
  EXPECT_GT(changed, 100);  // the setting really moved the ramp
}

// The default format: each side decodes to the engine's test content through the same curve, within
// the losses of the compression; the code band (kept as printed) still names its sheet and side.
TEST_P(ToneRoadTest, AJpegSideComesBackThroughTheToneCurve) {
  const Tone t = GetParam();
  Engine().LoadSheets({enginesim::Sheet{}});
  ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
  StartFrontend("out", std::string("--dpi 100 --mode ") + t.mode + " --brightness " + std::to_string(t.brightness) +
                           " --contrast " + std::to_string(t.contrast) + " --gamma " + t.gamma);
  ASSERT_EQ(WaitFrontend(180000), 0);
  ASSERT_EQ(Files("out"), (std::vector<std::string>{"page-001-back.jpg", "page-001-front.jpg"}));
  const double gamma = std::stod(t.gamma);
  for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack}) {
    SCOPED_TRACE(roadimages::SideName(side));
    std::string why;
    const auto image = roadimages::DecodeJpeg(
        roadimages::ReadFile(dir_ + "/out/page-001-" + roadimages::SideName(side) + ".jpg"), &why);
    ASSERT_TRUE(image.has_value()) << why;
    EXPECT_EQ(image->warnings, 0) << why;
    EXPECT_EQ(roadimages::CheckJpegBands(*image, 1, side), "");
    // Far from its toned value is a pixel nearer its untoned one than the compression explains.
    std::size_t far = 0, moved = 0, pixels = 0;
    for (std::size_t y = 0; y < image->height; ++y) {
      if (enginesim::JpegBandRow(static_cast<std::uint32_t>(y))) continue;
      for (std::size_t x = 0; x < image->width; ++x) {
        const int source = enginesim::JpegSample(1, side, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), false);
        const int want = Table(source, t.brightness, t.contrast, gamma), plain = Table(source, 128, 128, 1.0);
        ++pixels;
        if (std::abs(want - plain) > 24) ++moved;
        for (int c = 0; c < image->channels; ++c)
          if (std::abs(int{image->Row(y)[x * static_cast<std::size_t>(image->channels) + static_cast<std::size_t>(c)]} - want) > 12)
            ++far;
      }
    }
    EXPECT_GT(moved, pixels / 10);  // the setting really moves this content
    EXPECT_LT(far, pixels / 100) << "of " << pixels;
  }
}

std::string ToneName(const testing::TestParamInfo<Tone>& info) {
  std::string gamma = info.param.gamma;
  std::replace(gamma.begin(), gamma.end(), '.', '_');
  return std::string(info.param.mode) + "B" + std::to_string(info.param.brightness) + "C" +
         std::to_string(info.param.contrast) + "G" + gamma;
}

INSTANTIATE_TEST_SUITE_P(Settings, ToneRoadTest,
                         testing::Values(Tone{"colour", 192, 128, "1.0"}, Tone{"colour", 128, 192, "1.0"},
                                         Tone{"colour", 128, 128, "2.0"}, Tone{"gray", 96, 160, "0.5"},
                                         Tone{"gray", 128, 128, "2.0"}),
                         ToneName);

}  // namespace
}  // namespace frontend_test
