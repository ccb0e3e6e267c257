#include "ImageAssembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "JpegFrame.h"
#include "JpegGray.h"

namespace frontend {
namespace {

constexpr long kDefaultLinesPerSide = 16;
// Rows converted at once on their way to the file.
constexpr std::size_t kConvertedBytes = 256 * 1024;

// The number conversion of a name pattern: where it starts and ends, and its text with the
// length modifier for a long; false when the pattern has not exactly one.
bool FindConversion(const std::string& pattern, std::size_t* begin, std::size_t* end, std::string* spec) {
  bool found = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < pattern.size() && (pattern[j] == '0' || pattern[j] == '-')) ++j;
    const std::size_t digits = j;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (found || j - digits > 2 || j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u'))
      return false;
    found = true;
    *begin = i;
    *end = j + 1;
    *spec = pattern.substr(i, j - i) + "ld";
    i = j;
  }
  return found;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

bool IsDefaultPageName(const std::string& name) {
  if (name.rfind("page-", 0) != 0) return false;
  std::size_t i = 5;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == 5) return false;
  const std::string rest = name.substr(i);
  return rest.rfind("-front.", 0) == 0 || rest.rfind("-back.", 0) == 0;
}

}  // namespace

bool CheckNamePattern(const std::string& pattern, std::string* error) {
  std::size_t begin = 0, end = 0;
  std::string spec;
  if (pattern.empty() || pattern.find('/') != std::string::npos || pattern == "." || pattern == "..") {
    *error = "a name pattern is a file name in the output folder, without '/'";
    return false;
  }
  if (!FindConversion(pattern, &begin, &end, &spec)) {
    *error = "a name pattern holds one number, as %d or %03d (a percent sign itself is %%)";
    return false;
  }
  return true;
}

std::vector<std::string> EarlierPages(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsDefaultPageName(name)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

ImageAssembler::ImageAssembler(std::string outFolder, RasterFileFormat rasterFormat, FileNaming naming)
    : outFolder_(std::move(outFolder)),
      rasterFormat_(rasterFormat),
      naming_(std::move(naming)),
      lastEnd_(std::chrono::steady_clock::now()) {
  folderError_ = folder_.Open(outFolder_);
}

std::string ImageAssembler::NameOf(long page, int side, long number, const char* extension) const {
  if (naming_.pattern.empty()) {
    char name[64];
    std::snprintf(name, sizeof name, "page-%03ld-%s.%s", page + naming_.start - 1, side == 1 ? "back" : "front",
                  extension);
    return name;
  }
  std::size_t begin = 0, end = 0;
  std::string spec;
  if (!FindConversion(naming_.pattern, &begin, &end, &spec)) return naming_.pattern;
  char text[32];
  std::snprintf(text, sizeof text, spec.c_str(), naming_.start + number);
  return Unescape(naming_.pattern.substr(0, begin)) + text + Unescape(naming_.pattern.substr(end));
}

std::string ImageAssembler::Name(const SideImage& image, int side, const char* extension) {
  const std::string name = NameOf(image.layout.page, side, named_, extension);
  if (!naming_.pattern.empty()) ++named_;
  return name;
}

std::vector<std::string> ImageAssembler::NextNames(long page, int sides, const char* extension) const {
  std::vector<std::string> names;
  for (int side = 0; side < sides; ++side) names.push_back(NameOf(page, side, named_ + side, extension));
  return names;
}

bool ImageAssembler::Fail(int side, const std::string& why) {
  // The page as its file is numbered (--batch-start counts on from an earlier job's pages).
  const long page = sides_[side].layout.page + (naming_.pattern.empty() ? naming_.start - 1 : 0);
  error_ = "page " + std::to_string(page) + (side == 1 ? " back: " : " front: ") + why;
  givenUp_.push_back({sides_[side].layout.page, side, why});
  Reset(sides_[side]);
  return false;
}

void ImageAssembler::Reset(SideImage& image) {
  image.file.Abandon();
  image.bytes.clear();  // its room stays for the next side
  image.started = false;
  image.gathered = false;
  image.received = 0;
  image.layout = BlockLayout();
}

bool ImageAssembler::OpenFile(SideImage& image, const char* extension, long width, int bitsPerPixel, long lines,
                              std::string* why) {
  const bool asIs = std::string(extension) == "jpg";
  const ImageFileKind kind = asIs ? ImageFileKind::kAsIs
                             : rasterFormat_ == RasterFileFormat::kPng ? ImageFileKind::kPng
                                                                       : ImageFileKind::kPnm;
  const int side = &image == &sides_[1] ? 1 : 0;
  const std::string name = Name(image, side, extension);
  if (!folder_.IsOpen()) {
    *why = "cannot make " + outFolder_ + "/" + name + ": " + std::strerror(folderError_);
    return false;
  }
  return image.file.Open(folder_, name, kind, width, bitsPerPixel, image.layout.xResolution,
                         lines, why);
}

bool ImageAssembler::StartSide(int side, const BlockLayout& layout) {
  SideImage& image = sides_[side];
  image.started = true;
  image.layout = layout;
  image.layout.side = side;
  image.since = lastEnd_;
  if (layout.compression != 0 && layout.compression != 1)
    return Fail(side, "compression " + std::to_string(layout.compression) + " is not written");
  image.gathered = layout.compression == 1 || layout.lineOrder == 1;
  if (image.gathered) return true;
  std::string why;
  if (!image.rows.Setup(layout, threshold_, &why)) return Fail(side, why);
  const char* extension = rasterFormat_ == RasterFileFormat::kPng ? "png" : "pnm";
  const long lines = paperLines_ > 0 && wholeSideLines_ > paperLines_ ? paperLines_ : wholeSideLines_;
  if (!OpenFile(image, extension, image.rows.Width(), image.rows.RowBitsPerPixel(), lines, &why))
    return Fail(side, why);
  return true;
}

bool ImageAssembler::WriteLines(SideImage& image, const std::uint8_t* lines, std::size_t count) {
  if (paperLines_ > 0) count = std::min(count, std::size_t(std::max(0L, paperLines_ - image.file.Rows())));
  if (count == 0) return true;
  std::string why;
  const std::size_t lineBytes = image.rows.LineBytes();
  if (image.rows.Verbatim()) {
    if (!image.file.Write(lines, count * lineBytes, &why)) return Fail(&image == &sides_[1] ? 1 : 0, why);
    return true;
  }
  const std::size_t rowBytes = image.rows.RowBytes();
  const std::size_t perWrite = std::max<std::size_t>(1, kConvertedBytes / rowBytes);
  image.converted.resize(std::min(count, perWrite) * rowBytes);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, perWrite);
    for (std::size_t r = 0; r < n; ++r)
      image.rows.Convert(lines + (done + r) * lineBytes, image.converted.data() + r * rowBytes);
    if (!image.file.Write(image.converted.data(), n * rowBytes, &why)) return Fail(&image == &sides_[1] ? 1 : 0, why);
    done += n;
  }
  return true;
}

bool ImageAssembler::Append(int side, const BlockLayout& layout, const std::uint8_t* data, std::size_t size) {
  SideImage& image = sides_[side];
  if (!image.started && !StartSide(side, layout)) return false;
  // The block that ends an image carries its final line size; the page is the image's first.
  const long page = image.layout.page;
  image.layout = layout;
  image.layout.page = page;
  image.layout.side = side;
  image.received += size;
  if (image.gathered) {
    image.bytes.insert(image.bytes.end(), data, data + size);
    return true;
  }
  if (!image.rows.Fits(layout)) return Fail(side, "the side's lines changed their layout within the side");
  const std::size_t lineBytes = image.rows.LineBytes();
  if (!image.bytes.empty()) {
    const std::size_t take = std::min(lineBytes - image.bytes.size(), size);
    image.bytes.insert(image.bytes.end(), data, data + take);
    data += take;
    size -= take;
    if (image.bytes.size() < lineBytes) return true;
    if (!WriteLines(image, image.bytes.data(), 1)) return false;
    image.bytes.clear();
  }
  const std::size_t whole = size / lineBytes;
  if (whole > 0 && !WriteLines(image, data, whole)) return false;
  image.bytes.assign(data + whole * lineBytes, data + size);
  return true;
}

bool ImageAssembler::Add(const BlockLayout& layout, const std::uint8_t* data, std::size_t size) {
  if (layout.side == 2) return AddBothSides(layout, data, size);
  const int side = layout.side == 1 ? 1 : 0;
  if (size > 0 && !Append(side, layout, data, size)) return false;
  if (size == 0 && layout.boundary >= 2 && !sides_[side].started) EndEmpty(side, layout.page);
  if (layout.boundary >= 3) return Finish(side) && Finish(side ^ 1);
  if (layout.boundary == 2) return Finish(side);
  return true;
}

bool ImageAssembler::AddBothSides(const BlockLayout& layout, const std::uint8_t* data, std::size_t size) {
  const long lines = layout.linesPerSide > 0 ? layout.linesPerSide : kDefaultLinesPerSide;
  const std::size_t run = std::size_t(lines) * std::size_t(std::max(layout.bytesPerLine, 1L));
  const int first = layout.sideOrder == 0 ? 0 : 1;
  pairLayout_ = layout;
  // A pair cut by the end of a block is held until the next block completes it or the page ends
  // first: only then is it known whether it is the page's last, short pair, whose lines go half to
  // each side. Whole pairs go to their sides as they stand.
  if (!heldPair_.empty()) {
    const std::size_t take = std::min(size, 2 * run - heldPair_.size());
    heldPair_.insert(heldPair_.end(), data, data + take);
    data += take;
    size -= take;
    if (heldPair_.size() == 2 * run) {
      if (!Append(first, layout, heldPair_.data(), run) || !Append(first ^ 1, layout, heldPair_.data() + run, run))
        return false;
      heldPair_.clear();
    }
  }
  for (; size >= 2 * run; data += 2 * run, size -= 2 * run)
    if (!Append(first, layout, data, run) || !Append(first ^ 1, layout, data + run, run)) return false;
  if (size > 0) heldPair_.assign(data, data + size);
  return layout.boundary >= 2 ? EndPairs(layout) : true;
}

// Releases a held pair and ends the stream of both sides' runs.
bool ImageAssembler::EndPairs(const BlockLayout& layout) {
  bool ok = true;
  if (!heldPair_.empty()) {
    const long lines = layout.linesPerSide > 0 ? layout.linesPerSide : kDefaultLinesPerSide;
    const std::size_t bpl = std::size_t(std::max(layout.bytesPerLine, 1L));
    const std::size_t run = std::size_t(lines) * bpl, size = heldPair_.size();
    const int first = layout.sideOrder == 0 ? 0 : 1;
    // A short last pair of a whole page: half of its lines each. A page of automatic size is
    // shorter than the window, so its sides' lines (an even count in all) tell it; the scanner cuts
    // a double-fed page after a whole pair of runs. A page of a fixed size is whole only with at
    // least the paper's lines of each side: one cut short (a double feed) ends in the runs' order,
    // its front run first, whatever its count.
    std::size_t firstBytes = std::min(run, size);
    const bool fixedSize = paperLines_ > 0;
    const long paperSide = fixedSize && wholeSideLines_ > 0 ? std::min(paperLines_, wholeSideLines_) : paperLines_;
    if (size < 2 * run && layout.length > 0 &&
        (layout.length == 2 * wholeSideLines_ ||
         (fixedSize ? layout.length >= 2 * paperSide : layout.length % 2 == 0)))
      firstBytes = std::min((size / bpl + 1) / 2 * bpl, size);
    ok = Append(first, layout, heldPair_.data(), firstBytes) &&
         (size == firstBytes || Append(first ^ 1, layout, heldPair_.data() + firstBytes, size - firstBytes));
  }
  heldPair_.clear();
  if (!ok) return false;
  if (layout.boundary < 2) return true;
  for (const int side : {0, 1})
    if (!sides_[side].started) EndEmpty(side, layout.page);
  return Finish(0) && Finish(1);
}

bool ImageAssembler::Flush() {
  if (!heldPair_.empty()) {
    BlockLayout layout = pairLayout_;
    layout.boundary = 1;
    if (!EndPairs(layout)) return false;
  }
  return Finish(0) && Finish(1);
}

bool ImageAssembler::WritePixels(SideImage& image, const Pixels& pixels, std::string* why) {
  const char* extension = rasterFormat_ == RasterFileFormat::kPng ? "png" : "pnm";
  return OpenFile(image, extension, pixels.width, pixels.bitsPerPixel, pixels.height, why) &&
         image.file.Write(pixels.rows.data(), pixels.rows.size(), why) && image.file.Commit(why);
}

void ImageAssembler::CutToPaper(Pixels* pixels) const {
  if (paperLines_ <= 0 || pixels->height <= paperLines_) return;
  pixels->height = paperLines_;
  pixels->rows.resize(pixels->rowBytes * std::size_t(paperLines_));
}

bool ImageAssembler::FinishGathered(SideImage& image, SideWritten* written, std::string* why) {
  if (image.layout.compression == 1) {
    // The stream's header declares the window's lines (and, for a side the scanner turned, the
    // window's width); the side's metadata gives the size it has. Without those numbers the header
    // stays as it came.
    if (image.layout.length > 0 && !SetJpegFrameSize(&image.bytes, image.layout.width, image.layout.length, why))
      return false;
    // Lines past the paper's edge within the stream's last row of blocks: the frame ends at the edge.
    if (paperLines_ > 0 && JpegFrameHeight(image.bytes) > paperLines_ && JpegCodesSameRows(image.bytes, paperLines_) &&
        !SetJpegFrameSize(&image.bytes, 0, paperLines_, why))
      return false;
    if (threshold_ <= 0) {
      written->width = JpegFrameWidth(image.bytes);
      written->height = JpegFrameHeight(image.bytes);
      return OpenFile(image, "jpg", 0, 0, 0, why) && image.file.Write(image.bytes.data(), image.bytes.size(), why) &&
             image.file.Commit(why);
    }
    // Black and white sent as gray JPEG: decoded, thresholded and written as a 1-bit image.
    Pixels gray;
    if (!DecodeJpegGray(image.bytes, &gray, why)) return false;
    CutToPaper(&gray);
    ThresholdPixels(&gray, threshold_);
    written->width = gray.width;
    written->height = gray.height;
    return WritePixels(image, gray, why);
  }
  Pixels pixels;
  if (!RasterToPixels(image.layout, image.bytes, &pixels, why)) return false;
  CutToPaper(&pixels);
  if (threshold_ > 0) ThresholdPixels(&pixels, threshold_);
  written->width = pixels.width;
  written->height = pixels.height;
  return WritePixels(image, pixels, why);
}

void ImageAssembler::EndEmpty(int side, long page) {
  lastEnd_ = std::chrono::steady_clock::now();
  SideWritten written;
  written.page = page;
  written.side = side;
  written.empty = true;
  sides_written_.push_back(written);
}

bool ImageAssembler::Finish(int side) {
  SideImage& image = sides_[side];
  if (!image.started) return true;
  // A JPEG side the scanner ended with no lines (Length 0) is no image, whatever bytes came: a
  // header of the window's frame with the start of a cut stream would be written as a broken page.
  if (image.gathered && image.layout.compression == 1 && (image.layout.length == 0 || !JpegHasScanData(image.bytes))) {
    const long page = image.layout.page;
    Reset(image);
    EndEmpty(side, page);
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  lastEnd_ = now;

  SideWritten written;
  written.page = image.layout.page;
  written.side = side;
  written.bytes = image.received;
  written.seconds = std::chrono::duration<double>(now - image.since).count();
  std::string why;
  bool ok = false;
  if (image.gathered) {
    ok = FinishGathered(image, &written, &why);
  } else if (!image.bytes.empty() || image.file.Rows() == 0) {
    why = "the data is not a whole number of lines";
  } else {
    written.width = image.rows.Width();
    written.height = image.file.Rows();
    ok = image.file.Commit(&why);
  }
  if (!ok) return Fail(side, why);
  written.path = image.file.Path();
  files_.push_back(written.path);
  sides_written_.push_back(written);
  Reset(image);
  return true;
}

std::vector<SideUnderWay> ImageAssembler::UnderWay() const {
  std::vector<SideUnderWay> underWay;
  const auto now = std::chrono::steady_clock::now();
  for (const int side : {0, 1}) {
    const SideImage& image = sides_[side];
    if (!image.started) continue;
    SideUnderWay u;
    u.page = image.layout.page;
    u.side = side;
    u.bytes = image.received;
    // A fixed paper size's side ends at the paper's edge: its share is of the paper.
    const long lines = paperLines_ > 0 && wholeSideLines_ > paperLines_ ? paperLines_ : wholeSideLines_;
    if (!image.gathered && lines > 0) u.wholeBytes = std::size_t(lines) * image.rows.LineBytes();
    u.seconds = std::chrono::duration<double>(now - image.since).count();
    underWay.push_back(u);
  }
  return underWay;
}

std::vector<SideUnderWay> ImageAssembler::Abandon() {
  std::vector<SideUnderWay> underWay = UnderWay();
  for (SideImage& image : sides_) Reset(image);
  heldPair_.clear();
  return underWay;
}

}  // namespace frontend
