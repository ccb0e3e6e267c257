// scripts/scan.sh run as a new user runs it (a home of their own, the clone's folder, no machine
// root named) on pictures of their own: a picture the scanner cannot read is named, the user's own
// file with the reason, before any sheet moves; a picture larger than the largest sheet is named
// with what a scan cuts, and comes whole when asked.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "RoadImages.h"
#include "enginesim/PngWriter.h"
#include "enginesim/SheetPicture.h"
#include "testsupport/SimulatedScanner.h"

namespace frontend_test {
namespace {

class ScanScriptPicturesRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = testsupport::MakeTempFolder("tt35-scan-script");
    ASSERT_FALSE(home_.empty());
  }
  void TearDown() override { testsupport::RemoveFolder(home_); }

  // scan.sh with `arguments`, with only the variables a login gives; its status and what it said.
  int Scan(const std::string& arguments, std::string* output) {
    const std::string log = home_ + "/scan.log";
    std::string command = std::string("cd '") + TT35_SOURCE_DIR + "' && env -i HOME='" + home_ +
                          "' PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TT35_BUILD='" + TT35_BUILD_DIR + "'";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) command += std::string(" ") + name + "='" + value + "'";
    command += " timeout 240 bash scripts/scan.sh " + arguments + " < /dev/null > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::vector<std::uint8_t> text = roadimages::ReadFile(log);
    output->assign(text.begin(), text.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A white picture of w x h pixels, as a PNG file at `dpi` (0: with no density).
  std::string Picture(const std::string& name, std::uint32_t w, std::uint32_t h, double dpi) {
    const std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3, 0xFF);
    std::string why;
    const std::string path = home_ + "/" + name;
    EXPECT_TRUE(enginesim::WritePng(path, w, h, rgb.data(), dpi, &why)) << why;
    return path;
  }

  std::string home_;
};

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(ScanScriptPicturesRoadTest, APictureItCannotReadIsNamedWithTheReasonBeforeAnySheetMoves) {
  const std::string good = Picture("good page.png", 200, 300, 100);
  const std::vector<std::uint8_t> png = roadimages::ReadFile(good);
  // A PNG that says it is 20000 x 20000 pixels: the scanner reads no further than its header.
  std::string huge(png.begin(), png.end());
  huge[16] = huge[20] = 0;
  huge[17] = huge[21] = 0;
  huge[18] = huge[22] = 0x4E;
  huge[19] = huge[23] = 0x20;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut.png", std::string(png.begin(), png.begin() + static_cast<long>(png.size() / 2)), "PNG data damaged"},
      {"empty.png", "", "the file is empty"},
      {"notes.png", "a text, not a picture\n", "neither PNG, JPEG nor PNM"},
      {"huge.png", huge, "picture of 20000 x 20000 pixels is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = home_ + "/" + c.name;
    Write(bad, c.bytes);
    std::string output;
    // The bad picture second: the first one is not scanned either.
    EXPECT_EQ(Scan("'" + home_ + "/out' '" + good + "' " + bad, &output), 1) << output;
    EXPECT_NE(output.find("scan: " + bad + ": " + c.reason), std::string::npos) << output;
    EXPECT_EQ(output.find("Locked"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(home_ + "/out")) << output;
  }
  // The pictures come first: an option before them is named as the mistake.
  std::string output;
  EXPECT_EQ(Scan("'" + home_ + "/out' --duplex '" + good + "'", &output), 2) << output;
  EXPECT_EQ(output.rfind("scan: no picture before the option --duplex: the pictures come first", 0), 0u) << output;
  EXPECT_NE(output.find("\nusage: bash scripts/scan.sh OUT page1.png"), std::string::npos) << output;
}

TEST_F(ScanScriptPicturesRoadTest, APictureLargerThanTheLargestSheetIsNamedWithWhatIsCutAndComesWholeWhenAsked) {
  // An A4 page turned sideways at 300 dpi, and a 72-dpi photo of 25 x 16.7 in.
  const std::string landscape = Picture("landscape.png", 3508, 2480, 300);
  const std::string photo = Picture("photo.png", 1800, 1200, 72);
  struct Case {
    std::string arguments;
    std::string warning;  // "" for none
    std::uint32_t width, height;  // of the scanned front at 150 dpi
  } cases[] = {
      {landscape, landscape + ": a sheet of 11.69 x 8.27 in (3508 x 2480 pixels at 300 dpi) is larger than the "
                              "largest sheet the scanner takes, 8.50 x 14.00 in: a scan cuts up to 1.60 in off each "
                              "side (--fit scales it down to that sheet, --picture-dpi N gives its scale)",
       0, 1240},
      {landscape + " --fit", "", 1275, 901},
      {photo, photo + ": a sheet of 25.00 x 16.67 in (1800 x 1200 pixels at 72 dpi) is larger than the largest "
                      "sheet the scanner takes, 8.50 x 14.00 in: a scan cuts up to 8.25 in off each side and 2.67 in "
                      "off its end",
       0, 0},
      {photo + " --picture-dpi 300", "", 900, 600},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string out = home_ + "/out" + std::to_string(++run);
    std::string output;
    ASSERT_EQ(Scan(out + " " + c.arguments, &output), 0) << output;
    if (c.warning.empty()) {
      EXPECT_EQ(output.find("warning"), std::string::npos) << output;
    } else {
      EXPECT_NE(output.find("scan: warning: " + c.warning), std::string::npos) << output;
    }
    std::string why;
    const auto image = roadimages::ReadImage(out + "/page-001-front.jpg", &why);
    ASSERT_TRUE(image.has_value()) << why << "\n" << output;
    if (c.width) {
      EXPECT_EQ(image->width, c.width);
    }
    if (c.height) {
      EXPECT_EQ(image->height, c.height);
    }
  }
}

}  // namespace
}  // namespace frontend_test
