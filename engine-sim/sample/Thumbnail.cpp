// tt35-thumbnail IN OUT.png WIDTH [SCALE]: a PNG of the picture IN (PNG, JPEG or PNM) WIDTH pixels
// wide, each pixel the mean of the picture's pixels under it; SCALE > 1 instead enlarges small
// pictures (the display's screens) by whole pixels. For the README's pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ToolCommandLine.h"
#include "enginesim/PngWriter.h"
#include "enginesim/SheetPicture.h"

namespace {
constexpr char kHelp[] =
    "usage: tt35-thumbnail IN OUT.png WIDTH [SCALE]\n"
    "Writes a PNG of the picture IN (PNG, JPEG or PNM) WIDTH pixels wide, each pixel the mean of the\n"
    "picture's pixels under it; SCALE > 1 instead enlarges a small picture by whole pixels.\n"
    "\n"
    "  --help       this text\n"
    "  --version    the version of the build\n";
}  // namespace

int main(int argc, char** argv) {
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-thumbnail", kHelp)) return 0;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: tt35-thumbnail IN OUT.png WIDTH [SCALE]\n");
    return 2;
  }
  std::string why;
  const auto p = enginesim::LoadPicture(argv[1], 0, &why);
  if (!p) {
    std::fprintf(stderr, "tt35-thumbnail: %s\n", why.c_str());
    return 1;
  }
  const int scale = argc == 5 ? std::atoi(argv[4]) : 1;
  std::uint32_t width = static_cast<std::uint32_t>(std::atoi(argv[3]));
  if (scale > 1) width = p->width * static_cast<std::uint32_t>(scale);
  if (width == 0 || width > 4 * p->width) {
    std::fprintf(stderr, "tt35-thumbnail: width out of range\n");
    return 2;
  }
  const double step = static_cast<double>(p->width) / width;
  const auto height = static_cast<std::uint32_t>(std::max(1.0, p->height / step + 0.5));
  // The source pixels whose centres fall into output pixel i (at least the one under its centre).
  const auto span = [&](std::uint32_t i, std::uint32_t limit) {
    auto from = static_cast<std::uint32_t>(std::max(0.0, std::ceil(i * step - 0.5)));
    auto to = static_cast<std::uint32_t>(std::max(0.0, std::ceil((i + 1) * step - 0.5)));
    if (to <= from) to = (from = static_cast<std::uint32_t>((i + 0.5) * step)) + 1;
    return std::pair<std::uint32_t, std::uint32_t>(std::min(from, limit - 1), std::min(std::max(to, from + 1), limit));
  };
  enginesim::Bytes rgb(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto [y0, y1] = span(y, p->height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto [x0, x1] = span(x, p->width);
      for (int c = 0; c < 3; ++c) {
        unsigned sum = 0;
        for (std::uint32_t yy = y0; yy < y1; ++yy)
          for (std::uint32_t xx = x0; xx < x1; ++xx) sum += p->rgb[(std::size_t{yy} * p->width + xx) * 3 + c];
        const unsigned n = (y1 - y0) * (x1 - x0);
        rgb[(std::size_t{y} * width + x) * 3 + c] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
    }
  }
  if (!enginesim::WritePng(argv[2], width, height, rgb.data(), 0, &why)) {
    std::fprintf(stderr, "tt35-thumbnail: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
