// Device-side JPEG: baseline, 8-bit, the host's quantisation tables, the standard Huffman tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "enginesim/Be.h"

namespace enginesim {

struct JpegParams {
  std::uint32_t width = 0, height = 0;
  int components = 1;           // 1 gray, 3 colour (YCbCr)
  std::uint8_t sampling = 3;    // 1 H2V2, 2 H2V1, 3 H1V1 (colour only)
  std::uint8_t luminance[64] = {};    // natural (row) order
  std::uint8_t chrominance[64] = {};  // natural (row) order
  bool restart65535 = false;    // restart interval 65535 MCUs
  // Exif APP1 right after SOI (engine-framed files); empty: none.
  std::string make, model;
  // The rows come as one gray sample a pixel; a colour image is that gray in all three channels
  // (its chroma is flat, so the encoder is given the planes directly: the same file, less work).
  bool grayRows = false;
  // When set and raised, the encode stops at the next line and fails.
  const std::atomic<bool>* cancel = nullptr;
};

// Gray value of pixel (x, y); colour images get it in all three channels.
using SampleFn = std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>;
// Row y of the image: width x components samples (gray, or R, G, B per pixel); width samples
// with grayRows.
using RowFn = std::function<void(std::uint32_t y, std::uint8_t* row)>;

// Whether the geometry can be encoded (else why names the problem).
bool JpegGeometryOk(const JpegParams& p, std::string* why);

// A complete JPEG file. Empty on failure (reason in why).
Bytes EncodeJpeg(const JpegParams& p, const SampleFn& sample, std::string* why);
Bytes EncodeJpeg(const JpegParams& p, const RowFn& row, std::string* why);

// The entropy-coded data of a file split at its restart markers (markers dropped); each part ends
// byte-aligned. One part without restarts.
std::vector<Bytes> EntropyChunks(const Bytes& file);

// The Exif APP1 payload naming make and model: "Exif\0\0", a big-endian TIFF header, one IFD with
// two ASCII entries and their texts.
Bytes ExifPayload(const std::string& make, const std::string& model);

// MCU geometry of the stream.
std::uint32_t McuWidth(const JpegParams& p);
std::uint32_t McuHeight(const JpegParams& p);

}  // namespace enginesim
