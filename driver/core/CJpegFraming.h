// The frame the driver puts around the engine's bare entropy-coded JPEG data: the JFIF header (with
// a small Exif segment naming make and model), restart markers between the chunks of one side and
// the end-of-image marker. Every multi-byte value is big-endian, as JPEG requires.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/base.h"

class CJpegFraming {
 public:
  static constexpr std::size_t kQuantTableSize = 64;
  static constexpr std::size_t kExifEntrySize = 12;
  static constexpr std::size_t kMarkerSize = 2;

  // The header size for these inputs, equal to what WriteJfifHeader writes for them. Make and model
  // are 8-bit texts in the ANSI code page. False only without an out pointer.
  static bool CXGetJFIFHeaderSize(platform::BYTE subSampling, platform::DWORD bitsPerPixel,
                                  platform::DWORD* size, bool restart, const std::string& make,
                                  const std::string& model);

  // Writes the header at the start of buffer and answers its length in written. Width and height
  // are the SOF samples per line and lines, the resolutions the APP0 densities (dots per inch), the
  // tables 64 entries each in row order (the chrominance table is read only for 24 bits per pixel).
  // False, with nothing written, for a null buffer, a buffer shorter than the header or a table of
  // another size.
  static bool WriteJfifHeader(platform::BYTE* buffer, std::size_t bufferSize, platform::BYTE subSampling,
                              platform::DWORD bitsPerPixel, platform::WORD width, platform::WORD height,
                              platform::WORD xResolution, platform::WORD yResolution,
                              std::span<const platform::BYTE> luminance,
                              std::span<const platform::BYTE> chrominance, bool restart,
                              const std::string& make, const std::string& model, platform::DWORD* written);

  // The Exif APP1 payload: "Exif\0\0", a big-endian TIFF header and one IFD with the Make and Model
  // entries and their texts. Empty when it cannot be built, also when it would not fit one segment;
  // the header then carries no APP1.
  static std::vector<platform::BYTE> BuildExifSegment(const std::string& make, const std::string& model);

  // One 12-byte ASCII entry at entryAt of the payload and its text (with the terminating zero) at
  // valueAt; the value offset is counted from the TIFF header. Answers the bytes the text takes in
  // the value area (padded to a multiple of 4).
  static std::size_t WriteExifEntry(std::span<platform::BYTE> payload, std::size_t entryAt, platform::WORD tag,
                                    const std::string& text, std::size_t valueAt);

  // FF D0 + (n & 7), n being the side's restart counter; FF D9.
  static void WriteRestartMarker(platform::BYTE n, platform::BYTE* out);
  static void WriteEndOfImage(platform::BYTE* out);

  // The room a text takes in the Exif value area: its bytes and a zero, padded to a multiple of 4.
  static std::size_t ExifTextStorage(const std::string& text) { return (text.size() + 4) / 4 * 4; }
};
