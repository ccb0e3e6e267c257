#include "enginesim/ScanPage.h"

#include <algorithm>
#include <cstring>
#include <future>

#include "enginesim/JpegProducer.h"
#include "enginesim/JpegStrips.h"
#include "enginesim/JpegWorkers.h"
#include "enginesim/RotatedSide.h"
#include "enginesim/SheetPicture.h"

namespace enginesim {

void ScanPage::ScannedLine(const Window& w, Side s, std::uint32_t l, bool blank, std::uint8_t* out) const {
  const PreparedTone* tone = blank || !tone_ ? nullptr : &*tone_;
  const bool pictured = sheet_.picture[0] || sheet_.picture[1];
  if (sheet_.ramp && !blank) {
    RampLine(w, o_.colourOrder, s, sheet_.number, l, out);
  } else if (!pictured) {
    // Test content is toned as it is made.
    if (lines_ && !blank) lines_->Make(w, s, sheet_.number, l, out);
    else source_->RawLine(w, s, l, out, tone);
    return;
  } else if (cropSource_ && &w == &cropW_) {
    cropSource_->RawLine(w, s, l, out);
  } else if (cropSource_) {
    // A side's first line comes at the window's width (the host learns the sheet's after it): the
    // sheet's samples at the start of each colour run, as the host keeps them, white after.
    thread_local Bytes narrow;
    narrow.resize(cropW_.bytesPerLine);
    cropSource_->RawLine(cropW_, s, l, narrow.data());
    std::memset(out, 0xFF, w.bytesPerLine);
    const std::uint32_t runs = w.composition == kColour && o_.colourOrder == ColourOrder::kPlanes ? 3 : 1;
    const std::uint32_t n = cropW_.bytesPerLine / runs, full = w.bytesPerLine / runs;
    for (std::uint32_t r = 0; r < runs; ++r) std::memcpy(out + std::size_t{r} * full, narrow.data() + std::size_t{r} * n, n);
  } else {
    source_->RawLine(w, s, l, out);
  }
  // A sheet picture has no stamp to keep: every sample is toned.
  if (tone) tone->Apply(w.composition, w.bytesPerLine, o_.colourOrder, out, pictured ? 0 : kStampSize);
}

void ScanPage::SideLine(const Window& w, Side s, std::uint32_t l, bool blank, std::uint8_t* out) const {
  if (!rotation_) return ScannedLine(w, s, l, blank, out);
  Bytes& side = turned_[s == Side::kBack];
  if (side.empty())
    side = RotateRawSide(scanned_, o_.colourOrder, scannedLines_, rotation_,
                         [&](std::uint32_t line, std::uint8_t* to) { ScannedLine(scanned_, s, line, blank, to); });
  std::memcpy(out, side.data() + std::size_t{l} * w_.bytesPerLine, w_.bytesPerLine);
}

std::uint64_t ScanPage::LineOffset(Side s, std::uint32_t line) const {
  if (!crop_) return std::uint64_t{line} * w_.bytesPerLine;
  if (!WideFirstLine(s)) return std::uint64_t{line} * crop_;
  if (line == 0) return 0;
  return w_.bytesPerLine + std::uint64_t{line - 1} * crop_;
}

std::uint64_t ScanPage::PieceBytes(const Piece& p) const {
  return p.raw ? LineOffset(p.side, p.firstLine + p.lines) - LineOffset(p.side, p.firstLine) : p.blob.size();
}

std::uint32_t ScanPage::BytesPerLine() const {
  if (!crop_) return w_.bytesPerLine;
  Side s = cur_.active.empty() ? Side::kFront : segments_[CurrentSegment(cur_)].side;
  return cur_.sideDelivered[s == Side::kBack] >= w_.bytesPerLine ? crop_ : w_.bytesPerLine;
}

std::string Sheet::Describe() const {
  std::string s = "sheet " + std::to_string(number);
  if (lengthLines) s += " length " + std::to_string(lengthLines);
  if (blankFront) s += " blank-front";
  if (blankBack) s += " blank-back";
  if (ramp) s += " ramp";
  if (doubleFeed != DoubleFeed::kNone) s += " double-feed " + std::to_string(static_cast<int>(doubleFeed));
  if (jamAt >= 0) s += " jam@" + std::to_string(jamAt);
  if (misfeedAt >= 0) s += " misfeed@" + std::to_string(misfeedAt);
  if (stapleAt >= 0) s += " staple@" + std::to_string(stapleAt);
  if (stopAt >= 0) s += " stop@" + std::to_string(stopAt);
  if (deferred != Deferred::kNone) s += " deferred " + std::to_string(static_cast<int>(deferred));
  if (picture[0]) s += " front " + picture[0]->source;
  if (picture[1]) s += " back " + picture[1]->source;
  return s;
}

void ScanPage::AddRawSide(Side s, std::uint32_t lines, bool blank, std::uint32_t chunkLines) {
  std::uint32_t step = chunkLines ? chunkLines : lines;
  std::uint64_t sideBytes = LineOffset(s, lines);
  for (std::uint32_t first = 0; first < lines; first += step) {
    Segment g;
    g.side = s;
    Piece p;
    p.side = s;
    p.firstLine = first;
    p.lines = std::min(step, lines - first);
    g.pieces.push_back(p);
    g.linesB = p.lines;
    g.size = PieceBytes(p);
    g.sideBytes = static_cast<std::uint32_t>(sideBytes);
    bool last = first + step >= lines;
    g.end = !last ? SegmentEnd::kChunkEnd : blank ? SegmentEnd::kBlankEnd : SegmentEnd::kSideEnd;
    if (!chunkLines) g.linesB = lines;
    segments_.push_back(std::move(g));
  }
}

ScanPage::~ScanPage() {
  // The workers own what they use; they stop at their next line and are joined here.
  cancel_->store(true);
  for (Encoding& e : encodings_)
    if (e.chunks.valid()) e.chunks.wait();
}

bool ScanPage::StartJpegSide(Side s, std::uint32_t lines, bool chunked, std::string* why) {
  JpegParams p;
  p.width = jpegWidth_ ? jpegWidth_ : w_.pixelsPerLine;
  p.height = lines;
  p.components = w_.composition == kColour ? 3 : 1;
  p.sampling = w_.compressArg;
  std::memcpy(p.luminance, t_.luminance, 64);
  std::memcpy(p.chrominance, t_.chrominance, 64);
  p.restart65535 = chunked;
  if (o_.engineFramed) {
    p.make = o_.make;
    p.model = o_.model;
  }
  const int rotation = rotation_;
  const std::uint32_t scannedWidth = scanned_.pixelsPerLine, scannedLines = scannedLines_;
  if (!JpegGeometryOk(p, why)) return false;
  Encoding e;
  e.side = s;
  e.lines = lines;
  e.chunked = chunked;
  e.params = p;
  e.why = std::make_shared<std::string>();
  // A whole side takes longer than the page start may (the host waits 500 ms for it, and up to
  // 60 s for the first image read), so it is encoded beside the feed, in strips on the shared
  // workers; the strips joined are the file one encode makes.
  struct SideWork {
    JpegParams params;
    RowFn fill;
    bool framed = false;
    std::vector<std::uint32_t> starts;
    std::vector<JpegStrip> strips;
    std::atomic<std::size_t> left{0};
    std::atomic<bool> failed{false};
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::string> why;
    std::promise<std::vector<Bytes>> done;
  };
  auto work = std::make_shared<SideWork>();
  work->params = p;
  work->params.cancel = cancel_.get();
  work->cancel = cancel_;
  work->why = e.why;
  work->framed = o_.engineFramed;
  // The engine tones before it compresses: a JPEG side's rows go through the tables of its raw
  // lines (a blank side and the code band of test content stay as they are, as on raw sides).
  const bool blank = s == Side::kFront ? sheet_.blankFront : sheet_.blankBack;
  std::shared_ptr<const RowTone> tone;
  if (tone_ && !blank) tone = std::make_shared<const RowTone>(*tone_, w_.composition);
  work->params.grayRows = source_->JpegGray(s) && (!tone || tone->KeepsGray());
  const bool band = !sheet_.picture[0] && !sheet_.picture[1];
  work->fill = [source = jpegWidth_ && cropSource_ ? cropSource_ : source_, s, rotation, scannedWidth, scannedLines,
                width = p.width, tone, band,
                components = work->params.grayRows ? 1 : p.components](std::uint32_t y, std::uint8_t* row) {
    if (!rotation) {
      source->JpegRow(s, y, width, components, row);
      if (tone && !(band && JpegBandRow(y))) tone->Apply(row, width, components);
      return;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t sx = x, sy = y;
      SourcePixel(rotation, scannedWidth, scannedLines, x, y, &sx, &sy);
      std::uint8_t* px = row + std::size_t{x} * components;
      source->JpegPixel(s, sx, sy, components, px);
      if (tone && !(band && JpegBandRow(sy))) tone->Apply(px, 1, components);
    }
  };
  JpegWorkers& workers = JpegWorkers::Shared();
  work->starts = JpegStripStarts(work->params, static_cast<std::uint32_t>(std::min<std::size_t>(4, workers.Threads())));
  work->strips.resize(work->starts.size());
  work->left = work->starts.size();
  e.chunks = work->done.get_future();
  // The last strip to end joins them; a join that fails (or a strip that does) is done again as
  // one encode, which also gives the failure its own reason.
  auto finish = [](SideWork& w) {
    Bytes file;
    if (w.strips.size() > 1 && !w.failed) file = JoinJpegStrips(w.params, w.strips, w.why.get());
    w.strips.clear();
    if (file.empty() && !w.cancel->load()) file = EncodeJpeg(w.params, w.fill, w.why.get());
    else if (file.empty()) *w.why = "encode cancelled";
    std::vector<Bytes> chunks;
    if (!file.empty()) {
      if (w.framed) chunks.push_back(std::move(file));
      else chunks = EntropyChunks(file);
    }
    w.done.set_value(std::move(chunks));
  };
  for (std::size_t i = 0; i < work->starts.size(); ++i)
    workers.Post(order_, [work, i, finish] {
      SideWork& w = *work;
      if (w.starts.size() > 1) {
        const std::uint32_t first = w.starts[i];
        const std::uint32_t end = i + 1 < w.starts.size() ? w.starts[i + 1] : w.params.height;
        std::string why;
        if (!EncodeJpegStrip(w.params, w.fill, first, end - first, &w.strips[i], &why)) w.failed = true;
      }
      if (--w.left == 0) finish(w);
    });
  encodings_.push_back(std::move(e));
  return true;
}

void ScanPage::AddJpegSide(Side s, std::uint32_t lines, bool chunked, const JpegParams& p, std::vector<Bytes> chunks) {
  std::uint64_t sideBytes = 0;
  for (auto& c : chunks) sideBytes += c.size();
  // Lines per chunk as the host computes MCUs from A x B; the last chunk takes what is left.
  std::uint64_t mcuPixels = std::uint64_t{McuWidth(p)} * McuHeight(p);
  std::uint32_t linesLeft = lines;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    Segment g;
    g.side = s;
    bool last = i + 1 == chunks.size();
    std::uint32_t b = last ? linesLeft
                           : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                 linesLeft, 65535ull * mcuPixels / std::max<std::uint32_t>(p.width, 1)));
    linesLeft -= b;
    g.linesB = chunked ? b : lines;
    bool blank = s == Side::kFront ? sheet_.blankFront : sheet_.blankBack;
    g.end = !last ? SegmentEnd::kChunkEnd : blank ? SegmentEnd::kBlankEnd : SegmentEnd::kSideEnd;
    g.sideBytes = static_cast<std::uint32_t>(sideBytes);
    Piece pc;
    pc.side = s;
    pc.raw = false;
    pc.blob = std::move(chunks[i]);
    g.size = pc.blob.size();
    g.pieces.push_back(std::move(pc));
    segments_.push_back(std::move(g));
  }
}

bool ScanPage::Await(std::string* why) {
  if (encodings_.empty()) return true;
  std::vector<Encoding> done = std::move(encodings_);
  encodings_.clear();
  bool ok = true;
  std::vector<std::vector<Bytes>> results;
  for (Encoding& e : done) {
    results.push_back(e.chunks.get());
    if (results.back().empty() && ok) {
      ok = false;
      if (why) *why = *e.why;
    }
  }
  if (!ok) return false;
  for (std::size_t i = 0; i < done.size(); ++i)
    AddJpegSide(done[i].side, done[i].lines, done[i].chunked, done[i].params, std::move(results[i]));
  Arrange(two_, mode_);
  return true;
}

bool ScanPage::Build(const Window& w, const Sheet& sheet, const PageOptions& o, const JpegTables& t,
                     std::string* why) {
  static std::atomic<std::uint64_t> nextOrder{0};
  order_ = nextOrder++;
  w_ = w;
  sheet_ = sheet;
  o_ = o;
  t_ = t;
  rotation_ = o.rotation >= 1 && o.rotation <= 3 ? o.rotation : 0;
  scanned_ = w;
  tone_.reset();
  if (!o.tone.Identity()) tone_.emplace(o.tone);
  lines_.reset();
  if (!w.Jpeg() && !sheet.ramp && !sheet.picture[0] && !sheet.picture[1])
    lines_.emplace(w, o.colourOrder, tone_ ? &*tone_ : nullptr);
  turned_[0].clear();
  turned_[1].clear();
  segments_.clear();
  cur_ = Cursor{};
  crop_ = 0;
  runPairBytes_ = runPairExtra_ = 0;
  cropSource_.reset();
  jpegWidth_ = 0;
  std::vector<Side> sides;
  if (w.feeder == 1) sides = {Side::kFront};
  else if (w.feeder == 5) sides = {Side::kBack};
  else if (w.feeder == 4) sides = {Side::kFront, Side::kBack};
  else {
    if (why) *why = "window has no feeder";
    return false;
  }
  source_ = std::make_shared<const PageSource>(w, sheet, o.colourOrder, o.feederWidth);
  std::uint32_t lines = w.LinesPerSide();
  // A side turned sideways is as long as the window: its lines become the delivered width.
  if (std::uint32_t sheetLines = source_->SheetLines(); sheetLines && sheetLines < lines && !Sideways(rotation_))
    lines = sheetLines;
  if (lines == 0) lines = 1;
  scannedLines_ = lines;
  if (rotation_) {
    w_ = RotatedWindow(w, rotation_);
    if (Sideways(rotation_)) lines = w.pixelsPerLine;
  }
  frontLines_ = backLines_ = lines;
  auto blank = [&](Side s) { return s == Side::kFront ? sheet.blankFront : sheet.blankBack; };
  bool two = sides.size() == 2;
  int mode = two ? o.transferMode : 0;
  oneStream_ = !w.Jpeg() && two && mode == 3;
  if (!w.Jpeg() && !rotation_ && sheet.cropBytesPerLine && sheet.cropBytesPerLine < w.bytesPerLine) {
    cropW_ = w;
    std::uint32_t c = sheet.cropBytesPerLine;
    if (w.composition == kColour) c = std::max<std::uint32_t>(c / 3 * 3, 3);
    cropW_.bytesPerLine = c;
    cropW_.pixelsPerLine = w.composition == kColour ? c / 3 : w.composition == kGray ? c : c * 8;
    crop_ = c;
  }
  // Automatic size of a sheet picture: the engine finds the sheet's edges, so a raw side's lines
  // after its first, and a JPEG side, are as wide as the sheet.
  double sheetFirst = 0;
  std::uint32_t sheetPixels = 0;
  if (o.autoSize && !crop_ && !rotation_ &&
      (w.composition == kColour || w.composition == kGray) && source_->SheetColumns(&sheetFirst, &sheetPixels) &&
      sheetPixels < w.pixelsPerLine) {
    Window narrow = w;
    narrow.pixelsPerLine = sheetPixels;
    narrow.bytesPerLine = w.composition == kColour ? 3 * narrow.pixelsPerLine : narrow.pixelsPerLine;
    cropSource_ = std::make_shared<const PageSource>(narrow, sheet, o.colourOrder, o.feederWidth, sheetFirst);
    if (w.Jpeg()) {
      jpegWidth_ = narrow.pixelsPerLine;
    } else {
      cropW_ = narrow;
      crop_ = narrow.bytesPerLine;
    }
  }

  if (!w.Jpeg() && two && mode == 3) {
    // One stream of both sides, lines-per-side lines of each in turn, one end at the very end;
    // the last run of a side as short as the side's lines leave it.
    Segment g;
    g.side = Side::kFront;
    std::uint32_t step = std::max<std::uint32_t>(o.linesPerChunk, 1);
    for (std::uint32_t first = 0; first < lines; first += step)
      for (Side s : sides) {
        Piece p;
        p.side = s;
        p.firstLine = first;
        p.lines = std::min(step, lines - first);
        g.size += PieceBytes(p);
        g.pieces.push_back(p);
      }
    if (g.pieces.size() >= 2) {
      const std::uint64_t first = PieceBytes(g.pieces[0]) + PieceBytes(g.pieces[1]);
      runPairBytes_ = g.pieces.size() >= 4 ? PieceBytes(g.pieces[2]) + PieceBytes(g.pieces[3]) : first;
      runPairExtra_ = first > runPairBytes_ ? first - runPairBytes_ : 0;
    }
    g.linesB = 2 * lines;
    g.sideBytes = static_cast<std::uint32_t>(g.size);
    g.end = SegmentEnd::kSideEnd;
    segments_.push_back(std::move(g));
    cur_.active.push_back(0);
    return true;
  }

  two_ = two;
  mode_ = mode;
  if (w.Jpeg()) {
    for (Side s : sides)
      if (!StartJpegSide(s, lines, two && mode == 6, why)) return false;
    return true;
  }
  for (Side s : sides)
    AddRawSide(s, lines, blank(s), two && mode == 6 ? std::max<std::uint32_t>(o.linesPerChunk, 1) : 0);
  Arrange(two, mode);
  return true;
}

// The delivery order of the segments for the transfer mode.
void ScanPage::Arrange(bool two, int mode) {
  std::vector<std::size_t> perSide[2];
  for (std::size_t i = 0; i < segments_.size(); ++i) perSide[segments_[i].side == Side::kBack].push_back(i);
  if (two && mode == 6) {
    // Chunks alternate front, back; once one side has ended only the other is left.
    std::size_t n = std::max(perSide[0].size(), perSide[1].size());
    for (std::size_t i = 0; i < n; ++i)
      for (int k = 0; k < 2; ++k)
        if (i < perSide[k].size()) cur_.active.push_back(perSide[k][i]);
  } else {
    for (std::size_t i = 0; i < segments_.size(); ++i) cur_.active.push_back(i);
    alternateReads_ = two && (mode == 0 || mode == 7 || (mode == 3 && w_.Jpeg()));
    cur_.nextSide = Side::kFront;
  }
}

std::size_t ScanPage::CurrentSegment(const Cursor& c) const {
  if (alternateReads_)
    for (std::size_t i : c.active)
      if (segments_[i].side == c.nextSide) return i;
  return c.active.front();
}

ScanPage::ReadPlan ScanPage::PlanAt(const Cursor& c, std::uint64_t L) const {
  ReadPlan p;
  if (c.active.empty()) return p;
  p.segment = CurrentSegment(c);
  const Segment& g = segments_[p.segment];
  p.offset = p.segment < c.offset.size() ? c.offset[p.segment] : 0;
  std::uint64_t r = g.size - p.offset;
  p.ends = r <= L;
  p.bytes = p.ends ? r : L;
  return p;
}

ScanPage::ReadPlan ScanPage::Plan(std::uint64_t L) const { return PlanAt(cur_, L); }

std::vector<ScanPage::ReadPlan> ScanPage::PlansAfter(const ReadPlan& p, bool abandon, std::uint64_t L,
                                                     std::size_t n) const {
  std::vector<ReadPlan> plans;
  if (cur_.active.empty() || abandon || n == 0) return plans;
  Cursor c = cur_;
  CommitTo(c, p);
  while (plans.size() < n && !c.active.empty()) {
    plans.push_back(PlanAt(c, L));
    if (plans.size() < n) CommitTo(c, plans.back());
  }
  return plans;
}

void ScanPage::Fill(const ReadPlan& plan, std::uint8_t* out) const {
  const Segment& g = segments_[plan.segment];
  std::uint64_t pos = plan.offset, end = plan.offset + plan.bytes, base = 0;
  Bytes line;  // for a line the read cuts
  for (const Piece& p : g.pieces) {
    std::uint64_t size = PieceBytes(p);
    if (pos >= base + size) {
      base += size;
      continue;
    }
    while (pos < end && pos < base + size) {
      std::uint64_t in = pos - base;
      if (!p.raw) {
        std::uint64_t n = std::min(end, base + size) - pos;
        std::memcpy(out, p.blob.data() + in, n);
        out += n;
        pos += n;
        continue;
      }
      std::uint64_t abs = LineOffset(p.side, p.firstLine) + in;
      std::uint32_t l, at;
      const bool wide = WideFirstLine(p.side);
      if (crop_ && !wide) {
        l = static_cast<std::uint32_t>(abs / crop_);
        at = static_cast<std::uint32_t>(abs % crop_);
      } else if (crop_ && abs >= w_.bytesPerLine) {
        l = 1 + static_cast<std::uint32_t>((abs - w_.bytesPerLine) / crop_);
        at = static_cast<std::uint32_t>((abs - w_.bytesPerLine) % crop_);
      } else {
        l = static_cast<std::uint32_t>(abs / w_.bytesPerLine);
        at = static_cast<std::uint32_t>(abs % w_.bytesPerLine);
      }
      const Window& lw = crop_ && (l > 0 || !wide) ? cropW_ : w_;
      bool blank = p.side == Side::kFront ? sheet_.blankFront : sheet_.blankBack;
      std::uint64_t n = std::min<std::uint64_t>(lw.bytesPerLine - at, end - pos);
      // A whole line is made where it goes; part of one goes through the line buffer.
      if (at == 0 && n == lw.bytesPerLine) {
        SideLine(lw, p.side, l, blank, out);
      } else {
        line.resize(w_.bytesPerLine);
        SideLine(lw, p.side, l, blank, line.data());
        std::memcpy(out, line.data() + at, n);
      }
      out += n;
      pos += n;
    }
    base += size;
    if (pos >= end) break;
  }
}

void ScanPage::Commit(const ReadPlan& p) { CommitTo(cur_, p); }

void ScanPage::CommitTo(Cursor& c, const ReadPlan& p) const {
  if (c.active.empty()) return;
  if (c.offset.size() < segments_.size()) c.offset.resize(segments_.size());
  const Segment& g = segments_[p.segment];
  const bool sideFirstLine = c.sideDelivered[g.side == Side::kBack] == 0 && p.bytes == w_.bytesPerLine;
  c.offset[p.segment] += p.bytes;
  c.delivered += p.bytes;
  c.sideDelivered[g.side == Side::kBack] += p.bytes;
  if (p.ends) c.active.erase(std::find(c.active.begin(), c.active.end(), p.segment));
  // An automatic-size side's first block is read as its first line, a sense request and the rest
  // of the block: the rest comes from the same side, so the one-line read is no turn of its own.
  if (alternateReads_ && sideFirstLine && !p.ends && !w_.Jpeg()) return;
  if (alternateReads_) {
    Side other = c.nextSide == Side::kFront ? Side::kBack : Side::kFront;
    for (std::size_t i : c.active)
      if (segments_[i].side == other) {
        c.nextSide = other;
        break;
      }
  }
}

std::uint64_t ScanPage::TotalBytes() const {
  std::uint64_t n = 0;
  for (auto& g : segments_) n += g.size;
  return n;
}

}  // namespace enginesim
