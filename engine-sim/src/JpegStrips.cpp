/*
 * Encodes an image as separate horizontal strips and joins them into one JPEG without coding the
 * pixels again. JpegStripStarts picks the cuts, and EncodeJpegStrip encodes one strip, removes the
 * byte stuffing and walks the Huffman codes to note where certain DC codes lie and what value they
 * stand for. JoinJpegStrips then copies the bits, replacing just those DC codes, since a DC value
 * is coded as a difference from the block before it and that block changes at a join or restart.
 * The strips must come in order, without gaps, from the same parameters.
 */
#include "enginesim/JpegStrips.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace enginesim {

namespace {

// Reads n (1..32) bits at bit position pos of data padded with at least 8 bytes.
std::uint32_t PeekBits(const Bytes& data, std::uint64_t pos, int n) {
  std::uint64_t v = 0;
  std::memcpy(&v, data.data() + (pos >> 3), 8);
  v = __builtin_bswap64(v);
  // At most 7 bits are shifted out at the front, which leaves at least 57, enough for n = 32. At
  // pos 13 the load starts at byte 1 and drops 5 bits.
  return static_cast<std::uint32_t>((v << (pos & 7)) >> (64 - n));
}

// Reads entropy-coded bits in order through a 64-bit buffer; ones beyond the data.
struct BitReader {
  // A reference, so the bytes must outlive the reader and stay unchanged while it reads.
  const Bytes& data;
  std::uint64_t buf = 0, pos = 0;  // pos: bits taken
  std::size_t next = 0;
  int have = 0;
  explicit BitReader(const Bytes& d) : data(d) {}
  std::uint32_t Peek(int n) {
    // A refill stops with 57 to 64 bits held. Past the end it supplies 0xFF without any error, so
    // pos can run beyond the data and the caller has to check it.
    if (have < n)
      for (; have <= 56; have += 8) buf |= std::uint64_t{next < data.size() ? data[next++] : std::uint8_t{0xFF}} << (56 - have);
    return static_cast<std::uint32_t>(buf >> (64 - n));
  }
  void Skip(int n) {
    if (have < n) Peek(n);
    buf <<= n;
    have -= n;
    pos += static_cast<std::uint64_t>(n);
  }
};

// A Huffman table as the DHT segment gives it: codes of up to 9 bits decode through a small lookup
// (they are nearly all of them), longer ones by length; the codes again for encoding.
struct HuffTable {
  static constexpr int kFast = 9;
  std::uint16_t fast[1 << kFast] = {};  // (length << 8) | symbol; length 0: a longer code
  // By code length: the first and last code, and the index in values of the first code's symbol.
  // maxCode is -1 for a length without codes.
  std::int32_t minCode[17] = {}, maxCode[17] = {}, first[17] = {};
  std::uint8_t values[256] = {};
  std::uint16_t code[256] = {};
  // A length of 0 marks a symbol the table has no code for; WriteDc refuses it.
  std::uint8_t length[256] = {};

  // Codes of one length count upwards, and the next length starts at twice the next code: one
  // 2-bit and five 3-bit codes give 00, then 010 to 110. Fails when a length has more codes than
  // its bits can tell apart, or when bits asks for more symbols than count.
  bool Build(const std::uint8_t* bits, const std::uint8_t* vals, std::size_t count) {
    if (count > 256) return false;
    std::copy(vals, vals + count, values);
    std::uint32_t c = 0;
    std::size_t k = 0;
    for (int l = 1; l <= 16; ++l) {
      minCode[l] = static_cast<std::int32_t>(c);
      first[l] = static_cast<std::int32_t>(k);
      maxCode[l] = bits[l - 1] ? static_cast<std::int32_t>(c + bits[l - 1] - 1) : -1;
      for (int j = 0; j < bits[l - 1]; ++j, ++k, ++c) {
        if (k >= count || c >= (1u << l)) return false;
        const std::uint8_t sym = vals[k];
        code[sym] = static_cast<std::uint16_t>(c);
        length[sym] = static_cast<std::uint8_t>(l);
        // Fills the entries for each 9-bit pattern that begins with this code: 010 takes the 64
        // entries from 128 to 191.
        if (l <= kFast)
          std::fill(fast + (c << (kFast - l)), fast + ((c + 1) << (kFast - l)), static_cast<std::uint16_t>((l << 8) | sym));
      }
      c <<= 1;
    }
    return true;
  }
  // The next symbol, taken from r; -1 when no code matches.
  int Decode(BitReader& r) const {
    const std::uint16_t e = fast[r.Peek(kFast)];
    if (e >> 8) {
      r.Skip(e >> 8);
      return e & 0xFF;
    }
    const std::uint32_t bits16 = r.Peek(16);
    for (int l = kFast + 1; l <= 16; ++l) {
      const std::int32_t c = static_cast<std::int32_t>(bits16 >> (16 - l));
      if (maxCode[l] >= 0 && c <= maxCode[l] && c >= minCode[l]) {
        r.Skip(l);
        return values[first[l] + c - minCode[l]];
      }
    }
    return -1;
  }
};

// What joining needs of a baseline file's header.
struct Layout {
  std::size_t sofAt = 0, sosAt = 0, dataAt = 0;  // marker offsets, then the first entropy-coded byte
  std::uint32_t width = 0, height = 0;
  int components = 0;
  int h[4] = {}, v[4] = {}, dc[4] = {}, ac[4] = {};
  std::shared_ptr<HuffTable> tables[2][4];  // [class][id]
  std::uint32_t mcuWidth = 0, mcuHeight = 0, mcusPerRow = 0;
};

bool Fail(std::string* why, const char* what) {
  if (why) *why = std::string("JPEG strip: ") + what;
  return false;
}

// Accepts only a baseline, Huffman-coded file with one or three components and no restart
// interval, and stops at the SOS segment. Tables must be defined before the scan that names them.
bool ReadLayout(const Bytes& f, Layout* l, std::string* why) {
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return Fail(why, "no SOI");
  std::size_t i = 2;
  int ids[4] = {};
  bool sof = false;
  while (true) {
    if (i + 4 > f.size() || f[i] != 0xFF) return Fail(why, "marker segments");
    const std::uint8_t m = f[i + 1];
    const std::size_t len = GetBe16(&f[i + 2]);
    // A segment may end exactly at the end of f, which lets JoinJpegStrips parse a strip's header
    // that was cut off right after SOS.
    if (len < 2 || i + 2 + len > f.size()) return Fail(why, "segment length");
    const std::uint8_t* s = &f[i + 4];
    const std::size_t n = len - 2;
    if (m == 0xC4) {
      // One DHT segment can hold several tables, each a class and id byte, 16 counts and then the
      // symbols.
      for (std::size_t at = 0; at < n;) {
        if (at + 17 > n) return Fail(why, "DHT");
        const int cls = s[at] >> 4, id = s[at] & 15;
        std::size_t count = 0;
        for (int b = 1; b <= 16; ++b) count += s[at + b];
        if (cls > 1 || id > 3 || at + 17 + count > n) return Fail(why, "DHT");
        auto t = std::make_shared<HuffTable>();
        if (!t->Build(s + at + 1, s + at + 17, count)) return Fail(why, "DHT codes");
        l->tables[cls][id] = std::move(t);
        at += 17 + count;
      }
    } else if (m == 0xC0) {
      if (n < 6) return Fail(why, "SOF");
      l->sofAt = i;
      l->height = GetBe16(s + 1);
      l->width = GetBe16(s + 3);
      l->components = s[5];
      if (l->components != 1 && l->components != 3) return Fail(why, "SOF components");
      if (n < 6 + 3u * l->components) return Fail(why, "SOF");
      for (int c = 0; c < l->components; ++c) {
        ids[c] = s[6 + 3 * c];
        l->h[c] = s[7 + 3 * c] >> 4;
        l->v[c] = s[7 + 3 * c] & 15;
        if (l->h[c] < 1 || l->h[c] > 2 || l->v[c] < 1 || l->v[c] > 2) return Fail(why, "sampling");
      }
      sof = true;
    } else if ((m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xDD) {
      return Fail(why, "not a baseline stream without restarts");
    } else if (m == 0xDA) {
      if (!sof || n < 1 || s[0] != l->components || n < 1 + 2u * l->components) return Fail(why, "SOS");
      for (int c = 0; c < l->components; ++c) {
        if (s[1 + 2 * c] != ids[c]) return Fail(why, "SOS order");
        l->dc[c] = s[2 + 2 * c] >> 4;
        l->ac[c] = s[2 + 2 * c] & 15;
        if (l->dc[c] > 3 || l->ac[c] > 3 || !l->tables[0][l->dc[c]] || !l->tables[1][l->ac[c]])
          return Fail(why, "SOS tables");
      }
      l->sosAt = i;
      l->dataAt = i + 2 + len;
      break;
    }
    i += 2 + len;
  }
  if (l->components == 1) {
    // A single-component scan is not interleaved: its MCU is one block.
    if (l->h[0] != 1 || l->v[0] != 1) return Fail(why, "gray sampling");
    l->mcuWidth = l->mcuHeight = 8;
  } else {
    l->mcuWidth = 8u * static_cast<std::uint32_t>(std::max({l->h[0], l->h[1], l->h[2]}));
    l->mcuHeight = 8u * static_cast<std::uint32_t>(std::max({l->v[0], l->v[1], l->v[2]}));
  }
  l->mcusPerRow = (l->width + l->mcuWidth - 1) / l->mcuWidth;
  return true;
}

// Between calls fewer than 8 bits are pending, in the low n bits of acc. Older bits above them are
// stale and fall away in the cast to a byte. Put stuffs a zero after 0xFF, so markers must be
// pushed to out directly, after PadOnes.
struct BitWriter {
  Bytes out;
  std::uint64_t acc = 0;
  int n = 0;
  void Put(std::uint32_t bits, int count) {
    if (count == 0) return;
    // The mask for 32 is spelled out because shifting a 32-bit value by 32 is undefined.
    acc = (acc << count) | (bits & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1));
    n += count;
    while (n >= 8) {
      const std::uint8_t b = static_cast<std::uint8_t>(acc >> (n - 8));
      out.push_back(b);
      if (b == 0xFF) out.push_back(0);  // stuffing
      n -= 8;
    }
  }
  // Fills the last byte with ones, as the encoder does before a marker.
  void PadOnes() {
    if (n % 8) Put(0xFF, 8 - n % 8);
  }
  // Copies the bits from bit up to, but not including, end. The source needs the 8 bytes of
  // padding that PeekBits reads into.
  void Copy(const Bytes& from, std::uint64_t bit, std::uint64_t end) {
    while (bit < end) {
      const int c = static_cast<int>(std::min<std::uint64_t>(24, end - bit));
      Put(PeekBits(from, bit, c), c);
      bit += static_cast<std::uint64_t>(c);
    }
  }
};

// A DC difference's category code and extra bits, as the encoder writes them.
bool WriteDc(const HuffTable& t, int diff, BitWriter& w) {
  const unsigned mag = static_cast<unsigned>(diff < 0 ? -diff : diff);
  // The category is the bit length of the magnitude. For -5 it is 3, and the extra bits are the
  // low three of -6, 010; EncodeJpegStrip reads them back as 2 - 8 + 1 = -5.
  const int s = mag ? 32 - __builtin_clz(mag) : 0;
  if (s > 11 || t.length[s] == 0) return false;
  w.Put(t.code[s], t.length[s]);
  w.Put(static_cast<std::uint32_t>(diff < 0 ? diff - 1 : diff), s);
  return true;
}

std::uint64_t RestartInterval(const JpegParams& p) { return p.restart65535 ? 65535 : 0; }

}  // namespace

std::vector<std::uint32_t> JpegStripStarts(const JpegParams& p, std::uint32_t strips) {
  // Below this a strip's own header and set-up cost more than the split gains.
  constexpr std::uint32_t kMinRows = 128;
  const std::uint32_t mcu = McuHeight(p);
  std::uint32_t rows = strips ? (p.height + strips - 1) / strips : p.height;
  // Rounding to whole MCU rows lets strips meet on an MCU boundary. Height 1000 in 4 strips with
  // 16-row MCUs gives 250, then 256, so the starts are 0, 256, 512 and 768. Height 300 gives 128
  // rows each and only three strips.
  rows = std::max(kMinRows, (rows + mcu - 1) / mcu * mcu);
  std::vector<std::uint32_t> starts;
  // The empty test gives a height of zero one start as well.
  for (std::uint32_t at = 0; at < p.height || starts.empty(); at += rows) starts.push_back(at);
  return starts;
}

// Here first is a row of the whole image and must be a multiple of the MCU height; fill is called
// with whole-image rows too. Returns false and sets why on failure, when out may be partly filled.
bool EncodeJpegStrip(const JpegParams& p, const RowFn& fill, std::uint32_t first, std::uint32_t rows, JpegStrip* out,
                     std::string* why) {
  JpegParams sp = p;
  sp.height = rows;
  sp.restart65535 = false;  // the join places the restarts
  // The join keeps only the first strip's header, so the others need no EXIF data.
  if (first != 0) sp.make.clear(), sp.model.clear();
  const Bytes file = EncodeJpeg(
      sp, [&](std::uint32_t y, std::uint8_t* row) { fill(first + y, row); }, why);
  if (file.empty()) return false;

  Layout l;
  if (!ReadLayout(file, &l, why)) return false;
  if (l.width != p.width || l.height != rows || first % l.mcuHeight) return Fail(why, "geometry");
  out->firstRow = first;
  out->rows = rows;
  out->header.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(l.dataAt));
  // Unstuff the entropy-coded data up to the first marker (strips have none before EOI).
  Bytes& bits = out->bits;
  bits.clear();
  bits.reserve(file.size() - l.dataAt + 8);
  for (std::size_t i = l.dataAt; i < file.size(); ++i) {
    if (file[i] == 0xFF) {
      if (i + 1 < file.size() && file[i + 1] == 0) {
        bits.push_back(0xFF);
        ++i;
        continue;
      }
      break;
    }
    bits.push_back(file[i]);
  }
  // Taken before the padding goes in, so that reading into the padding can be told from real data.
  const std::uint64_t limit = std::uint64_t{bits.size()} * 8;
  bits.insert(bits.end(), 8, 0xFF);

  // MCUs are numbered over the whole image, because restarts are counted that way: row 256 with
  // 16-row MCUs and 100 MCUs per row gives 1600.
  const std::uint64_t firstMcu = std::uint64_t{first / l.mcuHeight} * l.mcusPerRow;
  const std::uint64_t mcus = std::uint64_t{(rows + l.mcuHeight - 1) / l.mcuHeight} * l.mcusPerRow;
  const std::uint64_t restart = RestartInterval(p);
  const int blocks[3] = {l.components == 1 ? 1 : l.h[0] * l.v[0], 1, 1};
  int pred[4] = {};
  BitReader r(bits);
  out->dcCodes.clear();
  for (std::uint64_t m = 0; m < mcus; ++m) {
    const std::uint64_t gm = firstMcu + m;
    // The strip's first MCU was coded as if nothing came before it, and a restart sets the
    // predictor back to zero. Either way the difference written by the strip's encoder may not fit
    // the joined file.
    const bool rewritten = m == 0 || (restart && gm % restart == 0);
    for (int c = 0; c < l.components; ++c) {
      const HuffTable& dc = *l.tables[0][l.dc[c]];
      const HuffTable& ac = *l.tables[1][l.ac[c]];
      for (int b = 0; b < blocks[c]; ++b) {
        const std::uint64_t start = r.pos;
        const int s = dc.Decode(r);
        if (s < 0 || s > 11) return Fail(why, "DC code");
        int diff = 0;
        if (s) {
          const int raw = static_cast<int>(r.Peek(s));
          diff = raw < (1 << (s - 1)) ? raw - (1 << s) + 1 : raw;
          r.Skip(s);
        }
        pred[c] += diff;
        // Only a component's first block in the MCU is predicted from outside it; later blocks
        // follow that block and their codes stay valid. The value kept is the absolute DC, not the
        // difference.
        if (rewritten && b == 0)
          out->dcCodes.push_back({gm, c, start, static_cast<std::uint32_t>(r.pos - start), pred[c]});
        // AC coefficients do not depend on other blocks, so they are only stepped over to find the
        // next DC code.
        for (int k = 1; k < 64;) {
          const int rs = ac.Decode(r);
          if (rs < 0) return Fail(why, "AC code");
          const int run = rs >> 4, size = rs & 15;
          if (size == 0) {
            if (run != 15) break;  // end of block
            k += 16;
            continue;
          }
          k += run;
          if (k > 63) return Fail(why, "AC run");
          r.Skip(size);
          ++k;
        }
        if (r.pos > limit) return Fail(why, "entropy-coded data ends early");
      }
    }
  }
  const std::uint64_t pos = r.pos;
  // Leaves out the ones the encoder padded the last byte with, so the next strip's bits can follow
  // directly.
  out->endBit = pos;
  std::copy(pred, pred + 4, out->lastDc);
  return true;
}

Bytes JoinJpegStrips(const JpegParams& p, const std::vector<JpegStrip>& strips, std::string* why) {
  auto fail = [&](const char* what) {
    Fail(why, what);
    return Bytes{};
  };
  if (strips.empty() || strips.front().firstRow != 0) return fail("no first strip");
  for (std::size_t i = 1; i < strips.size(); ++i)
    if (strips[i].firstRow != strips[i - 1].firstRow + strips[i - 1].rows) return fail("strips apart");
  if (strips.back().firstRow + strips.back().rows != p.height) return fail("strips short");
  Layout l;
  if (!ReadLayout(strips.front().header, &l, why)) return {};

  BitWriter w;
  std::size_t total = 0;
  for (const JpegStrip& s : strips) total += s.bits.size();
  w.out.reserve(l.dataAt + 8 + total + total / 64);
  // The header as the whole file's: its height, and the restart interval before the scan.
  const Bytes& head = strips.front().header;
  w.out.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(l.sosAt));
  // The height sits 5 bytes into SOF, after the marker, the length and the precision byte.
  PutBe16(&w.out[l.sofAt + 5], p.height);
  const std::uint64_t restart = RestartInterval(p);
  if (restart) {
    const std::uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<std::uint8_t>(restart >> 8),
                                 static_cast<std::uint8_t>(restart)};
    w.out.insert(w.out.end(), dri, dri + 6);
  }
  w.out.insert(w.out.end(), head.begin() + static_cast<std::ptrdiff_t>(l.sosAt), head.end());

  int pred[4] = {};
  std::uint32_t restarts = 0;
  for (const JpegStrip& s : strips) {
    std::uint64_t at = 0;
    for (const JpegStrip::DcCode& d : s.dcCodes) {
      w.Copy(s.bits, at, d.bit);
      // Component 0 comes first in an MCU, so the marker goes in once, ahead of that MCU. MCU 0
      // gets none, as the scan starts there anyway.
      if (d.component == 0 && restart && d.mcu && d.mcu % restart == 0) {
        w.PadOnes();
        w.out.push_back(0xFF);
        w.out.push_back(static_cast<std::uint8_t>(0xD0 + restarts++ % 8));
        std::fill(pred, pred + 4, 0);
      }
      // If the strip above ended at DC 40 and this one starts at 37, the strip's own code for 37
      // is replaced by one for -3.
      if (!WriteDc(*l.tables[0][l.dc[d.component]], d.value - pred[d.component], w)) return fail("DC difference");
      at = d.bit + d.length;
    }
    w.Copy(s.bits, at, s.endBit);
    // The next strip's first DC codes are predicted from these values.
    std::copy(s.lastDc, s.lastDc + 4, pred);
  }
  w.PadOnes();
  w.out.push_back(0xFF);
  w.out.push_back(0xD9);
  return std::move(w.out);
}

}  // namespace enginesim
