// The scan job as the engine sees it: page start, image reads with their side ends and the
// conditions a sheet carries, page counting.
#include <algorithm>
#include <ctime>

#include "EngineOpcodes.h"
#include "enginesim/Engine.h"

namespace enginesim {

using Clock = std::chrono::steady_clock;

std::uint32_t Engine::CurrentBytesPerLine() const {
  if (page_) return page_->BytesPerLine();
  return window_ ? window_->bytesPerLine : 0;
}

void Engine::BumpNvm32(std::size_t off) { PutBe32(&nvm_[off], GetBe32(&nvm_[off]) + 1); }

void Engine::CountSheet() {
  for (std::size_t off : {0u, 73u, 128u, 132u, 154u}) BumpNvm32(off);
  if (window_) BumpNvm32(window_->TwoSided() ? 8 : 4);
  if (GetBe16(&nvm_[36]) == 0) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    PutBe16(&nvm_[34], static_cast<std::uint32_t>(tm.tm_mon + 1));
    PutBe16(&nvm_[36], static_cast<std::uint32_t>(tm.tm_mday));
    PutBe16(&nvm_[38], static_cast<std::uint32_t>(tm.tm_year + 1900));
  }
}

Engine::Result Engine::StartPage() {
  Result r;
  auto fail = [&](Sense s, const std::string& why) {
    r.check = true;
    r.sense = s;
    r.note = why;
    return r;
  };
  if (unit_.coverOpen) return fail(cond::CoverOpen(), "cover open");
  if (!window_) return fail(cond::SequenceError(), "page start without a window");
  if (pageOpen_) return fail(cond::SequenceError(), "page start while a page is open");
  if (window_->feeder == 0) return fail(cond::SequenceError(), "window without a feeder");
  if (window_->Jpeg() && !tables_.set) return fail(cond::SequenceError(), "JPEG window without tables");
  if (tray_.empty()) return fail(cond::PaperOut(), "tray empty");
  if (unit_.jammed) return fail(cond::Jam(), "paper path jammed");
  sheet_ = tray_.front();
  tray_.pop_front();
  deferred_ = Deferred::kNone;
  const PageOptions o = CurrentPageOptions();
  std::unique_ptr<ScanPage> page = TakeAheadPage(sheet_, o);
  std::string why;
  if (!page) {
    page = std::make_unique<ScanPage>();
    if (!page->Build(*window_, sheet_, o, tables_, &why)) {
      tray_.push_front(sheet_);
      return fail(cond::InvalidParameter(), "page not producible: " + why);
    }
  }
  DropReadsAhead();
  page_ = std::move(page);
  WorkAhead(o);
  pageOpen_ = true;
  pageFailed_ = false;
  oldScanStarted_ = false;
  // The feed runs after the answer: the first image read waits for it.
  pageReadyAt_ = Clock::now() + std::chrono::milliseconds(feedDelayMs_);
  r.note = "page started: " + sheet_.Describe() + ", mode " + std::to_string(o.transferMode) + ", " +
           (window_->Jpeg() ? std::string("JPEG sides encoding") : std::to_string(page_->TotalBytes()) + " bytes");
  return r;
}

PageOptions Engine::CurrentPageOptions() const {
  PageOptions o;
  o.transferMode = profile_.variant == Variant::kNewSet ? reportedMode_ : 0;
  o.linesPerChunk = reportedLines_ ? reportedLines_ : 1;
  if (o.transferMode == 6 && !window_->Jpeg()) o.linesPerChunk = std::max<std::uint32_t>(reportedLines_, 1);
  o.colourOrder = colourOrder_;
  o.feederWidth = 4u * kFeederWidth300;
  o.engineFramed = (profile_.b96 & 0x01) != 0;
  o.make = profile_.make;
  o.model = profile_.model;
  auto ip = sent_.find(dtype::kImageProcessing);
  if (profile_.variant == Variant::kNewSet && ip != sent_.end() && ip->second.size() > 25) o.rotation = ip->second[25];
  if (profile_.variant == Variant::kNewSet && ip != sent_.end() && ip->second.size() > 16)
    o.autoSize = ip->second[16] != 0;
  for (int c = 0; c < 3; ++c) o.tone.gamma[c] = gamma_[c];
  o.tone.matrix = matrix_;
  o.tone.matrixBigEndian = profile_.variant != Variant::kNewSet;
  return o;
}

std::unique_ptr<ScanPage> Engine::TakeAheadPage(const Sheet& s, const PageOptions& o) {
  std::unique_ptr<ScanPage> page;
  if (!ahead_.empty() && window_ && ahead_.front().sheet == s && ahead_.front().window == *window_ &&
      ahead_.front().options == o && ahead_.front().tables == tables_)
    page = std::move(ahead_.front().page);
  // Pages ahead are in tray order: once the front one is not this sheet's, none is of use.
  if (page) ahead_.pop_front();
  else ahead_.clear();
  return page;
}

void Engine::WorkAhead(const PageOptions& o) {
  if (!window_ || !window_->Jpeg()) {
    ahead_.clear();
    return;
  }
  std::size_t i = 0;
  for (; i < ahead_.size() && i < tray_.size(); ++i) {
    const AheadPage& a = ahead_[i];
    if (!(a.sheet == tray_[i] && a.window == *window_ && a.options == o && a.tables == tables_)) break;
  }
  ahead_.erase(ahead_.begin() + static_cast<std::ptrdiff_t>(i), ahead_.end());
  for (; i < kPagesAhead && i < tray_.size(); ++i) {
    AheadPage a{tray_[i], *window_, o, tables_, std::make_unique<ScanPage>()};
    if (!a.page->Build(a.window, a.sheet, a.options, a.tables, nullptr)) break;
    ahead_.push_back(std::move(a));
  }
}

Engine::Result Engine::ImageRead(std::uint32_t L) {
  Result r;
  auto fail = [&](Sense s, const std::string& why) {
    r.check = true;
    r.sense = s;
    r.sense.asByte = CurrentBytesPerLine();
    r.note = why;
    r.data.assign(1, 0);
    return r;
  };
  if (pageOpen_ && page_ && !pageFailed_) {
    // The JPEG sides were started with the page; the first read waits for them (the host allows
    // it the feed's time).
    std::string why;
    if (!page_->Await(&why)) {
      pageFailed_ = true;
      return fail(cond::InvalidParameter(), "page not producible: " + why);
    }
  }
  if (!pageOpen_ || !page_ || page_->Done() || pageFailed_) {
    log_.Add(cmd_.conn, "violation", "image read of an absent page");
    return fail(cond::SequenceError(), "no page to read");
  }
  if (unit_.coverOpen) return fail(cond::CoverOpen(), "cover open during the scan");
  ScanPage::ReadPlan plan = page_->Plan(L);
  const Segment& seg = page_->SegmentAt(plan.segment);
  std::uint64_t at = page_->SheetBytesDelivered();
  bool detect = window_ && (window_->doubleFeed & 0x10);
  bool staple = window_ && (window_->doubleFeed & 0x02);

  // The first condition of the sheet that falls inside this transfer.
  struct Hit {
    std::int64_t offset;
    Sense sense;
    const char* what;
    int nvm;
  };
  std::vector<Hit> hits;
  if (sheet_.jamAt >= 0) hits.push_back({sheet_.jamAt, cond::Jam(), "paper jam", 81});
  if (sheet_.misfeedAt >= 0) hits.push_back({sheet_.misfeedAt, cond::Misfeed(), "misfeed", 81});
  if (sheet_.stapleAt >= 0 && staple) hits.push_back({sheet_.stapleAt, cond::Staple(), "staple", -1});
  if (sheet_.stopAt >= 0) hits.push_back({sheet_.stopAt, cond::StopPressed(), "stop pressed", -1});
  if (sheet_.doubleFeed == DoubleFeed::kOnRead && detect)
    hits.push_back({sheet_.doubleFeedAt, cond::DoubleFeed(), "double feed", 77});
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
  for (const Hit& h : hits) {
    std::uint64_t x = static_cast<std::uint64_t>(std::max<std::int64_t>(h.offset, 0));
    if (x >= at + plan.bytes) continue;  // beyond this transfer
    bool continueAfter = h.nvm == 77 && (window_->doubleFeed & 0x04);
    // A JPEG stream cut inside (or after a chunk, which may end inside a row of blocks) would
    // leave lines no host can count: the scan goes on to the page's end and the double feed
    // comes with its last read.
    if (continueAfter && page_->Jpeg() && !(plan.ends && page_->SegmentsLeft() == 1)) continue;
    // One stream of both sides ends after a whole run of each, so that a host splitting it finds
    // as many lines of either side as it has in the last short pair of a whole page.
    if (continueAfter && page_->RunPairBytes() != 0 && !plan.ends) {
      const std::uint64_t pair = page_->RunPairBytes(), extra = page_->RunPairExtra();
      const std::uint64_t reach = plan.offset + plan.bytes;
      const std::uint64_t end = reach >= extra + pair ? extra + (reach - extra) / pair * pair : 0;
      plan.bytes = end > plan.offset ? end - plan.offset : 0;
    }
    if (!continueAfter) {
      // Deliver what lies before the condition (at least one byte), then fail the read.
      std::uint64_t k = x > at ? x - at : 1;
      plan.bytes = std::min<std::uint64_t>(k, plan.bytes);
      plan.ends = false;
    }
    // Otherwise the rest of the side comes in this transfer (already planned up to L).
    r.check = true;
    r.sense = h.sense;
    r.sense.info = static_cast<std::uint32_t>(plan.bytes);
    r.sense.a = page_->ImageWidth();
    r.sense.b = seg.linesB;
    r.sense.c = seg.sideBytes;
    r.sense.asByte = page_->BytesPerLine();
    r.note = std::string(h.what) + " at byte " + std::to_string(h.offset) + " of sheet " + std::to_string(sheet_.number);
    if (h.nvm > 0) BumpNvm32(static_cast<std::size_t>(h.nvm));
    if (h.nvm == 81) unit_.jammed = true;
    pageFailed_ = true;
    break;
  }
  if (!r.check && plan.ends) {
    r.check = true;
    r.sense.key = 0x20;
    r.sense.asc = 0x80;
    r.sense.ascq = static_cast<std::uint8_t>(seg.end);
    r.sense.info = static_cast<std::uint32_t>(plan.bytes);
    r.sense.a = page_->ImageWidth();
    r.sense.b = seg.linesB;
    r.sense.c = seg.sideBytes;
    r.sense.asByte = page_->BytesPerLine();
    r.note = std::string(seg.end == SegmentEnd::kChunkEnd ? "chunk end" : seg.end == SegmentEnd::kBlankEnd ? "blank side end" : "side end") +
             " (" + SideLetter(seg.side) + ")";
  }
  r.data = TakeReadAhead(plan);
  r.readyAt = pageReadyAt_;
  ScanPage* page = page_.get();
  bool abandon = pageFailed_;
  r.onDataDelivered = [this, page, plan, abandon, L] {
    if (page_.get() != page) return;
    page_->Commit(plan);
    if (abandon) page_->Abandon();
    // The host handles these bytes now: the next reads are made meanwhile, off the answer's path.
    MakeReadsAhead(L);
  };
  if (r.note.empty()) r.note = "image " + std::to_string(plan.bytes) + " bytes (" + SideLetter(seg.side) + ")";
  return r;
}

Bytes Engine::TakeReadAhead(const ScanPage::ReadPlan& plan) {
  if (!readsAhead_.empty()) {
    ReadAhead& a = readsAhead_.front();
    // A read cut short by a condition takes the start of the bytes made for the whole read.
    if (a.page == page_ && a.plan.segment == plan.segment && a.plan.offset == plan.offset && a.plan.bytes >= plan.bytes) {
      Bytes data = a.data.get();
      readsAhead_.pop_front();
      data.resize(plan.bytes);
      return data;
    }
  }
  DropReadsAhead();
  Bytes data = buffers_.Take(plan.bytes);
  page_->Fill(plan, data.data());
  return data;
}

// Keeps the reads ahead that are still the next ones of this length and starts the missing ones.
void Engine::MakeReadsAhead(std::uint32_t length) {
  std::vector<ScanPage::ReadPlan> next;
  if (!page_->Done()) {
    next.push_back(page_->Plan(length));
    for (const ScanPage::ReadPlan& p : page_->PlansAfter(next[0], false, length, kReadsAhead - 1)) next.push_back(p);
  }
  std::size_t keep = 0;
  while (keep < readsAhead_.size() && keep < next.size() && readsAhead_[keep].page == page_ &&
         readsAhead_[keep].plan == next[keep])
    ++keep;
  DropReadsAhead(keep);
  for (std::size_t i = keep; i < next.size(); ++i) {
    ReadAhead a;
    a.page = page_;
    a.plan = next[i];
    auto fill = std::make_shared<std::packaged_task<Bytes()>>([page = a.page, plan = a.plan, pool = &buffers_] {
      Bytes data = pool->Take(plan.bytes);
      page->Fill(plan, data.data());
      return data;
    });
    a.data = fill->get_future();
    prefill_.After(0, [fill] { (*fill)(); });
    readsAhead_.push_back(std::move(a));
  }
}

// Drops the reads ahead from index `from` on. Each is waited for: only then is the page (which a
// fill may still be reading, or turning) the caller's alone.
void Engine::DropReadsAhead(std::size_t from) {
  while (readsAhead_.size() > from) {
    ReadAhead& a = readsAhead_.back();
    if (a.data.valid()) {
      a.data.wait();
      Bytes unused = a.data.get();
      buffers_.Give(std::move(unused));
    }
    readsAhead_.pop_back();
  }
}

void Engine::DropPage() {
  DropReadsAhead();
  page_.reset();
}

}  // namespace enginesim
