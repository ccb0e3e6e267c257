/*
 * Loads a PNG, JPEG or PNM picture as RGB and presents it as the sheet a scan window sees.
 * LoadPicture reads the file and DecodePicture picks a reader by the leading bytes, then settles
 * the scale in dots per inch. PictureFrame works out once which picture pixels each window column
 * and row covers, and Pixel and Row average them. PictureToRaw turns such RGB rows into the
 * window's colour, gray or one-bit format. The readers check the size before they allocate pixels,
 * and failures leave their reason in why.
 */
#include "enginesim/SheetPicture.h"

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>

#include "enginesim/PageContent.h"

namespace enginesim {

namespace {

// A PNM of the largest picture at 16 bits per sample is 360 MB; nothing larger is read.
constexpr std::uint64_t kMaxFileBytes = 400ull << 20;

bool Fail(std::string* why, const std::string& name, const std::string& m) {
  if (why) *why = name + ": " + m;
  return false;
}

// Both sides are tested before the product, so w * h is only formed from small numbers and cannot
// wrap.
bool SizeOk(std::uint64_t w, std::uint64_t h, const std::string& name, std::string* why) {
  if (w == 0 || h == 0) return Fail(why, name, "picture has no pixels");
  if (w > kPictureMaxSide || h > kPictureMaxSide || w * h > kPictureMaxPixels)
    return Fail(why, name,
                "picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is too large (at most " +
                    std::to_string(kPictureMaxPixels) + " pixels, " + std::to_string(kPictureMaxSide) + " on a side)");
  return true;
}

// pHYs of a PNG (pixels per metre), read from the chunks before the image data.
double PngDpi(const Bytes& f) {
  // Chunks start after the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data and
  // a 4-byte checksum, hence the 12 bytes added to len.
  std::size_t at = 8;
  while (at + 12 <= f.size()) {
    std::uint32_t len = GetBe32(&f[at]);
    // Subtracting from the file size, where the loop has ensured at least 12 bytes remain, avoids
    // a sum that could overflow.
    if (len > f.size() - at - 12) return 0;
    const std::uint8_t* type = &f[at + 4];
    if (std::memcmp(type, "IDAT", 4) == 0) return 0;
    if (std::memcmp(type, "pHYs", 4) == 0 && len == 9) {
      const std::uint8_t* d = &f[at + 8];
      std::uint32_t x = GetBe32(d);
      // Whole pixels per metre miss most dots-per-inch values by a little (300 dpi is stored as
      // 11811); a tenth of a dot is the scale's real precision.
      return d[8] == 1 && x > 0 ? std::round(x * 0.254) / 10 : 0;
    }
    at += 12 + static_cast<std::size_t>(len);
  }
  return 0;
}

bool ReadPng(const Bytes& f, Picture& p, std::string* why) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, f.data(), f.size()))
    return Fail(why, p.source, std::string("not a readable PNG (") + img.message + ")");
  if (!SizeOk(img.width, img.height, p.source, why)) {
    // png_image_finish_read would release libpng's state, but this path never reaches it.
    png_image_free(&img);
    return false;
  }
  img.format = PNG_FORMAT_RGB;
  p.width = img.width;
  p.height = img.height;
  p.rgb.assign(std::size_t{p.width} * p.height * 3, 0xFF);
  // Transparent pixels are blended onto white, as if printed on paper.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&img, &white, p.rgb.data(), 0, nullptr))
    return Fail(why, p.source, std::string("PNG data damaged (") + img.message + ")");
  if (double dpi = PngDpi(f); dpi > 0) p.dpi = dpi;
  return true;
}

// mgr must stay the first member: OnJpegError gets a pointer to it and casts that to the whole
// struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
// libjpeg requires that error_exit does not return. The text is formatted into the struct first,
// because the jump abandons the decoder's stack frames, then control resumes at the setjmp in
// ReadJpeg.
void OnJpegError(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
// Swallows warnings and trace output that libjpeg would otherwise print to stderr. Data that
// causes only warnings is still decoded.
void OnJpegMessage(j_common_ptr, int) {}

bool ReadJpeg(const Bytes& f, Picture& p, std::string* why) {
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  // Errors in the libjpeg calls below come back here with a nonzero value. A longjmp runs no
  // destructors, so keep locals that own memory out of the stretch that calls libjpeg; the pixels
  // live in p, which belongs to the caller.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return Fail(why, p.source, std::string("JPEG not readable (") + err.message + ")");
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
  jpeg_read_header(&d, TRUE);
  if (!SizeOk(d.image_width, d.image_height, p.source, why)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  // libjpeg has no conversion from these colour spaces to RGB, so they are refused before
  // decompression starts.
  if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&d);
    return Fail(why, p.source, "CMYK JPEG is not supported");
  }
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  p.width = d.output_width;
  p.height = d.output_height;
  p.rgb.assign(std::size_t{p.width} * p.height * 3, 0xFF);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = p.rgb.data() + std::size_t{d.output_scanline} * p.width * 3;
    // One row is requested per call; output_scanline advances with it and ends the loop.
    jpeg_read_scanlines(&d, &row, 1);
  }
  // Unit 1 is dots per inch and unit 2 dots per centimetre: 118 per centimetre becomes 299.72 dpi.
  // With any other unit p.dpi keeps its earlier value.
  if (d.density_unit == 1 && d.X_density > 0) p.dpi = d.X_density;
  else if (d.density_unit == 2 && d.X_density > 0) p.dpi = d.X_density * 2.54;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// Netpbm: P1 to P6, comments in the header, 1 or 2 bytes per sample in the binary forms.
class PnmReader {
 public:
  // Keeps a reference, so the bytes must outlive the reader.
  PnmReader(const Bytes& f) : f_(f) {}
  // Skips blanks and comments, then reads decimal digits. Values above 32 bits are refused inside
  // the loop, so v cannot wrap however many digits follow.
  bool Number(std::uint64_t& v) {
    Skip();
    if (at_ >= f_.size() || f_[at_] < '0' || f_[at_] > '9') return false;
    v = 0;
    while (at_ < f_.size() && f_[at_] >= '0' && f_[at_] <= '9') {
      v = v * 10 + (f_[at_++] - '0');
      if (v > 0xFFFFFFFFull) return false;
    }
    return true;
  }
  // P1 samples may be written without separators.
  bool Bit(std::uint64_t& v) {
    Skip();
    if (at_ >= f_.size() || (f_[at_] != '0' && f_[at_] != '1')) return false;
    v = f_[at_++] - '0';
    return true;
  }
  bool EndOfHeader() {
    // Exactly one whitespace byte before the binary samples.
    if (at_ >= f_.size() || !std::isspace(f_[at_])) return false;
    // Further bytes that look like whitespace already belong to the samples and must not be
    // skipped.
    ++at_;
    return true;
  }
  std::size_t At() const { return at_; }

 private:
  void Skip() {
    while (at_ < f_.size()) {
      if (f_[at_] == '#') {
        while (at_ < f_.size() && f_[at_] != '\n') ++at_;
      } else if (std::isspace(f_[at_])) {
        ++at_;
      } else {
        break;
      }
    }
  }
  const Bytes& f_;
  // Starts behind the two bytes of the magic number.
  std::size_t at_ = 2;
};

// Expects DecodePicture to have checked the magic number. The binary forms are measured against
// the file size up front and then indexed directly; the text forms are parsed sample by sample and
// can fail midway.
bool ReadPnm(const Bytes& f, Picture& p, std::string* why) {
  const char kind = static_cast<char>(f[1]);
  const bool bits = kind == '1' || kind == '4', colour = kind == '3' || kind == '6';
  const bool binary = kind >= '4';
  PnmReader r(f);
  // P1 and P4 carry no maximum value, so maxval stays 1 for them.
  std::uint64_t w = 0, h = 0, maxval = 1;
  if (!r.Number(w) || !r.Number(h) || (!bits && !r.Number(maxval))) return Fail(why, p.source, "PNM header damaged");
  if (maxval == 0 || maxval > 65535) return Fail(why, p.source, "PNM maximum value out of range");
  if (!SizeOk(w, h, p.source, why)) return false;
  if (binary && !r.EndOfHeader()) return Fail(why, p.source, "PNM header damaged");
  p.width = static_cast<std::uint32_t>(w);
  p.height = static_cast<std::uint32_t>(h);
  const std::uint32_t channels = colour ? 3 : 1, wide = maxval > 255 ? 2 : 1;
  const std::uint64_t samples = w * h * channels;
  std::size_t at = r.At();
  if (binary) {
    // One-bit rows are padded to whole bytes: 10 pixels take 2 bytes, so 3 rows need 6.
    const std::uint64_t need = bits ? (w + 7) / 8 * h : samples * wide;
    if (f.size() - at < need) return Fail(why, p.source, "PNM data shorter than its header says");
  }
  p.rgb.assign(w * h * 3, 0xFF);
  auto put = [&](std::uint64_t i, std::uint64_t v) {
    // Scales to 0..255, rounding to nearest, with values above maxval clamped. With maxval 1023, a
    // sample of 512 gives (130560 + 511) / 1023 = 128.
    const std::uint8_t s = static_cast<std::uint8_t>((std::min<std::uint64_t>(v, maxval) * 255 + maxval / 2) / maxval);
    // For colour i counts single samples; for the other kinds it counts pixels, and the gray value
    // fills all three channels.
    if (colour) p.rgb[i] = s;
    else std::memset(&p.rgb[i * 3], s, 3);
  };
  for (std::uint64_t i = 0; i < samples; ++i) {
    std::uint64_t v = 0;
    if (kind == '4') {
      const std::uint64_t x = i % w, y = i / w;
      // The leftmost pixel is the top bit: x = 10 is read from byte 1 of its row, shifted right by
      // 5.
      v = (f[at + y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
    } else if (binary) {
      v = wide == 2 ? (std::uint64_t{f[at + 2 * i]} << 8) | f[at + 2 * i + 1] : f[at + i];
    } else if (!(bits ? r.Bit(v) : r.Number(v))) {
      return Fail(why, p.source, "PNM data shorter than its header says");
    }
    if (bits) v = v ? 0 : 1;  // a set bit is black
    put(i, v);
  }
  return true;
}

}  // namespace

std::shared_ptr<const Picture> DecodePicture(const Bytes& f, const std::string& name, double dpi, std::string* why,
                                             bool fit) {
  auto p = std::make_shared<Picture>();
  p->source = name;
  bool ok = false;
  if (f.empty()) Fail(why, name, "the file is empty");
  else if (f.size() >= 8 && std::memcmp(f.data(), "\x89PNG\r\n\x1a\n", 8) == 0) ok = ReadPng(f, *p, why);
  else if (f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF) ok = ReadJpeg(f, *p, why);
  else if (f.size() >= 3 && f[0] == 'P' && f[1] >= '1' && f[1] <= '6') ok = ReadPnm(f, *p, why);
  else Fail(why, name, "neither PNG, JPEG nor PNM");
  if (!ok) return nullptr;
  // A scale given by the caller replaces the one found in the file; 0 or less keeps the file's.
  if (dpi > 0) p->dpi = dpi;
  // Fitted, the picture is printed finer until it is no larger than the largest sheet.
  if (fit)
    p->dpi = std::max({p->dpi, p->width / kLargestSheetWidth, p->height / kLargestSheetLength});
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!(p->dpi >= 10 && p->dpi <= 10000)) {
    Fail(why, name, "picture scale out of range");
    return nullptr;
  }
  return p;
}

std::shared_ptr<const Picture> LoadPicture(const std::string& path, double dpi, std::string* why, bool fit) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    Fail(why, path, "cannot be opened");
    return nullptr;
  }
  // The stream was opened at its end, so the position is the file's size; a failed tellg gives -1.
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) {
    Fail(why, path, "file too large");
    return nullptr;
  }
  Bytes f(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(f.data()), size)) {
    Fail(why, path, "cannot be read");
    return nullptr;
  }
  return DecodePicture(f, path, dpi, why, fit);
}

// Returns an empty string when the picture fits the largest sheet, otherwise a message saying how
// much is lost.
std::string PictureCut(const Picture& p) {
  const double width = p.width / p.dpi, length = p.height / p.dpi;  // inch
  // The excess width is shared by both sides, the excess length falls wholly at the end: half an
  // inch too wide loses 0.25 in on each side.
  const double sides = (width - kLargestSheetWidth) / 2, end = length - kLargestSheetLength;
  // Less than a hundredth of an inch is no cut a reader of the message could see.
  const bool cutSides = sides >= 0.005, cutEnd = end >= 0.005;
  if (!cutSides && !cutEnd) return "";
  char text[400];
  std::snprintf(text, sizeof text,
                "%s: a sheet of %.2f x %.2f in (%u x %u pixels at %g dpi) is larger than the largest sheet the "
                "scanner takes, %.2f x %.2f in: a scan cuts",
                p.source.c_str(), width, length, p.width, p.height, p.dpi, kLargestSheetWidth, kLargestSheetLength);
  std::string cut = text;
  if (cutSides) {
    std::snprintf(text, sizeof text, " up to %.2f in off each side", sides);
    cut += text;
  }
  if (cutEnd) {
    std::snprintf(text, sizeof text, "%s %.2f in off its end", cutSides ? " and" : "", end);
    cut += text;
  }
  return cut;
}

PictureFrame::Span PictureFrame::Cover(double start, double step, std::uint32_t i, std::uint32_t limit) {
  // The picture pixels whose centres fall into [a, b); both ends come from the same expression, so
  // neighbouring window pixels share every picture pixel out exactly. A window pixel finer than
  // the picture's holds no centre and shows the pixel under its own centre.
  constexpr double kSlack = 1e-9;
  const double a = start + i * step, b = start + (i + 1.0) * step;
  // With start 0 and step 2, window pixel 1 spans [2, 4) and takes picture pixels 2 and 3. The
  // slack keeps rounding noise from moving a centre that lies exactly on a boundary to the other
  // side.
  double from = std::ceil(a - 0.5 - kSlack), to = std::ceil(b - 0.5 - kSlack);
  if (to <= from) {
    from = std::floor((a + b) / 2);
    to = from + 1;
  }
  // Clipping to the picture can leave nothing; the empty span returned then is what Pixel paints
  // white.
  from = std::max(from, 0.0);
  to = std::min(to, static_cast<double>(limit));
  if (from >= to) return {};
  return {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)};
}

PictureFrame::PictureFrame(std::shared_ptr<const Picture> picture, const Window& w, std::uint32_t feederWidth,
                           double firstColumn)
    : picture_(std::move(picture)) {
  const Picture& p = *picture_;
  // Window origin and frame are in 1/1200 inch.
  const double left = feederWidth ? (feederWidth / 1200.0 - p.width / p.dpi) / 2 : 0;  // inch
  // The window's origin in picture pixels, negative when it lies left of the picture. With a
  // feeder 10200 wide (8.5 in) and a picture 8 in wide, left is 0.25 in, so at 300 dpi an xStart
  // of 0 gives x0 = -75.
  const double x0 = (w.xStart / 1200.0 - left) * p.dpi, y0 = w.yStart / 1200.0 * p.dpi;
  // Picture pixels per window pixel: 1.5 for a 300 dpi picture scanned at 200 dpi. The max avoids
  // dividing by a zero resolution.
  const double dx = p.dpi / std::max<std::uint16_t>(w.xRes, 1), dy = p.dpi / std::max<std::uint16_t>(w.yRes, 1);
  // The picture's left edge in window pixels, counted from firstColumn: x0 = -75 and dx = 1.5 put
  // it at 50.
  left_ = -x0 / dx - firstColumn;
  width_ = p.width / dx;
  columns_.resize(w.pixelsPerLine);
  for (std::uint32_t i = 0; i < w.pixelsPerLine; ++i) columns_[i] = Cover(x0 + firstColumn * dx, dx, i, p.width);
  const std::uint32_t lines = w.LinesPerSide();
  rows_.resize(lines);
  for (std::uint32_t i = 0; i < lines; ++i) rows_[i] = Cover(y0, dy, i, p.height);
  // The sheet's length at the resolution, rounded as a paper size's is (a half up).
  const double length = (p.height - y0) / dy;
  // Zero when the window starts below the sheet's end, and never more than the window's own lines.
  lines_ = length <= 0 ? 0 : static_cast<std::uint32_t>(std::min<double>(std::floor(length + 0.5 + 1e-9), lines));
}

// Averages the block of picture pixels where the row's and the column's spans cross. A line or
// column outside the tables counts as an empty span and gives white.
void PictureFrame::Pixel(std::uint32_t line, std::uint32_t x, std::uint8_t* out) const {
  const Picture& p = *picture_;
  const Span r = line < rows_.size() ? rows_[line] : Span{};
  const Span c = x < columns_.size() ? columns_[x] : Span{};
  if (r.to == r.from || c.to == c.from) {
    out[0] = out[1] = out[2] = 0xFF;
    return;
  }
  std::uint32_t sum[3] = {0, 0, 0};
  for (std::uint32_t y = r.from; y < r.to; ++y) {
    const std::uint8_t* s = &p.rgb[(std::size_t{y} * p.width + c.from) * 3];
    for (std::uint32_t k = c.from; k < c.to; ++k, s += 3) {
      sum[0] += s[0];
      sum[1] += s[1];
      sum[2] += s[2];
    }
  }
  // Adding half the count rounds to nearest: three samples summing to 500 give 501 / 3 = 167.
  const std::uint32_t n = (r.to - r.from) * (c.to - c.from);
  for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
}

void PictureFrame::Row(std::uint32_t line, std::uint32_t pixels, std::uint8_t* out) const {
  for (std::uint32_t x = 0; x < pixels; ++x, out += 3) Pixel(line, x, out);
}

// The weights add up to 1000, so white stays 255; the 500 rounds to nearest.
std::uint8_t Luma(const std::uint8_t* rgb) {
  return static_cast<std::uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

void PictureToRaw(const std::uint8_t* rgb, std::uint32_t pixels, const Window& w, ColourOrder order,
                  std::uint8_t* out) {
  // In plane order the line holds all first components, then all second, then all third; otherwise
  // the three stay together per pixel.
  if (w.composition == kColour) {
    for (std::uint32_t x = 0; x < pixels; ++x)
      for (std::uint32_t c = 0; c < 3; ++c)
        out[order == ColourOrder::kPlanes ? c * pixels + x : x * 3 + c] = rgb[x * 3 + c];
    return;
  }
  if (w.composition == kGray) {
    for (std::uint32_t x = 0; x < pixels; ++x) out[x] = Luma(rgb + 3 * x);
    return;
  }
  const bool setIsWhite = (w.flags55 & 0x01) != 0;
  std::memset(out, 0, (pixels + 7) / 8);
  for (std::uint32_t x = 0; x < pixels; ++x) {
    const bool black = Luma(rgb + 3 * x) < 128;
    // A bit is set for black, or for white when setIsWhite is on. Pixel 10 lands in byte 1 as
    // 0x20. The buffer was cleared above because bits are only ever added.
    if (black != setIsWhite) out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
}

}  // namespace enginesim
