// The scanner's make and model in JPEG files the engine frames itself: the texts are derived from the
// device's friendly name and written into the Make and Model entries of the Exif segment in the
// file's first block.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base.h"

class CExifRewrite {
 public:
  // Model: the friendly name in the ANSI code page, cut before the first " #"; make: "Kestu" when
  // the model contains "Kestu", else "Zendrel".
  static void MakeAndModel(platform::LPCWSTR friendlyName, std::string& make, std::string& model);

  // Writes make and model into the first IFD of the block's Exif segment (entries in the TIFF
  // header's byte order, found between the IFD and the first 0xFF byte after it): in place where an
  // entry's count holds the text's storage, otherwise appended at that 0xFF byte, the rest of the
  // block moved back, the entry, the APP1 length and *size grown. Everything is bounded by the
  // block's bytes and its capacity; engine data that does not hold together (no Exif, an entry
  // missing, an offset outside the block, no room) leaves the block unchanged and answers false.
  static bool RewriteMakeAndModel(platform::BYTE* block, std::size_t capacity, std::size_t* size,
                                  const std::string& make, const std::string& model);
};
