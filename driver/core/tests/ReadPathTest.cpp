// A scan through the built library's exports against the simulated engine: the boundary codes of
// each call, the image bytes (framed JPEG decoded with libjpeg, raw lines by their stamps), the
// Result document per block, and the engine commands of page ends, job ends and conditions.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "LLDExports.h"
#include "LLD_CC.h"
#include "SimulatedScannerFixture.h"
#include "enginesim/PageContent.h"
#include "platform/loader.h"
#include "platform/oleauto.h"

using namespace platform;
using Bytes = std::vector<BYTE>;

namespace {

struct Block {
  DWORD result = 0;  // 0, or the code of the failed call's error result
  DWORD boundary = 0;
  Bytes data;
  std::u16string metadata;
};

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The text of the first element `name` in a document ("" when there is none).
std::string Element(const std::u16string& doc, const std::string& name) {
  const std::string text = Narrow(doc);
  const std::size_t start = text.find("<" + name + ">");
  if (start == std::string::npos) return "";
  const std::size_t from = start + name.size() + 2;
  return text.substr(from, text.find('<', from) - from);
}

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void OnError(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

// The stamp of a framed JPEG side: sheet and side from the engine's code band.
std::optional<enginesim::Stamp> DecodeSide(const Bytes& file) {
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
  // The header's height is the window's (both sides' lines); the code band lies in the first rows.
  const std::uint32_t width = d.output_width, rows = std::min<std::uint32_t>(d.output_height, 256);
  Bytes pixels(std::size_t{width} * rows);
  while (d.output_scanline < rows) {
    JSAMPROW row = pixels.data() + std::size_t{d.output_scanline} * width;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_abort_decompress(&d);
  jpeg_destroy_decompress(&d);
  return enginesim::ReadJpegBand(pixels.data(), width, rows, 1);
}

// The ASCII text of a first-IFD entry of the Exif APP1 in a JPEG file ("" when absent).
std::string ExifText(const Bytes& file, std::uint16_t tag) {
  static const char kExif[] = "Exif\0\0";
  const auto at = std::search(file.begin(), file.end(), kExif, kExif + 6);
  if (at == file.end()) return "";
  const std::size_t tiff = static_cast<std::size_t>(at - file.begin()) + 6;
  if (tiff + 8 > file.size()) return "";
  const bool big = file[tiff] == 'M';
  auto u16 = [&](std::size_t o) -> std::uint32_t {
    return o + 2 > file.size() ? 0 : big ? (file[o] << 8 | file[o + 1]) : (file[o + 1] << 8 | file[o]);
  };
  auto u32 = [&](std::size_t o) -> std::uint32_t {
    return big ? (u16(o) << 16 | u16(o + 2)) : (u16(o + 2) << 16 | u16(o));
  };
  const std::size_t ifd = tiff + u32(tiff + 4);
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (e + 12 > file.size()) return "";
    if (u16(e) != tag || u16(e + 2) != 2) continue;
    const std::uint32_t count = u32(e + 4);
    const std::size_t value = count <= 4 ? e + 8 : tiff + u32(e + 8);
    if (count == 0 || value + count > file.size()) return "";
    // A text written over a longer one keeps the entry's count: it ends at its first NUL.
    const std::string text(file.begin() + static_cast<std::ptrdiff_t>(value),
                           file.begin() + static_cast<std::ptrdiff_t>(value + count));
    return text.substr(0, text.find('\0'));
  }
  return "";
}

class ReadPathTest : public driver_test::SimulatedScannerTest {
 protected:
  void SetUp() override {
    SimulatedScannerTest::SetUp();
    if (HasFatalFailure()) return;
    const std::u16string windowsPath = u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll";
    std::filesystem::path target = root_.HostPathOf(windowsPath);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "TT35LD.dll", target,
                               std::filesystem::copy_options::overwrite_existing);
    HMODULE module = LoadLibraryW(windowsPath.c_str());
    ASSERT_NE(module, nullptr);
    control_ = reinterpret_cast<LLD_CONTROL_PROC>(GetProcAddress(module, "Control"));
    read_ = reinterpret_cast<LLD_READ_PROC>(GetProcAddress(module, "Read"));
    ASSERT_NE(control_, nullptr);
    ASSERT_NE(read_, nullptr);
    unsigned char out[8] = {};
    ULONGLONG size = sizeof out;
    BSTR err = nullptr;
    const BOOL opened = control_(nullptr, LLD_CC_OPEN, path_.c_str(), nullptr, nullptr, 0, out, &size, &err);
    SysFreeString(err);
    ASSERT_TRUE(opened);
    std::memcpy(&handle_, out, sizeof handle_);
    const DWORD waitMs = 1000;
    ASSERT_TRUE(Run(LLD_CC_LOCK_SCANNER, nullptr, &waitMs, sizeof waitMs));
  }
  void TearDown() override {
    if (handle_ != nullptr) Run(LLD_CC_CLOSE);
    SimulatedScannerTest::TearDown();
  }

  BOOL Run(DWORD word, LPCWSTR text = nullptr, const void* in = nullptr, ULONGLONG inSize = 0) {
    BSTR err = nullptr;
    const BOOL r = control_(handle_, word, text, nullptr, const_cast<void*>(in), inSize, nullptr, nullptr, &err);
    error_ = err != nullptr ? std::u16string(err) : std::u16string();
    SysFreeString(err);
    return r;
  }

  // A settings request: front (and back) streams of the ADF; `stream` is "Color" or "Gray".
  void Configure(const std::u16string& stream, bool duplex, bool jpeg, int dpi) {
    auto side = [&](const char16_t* source, const char16_t* index, bool on) {
      std::u16string item = u"<Item Name=\"ImageSource\" ID=\"" + std::u16string(source) + u"\" IsSet=\"" +
                            (on ? u"true" : u"false") + u"\"><Streams><List>";
      for (const char16_t* type : {u"Color", u"Gray"}) {
        const bool chosen = stream == type;
        item += u"<Item Name=\"Stream\" ID=\"" + std::u16string(type) + index + u"\" IsSet=\"" +
                (chosen ? u"true" : u"false") + u"\">";
        // The JPEG transfer holds for the whole document source, so every stream names it (in its
        // format, where the supported settings keep it).
        item += u"<Format><JPEGTransfer><Enum><Value IsCurrent=\"true\">" + std::u16string(jpeg ? u"On" : u"Off") +
                u"</Value></Enum></JPEGTransfer></Format>";
        if (chosen) {
          const std::string d = std::to_string(dpi);
          item += u"<Resolutions><Enum><Value IsCurrent=\"true\">" + std::u16string(d.begin(), d.end()) +
                  u"</Value></Enum></Resolutions>";
        }
        item += u"</Item>";
      }
      return item + u"</List></Streams></Item>";
    };
    const std::u16string request =
        u"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>" +
        side(u"Front1", u"1", true) + side(u"Back1", u"2", duplex) +
        u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
    Run(LLD_CC_SET_CURRENT, request.c_str());
  }

  // Read calls until the job ends or a call fails (a failed Read hands out its error result).
  std::vector<Block> Job(std::size_t bufferSize, std::size_t maxCalls = 2000) {
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < maxCalls; ++i) {
      Block b;
      b.data.assign(bufferSize, 0xA5);
      ULONGLONG size = bufferSize;
      BSTR meta = nullptr;
      DWORD boundary = 6;
      const BOOL ok = read_(handle_, b.data.data(), &size, &meta, &boundary);
      b.boundary = boundary;
      b.data.resize(ok ? static_cast<std::size_t>(size) : 0);
      if (meta != nullptr) b.metadata = meta;
      SysFreeString(meta);
      if (!ok) b.result = static_cast<DWORD>(std::stoul("0" + Element(b.metadata, "ErrorCode")));
      blocks.push_back(std::move(b));
      if (!ok || boundary >= 6) break;
    }
    return blocks;
  }
  std::vector<std::string> Commands(std::uint64_t since) {
    std::vector<std::string> out;
    for (const enginesim::LogEvent& e : Engine().Log().Since(since, "command")) out.push_back(e.text);
    return out;
  }
  // Modes of the release commands (E7) the engine received since `mark`.
  std::vector<int> Releases(std::uint64_t mark) {
    std::vector<int> modes;
    for (const enginesim::LogEvent& e : Engine().Log().Since(mark))
      if (e.bytes.size() == 12 && e.bytes[0] == 0xE7 && e.text.find("setup") != std::string::npos)
        modes.push_back(e.bytes[11]);
    return modes;
  }
  std::string Log() {
    std::string out;
    for (const enginesim::LogEvent& e : Engine().Log().Since(0)) out += enginesim::CommandLog::Line(e) + "\n";
    return out;
  }
  void LoadSheets(int n, enginesim::Sheet sheet = {}) {
    std::vector<enginesim::Sheet> sheets(n, sheet);
    Engine().LoadSheets(sheets);
  }

  LLD_CONTROL_PROC control_ = nullptr;
  LLD_READ_PROC read_ = nullptr;
  void* handle_ = nullptr;
  std::u16string error_;
};

TEST_F(ReadPathTest, DuplexColourJpegJobOfThreePages) {
  Configure(u"Color", true, true, 100);
  ASSERT_EQ(error_.find(u"<ErrorCode>0<"), 0u + error_.find(u"<ErrorCode>")) << Narrow(error_);
  LoadSheets(3);
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_FALSE(blocks.empty());
  for (const Block& b : blocks) ASSERT_EQ(b.result, 0u) << Log();
  ASSERT_EQ(blocks.back().boundary, 6u);

  // Per page: the front header, the back header, then data; boundary 2 once, then 3 (6 at the end).
  Bytes sides[2];
  int side = 0, page = 0, headers = 0;
  std::vector<DWORD> ends;
  std::vector<std::pair<int, int>> decoded;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const std::string s = Element(b.metadata, "Side");
    ASSERT_TRUE(s == "Front" || s == "Back") << i;
    side = s == "Back" ? 1 : 0;
    if (b.data.size() >= 2 && b.data[0] == 0xFF && b.data[1] == 0xD8) {
      ++headers;
      sides[side].clear();
    }
    sides[side].insert(sides[side].end(), b.data.begin(), b.data.end());
    EXPECT_EQ(Element(b.metadata, "Page"), std::to_string(page + 1)) << i;
    if (b.boundary == 2 || b.boundary == 3 || b.boundary == 6) {
      ends.push_back(b.boundary);
      const Bytes& file = sides[side];
      ASSERT_GE(file.size(), 4u);
      EXPECT_EQ(file[file.size() - 2], 0xFF);
      EXPECT_EQ(file[file.size() - 1], 0xD9);
      const auto stamp = DecodeSide(file);
      ASSERT_TRUE(stamp.has_value()) << "page " << page + 1 << " side " << side;
      decoded.emplace_back(static_cast<int>(stamp->sheet), static_cast<int>(stamp->side));
      EXPECT_EQ(static_cast<int>(stamp->side), side);
      if (b.boundary != 2) ++page;
    } else {
      EXPECT_EQ(b.boundary, 1u) << i;
    }
  }
  EXPECT_EQ(headers, 6);
  EXPECT_EQ(ends, (std::vector<DWORD>{2, 3, 2, 3, 2, 6}));
  ASSERT_EQ(decoded.size(), 6u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(decoded[2 * p].first, p + 1);
    EXPECT_EQ(decoded[2 * p + 1].first, p + 1);
  }
}

// At 300 dpi the engine's page start must still answer within the reserve time-out while it
// produces the two colour JPEG sides.
TEST_F(ReadPathTest, DuplexColourJpegAt300DpiStartsInTime) {
  Configure(u"Color", true, true, 300);
  LoadSheets(2);
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_FALSE(blocks.empty());
  std::vector<DWORD> ends;
  Bytes sides[2];
  std::vector<std::pair<int, int>> decoded;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.result, 0u) << Log();
    const int side = Element(b.metadata, "Side") == "Back" ? 1 : 0;
    if (b.data.size() >= 2 && b.data[0] == 0xFF && b.data[1] == 0xD8) sides[side].clear();
    sides[side].insert(sides[side].end(), b.data.begin(), b.data.end());
    if (b.boundary == 1) continue;
    ends.push_back(b.boundary);
    const auto stamp = DecodeSide(sides[side]);
    ASSERT_TRUE(stamp.has_value());
    decoded.emplace_back(static_cast<int>(stamp->sheet), static_cast<int>(stamp->side));
  }
  EXPECT_EQ(ends, (std::vector<DWORD>{2, 3, 2, 6}));
  EXPECT_EQ(decoded, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
}

TEST_F(ReadPathTest, SimplexGrayRasterJobDeliversWholeStampedLines) {
  Configure(u"Gray", false, false, 100);
  LoadSheets(2);
  const std::vector<Block> blocks = Job(0x8000);
  ASSERT_FALSE(blocks.empty());
  std::uint32_t expectedLine = 0, sheet = 1;
  std::vector<DWORD> ends;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    ASSERT_EQ(b.result, 0u) << i << Log();
    EXPECT_EQ(Element(b.metadata, "Side"), "Front");
    EXPECT_EQ(Element(b.metadata, "ScanMode"), "Simplex");
    const std::size_t bpl = std::stoul(Element(b.metadata, "BytesPerLine"));
    ASSERT_GT(bpl, 0u);
    ASSERT_EQ(b.data.size() % bpl, 0u) << "whole lines only: block " << i << " of " << b.data.size() << " bpl " << bpl
                                        << " boundary " << b.boundary << "\n" << Narrow(b.metadata);
    EXPECT_EQ(std::stoul(Element(b.metadata, "NumberOfLines")), b.data.size() / bpl);
    for (std::size_t at = 0; at < b.data.size(); at += bpl) {
      const auto stamp = enginesim::ReadStamp(b.data.data() + at, bpl);
      ASSERT_TRUE(stamp.has_value()) << "block " << i << " line " << at / bpl;
      EXPECT_EQ(stamp->side, enginesim::Side::kFront);
      EXPECT_EQ(stamp->sheet, sheet);
      EXPECT_EQ(stamp->line, expectedLine++);
    }
    if (b.boundary != 1) {
      ends.push_back(b.boundary);
      ++sheet;
      expectedLine = 0;
    }
  }
  EXPECT_EQ(ends, (std::vector<DWORD>{3, 6}));
}

// With automatic size the engine answers the side's first line at the window's width and the rest
// at the width it found; the lines come through whole and in order, and the side's end names that
// width and the engine's length.
TEST_F(ReadPathTest, AutomaticSizeRasterTakesTheEngineWidthAfterTheFirstLine) {
  Configure(u"Gray", false, false, 100);
  enginesim::Sheet sheet;
  const std::uint32_t crop = 400;
  sheet.cropBytesPerLine = crop;
  LoadSheets(1, sheet);
  const std::vector<Block> blocks = Job(0x8000);
  ASSERT_FALSE(blocks.empty());
  const std::optional<enginesim::Window> window = Engine().CurrentWindow();
  ASSERT_TRUE(window.has_value()) << Log();
  const std::uint32_t full = window->bytesPerLine, lines = window->LinesPerSide();
  ASSERT_GT(full, crop);
  Bytes side;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.result, 0u) << Log();
    side.insert(side.end(), b.data.begin(), b.data.end());
  }
  ASSERT_EQ(blocks.back().boundary, 6u);
  EXPECT_EQ(Element(blocks.back().metadata, "Crop"), "On");
  EXPECT_EQ(Element(blocks.back().metadata, "BytesPerLine"), std::to_string(crop));
  EXPECT_EQ(Element(blocks.back().metadata, "Length"), std::to_string(lines));
  ASSERT_EQ(side.size(), full + std::size_t{lines - 1} * (crop));
  std::size_t at = 0;
  for (std::uint32_t line = 0; line < lines; ++line) {
    const std::size_t width = line == 0 ? full : crop;
    const auto stamp = enginesim::ReadStamp(side.data() + at, width);
    ASSERT_TRUE(stamp.has_value()) << "line " << line;
    EXPECT_EQ(stamp->line, line);
    at += width;
  }
}

// A condition the engine reports in the polls after a page's end is kept for the next call: the
// page ends cleanly, the following Read fails with it and ends the job.
TEST_F(ReadPathTest, ConditionsAfterAPageEndAreReportedByTheNextRead) {
  struct Case {
    const char* name;
    enginesim::Deferred deferred;
    DWORD code;
  } cases[] = {
      {"jam", enginesim::Deferred::kJam, 8},
      {"misfeed", enginesim::Deferred::kMisfeed, 78},
      {"double feed", enginesim::Deferred::kDoubleFeed, 10},
  };
  Configure(u"Gray", false, false, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().ClearTray();
    Engine().SetUnit([](enginesim::UnitState& u) { u.jammed = false; });
    enginesim::Sheet first;
    first.deferred = c.deferred;
    Engine().LoadSheets({first, enginesim::Sheet{}});
    const std::vector<Block> blocks = Job(0x40000);
    ASSERT_GE(blocks.size(), 2u);
    const Block& pageEnd = blocks[blocks.size() - 2];
    EXPECT_EQ(pageEnd.result, 0u);
    EXPECT_EQ(pageEnd.boundary, 3u);
    EXPECT_EQ(blocks.back().result, c.code) << Log();
    EXPECT_EQ(blocks.back().boundary, 6u);
    EXPECT_TRUE(blocks.back().data.empty());
  }
}

TEST_F(ReadPathTest, EmptyFeederAtTheStartFailsWithNoDocumentAndSendsNoWindow) {
  const std::uint64_t mark = Engine().Log().Mark();
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].result, 7u);
  EXPECT_EQ(blocks[0].boundary, 6u);
  for (const enginesim::LogEvent& e : Engine().Log().Since(mark))
    EXPECT_FALSE(e.bytes.size() == 12 && e.bytes[0] == 0xE4) << "no window before the paper check";
  EXPECT_EQ(Releases(mark), (std::vector<int>{2})) << "only the job reservation is released";
}

TEST_F(ReadPathTest, BufferBelowOneLineIsRefusedAndThePageReleased) {
  Configure(u"Gray", false, false, 100);
  LoadSheets(1);
  const std::uint64_t mark = Engine().Log().Mark();
  const std::vector<Block> blocks = Job(100);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].result, 0x8005u);
  EXPECT_EQ(blocks[0].boundary, 6u);
  EXPECT_EQ(Releases(mark), (std::vector<int>{0, 2})) << "the started page, then the job";
}

// Conditions on the second image read of a duplex colour JPEG job.
TEST_F(ReadPathTest, ConditionsMidJob) {
  struct Case {
    const char* name;
    enginesim::Sense sense;
    DWORD code;                // result of the failing Read; 0: the job goes on
    std::vector<int> releases;  // E7 modes from the failure on
  } cases[] = {
      {"jam", enginesim::cond::Jam(), 8, {0, 2}},
      {"misfeed", enginesim::cond::Misfeed(), 78, {0, 2}},
      {"stop pressed", enginesim::cond::StopPressed(), 31, {1, 2, 2}},
  };
  Configure(u"Color", true, true, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().ClearTray();
    LoadSheets(2);
    enginesim::FaultRule rule;
    rule.opcode = 0xA8;
    rule.dataType = 0;
    rule.nth = 2;
    rule.action = enginesim::FaultAction::kSense;
    rule.sense = c.sense;
    const int id = Engine().Faults().Add(rule);
    const std::uint64_t mark = Engine().Log().Mark();
    const std::vector<Block> blocks = Job(0x40000);
    Engine().Faults().Remove(id);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().result, c.code);
    EXPECT_EQ(blocks.back().boundary, 6u);
    EXPECT_EQ(Element(blocks.back().metadata, "ErrorCode"), std::to_string(c.code));
    EXPECT_EQ(Releases(mark), c.releases);
  }
}

TEST_F(ReadPathTest, DoubleFeedOnAReadContinuesAndIsReportedWithThePage) {
  Configure(u"Color", true, true, 100);
  LoadSheets(2);
  enginesim::FaultRule rule;
  rule.opcode = 0xA8;
  rule.dataType = 0;
  rule.nth = 2;
  rule.action = enginesim::FaultAction::kSense;
  rule.sense = enginesim::cond::DoubleFeed();
  Engine().Faults().Add(rule);
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_FALSE(blocks.empty());
  bool reported = false;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.result, 0u) << Log();
    reported = reported || Element(b.metadata, "ErrorCode") == "70";
  }
  EXPECT_TRUE(reported) << "the double feed travels with the page's metadata";
  EXPECT_EQ(blocks.back().boundary, 6u);
}

TEST_F(ReadPathTest, CancelBetweenBlocksReleasesThePageAndEndsTheJob) {
  Configure(u"Color", true, true, 100);
  LoadSheets(2);
  std::vector<Block> first = Job(0x40000, 3);
  ASSERT_EQ(first.size(), 3u);
  for (const Block& b : first) ASSERT_EQ(b.result, 0u);
  const std::uint64_t mark = Engine().Log().Mark();
  EXPECT_TRUE(Run(LLD_CC_CANCEL_OPERATION));
  EXPECT_EQ(Releases(mark), (std::vector<int>{1, 2, 2}));
  // The next Read starts a new job on the sheet that is left.
  const std::vector<Block> next = Job(0x40000);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.back().result, 0u);
  EXPECT_EQ(next.back().boundary, 6u);
}

// An engine that frames its JPEG sides itself names its own make and model; the driver puts the
// host's texts in their place, over the old ones when they fit and appended when they do not.
class EngineFramedReadPathTest : public ReadPathTest,
                                 public testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  EngineFramedReadPathTest() {
    profile_.b96 |= 0x01;
    profile_.make = GetParam().first;
    profile_.model = GetParam().second;
  }
};

TEST_P(EngineFramedReadPathTest, EachSideCarriesTheHostsMakeAndModel) {
  Configure(u"Color", true, true, 100);
  LoadSheets(2);
  const std::vector<Block> blocks = Job(0x40000);
  ASSERT_FALSE(blocks.empty());
  Bytes sides[2];
  std::vector<std::pair<int, int>> decoded;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.result, 0u) << Log();
    const int side = Element(b.metadata, "Side") == "Back" ? 1 : 0;
    if (b.data.size() >= 2 && b.data[0] == 0xFF && b.data[1] == 0xD8) sides[side].clear();
    sides[side].insert(sides[side].end(), b.data.begin(), b.data.end());
    if (b.boundary == 1) continue;
    EXPECT_EQ(ExifText(sides[side], 0x010F), "Zendrel");
    EXPECT_EQ(ExifText(sides[side], 0x0110), Narrow(kFriendlyName));
    const auto stamp = DecodeSide(sides[side]);
    ASSERT_TRUE(stamp.has_value()) << "the rewritten file still decodes";
    decoded.emplace_back(static_cast<int>(stamp->sheet), static_cast<int>(stamp->side));
  }
  EXPECT_EQ(blocks.back().boundary, 6u);
  EXPECT_EQ(decoded, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
}

// Engine texts longer than the host's (overwritten in place) and shorter (appended).
INSTANTIATE_TEST_SUITE_P(MakeAndModel, EngineFramedReadPathTest,
                         testing::Values(std::make_pair("Zendrel Imaging Group", "TT35 Duplex Document Scanner"),
                                         std::make_pair("Z", "T")));

// A two-sided raster window is one interleaved stream: chunks of 16 lines, front and back in turn,
// each block whole line pairs, every line of both sides in order, one image per page. A first block
// of an odd line count once left a single line that no block of pairs could take, and the job never
// ended.
TEST_F(ReadPathTest, DuplexRasterJobDeliversBothSidesInChunksPageByPage) {
  struct Case {
    const char16_t* stream;
    std::size_t buffer;
    std::size_t planes;  // colour lines hold red, green and blue runs, each starting with the stamp
  };
  for (const Case& c : {Case{u"Gray", 0x40000, 1}, Case{u"Color", 0x40000, 3}, Case{u"Gray", 0x8000, 1}}) {
    SCOPED_TRACE(Narrow(c.stream) + " buffer " + std::to_string(c.buffer));
    Configure(c.stream, true, false, 100);
    LoadSheets(2);
    const std::vector<Block> blocks = Job(c.buffer, 400);
    ASSERT_FALSE(blocks.empty());
    const std::optional<enginesim::Window> window = Engine().CurrentWindow();
    ASSERT_TRUE(window.has_value()) << Log();
    const std::uint32_t linesPerSide = window->LinesPerSide();
    // The engine numbers sheets on from earlier cases.
    std::uint32_t sheet = 0, streamLine = 0;
    std::vector<DWORD> ends;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      ASSERT_EQ(b.result, 0u) << i << Log();
      ASSERT_FALSE(b.data.empty()) << "block " << i << " boundary " << b.boundary;
      EXPECT_EQ(Element(b.metadata, "ScanMode"), "Duplex");
      ASSERT_EQ(Element(b.metadata, "LinesPerSide"), "16");
      const std::size_t bpl = std::stoul(Element(b.metadata, "BytesPerLine"));
      ASSERT_GT(bpl, 0u);
      ASSERT_EQ(b.data.size() % (2 * bpl), 0u) << "block " << i << " of " << b.data.size();
      for (std::size_t at = 0; at < b.data.size(); at += bpl, ++streamLine) {
        const enginesim::Side side = (streamLine / 16) % 2 == 0 ? enginesim::Side::kFront : enginesim::Side::kBack;
        const std::uint32_t line = streamLine / 32 * 16 + streamLine % 16;
        for (std::size_t plane = 0; plane < c.planes; ++plane) {
          const auto stamp = enginesim::ReadStamp(b.data.data() + at + plane * bpl / c.planes, bpl / c.planes);
          ASSERT_TRUE(stamp.has_value()) << "block " << i << " stream line " << streamLine;
          if (sheet == 0) sheet = stamp->sheet;
          EXPECT_EQ(stamp->sheet, sheet);
          EXPECT_EQ(stamp->side, side) << "stream line " << streamLine;
          ASSERT_EQ(stamp->line, line) << "stream line " << streamLine;
        }
      }
      if (b.boundary != 1) {
        ends.push_back(b.boundary);
        EXPECT_EQ(streamLine, 2 * linesPerSide) << "sheet " << sheet;
        ++sheet;
        streamLine = 0;
      }
    }
    EXPECT_EQ(ends, (std::vector<DWORD>{3, 6}));
  }
}

}  // namespace
