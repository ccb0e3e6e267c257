/*
 * Turns rows of samples into a JPEG file in memory with libjpeg, and takes the entropy-coded part
 * of such a file apart at its restart markers. EncodeJpeg pulls rows from a callback, top row
 * first, and libjpeg passes its output through VectorDest into the Bytes that is returned. A
 * libjpeg error jumps from OnError back into EncodeJpeg, which then returns an empty result and
 * the message. The settings depend on their order: defaults, colour space, overrides, start,
 * marker, rows, finish.
 */
#include "enginesim/JpegProducer.h"

#include <cstdio>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <jpeglib.h>
}

namespace enginesim {

namespace {
// mgr must stay the first member: OnError gets only c->err, a pointer to mgr, and casts it back to
// the whole struct. VectorDest relies on the same layout.
struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorJump*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Collects the compressed stream in a vector the caller owns, so that an encode given up half-way
// leaves nothing for libjpeg's memory destination to have moved or freed.
struct VectorDest {
  jpeg_destination_mgr mgr;
  Bytes* out;
  JOCTET buffer[65536];
};

void InitDest(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->mgr.next_output_byte = d->buffer;
  d->mgr.free_in_buffer = sizeof d->buffer;
}

boolean EmptyDest(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  // Takes the whole buffer and ignores free_in_buffer, because libjpeg calls this when the buffer
  // is full and leaves the pointers to be reset here.
  d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
  InitDest(c);
  return TRUE;
}

void TermDest(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->out->insert(d->out->end(), d->buffer, d->buffer + (sizeof d->buffer - d->mgr.free_in_buffer));
}

// Room for the text and its closing zero, rounded up to 4 bytes: 3 characters take 4, 4 characters
// take 8.
std::size_t Storage(const std::string& s) { return (s.size() + 4) / 4 * 4; }

// A colour image of gray rows goes to the encoder as its Y, Cb and Cr planes.
bool Planar(const JpegParams& p) { return p.grayRows && p.components == 3; }
}  // namespace

std::uint32_t McuWidth(const JpegParams& p) { return p.components == 3 && p.sampling != 3 ? 16 : 8; }
std::uint32_t McuHeight(const JpegParams& p) { return p.components == 3 && p.sampling == 1 ? 16 : 8; }

Bytes ExifPayload(const std::string& make, const std::string& model) {
  std::size_t m = Storage(make), k = Storage(model);
  Bytes e(44 + m + k, 0);
  std::memcpy(e.data(), "Exif\0\0", 6);
  e[6] = 'M';
  e[7] = 'M';
  PutBe16(&e[8], 0x2A);
  PutBe32(&e[10], 8);
  PutBe16(&e[14], 2);
  auto entry = [&](std::size_t at, std::uint16_t tag, const std::string& text, std::size_t valueAt) {
    PutBe16(&e[at], tag);
    PutBe16(&e[at + 2], 2);
    PutBe32(&e[at + 4], static_cast<std::uint32_t>(text.size() + 1));
    // Offsets count from the byte-order mark at byte 6, so the make at byte 44 is stored as 38.
    // The zero-filled vector already supplies the closing zero that the count above includes.
    PutBe32(&e[at + 8], static_cast<std::uint32_t>(valueAt - 6));
    std::memcpy(&e[valueAt], text.data(), text.size());
  };
  entry(16, 0x010F, make, 44);
  entry(28, 0x0110, model, 44 + m);
  PutBe32(&e[40], 0);
  return e;
}

bool JpegGeometryOk(const JpegParams& p, std::string* why) {
  if (p.width == 0 || p.height == 0 || p.width > 65535 || p.height > 65535 ||
      (p.components != 1 && p.components != 3)) {
    if (why) *why = "JPEG geometry";
    return false;
  }
  return true;
}

Bytes EncodeJpeg(const JpegParams& p, const SampleFn& sample, std::string* why) {
  return EncodeJpeg(
      p,
      [&](std::uint32_t y, std::uint8_t* row) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
          const std::uint8_t v = sample(x, y);
          for (int k = 0; k < p.components; ++k) row[x * p.components + k] = v;
        }
      },
      why);
}

Bytes EncodeJpeg(const JpegParams& p, const RowFn& fill, std::string* why) {
  if (!JpegGeometryOk(p, why)) return {};
  jpeg_compress_struct c;
  ErrorJump err;
  Bytes file;
  auto dest = std::make_unique<VectorDest>();
  dest->mgr.init_destination = InitDest;
  dest->mgr.empty_output_buffer = EmptyDest;
  dest->mgr.term_destination = TermDest;
  dest->out = &file;
  // jpeg_std_error installs an error_exit that ends the process, so the replacement has to follow
  // it.
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  std::vector<JSAMPLE> row(Planar(p) ? 0 : static_cast<std::size_t>(p.width) * (p.grayRows ? 1 : p.components));
  std::vector<JSAMPLE> luma, chroma;  // planes: one iMCU row of Y, one of flat Cb and Cr
  std::vector<JSAMPROW> yRows, cRows;
  // Declared before setjmp: a libjpeg error while writing the marker jumps out past its scope.
  Bytes exif;
  if (setjmp(err.jump)) {
    if (why) *why = err.message;
    jpeg_destroy_compress(&c);
    return {};
  }
  jpeg_create_compress(&c);
  c.dest = &dest->mgr;
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = p.components;
  c.in_color_space = p.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  // This also resets the sampling factors and table numbers, so the ones below must be set after
  // it.
  jpeg_set_colorspace(&c, p.components == 3 ? JCS_YCbCr : JCS_GRAYSCALE);
  c.write_JFIF_header = FALSE;
  c.write_Adobe_marker = FALSE;
  // Keeps libjpeg's standard Huffman tables in each file. JoinJpegStrips needs this, as it puts
  // the strips' bits under the first strip's tables.
  c.optimize_coding = FALSE;
  unsigned int lum[64], chrom[64];
  for (int i = 0; i < 64; ++i) {
    lum[i] = p.luminance[i] ? p.luminance[i] : 1;
    chrom[i] = p.chrominance[i] ? p.chrominance[i] : 1;
  }
  // Scale 100 leaves the entries as they are, and TRUE caps them at 255 for baseline.
  jpeg_add_quant_table(&c, 0, lum, 100, TRUE);
  jpeg_add_quant_table(&c, 1, chrom, 100, TRUE);
  if (p.components == 3) {
    c.comp_info[0].h_samp_factor = p.sampling == 3 ? 1 : 2;
    c.comp_info[0].v_samp_factor = p.sampling == 1 ? 2 : 1;
    for (int i = 1; i < 3; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
      c.comp_info[i].quant_tbl_no = 1;
    }
    c.comp_info[0].quant_tbl_no = 0;
  }
  c.restart_interval = p.restart65535 ? 65535 : 0;
  c.raw_data_in = Planar(p) ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  if (!p.make.empty() || !p.model.empty()) {
    exif = ExifPayload(p.make, p.model);
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
  }
  // Frees the compressor itself when it returns true, so the caller must then return without
  // touching c again.
  auto cancelled = [&] {
    if (!p.cancel || !p.cancel->load(std::memory_order_relaxed)) return false;
    if (why) *why = "encode cancelled";
    jpeg_destroy_compress(&c);
    return true;
  };
  if (Planar(p)) {
    // Gray in all three channels converts to Y = the gray, Cb = Cr = 128 exactly. Rows are padded
    // as the encoder pads them: the last sample to the MCU's width, the last row below the image.
    const std::size_t mcuW = 8u * static_cast<std::size_t>(c.max_h_samp_factor);
    const std::size_t mcuH = 8u * static_cast<std::size_t>(c.max_v_samp_factor);
    // With 2x1 sampling a width of 100 gives yW = 112 and cW = 56.
    const std::size_t yW = (p.width + mcuW - 1) / mcuW * mcuW, cW = yW / static_cast<std::size_t>(c.max_h_samp_factor);
    luma.resize(yW * mcuH);
    chroma.assign(cW * 8, 128);
    yRows.resize(mcuH);
    cRows.resize(8);
    for (std::size_t i = 0; i < mcuH; ++i) yRows[i] = luma.data() + i * yW;
    for (std::size_t i = 0; i < 8; ++i) cRows[i] = chroma.data() + i * cW;
    JSAMPARRAY data[3] = {yRows.data(), cRows.data(), cRows.data()};
    while (c.next_scanline < c.image_height) {
      if (cancelled()) return {};
      for (std::size_t i = 0; i < mcuH; ++i) {
        const std::uint32_t y = c.next_scanline + static_cast<std::uint32_t>(i);
        if (y < p.height) {
          fill(y, yRows[i]);
          std::memset(yRows[i] + p.width, yRows[i][p.width - 1], yW - p.width);
        } else {
          // The loop condition puts the group's first row inside the image, so i is at least 1
          // here.
          std::memcpy(yRows[i], yRows[i - 1], yW);
        }
      }
      // next_scanline grows by mcuH and may pass the height (100 rows in groups of 16 end at 112),
      // so the scanline loop below finds nothing to do.
      jpeg_write_raw_data(&c, data, static_cast<JDIMENSION>(mcuH));
    }
  }
  while (c.next_scanline < c.image_height) {
    if (cancelled()) return {};
    fill(c.next_scanline, row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return file;
}

// Returns the data between restart markers, still byte-stuffed and without the markers. A header
// segment that does not start with 0xFF gives an empty list; otherwise the last chunk is added
// even when it is empty.
std::vector<Bytes> EntropyChunks(const Bytes& f) {
  std::vector<Bytes> chunks;
  // Walk the marker segments up to SOS.
  std::size_t i = 2;
  while (i + 4 <= f.size()) {
    if (f[i] != 0xFF) return chunks;
    std::uint8_t m = f[i + 1];
    std::size_t len = GetBe16(&f[i + 2]);
    i += 2 + len;
    if (m == 0xDA) break;
  }
  Bytes cur;
  for (; i < f.size(); ++i) {
    if (f[i] == 0xFF && i + 1 < f.size()) {
      std::uint8_t n = f[i + 1];
      if (n >= 0xD0 && n <= 0xD7) {
        chunks.push_back(std::move(cur));
        cur.clear();
        ++i;
        continue;
      }
      if (n == 0xD9) break;
    }
    cur.push_back(f[i]);
  }
  chunks.push_back(std::move(cur));
  return chunks;
}

}  // namespace enginesim
