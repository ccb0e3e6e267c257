// The whole road in a fresh root: the install step, a simulated scanner with three sheets, the
// service started through the service manager, the front end scanning duplex JPEG into files, the
// service stopped. Each file must be the side of the sheet the engine stamped into it.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "InstalledRootTest.h"
#include "enginesim/PageContent.h"
#include "enginesim/SimulatedScanner.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/test/system.h"

namespace frontend_test {
namespace {

using namespace platform;

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void OnError(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

// Sheet and side from the code band the engine puts into the first rows of a JPEG side.
std::optional<enginesim::Stamp> DecodeSide(const std::vector<unsigned char>& file) {
  jpeg_decompress_struct d;
  ErrorJump err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&d);
  const std::uint32_t width = d.output_width, rows = std::min<std::uint32_t>(d.output_height, 256);
  std::vector<unsigned char> pixels(std::size_t{width} * rows);
  while (d.output_scanline < rows) {
    JSAMPROW row = pixels.data() + std::size_t{d.output_scanline} * width;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_abort_decompress(&d);
  jpeg_destroy_decompress(&d);
  return enginesim::ReadJpegBand(pixels.data(), width, rows, 1);
}

class ScanRoadTest : public InstalledRootTest {
 protected:
  void SetUp() override {
    test::SetConsoleSession(1);
    char tmpl[] = "/tmp/tt35-frontend-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/out");
    scanner_ = std::make_unique<enginesim::SimulatedScanner>(profile_, dir_ + "/dev.usb", dir_);
  }
  void TearDown() override {
    if (serviceStarted_) RunTool("tt35-install", "stop", 60000);
    if (scanner_) {
      scanner_->GetEngine().StopTimers();
      if (scanner_->Plugged()) scanner_->Unplug();
      scanner_.reset();
    }
    std::filesystem::remove_all(dir_);
  }

  static DWORD ServiceProcessId(const char16_t* name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (service != nullptr)
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    return status.dwProcessId;
  }

  // Install, plug with `sheets` in the feeder, start the service, scan with the front end's
  // `arguments`, stop the service; checks that every step succeeded and the service process ended.
  void Road(int sheets, const std::string& arguments) {
    ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
    scanner_->GetEngine().LoadSheets(std::vector<enginesim::Sheet>(sheets));

    ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
    serviceStarted_ = true;
    const DWORD servicePid = ServiceProcessId(u"TT35HS_0001_0");
    ASSERT_NE(servicePid, 0u);
    UniqueHandle serviceProcess(OpenProcess(SYNCHRONIZE, FALSE, servicePid));

    EXPECT_EQ(RunTool("tt35-frontend", dir_ + "/out " + arguments, 180000), 0u);
    EXPECT_EQ(RunTool("tt35-install", "stop", 60000), 0u);
    serviceStarted_ = false;
    // The service process itself has ended, not only reported its stop.
    if (serviceProcess) {
      EXPECT_EQ(WaitForSingleObject(serviceProcess.get(), 20000), WAIT_OBJECT_0);
    }
  }

  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/out")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Checks a P6 image of the front end: every line starts with the engine's stamp in every colour,
  // of `sheet` and `side`, line numbers rising by one from the top. Returns its height.
  std::size_t ExpectStampedPnm(const std::string& name, std::uint32_t sheet, enginesim::Side side) {
    SCOPED_TRACE(name);
    std::ifstream in(dir_ + "/out/" + name, std::ios::binary);
    std::string magic;
    std::size_t width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maximum, 255u);
    if (magic != "P6" || width < enginesim::kStampSize || height < 2) {
      ADD_FAILURE() << "image of " << width << " x " << height;
      return 0;
    }
    std::vector<unsigned char> pixels(width * height * 3);
    if (!in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()))) {
      ADD_FAILURE() << "short image";
      return 0;
    }
    std::optional<std::uint32_t> first;
    for (std::size_t row = 0; row < height; ++row) {
      for (int channel = 0; channel < 3; ++channel) {
        unsigned char stampBytes[enginesim::kStampSize];
        for (std::size_t x = 0; x < enginesim::kStampSize; ++x) stampBytes[x] = pixels[(row * width + x) * 3 + channel];
        const auto stamp = enginesim::ReadStamp(stampBytes, enginesim::kStampSize);
        if (stamp && !first) first = stamp->line - static_cast<std::uint32_t>(row);
        if (!stamp || stamp->sheet != sheet || stamp->side != side || stamp->line != *first + row) {
          ADD_FAILURE() << "row " << row << " channel " << channel << ": "
                        << (stamp ? "sheet " + std::to_string(stamp->sheet) + " line " + std::to_string(stamp->line)
                                  : std::string("no stamp"));
          return height;
        }
      }
    }
    return height;
  }

  enginesim::Profile profile_;
  std::string dir_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  bool serviceStarted_ = false;
};

TEST_F(ScanRoadTest, ThreeSheetsDuplexBecomeSixStampedJpegFiles) {
  Road(3, "");
  const std::vector<std::string> names = OutputFiles();
  ASSERT_EQ(names, (std::vector<std::string>{"page-001-back.jpg", "page-001-front.jpg", "page-002-back.jpg",
                                             "page-002-front.jpg", "page-003-back.jpg", "page-003-front.jpg"}));
  for (const std::string& name : names) {
    std::ifstream in(dir_ + "/out/" + name, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 4u) << name;
    EXPECT_EQ(file[0], 0xFF) << name;
    EXPECT_EQ(file[1], 0xD8) << name;
    EXPECT_EQ(file[file.size() - 2], 0xFF) << name;
    EXPECT_EQ(file[file.size() - 1], 0xD9) << name;
    const auto stamp = DecodeSide(file);
    ASSERT_TRUE(stamp.has_value()) << name;
    EXPECT_EQ(static_cast<int>(stamp->sheet), std::stoi(name.substr(5, 3))) << name;
    EXPECT_EQ(stamp->side, name.find("back") != std::string::npos ? enginesim::Side::kBack : enginesim::Side::kFront)
        << name;
  }
}

TEST_F(ScanRoadTest, ASimplexRasterSheetBecomesAPnmImageWithItsLinesInOrder) {
  Road(1, "--simplex --raster --dpi 100");
  ASSERT_EQ(OutputFiles(), (std::vector<std::string>{"page-001-front.pnm"}));
  ExpectStampedPnm("page-001-front.pnm", 1, enginesim::Side::kFront);
}

// Both sides of a raster page come interleaved in one stream; each side's file holds that side's
// lines only, all of them, in order, page by page.
TEST_F(ScanRoadTest, DuplexRasterSheetsBecomeAPnmImagePerSide) {
  Road(2, "--raster --dpi 100");
  ASSERT_EQ(OutputFiles(), (std::vector<std::string>{"page-001-back.pnm", "page-001-front.pnm", "page-002-back.pnm",
                                                     "page-002-front.pnm"}));
  std::size_t heights[2][2] = {};
  for (std::uint32_t page = 1; page <= 2; ++page)
    for (const enginesim::Side side : {enginesim::Side::kFront, enginesim::Side::kBack}) {
      const std::string name = "page-00" + std::to_string(page) + (side == enginesim::Side::kBack ? "-back" : "-front") +
                               ".pnm";
      heights[page - 1][side == enginesim::Side::kBack] = ExpectStampedPnm(name, page, side);
    }
  const std::optional<enginesim::Window> window = scanner_->GetEngine().CurrentWindow();
  ASSERT_TRUE(window.has_value());
  for (const auto& page : heights)
    for (const std::size_t height : page) EXPECT_EQ(height, window->LinesPerSide());
}

}  // namespace
}  // namespace frontend_test
