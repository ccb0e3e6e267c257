// frontend_side_check FILE...
//
// For scripts that run front ends: decodes each JPEG side file and prints one line for it, "FILE
// SHEET SIDE" with the sheet and side the engine stamped into its code bands (the top band and the
// last whole one agree), or "FILE bad: WHY". Ends with 1 when any file was bad.
#include <cstdio>
#include <string>

#include "RoadImages.h"

namespace {

// "" with the side's stamp, else why the file is bad.
std::string Check(const std::string& path, enginesim::Stamp* stamp) {
  std::string why;
  const auto image = roadimages::DecodeJpeg(roadimages::ReadFile(path), &why);
  if (!image) return why.empty() ? "does not decode" : why;
  const auto read = roadimages::StampOfJpegSide(path);
  if (!read) return "no code band";
  *stamp = *read;
  return roadimages::CheckJpegBands(roadimages::ToGray(*image), stamp->sheet, stamp->side);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    enginesim::Stamp stamp;
    const std::string why = Check(argv[i], &stamp);
    if (!why.empty()) {
      std::printf("%s bad: %s\n", argv[i], why.c_str());
      status = 1;
    } else {
      std::printf("%s %u %s\n", argv[i], static_cast<unsigned>(stamp.sheet), roadimages::SideName(stamp.side).c_str());
    }
  }
  return status;
}
