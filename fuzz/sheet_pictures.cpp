// Sheet pictures from image files (PNG, JPEG, PNM) and the display screens' BMPs: any bytes give
// a picture or a reason, and a decoded picture maps through a small window.
#include <cstddef>
#include <cstdint>
#include <string>

#include "enginesim/ScreenPicture.h"
#include "enginesim/SheetPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const enginesim::Bytes file(data, data + size);
  std::string why;
  if (auto fitted = enginesim::DecodePicture(file, "fuzz", 0, &why, true)) (void)enginesim::PictureCut(*fitted);
  if (auto p = enginesim::DecodePicture(file, "fuzz", 0, &why)) {
    (void)enginesim::PictureCut(*p);
    enginesim::Window w;
    w.xRes = w.yRes = 100;
    w.pixelsPerLine = 64;
    w.bytesPerLine = 3 * 64;
    w.lineCount = 8;
    w.composition = enginesim::kColour;
    enginesim::PictureFrame frame(p, w, 1200);
    std::uint8_t row[3 * 64];
    for (std::uint32_t y = 0; y < frame.Lines(); ++y) frame.Row(y, 64, row);
  }
  (void)enginesim::DecodeBmp(file, &why);
  return 0;
}
