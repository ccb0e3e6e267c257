// The image data of one page in the order the engine delivers it, for the transfer mode it
// reported: segments of side data, each ending with the condition its last transfer carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enginesim/Be.h"
#include "enginesim/JpegProducer.h"
#include "enginesim/PageContent.h"
#include "enginesim/RawTone.h"
#include "enginesim/PageSource.h"
#include "enginesim/Sheet.h"
#include "enginesim/Window.h"

namespace enginesim {

enum class SegmentEnd : std::uint8_t {
  kSideEnd = 0x04,   // 80/04
  kChunkEnd = 0x22,  // 80/22 (mode 6 chunk)
  kBlankEnd = 0x21,  // 80/21
};

// A run of raw lines of one side, or a blob of JPEG data.
struct Piece {
  Side side = Side::kFront;
  bool raw = true;
  std::uint32_t firstLine = 0, lines = 0;
  Bytes blob;
};

struct Segment {
  std::vector<Piece> pieces;
  SegmentEnd end = SegmentEnd::kSideEnd;
  Side side = Side::kFront;
  std::uint32_t linesB = 0;    // B of the end sense
  std::uint32_t sideBytes = 0;  // C of the end sense
  std::uint64_t size = 0;
};

struct JpegTables {
  bool set = false;
  std::uint8_t luminance[64] = {};
  std::uint8_t chrominance[64] = {};
  bool operator==(const JpegTables&) const = default;
};

struct PageOptions {
  int transferMode = 0;         // as reported in A8 B2
  std::uint32_t linesPerChunk = 16;  // mode 3 lines per side, mode 6 raw chunk lines
  ColourOrder colourOrder = ColourOrder::kPlanes;
  std::uint32_t feederWidth = 0;  // 1/1200 inch; a sheet picture is centred on it (0: at the window's origin)
  bool engineFramed = false;    // complete JPEG files per side with Exif
  std::string make, model;
  int rotation = 0;             // image-processing block byte 25: 1 = 90°, 2 = 180°, 3 = 270°
  bool autoSize = false;        // image-processing block byte 16 set: sides are cut to the sheet's edges
  RawTone tone;                 // applied to every side before it is encoded
  bool operator==(const PageOptions&) const = default;
};

class ScanPage {
 public:
  ScanPage() = default;
  ScanPage(const ScanPage&) = delete;
  ScanPage& operator=(const ScanPage&) = delete;
  ~ScanPage();

  // Builds the plan. JPEG sides are encoded on workers (the page start answers at once); False
  // (with why) when the JPEG geometry cannot be produced.
  bool Build(const Window& w, const Sheet& sheet, const PageOptions& o, const JpegTables& t, std::string* why);
  // Waits for the JPEG sides and completes the plan; every call below needs it first. False (with
  // why) when an encode failed.
  bool Await(std::string* why);

  // What the next read of at most L bytes gets, without consuming it.
  struct ReadPlan {
    std::size_t segment = 0;
    std::uint64_t offset = 0;  // the segment's bytes delivered before this read
    std::uint64_t bytes = 0;
    bool ends = false;  // the segment ends in this read
    bool operator==(const ReadPlan&) const = default;
  };
  ReadPlan Plan(std::uint64_t L) const;
  // The plans of the next n reads of at most L bytes once p is committed (and, with abandon, the
  // rest abandoned); fewer when the page ends first.
  std::vector<ReadPlan> PlansAfter(const ReadPlan& p, bool abandon, std::uint64_t L, std::size_t n) const;
  // Copies the planned bytes: the same bytes for the same plan whenever it is made, so a plan's
  // bytes may be made ahead on another thread while this one commits (never two fills at once:
  // a rotated side is turned by its first fill).
  void Fill(const ReadPlan& p, std::uint8_t* out) const;
  // Commits a delivered read.
  void Commit(const ReadPlan& p);

  bool Done() const { return cur_.active.empty(); }
  // The segments not yet delivered whole (the one under way among them).
  std::size_t SegmentsLeft() const { return cur_.active.size(); }
  const Segment& SegmentAt(std::size_t i) const { return segments_[i]; }
  std::uint64_t SheetBytesDelivered() const { return cur_.delivered; }
  std::uint64_t TotalBytes() const;
  // Ends everything that is left (double-feed continuation delivers the rest of the side).
  void Abandon() { cur_.active.clear(); }
  // Bytes per line of the side being read: the cropped width once its first line has gone.
  std::uint32_t BytesPerLine() const;
  std::uint32_t ImageWidth() const {
    return crop_ ? cropW_.pixelsPerLine : jpegWidth_ ? jpegWidth_ : w_.pixelsPerLine;
  }
  std::uint32_t SideLines(Side s) const { return s == Side::kFront ? frontLines_ : backLines_; }
  // One stream of both sides (mode 3): the bytes of one run of each side, 0 for other pages; the
  // first pair is longer by RunPairExtra() (an automatic-size stream's first line is wider).
  std::uint64_t RunPairBytes() const { return runPairBytes_; }
  std::uint64_t RunPairExtra() const { return runPairExtra_; }
  // The page's sides are JPEG files.
  bool Jpeg() const { return w_.Jpeg(); }
  std::uint32_t SheetNumber() const { return sheet_.number; }

 private:
  void AddRawSide(Side s, std::uint32_t lines, bool blank, std::uint32_t chunkLines);
  bool StartJpegSide(Side s, std::uint32_t lines, bool chunked, std::string* why);
  void AddJpegSide(Side s, std::uint32_t lines, bool chunked, const JpegParams& p, std::vector<Bytes> chunks);
  void Arrange(bool two, int mode);
  // Where the reads have got to: what Plan() looks at and Commit() moves.
  struct Cursor {
    std::vector<std::uint64_t> offset;  // per segment: bytes delivered
    std::deque<std::size_t> active;     // delivery order
    Side nextSide = Side::kFront;
    std::uint64_t delivered = 0;
    std::uint64_t sideDelivered[2] = {0, 0};
  };
  ReadPlan PlanAt(const Cursor& c, std::uint64_t L) const;
  void CommitTo(Cursor& c, const ReadPlan& p) const;
  std::size_t CurrentSegment(const Cursor& c) const;
  // Where line `line` of side s starts in the side's bytes: with automatic size a side's first
  // line is at the window's width (in one stream of both sides only the stream's first), the rest
  // at the sheet's.
  std::uint64_t LineOffset(Side s, std::uint32_t line) const;
  bool WideFirstLine(Side s) const { return crop_ && !(oneStream_ && s == Side::kBack); }
  std::uint64_t PieceBytes(const Piece& p) const;
  // Raw line l of side s as delivered (w = the window of that line: cropped or not).
  void SideLine(const Window& w, Side s, std::uint32_t l, bool blank, std::uint8_t* out) const;
  // Line l of side s as scanned, toned, before any rotation.
  void ScannedLine(const Window& w, Side s, std::uint32_t l, bool blank, std::uint8_t* out) const;

  Window w_;
  Sheet sheet_;
  PageOptions o_;
  JpegTables t_;
  std::shared_ptr<const PageSource> source_;  // shared with the JPEG workers
  // Automatic size of a sheet picture: the source seen through the window narrowed to the sheet.
  std::shared_ptr<const PageSource> cropSource_;
  std::uint32_t jpegWidth_ = 0;   // JPEG sides narrowed to the sheet: their width (0: the window's)
  std::vector<Segment> segments_;
  Cursor cur_;
  bool alternateReads_ = false;     // modes 0 and 7: one read from each side in turn
  std::uint32_t frontLines_ = 0, backLines_ = 0;
  std::uint32_t crop_ = 0;  // automatic-size bytes per line, 0 = none
  std::uint64_t runPairBytes_ = 0, runPairExtra_ = 0;
  bool oneStream_ = false;  // both sides in one stream (mode 3)
  Window cropW_;
  // Rotation: the sides as scanned (scanned_, scannedLines_) and, once a side is first read, the
  // whole turned side.
  int rotation_ = 0;
  Window scanned_;
  std::uint32_t scannedLines_ = 0;
  std::optional<PreparedTone> tone_;  // the tables of o_.tone; none when it changes nothing
  std::optional<RawLineMaker> lines_;  // a raw page of test content: its lines, made by copying
  mutable Bytes turned_[2];

  // JPEG sides being encoded, in side order; the plan is completed by Await().
  struct Encoding {
    Side side = Side::kFront;
    std::uint32_t lines = 0;
    bool chunked = false;
    JpegParams params;
    std::future<std::vector<Bytes>> chunks;  // empty: the encode failed
    std::shared_ptr<std::string> why;
  };
  std::vector<Encoding> encodings_;
  bool two_ = false;
  int mode_ = 0;
  std::uint64_t order_ = 0;  // pages built earlier encode first
  // Set when the page goes before its sides are encoded: the workers stop at the next line.
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace enginesim
