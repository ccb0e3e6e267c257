// tt35-sample-page FONT_DIR OUT_DIR: draws the sample document the demo scans, an A4 sheet at
// 300 dpi, front and back, as OUT_DIR/sample-front.png and OUT_DIR/sample-back.png. Front: text in
// several sizes, a colour chart, a gray ramp and fine lines; back: a colour field, rings and
// checkerboards, a monospaced table. Everything is drawn from this code and the DejaVu fonts, so
// the same build makes the same page.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ToolCommandLine.h"
#include "Canvas.h"
#include "enginesim/PngWriter.h"

namespace sample {
namespace {

constexpr double kDpi = 300;
constexpr double kWidthMm = 210, kHeightMm = 297;
const Rgb kInk{25, 25, 35}, kAccent{20, 55, 125}, kMuted{95, 95, 110};

// The four faces borrow `lib`, so a Fonts must be gone before the library is closed. If one font
// fails to load, its constructor throws and the faces loaded before it are released.
struct Fonts {
  Font sans, bold, serif, mono;
  Fonts(FT_Library lib, const std::string& dir)
      : sans(lib, dir + "/DejaVuSans.ttf"),
        bold(lib, dir + "/DejaVuSans-Bold.ttf"),
        serif(lib, dir + "/DejaVuSerif.ttf"),
        mono(lib, dir + "/DejaVuSansMono.ttf") {}
};

// Words set into lines no wider than `width`; returns the y below the last line.
int Paragraph(Canvas& c, const Font& f, int x, int y, int width, double pt, const std::string& text) {
  // Greedy filling: a word joins the line while the measured result still fits. Reading with >>
  // makes any run of white space a single break.
  std::istringstream words(text);
  std::string line, word;
  // The line step is 1.45 times the type size: 10.5 pt gives 15.225 pt, which is 63 px at 300 dpi.
  const int step = c.Pt(pt * 1.45);
  while (words >> word) {
    const std::string longer = line.empty() ? word : line + " " + word;
    // An empty line takes its word unmeasured, so a word wider than `width` gets a line of its own
    // and no blank line is set before it.
    if (!line.empty() && c.TextWidth(f, pt, longer) > width) {
      c.Text(f, x, y, pt, line, kInk);
      y += step;
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) c.Text(f, x, y, pt, line, kInk);
  // y is the baseline of the last line here, so the result is the baseline a further line would
  // have.
  return y + step;
}

// y is the text's baseline and the rule lies 1.5 mm below it. Nothing is returned: the caller
// moves its own y past the heading.
void Heading(Canvas& c, const Fonts& f, int x, int y, const std::string& text) {
  c.Text(f.bold, x, y, 13, text, kAccent);
  c.Fill(x, y + c.Mm(1.5), c.Mm(kWidthMm - 40), 3, kAccent);
}

void PageHead(Canvas& c, const Fonts& f, const std::string& title, const std::string& side) {
  const int left = c.Mm(20), right = c.Mm(kWidthMm - 20);
  c.Text(f.bold, left, c.Mm(30), 26, title, kInk);
  // Measured first, so that the side's name can end flush with the right margin.
  const int w = c.TextWidth(f.sans, 9, side);
  c.Text(f.sans, right - w, c.Mm(30), 9, side, kMuted);
  c.Fill(left, c.Mm(34), right - left, c.Mm(0.6), kAccent);
}

// Crosses near the corners and a frame 10 mm in: where the scan's edges fall shows at a glance.
void Marks(Canvas& c) {
  const int line = 2, arm = c.Mm(4);
  // Each cross is centred 8 mm from two edges. At 300 dpi that is pixel 94 with arms of 47, so the
  // top left cross covers 47 to 140 and stops just short of the frame, which starts at 142.
  // Changing the arm or the frame's inset can make them touch.
  for (double mx : {8.0, kWidthMm - 8}) {
    for (double my : {8.0, kHeightMm - 8}) {
      const int x = c.Mm(mx), y = c.Mm(my);
      c.Fill(x - arm, y - line / 2, 2 * arm, line, kInk);
      c.Fill(x - line / 2, y - arm, line, 2 * arm, kInk);
    }
  }
  c.Frame(c.Mm(12), c.Mm(12), c.Mm(kWidthMm - 24), c.Mm(kHeightMm - 24), 2, kMuted);
}

void Footer(Canvas& c, const Fonts& f, const std::string& text) {
  c.Text(f.sans, c.Mm(20), c.Mm(kHeightMm - 16), 7.5, text, kMuted);
}

// Lays the page out from top to bottom with y as the cursor: a baseline for text, the top edge for
// filled areas. Each block adds its own height and the gap below it, so a change to one block
// moves everything beneath it except the footer, which is placed from the bottom edge.
void Front(Canvas& c, const Fonts& f) {
  const int left = c.Mm(20), width = c.Mm(kWidthMm - 40);
  Marks(c);
  PageHead(c, f, "Sample document", "TT35 driver set \u00b7 front");
  int y = Paragraph(
      c, f.serif, left, c.Mm(44), width, 10.5,
      "This page is drawn when the driver set is built, by its own sample-page program, and fed to the simulated "
      "scanner as a sheet. What comes back through the service shows what a scan delivers: sharpness in the text "
      "and the fine lines, colour in the chart, tone in the gray ramp. Compare the pictures the demo writes with "
      "this page: every patch, line and letter should be where it is here.");

  y += c.Mm(4);
  Heading(c, f, left, y, "Type sizes");
  y += c.Mm(9);
  // The label stays at 8 pt in a 16 mm column and shares its baseline with the sample. From 14 pt
  // up the sentence is shortened to keep the line inside the column.
  for (double pt : {6.0, 8.0, 10.0, 12.0, 16.0, 22.0}) {
    char size[16];
    std::snprintf(size, sizeof size, "%g pt", pt);
    c.Text(f.sans, left, y, 8, size, kMuted);
    c.Text(f.sans, left + c.Mm(16), y, pt,
           pt < 14 ? "The quick brown fox jumps over the lazy dog 0123456789" : "The quick brown fox 0123456789", kInk);
    // The step follows the size just drawn, with 1 mm added: after 22 pt it is 119 + 12 = 131 px.
    y += c.Pt(pt * 1.3) + c.Mm(1);
  }

  y += c.Mm(3);
  Heading(c, f, left, y, "Colour chart");
  y += c.Mm(6);
  struct Patch {
    const char* name;
    Rgb colour;
  };
  const Patch patches[3][6] = {
      {{"red", {220, 30, 35}}, {"green", {30, 160, 60}}, {"blue", {30, 60, 200}},
       {"cyan", {0, 170, 220}}, {"magenta", {210, 40, 150}}, {"yellow", {250, 215, 0}}},
      {{"rose", {245, 160, 165}}, {"mint", {160, 225, 175}}, {"sky", {150, 185, 240}},
       {"ice", {175, 230, 245}}, {"orchid", {235, 170, 215}}, {"cream", {250, 240, 170}}},
      {{"skin", {225, 180, 150}}, {"foliage", {85, 110, 45}}, {"navy", {25, 35, 90}},
       {"orange", {245, 130, 20}}, {"purple", {110, 45, 140}}, {"brown", {120, 75, 40}}},
  };
  // Six patches of 319 px and five gaps of 19 px come to 2009 px, practically the whole 2008 px
  // text column. A wider patch or a seventh one needs the others narrowed.
  const int pw = c.Mm(27), ph = c.Mm(12), gap = c.Mm(1.6);
  for (const auto& row : patches) {
    int x = left;
    for (const Patch& p : row) {
      c.Fill(x, y, pw, ph, p.colour);
      c.Text(f.sans, x, y + ph + c.Mm(3.2), 7, p.name, kMuted);
      x += pw + gap;
    }
    // The 5 mm leave room for the names, whose baseline is 3.2 mm below the patches.
    y += ph + c.Mm(5);
  }
  // Every hue at full strength.
  for (int x = 0; x < width; ++x) {
    // Dividing by width, not width - 1, stops one step short of 360, so the red of the first
    // column is not repeated in the last.
    const Rgb hue = Hue(360.0 * x / width);
    for (int yy = 0; yy < c.Mm(8); ++yy) c.Set(left + x, y + yy, hue);
  }
  y += c.Mm(8) + c.Mm(8);

  Heading(c, f, left, y, "Gray ramp");
  y += c.Mm(6);
  for (int x = 0; x < width; ++x) {
    // Here the divisor is width - 1, so that the last column reaches full white: 255 * 2007 / 2007
    // = 255.
    const auto v = static_cast<std::uint8_t>(std::lround(255.0 * x / (width - 1)));
    for (int yy = 0; yy < c.Mm(8); ++yy) c.Set(left + x, y + yy, Rgb{v, v, v});
  }
  y += c.Mm(9.5);
  // Whole-pixel steps: 2008 / 17 = 118, so the row is 2006 px wide and the frame below uses sw *
  // steps instead of width.
  const int steps = 17, sw = width / steps;
  for (int i = 0; i < steps; ++i) {
    // The values run 0, 16, ... 240 and then 256, which the limit turns into 255; without it the
    // cast would wrap the last step to black.
    const auto v = static_cast<std::uint8_t>(std::min(255, i * 16));
    c.Fill(left + i * sw, y, sw, c.Mm(8), Rgb{v, v, v});
    const std::string label = std::to_string(v);
    c.Text(f.sans, left + i * sw + (sw - c.TextWidth(f.sans, 6.5, label)) / 2, y + c.Mm(11.5), 6.5, label, kMuted);
  }
  // Drawn after the steps so that they do not cover it; it also gives the white last step an edge
  // against the paper.
  c.Frame(left, y, sw * steps, c.Mm(8), 1, kMuted);
  y += c.Mm(12) + c.Mm(6);

  Heading(c, f, left, y, "Fine lines");
  y += c.Mm(5);
  const int bw = c.Mm(30), bh = c.Mm(11);
  for (int i = 0; i < 4; ++i) {
    // Each sample alternates `line` pixels of ink with as many of paper, so a period is 2 * line
    // pixels: 150 lines per inch at 1 px, 75 at 2, 50 at 3.
    const int line = i + 1, x = left + i * (bw + c.Mm(3));
    for (int yy = 0; yy < bh; ++yy)
      for (int xx = 0; xx < bw; ++xx) {
        // One pass fills two blocks: upright lines above and, 2 mm below them, level lines.
        if ((xx / line) % 2 == 0) c.Set(x + xx, y + yy, kInk);
        if ((yy / line) % 2 == 0) c.Set(x + xx, y + bh + c.Mm(2) + yy, kInk);
      }
    char label[48];
    std::snprintf(label, sizeof label, "%d px lines, %.0f per inch", line, kDpi / (2 * line));
    c.Text(f.sans, x, y + 2 * bh + c.Mm(6), 6.5, label, kMuted);
  }
  // A star of 48 wedges: the finer its centre, the sharper the scan.
  const int cx = left + width - c.Mm(16), cy = y + bh + c.Mm(1), radius = c.Mm(15);
  const double pi = std::acos(-1.0);
  for (int yy = -radius; yy <= radius; ++yy)
    for (int xx = -radius; xx <= radius; ++xx) {
      const double r = std::hypot(xx, yy);
      if (r > radius) continue;
      // Adding pi moves the angle to 0 to 2 pi. With negative values the cast would truncate
      // towards zero and merge the two wedges on either side of angle 0.
      const double a = std::atan2(yy, xx) + pi;
      // Each wedge spans 7.5 degrees and the even ones are inked, 24 in all. A wedge is one pixel
      // wide at a radius of about 7.6 px (48 / 2 pi); nearer the centre the pattern breaks up even
      // on the page itself. The ray at exactly a full turn gets index 48, which is even and so
      // joins the inked wedge 0 beside it.
      if (static_cast<int>(a / (2 * pi) * 48) % 2 == 0) c.Set(cx + xx, cy + yy, kInk);
    }

  Footer(c, f,
         "Drawn by tt35-sample-page with the DejaVu fonts at 300 dpi, A4 (210 x 297 mm). "
         "The lines alternate ink and paper pixel by pixel.");
}

void Back(Canvas& c, const Fonts& f) {
  const int left = c.Mm(20), width = c.Mm(kWidthMm - 40);
  Marks(c);
  PageHead(c, f, "Sample document", "TT35 driver set \u00b7 back");
  int y = Paragraph(c, f.serif, left, c.Mm(44), width, 10.5,
                    "The back of the same sheet. A duplex scan brings both sides of every sheet, front first; "
                    "each side becomes its own picture. This side carries a colour field, rings, checkerboards "
                    "and a table set in a fixed-width face.");
  y += c.Mm(4);
  Heading(c, f, left, y, "Colour field and rings");
  y += c.Mm(6);
  const int field = c.Mm(70);
  // Red rises from left to right, green from top to bottom, and blue falls along the diagonal. The
  // divisors are the largest values of xx, yy and xx + yy, so the corners reach exactly 0 or 255.
  for (int yy = 0; yy < field; ++yy)
    for (int xx = 0; xx < field; ++xx)
      c.Set(left + xx, y + yy,
            Rgb{static_cast<std::uint8_t>(255 * xx / (field - 1)), static_cast<std::uint8_t>(255 * yy / (field - 1)),
                static_cast<std::uint8_t>(255 - 255 * (xx + yy) / (2 * field - 2))});
  // Rings a millimetre wide, edges smoothed over a pixel.
  const double ring = c.Mm(1.2);
  const int cx = left + width - field / 2 - c.Mm(5), cy = y + field / 2, radius = field / 2;
  for (int yy = -radius; yy <= radius; ++yy)
    for (int xx = -radius; xx <= radius; ++xx) {
      const double r = std::hypot(xx, yy);
      if (r > radius) continue;
      // The whole part of t numbers the ring from the centre, even ones being ink; the fraction is
      // the place within it.
      const double t = r / ring, frac = t - std::floor(t);
      const bool ink = static_cast<int>(t) % 2 == 0;
      const double edge = std::min(frac, 1 - frac) * ring;  // pixels to the nearest ring edge
      // Coverage runs straight through a ring's edge over one pixel. With rings of 14 px, r =
      // 13.75 lies in ink 0.25 px from the edge and gets 0.75; r = 14.25 lies in paper and gets
      // 0.25; both sides meet at 0.5.
      const double cover = edge < 0.5 ? (ink ? 0.5 + edge : 0.5 - edge) : ink ? 1 : 0;
      const int soft = static_cast<int>(std::lround(cover * 255));
      // Each pixel is blended once, over white paper. A second pass would darken the soft edges.
      c.Blend(cx + xx, cy + yy, kAccent, soft);
    }
  y += field + c.Mm(9);

  Heading(c, f, left, y, "Checkerboards");
  y += c.Mm(5);
  const int board = c.Mm(30);
  for (int i = 0; i < 5; ++i) {
    // Cells double from 1 to 16 px. The board's size stays the same, so the last cells are cut
    // where it is no multiple of the cell: 354 px holds 22 cells of 16 and 2 px of another.
    const int cell = 1 << i, x = left + i * (board + c.Mm(4.5));
    for (int yy = 0; yy < board; ++yy)
      for (int xx = 0; xx < board; ++xx)
        if ((xx / cell + yy / cell) % 2 == 0) c.Set(x + xx, y + yy, kInk);
    c.Text(f.sans, x, y + board + c.Mm(4), 6.5, std::to_string(cell) + " px cells", kMuted);
  }
  y += board + c.Mm(12);

  Heading(c, f, left, y, "Table");
  y += c.Mm(9);
  // The columns line up through the spaces in these strings alone, which works only in a
  // fixed-width face.
  const char* rows[] = {
      "mode        resolution   side    format   colour",
      "----------  -----------  ------  -------  ----------",
      "duplex      150 dpi      front   JPEG     24-bit RGB",
      "duplex      150 dpi      back    JPEG     24-bit RGB",
      "simplex     300 dpi      front   PNG      8-bit gray",
      "simplex     200 dpi      front   PNM      1-bit",
  };
  for (const char* r : rows) {
    c.Text(f.mono, left, y, 9, r, kInk);
    y += c.Pt(9 * 1.5);
  }
  y += c.Mm(8);
  // y is still the top of the free space here, so the baseline is set 40 pt lower to make room for
  // the large letters. The line beside it shares that baseline.
  c.Text(f.bold, left, y + c.Pt(40), 48, "TT35", kAccent);
  c.Text(f.serif, left + c.Mm(52), y + c.Pt(40), 14, "back side, sheet of the sample document", kInk);

  Footer(c, f, "Drawn by tt35-sample-page with the DejaVu fonts at 300 dpi, A4 (210 x 297 mm).");
}

}  // namespace
}  // namespace sample

constexpr char kHelp[] =
    "usage: tt35-sample-page FONT_DIR OUT_DIR\n"
    "Draws the sample document the demo scans, an A4 sheet at 300 dpi, front and back, as\n"
    "OUT_DIR/sample-front.png and OUT_DIR/sample-back.png, with the DejaVu fonts of FONT_DIR.\n"
    "\n"
    "  --help       this text\n"
    "  --version    the version of the build\n";

int main(int argc, char** argv) {
  // Comes before the argument count is checked, since an option alone would fail that check.
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-sample-page", kHelp)) return 0;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tt35-sample-page FONT_DIR OUT_DIR\n");
    return 2;
  }
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) {
    std::fprintf(stderr, "tt35-sample-page: FreeType does not start\n");
    return 1;
  }
  int rc = 0;
  try {
    // Declared inside the try block so that the faces are released, on success or failure, before
    // FT_Done_FreeType below ends the library they belong to.
    sample::Fonts fonts(lib, argv[1]);
    // Rounded to whole pixels: 210 mm gives 2480 and 297 mm gives 3508.
    const int w = static_cast<int>(sample::kWidthMm / 25.4 * sample::kDpi + 0.5);
    const int h = static_cast<int>(sample::kHeightMm / 25.4 * sample::kDpi + 0.5);
    for (int side = 0; side < 2; ++side) {
      // A new canvas for each side, so the back starts on white paper.
      sample::Canvas c(w, h, sample::kDpi);
      if (side == 0) sample::Front(c, fonts);
      else sample::Back(c, fonts);
      const std::string path = std::string(argv[2]) + (side == 0 ? "/sample-front.png" : "/sample-back.png");
      std::string why;
      // A failed write becomes an exception, which lets one handler report it along with font
      // errors. When the back fails, the front has already been written and stays.
      if (!enginesim::WritePng(path, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), c.Pixels().data(),
                               sample::kDpi, &why))
        throw std::runtime_error(why);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tt35-sample-page: %s\n", e.what());
    rc = 1;
  }
  FT_Done_FreeType(lib);
  return rc;
}
