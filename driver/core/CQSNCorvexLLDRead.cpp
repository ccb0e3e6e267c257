// The image read path: one block of image bytes per call with its Result document and boundary
// code; job start, page preparation, side order of duplex pages, JPEG framing, padding of
// fixed-length pages, page and job ends, and conditions deferred to the next call.
#include <algorithm>
#include <cstring>
#include <string>

#include "CExifRewrite.h"
#include "CImageMetadata.h"
#include "CJpegFraming.h"
#include "CQSNCorvexLLD.h"
#include "CorvexReadPathState.h"
#include "CorvexReadValues.h"
#include "EngineByteOrder.h"
#include "ProcessRecords.h"

using namespace platform;

namespace {

// Shortens a raw line of `from` bytes, made of `runs` equal colour runs, to `to` bytes in place by
// keeping the start of each run.
DWORD KeepLineStart(BYTE* line, DWORD from, DWORD to, DWORD runs) {
  const DWORD fromRun = from / runs, toRun = to / runs;
  if (toRun * runs != to || fromRun * runs != from) return to;  // not whole runs: the line's start
  for (DWORD r = 1; r < runs; ++r) std::memmove(line + r * toRun, line + r * fromRun, toRun);
  return to;
}

constexpr BYTE kAdfScan = 0x80;    // ADF
constexpr BYTE kBothSides = 0x10;  // SetCapEx1
constexpr BYTE kBackOnly = 0x08;   // SetCapEx1
constexpr std::size_t kFixedLengthAt = 44;      // first Reserved2 byte of the record
constexpr std::size_t kCropDeskewAt = 8 + 87;   // nonzero: automatic size
constexpr std::size_t kRotationAt = 8 + 96;     // 0, 1 = 90, 2 = 180, 3 = 270 degrees
constexpr std::size_t kOptionWordAt = 8 + 139;  // bit 7: keep the job reservation
constexpr DWORD kMinimumExifBlock = 1536;
constexpr DWORD kExifBlockLimit = 1512;

const BYTE* Bytes(const WindowDescription& w) { return reinterpret_cast<const BYTE*>(&w); }

bool KeepsJobReservation(const WindowDescription& w) { return (corvex::GetLe32(Bytes(w) + kOptionWordAt) & 0x80) != 0; }

DWORD JpegBlocks(DWORD width, DWORD length, BYTE subSampling) {
  unsigned long long blocks = static_cast<unsigned long long>(length) * width / 64;
  if (subSampling == 1) blocks /= 4;
  if (subSampling == 2) blocks /= 2;
  return static_cast<DWORD>(blocks);
}

bool IsDeferrable(LLDError code, bool newSet, bool paper) {
  const LLDDeferral when = DeferralOf(code);
  return when == LLDDeferral::kAlways || (when == LLDDeferral::kNewSetPaper && newSet && paper);
}

}  // namespace

void CQSNCorvexLLD::ResetReadJob() {
  m_bPaddingActive = false;
  m_dwImageNumber = 1;
  m_dwFeederSwitchCount = 0;
  m_dwImageInJob = 1;
  CorvexReadPathState& process = ProcessReadPathState();
  for (int s = 0; s < 2; ++s) {
    process.sideEnded[s] = false;
    process.previousBlock[s] = 0;
    process.framed[s] = 0;
    m_Sides[s] = ReadSide{};
  }
  m_dwPendingDoubleFeed = 0;
  m_bEndSideAfterRelease = false;
}

// The refusal the first block of a page would give this buffer (0: none), found before a sheet is
// fed for it: below one line (two for a two-sided window), below 64 bytes of JPEG, below the
// driver-written header, or below the engine-framed first block.
LLDError CQSNCorvexLLD::FirstBlockRefusal(DWORD callerSize) {
  const PageWindow page = TakeWindow();
  const DWORD maxBlock = page.comp > 2 ? m_dwReadBlockSize : m_dwSecondReadBlockSize;
  const DWORD size = std::min(callerSize, maxBlock);
  if (!page.jpeg) {
    const unsigned long long unit = (page.duplex ? 2ull : 1ull) * std::max<DWORD>(page.pageBytesPerLine, 1);
    if (size < unit) {
      Error(u"Read failed because buffer size(%d) is less then 1 line", size);
      return LLDERR_INVALID_PARAMETER;
    }
    return LLDERR_OK;
  }
  if (!page.engineFramed) {
    // The first call hands out the header alone; the restart flag of the job is not known yet,
    // so the larger header (with its restart interval) decides.
    std::string make, model;
    CExifRewrite::MakeAndModel(m_strFriendlyName.c_str(), make, model);
    DWORD header = 0;
    if (!CJpegFraming::CXGetJFIFHeaderSize(page.window.CompressArg, page.comp == 5 ? 24 : 8, &header, 1, make, model))
      return LLDERR_OK;  // the page start reports it
    if (header > callerSize) {
      Error(u"Read failed because Actual size is less then header size.");
      return LLDERR_UNEXPECTED;
    }
    return LLDERR_OK;
  }
  if (size < 66) {
    Error(u"Read failed because buffer size(%d) is less then 1 line", size);
    return LLDERR_INVALID_PARAMETER;
  }
  if ((size - 2) / 64 * 64 < kMinimumExifBlock) return LLDERR_BUFFER_BELOW_BLOCK;
  return LLDERR_OK;
}

bool CQSNCorvexLLD::GenerateBlockMetadata(const WindowDescription& window, DWORD lines, ULONGLONG bytes,
                                          bool endOfImage, BSTR* metadata, DWORD engineWidth, DWORD engineLength,
                                          DWORD valueC, bool blank, DWORD jpegBlockCount) {
  CorvexReadPathState& process = ProcessReadPathState();
  const bool jpeg = window.CompressType != 0;
  MetadataInputs in;
  in.pageCounter = m_dwPageNumber;
  in.imageNumber = m_dwImageNumber;
  in.imageInJob = m_dwImageInJob;
  in.feederSwitchCount = m_dwFeederSwitchCount;
  in.currentSide = m_dwCurrentSide;
  for (int s = 0; s < 2; ++s) {
    in.sideLines[s] = m_Sides[s].lines;
    in.sideBytes[s] = jpeg ? process.framed[s] : m_Sides[s].bytes;
  }
  in.bytesPerLine = m_dwBytesPerLine;
  in.frontFeederOrRearTray = m_bFrontFeeder || m_bRearTray;
  in.feederAndFlatbed = m_pSettings->IsFeederAndFlatbed();
  in.truncationSupported = (g_CorvexInq.AbilityEx5 & 0x04) != 0;
  const bool thirdSet = m_pSettings->IsThirdSelected() && m_pSettings->HasThirdRecordSet();
  in.topOverscanMargin = (thirdSet ? m_pSettings->GetThirdRecordSet()
                                   : m_pSettings->GetRecordSet(m_pSettings->IsSecondSelected() ? 1 : 0))
                             .TopMargin;
  in.interleavedTransfer = m_dwInterleavedTransfer != 0;
  in.linesPerSide = m_dwLinesPerSide;
  in.pendingDoubleFeed = m_dwPendingDoubleFeed;
  CScannerSettings_CX* settings = m_pSettings;
  in.currentForSource = [settings](LPCWSTR sourceId, LPCWSTR side, MSXML6StoreBSTR& output) {
    return settings->GetCurrentForSource(sourceId, side, output);
  };
  in.cache = &m_MetadataCache[m_dwCurrentSide != 0 ? 1 : 0];
  const std::u16string source = m_pSettings->GetImageSourceID();
  CImageMetadata generator(*this);
  const bool generated = generator.GenerateMetaData(window, lines, bytes, endOfImage, metadata, source.c_str(),
                                                    engineWidth, engineLength, valueC, blank, jpegBlockCount, in);
  // The generator takes the engine's width at the end of an automatic-size image.
  m_dwBytesPerLine = in.bytesPerLine;
  if (generated && *metadata != nullptr) m_bstrMetadataCopy = BStr(*metadata);
  return generated;
}

LLDError CQSNCorvexLLD::Read(BYTE* buffer, ULONGLONG* actualSize, BSTR* metadata, DWORD* boundary) {
  *metadata = nullptr;
  m_bDFDButtonState = 0;
  const ULONGLONG callerSize = *actualSize;
  const DWORD requestedLevel = *boundary;
  if (m_ulStatus < LldState::Locked) {
    // Refused before anything reaches the engine: this object may not hold the scanner.
    const LLDError refused = RefuseState(u"Read failed because m_ulStatus is %d");
    *actualSize = 0;
    *boundary = LLD_BOUNDARY_JOB_ENDED;
    return refused;
  }

  const DWORD heldSize = static_cast<DWORD>(std::min<ULONGLONG>(callerSize, 0xFFFFFFF0u));
  const ReadCall call{buffer, callerSize, heldSize, actualSize, metadata, boundary, requestedLevel};
  const ReadOutcome outcome = ReadBlock(call);
  if (outcome.asIs) return outcome.result;

  LLDError result = outcome.result;
  if (m_bNewCommandSet && *boundary == LLD_BOUNDARY_JOB_ENDED) {
    if (result == LLDERR_CANNOT_CONNECT) {
      m_bUnitReserved = false;
    } else if (!KeepsJobReservation(CurrentWindow())) {
      m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
      m_bUnitReserved = false;
      if (m_CorvexScanner.ReleaseScanUnit(2)) {
        StopStartedImprinter();
      } else {
        result = m_CorvexScanner.m_dwLastError;
      }
    }
  }
  return result;
}

// A condition a step throws ends the job.
CQSNCorvexLLD::ReadOutcome CQSNCorvexLLD::ReadBlock(const ReadCall& call) {
  *call.actualSize = 0;
  SheetHold hold;
  try {
    return ReadSteps(call, hold);
  } catch (LLDError code) {
    EndFailedRead(call, code, hold);
    return ReadOutcome{code, false};
  }
}

// The job, the page and the image started as the boundary of the call before asks, then the block.
CQSNCorvexLLD::ReadOutcome CQSNCorvexLLD::ReadSteps(const ReadCall& call, SheetHold& hold) {
  if (m_dwLastBoundary == LLD_BOUNDARY_JOB_ENDED) {
    if (const std::optional<ReadOutcome> refused = RefuseBeforeJob(call)) return *refused;
    StartJob();
    hold.pageStarted = true;
  }
  const PageWindow page = TakeWindow();
  const DWORD endedAt = m_dwLastBoundary;
  if (endedAt == LLD_BOUNDARY_PAGE_ENDED || endedAt == LLD_BOUNDARY_JOB_ENDED) {
    if (const std::optional<ReadOutcome> refused = StartPage(call, page, endedAt)) return *refused;
    if (m_dwPendingDoubleFeed != 0) {
      if (const std::optional<ReadOutcome> ended = ResumeAfterDoubleFeed(call, page)) return *ended;
      hold.pageStarted = true;
    }
  }
  if (StartImage(page, endedAt)) return HandOutJpegHeader(call, page);
  const std::optional<BlockPlan> plan = PlanBlock(call, page);
  if (!plan) return ReadOutcome{LLDERR_BUFFER_BELOW_BLOCK, true};
  if (page.fixedLength && m_bPaddingActive && !page.jpeg) return PadBlock(call, page, *plan);
  return ReadEngineBlock(call, page, *plan, hold);
}

// A block of what the engine sends: asked for, read, counted, its side and page ended, padding
// started for what the side still lacks, handed out.
CQSNCorvexLLD::ReadOutcome CQSNCorvexLLD::ReadEngineBlock(const ReadCall& call, const PageWindow& page,
                                                          const BlockPlan& plan, SheetHold& hold) {
  const std::optional<EngineRequest> request = PrepareEngineRead(page, plan);
  if (!request) return ReadOutcome{LLDERR_BUFFER_BELOW_BLOCK, true};
  const EngineChunk chunk = ReadChunk(call, page, plan, *request);
  hold.released = chunk.released;
  BlockEnd end = EndSide(call, page, plan, chunk, CountBlock(page, plan, chunk));
  if (end.pageEnd) end.code = EndPage(page, hold);
  if (PadsRestOfSide(page, plan, chunk, end, hold.released)) {
    end = StartPadding(end);
    if (end.size == 0) return PadInsteadOfEmptyBlock(call, page, plan);
  }
  return HandOutBlock(call, page, plan, chunk, end);
}

// The job ends: nothing handed out, and a page this call holds (also one it started while the
// status is still 2) released.
void CQSNCorvexLLD::EndFailedRead(const ReadCall& call, LLDError code, const SheetHold& hold) {
  if (*call.metadata != nullptr) {
    SysFreeString(*call.metadata);
    *call.metadata = nullptr;
  }
  m_dwLastBoundary = LLD_BOUNDARY_JOB_ENDED;
  m_dwSheetCounter = 0;
  *call.actualSize = 0;
  bool modeOne = false;
  if ((m_ulStatus >= LldState::WarmingUp || hold.pageStarted) && !hold.released) {
    modeOne = code == LLDERR_SCAN_CANCELED;
    m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
    m_CorvexScanner.ReleaseScanUnit(modeOne ? 1 : 0);
  }
  m_ulStatus = (!modeOne && code == LLDERR_LAMP_WARMING_UP) ? LldState::WarmingUp : LldState::Locked;
  *call.boundary = LLD_BOUNDARY_JOB_ENDED;
}

void CQSNCorvexLLD::FailRead(LLDError code, LPCWSTR text) {
  Error(text);
  // An engine command can fail with a condition that maps to no error; a 0 here would end the
  // job as if it had succeeded, its page lost.
  throw code != LLDERR_OK ? code : static_cast<LLDError>(LLDERR_UNKNOWN_ERROR);
}

// A buffer that cannot take the page's first block is refused before a sheet is fed for it.
std::optional<CQSNCorvexLLD::ReadOutcome> CQSNCorvexLLD::RefuseBeforeJob(const ReadCall& call) {
  const LLDError refused = FirstBlockRefusal(call.callerSize);
  if (refused == LLDERR_OK) return std::nullopt;
  if (refused != LLDERR_BUFFER_BELOW_BLOCK) *call.boundary = LLD_BOUNDARY_JOB_ENDED;
  return ReadOutcome{refused, true};
}

void CQSNCorvexLLD::StartJob() {
  ResetReadJob();
  BYTE media = 1;
  const LLDError prepared = PrepareScan(media);
  if (prepared != LLDERR_OK) FailRead(prepared, u"Read failed because PrepareScan() failed");
  m_byMediaStatus = media;
}

// The window's values, taken once the job's preparation chose the window.
CQSNCorvexLLD::PageWindow CQSNCorvexLLD::TakeWindow() {
  PageWindow page;
  page.window = CurrentWindow();
  const WindowDescription& window = page.window;
  const BYTE* const record = Bytes(window);
  page.comp = window.ImageComp;
  page.jpeg = window.CompressType != 0;
  const BYTE rotation = record[kRotationAt];
  page.sideways = rotation == 1 || rotation == 3;
  page.duplex = (window.SetCapEx1 & kBothSides) != 0;
  page.interleaved = m_dwInterleavedTransfer != 0;
  page.alternating = page.duplex && !(page.interleaved && !page.jpeg);
  page.windowBytesPerLine = corvex::WindowBytesPerLine(window);
  page.windowLines = corvex::WindowLineCount(window);
  page.expected = page.windowLines;
  page.pageBytesPerLine = page.windowBytesPerLine;
  if (page.sideways) {
    page.expected = page.duplex ? 2 * page.windowBytesPerLine : page.windowBytesPerLine;
    if (page.comp == 5) page.expected /= 3;
    if (page.comp <= 1) page.expected *= 8;
    DWORD n = page.duplex ? page.windowLines / 2 : page.windowLines;
    if (page.comp == 5) n *= 3;
    if (page.comp <= 1) n = (n + 7) / 8;
    page.pageBytesPerLine = n;
  }
  page.expectedPerSide = page.alternating ? page.expected / 2 : page.expected;
  page.flagA = m_dwReadPathFlagA != 0;
  page.flagB = m_bSideFlagB != 0;
  page.engineFramed = (g_CorvexInq.Ext164 & 0x02) != 0;
  page.startSide = (window.SetCapEx1 & kBackOnly) ? 1 : 0;
  page.fixedLength = record[kFixedLengthAt] != 0;
  page.cropDeskew = record[kCropDeskewAt] != 0;
  page.keepsReservation = KeepsJobReservation(window);
  return page;
}

// A page start: a condition deferred from the page before, a buffer the page's first block does
// not fit, and the page's bytes per line.
std::optional<CQSNCorvexLLD::ReadOutcome> CQSNCorvexLLD::StartPage(const ReadCall& call, const PageWindow& page,
                                                                   DWORD endedAt) {
  if (m_bDeferredError) {
    m_bDeferredError = false;
    throw m_dwDeferredCode;
  }
  // The next page may already be started: it stays for a call whose buffer can take it.
  if (endedAt == LLD_BOUNDARY_PAGE_ENDED) {
    const LLDError refused = FirstBlockRefusal(call.callerSize);
    if (refused != LLDERR_OK) return ReadOutcome{refused, true};
  }
  m_dwBytesPerLine = page.pageBytesPerLine;
  return std::nullopt;
}

// The sheet after a double feed that the scan continues from: none left ends the job with 69;
// otherwise the job is reserved again and the page prepared.
std::optional<CQSNCorvexLLD::ReadOutcome> CQSNCorvexLLD::ResumeAfterDoubleFeed(const ReadCall& call,
                                                                               const PageWindow& page) {
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  if (m_pSettings->HasDFDButtons()) {
    m_bDFDSelection = false;
    if (!m_bNewCommandSet || !m_CorvexScanner.SendResetDFDSelectionNew())
      FailRead(m_CorvexScanner.m_dwLastError, u"PrepareScan failed because SendResetDFDSelection() failed");
  }
  BYTE media = 0;
  if (m_bNewCommandSet)
    m_CorvexScanner.MediaCheckNew(&media);
  else
    m_CorvexScanner.MediaCheck(&media, 0);
  if (media == 0) {
    m_ulStatus = LldState::Locked;
    m_dwLastBoundary = LLD_BOUNDARY_JOB_ENDED;
    *call.boundary = LLD_BOUNDARY_JOB_ENDED;
    return ReadOutcome{LLDERR_JOB_ENDED_NO_PAPER, false};
  }
  if (call.requestedLevel == LLD_BOUNDARY_JOB_ENDED && m_bNewCommandSet) {
    m_CorvexScanner.SetTimeout(m_dwReserveTimeout);
    if (!m_CorvexScanner.ReserveUnitNew(2))
      FailRead(m_CorvexScanner.m_dwLastError, u"PrepareScan failed because ReserveUnit(2) failed");
  }
  if (m_pSettings->m_Imprinter.m_bImprinterOn && !m_bImprinterRunning) {
    m_CorvexScanner.StartImprinterNew();
    m_CorvexScanner.EnableImprinterNew();
    m_bImprinterRunning = true;
  } else {
    m_bImprinterRunning = false;
  }
  if (page.keepsReservation) m_bUnitReserved = true;
  BYTE sheetMedia = 1;
  const LLDError prepared = PrepareScan(sheetMedia);
  if (prepared != LLDERR_OK) {
    Error(u"Read failed because PrepareScan() failed");
    throw prepared == LLDERR_NO_DOCUMENT ? static_cast<LLDError>(LLDERR_JOB_ENDED_NO_PAPER) : prepared;
  }
  m_byMediaStatus = sheetMedia;
  return std::nullopt;
}

// An image start (a page start, or the back side's image of a duplex page): the side's counters
// from nothing.
bool CQSNCorvexLLD::StartImage(const PageWindow& page, DWORD endedAt) {
  const bool pageStart = endedAt == LLD_BOUNDARY_PAGE_ENDED || endedAt == LLD_BOUNDARY_JOB_ENDED;
  const bool nothingRead = m_Sides[0].reads == 0 && m_Sides[1].reads == 0;
  const bool imageStart =
      pageStart || (page.duplex && ((endedAt == LLD_BOUNDARY_SIDE_ENDED && !page.flagA) ||
                                    (page.jpeg && page.flagA && m_dwCurrentSide == 1 && nothingRead)));
  if (pageStart) m_dwCurrentSide = page.startSide;
  const DWORD side = m_dwCurrentSide;
  if (!imageStart) return false;
  if (endedAt == LLD_BOUNDARY_PAGE_ENDED) {
    for (ReadSide& s : m_Sides) {
      s.engineLengthTotal = 0;
      s.jpegBlockCount = 0;
      s.restart = 0;
    }
  }
  if (!page.jpeg) {
    // The counters are the current image's: a page start keeps none of the page before, in
    // every transfer mode (kept, a simplex page 2 would start complete and be released unread).
    for (ReadSide& s : m_Sides) {
      s.lines = 0;
      s.bytes = 0;
      s.reads = 0;
    }
    return false;
  }
  CorvexReadPathState& process = ProcessReadPathState();
  if (pageStart) {
    m_Sides[0] = m_Sides[1] = ReadSide{};
    process.framed[0] = process.framed[1] = 0;
  }
  m_Sides[side] = ReadSide{};
  process.framed[side] = 0;
  return !page.engineFramed;
}

CQSNCorvexLLD::ReadOutcome CQSNCorvexLLD::HandOutJpegHeader(const ReadCall& call, const PageWindow& page) {
  const WindowDescription& window = page.window;
  CorvexReadPathState& process = ProcessReadPathState();
  std::string make, model;
  CExifRewrite::MakeAndModel(m_strFriendlyName.c_str(), make, model);
  const DWORD bits = page.comp == 5 ? 24 : 8;
  DWORD headerSize = 0;
  if (!CJpegFraming::CXGetJFIFHeaderSize(window.CompressArg, bits, &headerSize, page.flagB, make, model))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because CXGetJFIFHeaderSize() failed");
  if (headerSize > call.callerSize)
    FailRead(LLDERR_UNEXPECTED, u"Read failed because Actual size is less then header size.");
  const WORD width = static_cast<WORD>(page.comp == 5 ? window.PixelNum / 3 : window.PixelNum);
  DWORD written = 0;
  if (!CJpegFraming::WriteJfifHeader(call.buffer, call.callerSize, window.CompressArg, bits, width, window.LineNum,
                                     window.XRes, window.YRes, process.luminance, process.chrominance, page.flagB, make,
                                     model, &written))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because CXGetJFIFHeaderSize() failed");
  process.framed[m_dwCurrentSide] = written;
  *call.actualSize = written;
  if (!GenerateBlockMetadata(window, 0, written, false, call.metadata, 0, 0, 0, false, 0))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
  if (page.duplex && page.flagA) m_dwCurrentSide ^= 1;
  m_dwLastBoundary = LLD_BOUNDARY_IN_IMAGE;
  *call.boundary = LLD_BOUNDARY_IN_IMAGE;
  return ReadOutcome{LLDERR_OK, false};
}

// The block's size: the caller's, at most the maximum block, whole lines (pairs for a two-sided
// window) of what the side still expects, and no larger than the other side's last block while
// the sides alternate.
std::optional<CQSNCorvexLLD::BlockPlan> CQSNCorvexLLD::PlanBlock(const ReadCall& call, const PageWindow& page) {
  CorvexReadPathState& process = ProcessReadPathState();
  BlockPlan plan;
  plan.side = m_dwCurrentSide;
  plan.otherSide = plan.side ^ 1;
  plan.maxBlock = page.comp > 2 ? m_dwReadBlockSize : m_dwSecondReadBlockSize;
  plan.size = std::min(call.callerSize, plan.maxBlock);
  plan.bytesPerLine = m_dwBytesPerLine != 0 ? m_dwBytesPerLine : 1;
  if (page.jpeg) {
    if (plan.size < 64) {
      Error(u"Read failed because buffer size(%d) is less then 1 line", plan.size);
      throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
    }
    return plan;
  }
  const DWORD unit = page.duplex ? 2 * plan.bytesPerLine : plan.bytesPerLine;
  if (plan.size < unit) {
    Error(u"Read failed because buffer size(%d) is less then 1 line", plan.size);
    throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
  }
  if (m_dwReadPathFlagB && plan.size < process.previousBlock[plan.side]) return std::nullopt;
  plan.size = plan.size / unit * unit;
  const DWORD lines = m_Sides[plan.side].lines;
  const DWORD remaining = page.expectedPerSide > lines ? page.expectedPerSide - lines : 0;
  const unsigned long long remainingBytes = static_cast<unsigned long long>(remaining) * plan.bytesPerLine;
  if (remainingBytes < plan.size) plan.size = static_cast<DWORD>(remainingBytes / unit * unit);
  const DWORD otherLast = process.previousBlock[plan.otherSide];
  if (!page.interleaved && page.flagA && !page.flagB && page.alternating && !m_bPaddingActive &&
      process.previousBlock[0] != process.previousBlock[1] && otherLast != 0 && otherLast < plan.size)
    plan.size = otherLast;
  return plan;
}

// A fixed-length page whose data ended early: the block is background, up to the page's length.
CQSNCorvexLLD::ReadOutcome CQSNCorvexLLD::PadBlock(const ReadCall& call, const PageWindow& page,
                                                   const BlockPlan& plan) {
  CorvexReadPathState& process = ProcessReadPathState();
  const DWORD bpl = plan.bytesPerLine;
  DWORD size = plan.size;
  if (page.duplex && page.interleaved) {
    const unsigned long long pair = 2ull * m_dwLinesPerSide * bpl;
    if (size > pair) size = static_cast<DWORD>(size / pair * pair);
  }
  FillWithBackground(call.buffer, size);
  ReadSide& s = m_Sides[plan.side];
  s.bytes += size;
  s.lines += size / bpl;
  s.reads++;
  bool ended = false;
  DWORD code = LLD_BOUNDARY_IN_IMAGE;
  if (s.lines >= page.expectedPerSide) {
    ended = true;
    m_bPaddingActive = false;
    code = m_dwBoundaryAfterPadding;
  }
  *call.actualSize = size;
  *call.boundary = code;
  m_dwLastBoundary = code;
  if (!GenerateBlockMetadata(page.window, size / bpl, size, ended, call.metadata, 0, 0, 0, false, 0))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
  if (ended) {
    if (page.alternating) m_dwCurrentSide ^= 1;
    if (code >= LLD_BOUNDARY_PAGE_ENDED) {
      process.sideEnded[0] = process.sideEnded[1] = false;
      m_dwCurrentSide = page.startSide;
      m_dwPageNumber++;
      m_dwImageInJob++;
    }
  }
  return ReadOutcome{LLDERR_OK, false};
}

// What the engine is asked for: JPEG in 64-byte units with room for two marker bytes, and an
// engine-framed image's first block small enough to take the Exif make and model.
std::optional<CQSNCorvexLLD::EngineRequest> CQSNCorvexLLD::PrepareEngineRead(const PageWindow& page,
                                                                             const BlockPlan& plan) {
  m_ulStatus = LldState::Scanning;
  EngineRequest request;
  request.bytes = plan.size;
  if (page.jpeg) {
    request.bytes = plan.size >= 2 ? (plan.size - 2) / 64 * 64 : 0;
    if (request.bytes == 0) {
      Error(u"Read failed because buffer size(%d) is less then 1 line", plan.size);
      throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
    }
  }
  request.endUnread = m_bEndSideAfterRelease;
  m_bEndSideAfterRelease = false;
  request.exifBlock = page.jpeg && page.engineFramed && m_Sides[plan.side].reads == 0 && !request.endUnread;
  if (request.exifBlock) {
    if (request.bytes < kMinimumExifBlock) return std::nullopt;
    CExifRewrite::MakeAndModel(m_strFriendlyName.c_str(), request.make, request.model);
    const DWORD storage =
        static_cast<DWORD>(CJpegFraming::ExifTextStorage(request.make) + CJpegFraming::ExifTextStorage(request.model));
    request.bytes = storage < kExifBlockLimit ? (kExifBlockLimit - storage) / 64 * 64 : 64;
  }
  return request;
}

// The engine's chunk: read, taken with the condition the read ended with, cut to whole lines.
CQSNCorvexLLD::EngineChunk CQSNCorvexLLD::ReadChunk(const ReadCall& call, const PageWindow& page, const BlockPlan& plan,
                                                    const EngineRequest& request) {
  EngineChunk chunk = ReadEngineData(call, page, plan, request);
  TakeReadCondition(page, chunk);
  TrimBlock(call, page, plan, request, chunk);
  return chunk;
}

CQSNCorvexLLD::EngineChunk CQSNCorvexLLD::ReadEngineData(const ReadCall& call, const PageWindow& page,
                                                         const BlockPlan& plan, const EngineRequest& request) {
  m_CorvexScanner.SetTimeout(m_dwReadTimeout);
  EngineChunk chunk;
  chunk.asked = request.bytes;
  chunk.endUnread = request.endUnread;
  chunk.autoSize =
      !page.jpeg && m_bNewCommandSet && page.cropDeskew && m_Sides[plan.side].reads == 0 && !request.endUnread;
  if (request.endUnread) {
    chunk.released = true;
    chunk.readSucceeded = true;
    chunk.endOfPage = TRUE;
    // The engine sent no dimensions for this side: JPEG takes the window's width and the lines of
    // the chunks that came (none: 0); raw counts its lines.
    if (page.jpeg) chunk.width = page.comp == 5 ? page.window.PixelNum / 3u : page.window.PixelNum;
  } else if (chunk.autoSize) {
    ReadAutoSizeStart(call, page, plan, chunk);
  } else {
    chunk.readSucceeded = ReadImageData(call.buffer, chunk.asked, &chunk.received, &chunk.endOfPage, &chunk.width,
                                        &chunk.length, &chunk.valueC, &chunk.transferred, &chunk.sideSwitch);
  }
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  chunk.received = std::min(chunk.received, chunk.asked);
  return chunk;
}

// The engine sends each side's first line at the page's width, also after the other side's first
// line set the engine's width.
void CQSNCorvexLLD::ReadAutoSizeStart(const ReadCall& call, const PageWindow& page, const BlockPlan& plan,
                                      EngineChunk& chunk) {
  const DWORD first = std::min(std::max<DWORD>(page.pageBytesPerLine, 1), chunk.asked);
  chunk.readSucceeded = ReadImageData(call.buffer, first, &chunk.received, &chunk.endOfPage, &chunk.width,
                                      &chunk.length, &chunk.valueC, &chunk.transferred, &chunk.sideSwitch);
  if (!chunk.readSucceeded || chunk.endOfPage) {
    chunk.asked = first;
    return;
  }
  SenseData sense{};
  if (m_CorvexScanner.RequestSenseNew(sense, FALSE)) {
    const DWORD engineBpl = corvex::GetLe32(sense.ASByte);
    // Only a width the window can hold.
    if (engineBpl >= 1 && engineBpl <= page.windowBytesPerLine) m_dwBytesPerLine = engineBpl;
  }
  // A window without a line's width and no width from the engine leave nothing to cut lines by.
  if (m_dwBytesPerLine == 0) FailRead(LLDERR_UNEXPECTED, u"Read failed because the line width is 0");
  // The first line came at the window's width, every later one at the engine's: the caller gets
  // all at the engine's width, so the first keeps the start of each of its colour runs and the
  // rest is read behind it.
  if (m_dwBytesPerLine < chunk.received && chunk.received == first)
    chunk.received = KeepLineStart(call.buffer, chunk.received, m_dwBytesPerLine, page.comp == 5 ? 3 : 1);
  // Whole line pairs for a two-sided window, as for every other block: an odd first block would
  // leave a single line that no later block of pairs can take.
  const DWORD newUnit = page.duplex ? 2 * m_dwBytesPerLine : m_dwBytesPerLine;
  const DWORD whole = std::min(call.callerSize, plan.maxBlock) / newUnit * newUnit;
  if (whole > chunk.received) {
    DWORD more = 0;
    const DWORD firstBytes = chunk.received;
    chunk.readSucceeded =
        ReadImageData(call.buffer + firstBytes, whole - firstBytes, &more, &chunk.endOfPage, &chunk.width,
                      &chunk.length, &chunk.valueC, &chunk.transferred, &chunk.sideSwitch);
    chunk.received = firstBytes + more;
    chunk.asked = whole;
  } else {
    chunk.asked = first;
  }
}

// A read the engine ended with a condition: a blank page ends the side; a double feed the window
// lets the scan continue after releases the page and keeps what arrived; anything else fails.
void CQSNCorvexLLD::TakeReadCondition(const PageWindow& page, EngineChunk& chunk) {
  if (!chunk.readSucceeded) {
    const LLDError error = m_CorvexScanner.m_dwLastError;
    if (error == LLDERR_BLANK_PAGE) {
      chunk.forcedEnd = true;
      chunk.blank = true;
    } else if (error == LLDERR_MULTIFEED && (page.window.MFDenable & 0x08)) {
      // The sense names the side's width and length (raw: the lines that arrived are its length);
      // the data-in count is what arrived.
      chunk.width = corvex::SenseValueA(m_CorvexScanner.m_SenseData);
      chunk.length = page.jpeg ? corvex::SenseValueB(m_CorvexScanner.m_SenseData) : 0;
      m_dwPendingDoubleFeed = LLDERR_MULTIFEED_2;
      m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
      ReleaseUnitBySet(0);
      ReleaseUnitBySet(2);
      m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
      chunk.released = true;
      m_bUnitReserved = false;
      StopStartedImprinter();
      // The job goes on with the next sheet under a new reservation, as after a page-end double feed.
      m_bReReservePending = true;
      chunk.received = std::min(chunk.transferred, chunk.asked);
      chunk.forcedEnd = true;
    } else {
      FailRead(error, u"Read failed because ReadImageData() failed");
    }
  }
  if (chunk.endOfPage) chunk.forcedEnd = true;
}

// Only whole lines have a place in the image (a partial one an engine ends with is dropped); an
// engine-framed image's first block gets the Exif make and model.
void CQSNCorvexLLD::TrimBlock(const ReadCall& call, const PageWindow& page, const BlockPlan& plan,
                              const EngineRequest& request, EngineChunk& chunk) {
  chunk.lineBytes = chunk.autoSize ? std::max<DWORD>(m_dwBytesPerLine, 1) : plan.bytesPerLine;
  if (!page.jpeg) chunk.received = chunk.received / chunk.lineBytes * chunk.lineBytes;
  chunk.size = chunk.received;
  if (request.exifBlock) {
    std::size_t grown = chunk.size;
    CExifRewrite::RewriteMakeAndModel(call.buffer, call.callerSize, &grown, request.make, request.model);
    chunk.size = static_cast<DWORD>(grown);
  }
}

bool CQSNCorvexLLD::CountBlock(const PageWindow& page, const BlockPlan& plan, const EngineChunk& chunk) {
  CorvexReadPathState& process = ProcessReadPathState();
  process.previousBlock[plan.side] = chunk.asked;
  if (process.previousBlock[plan.otherSide] == 0) process.previousBlock[plan.otherSide] = chunk.asked;
  ReadSide& s = m_Sides[plan.side];
  if (chunk.sideSwitch && !chunk.endOfPage) {
    s.engineLengthTotal += chunk.length;
    s.jpegBlockCount = JpegBlocks(chunk.width, chunk.length, page.window.CompressArg);
  }
  bool endsSide = chunk.forcedEnd;
  if (page.alternating && page.flagA && !page.flagB && !page.jpeg && process.sideEnded[plan.otherSide]) endsSide = true;
  process.framed[plan.side] += chunk.size;
  s.bytes += chunk.size;
  s.lines += chunk.received / chunk.lineBytes;
  s.reads++;
  if (s.lines >= page.expectedPerSide) endsSide = true;
  return endsSide;
}

// A side that ended gets its end-of-image marker when the driver frames it (or a double feed cut
// it) and ends the page unless the other side is still open; a JPEG chunk that switches sides
// gets a restart marker.
CQSNCorvexLLD::BlockEnd CQSNCorvexLLD::EndSide(const ReadCall& call, const PageWindow& page, const BlockPlan& plan,
                                               const EngineChunk& chunk, bool endsSide) {
  CorvexReadPathState& process = ProcessReadPathState();
  ReadSide& s = m_Sides[plan.side];
  const BYTE* const buffer = call.buffer;
  const DWORD size = chunk.size;
  const bool driverFramed = page.jpeg && !page.engineFramed;
  // An engine-framed side cut by a double feed lacks its end-of-image marker.
  const bool cutFramed = page.jpeg && page.engineFramed && (chunk.released || chunk.endUnread) &&
                         !(size >= 2 && buffer[size - 2] == 0xFF && buffer[size - 1] == 0xD9) &&
                         (size > 0 || process.framed[plan.side] > 0);
  BlockEnd end;
  end.size = chunk.size;
  end.endsSide = endsSide;
  end.imageEnds = endsSide;
  if (endsSide) {
    if (driverFramed || cutFramed) {
      CJpegFraming::WriteEndOfImage(call.buffer + end.size);
      end.size += 2;
      process.framed[plan.side] += 2;
      s.bytes = process.framed[plan.side];
    }
    if (!page.alternating) {
      end.pageEnd = true;
    } else {
      const bool otherOpen = (!m_bNewCommandSet && !page.jpeg) ? plan.side == 0 : !process.sideEnded[plan.otherSide];
      // The engine holds nothing more of this page: the other side ends in the next call with
      // what was read of it, also when that is nothing.
      if (otherOpen && chunk.released) m_bEndSideAfterRelease = true;
      if (otherOpen)
        end.code = LLD_BOUNDARY_SIDE_ENDED;
      else
        end.pageEnd = true;
    }
  } else if (page.jpeg && chunk.sideSwitch) {
    CJpegFraming::WriteRestartMarker(s.restart, call.buffer + end.size);
    s.restart++;
    end.size += 2;
    process.framed[plan.side] += 2;
  }
  return end;
}

// The page released, then the next page prepared or the job's end.
DWORD CQSNCorvexLLD::EndPage(const PageWindow& page, SheetHold& hold) {
  ReleasePage(page, hold.released);
  hold.released = true;
  const NextPage next = PrepareNextPage(page);
  if (next == NextPage::kPrepared) hold.released = false;
  return next == NextPage::kJobEnded ? LLD_BOUNDARY_JOB_ENDED : LLD_BOUNDARY_PAGE_ENDED;
}

// The page end: the imprinter stopped for the page, the unit released unless a double feed
// already released it (a double feed found here leaves the job to continue under a new
// reservation).
void CQSNCorvexLLD::ReleasePage(const PageWindow& page, bool released) {
  CorvexReadPathState& process = ProcessReadPathState();
  process.sideEnded[0] = process.sideEnded[1] = false;
  if (m_bFrontFeeder || m_bRearTray) m_dwFeederSwitchCount++;
  m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
  ImprinterParameters& imprinter = m_pSettings->m_Imprinter;
  if (m_bImprinterRunning && !imprinter.m_bPages) {
    if (m_bNewCommandSet) {
      m_CorvexScanner.DisableImprinterNew();
      m_CorvexScanner.StopImprinterNew();
      BYTE pageEndBlock[8] = {0, 0, 1, 8, 0, 0, 0, 0};  // length in host order until the send
      m_CorvexScanner.SetImprPageSettingNew(pageEndBlock);
    }
    m_bImprinterRunning = false;
  }
  if (!released && !ReleaseUnitBySet(0)) {
    if (m_CorvexScanner.m_dwLastError == LLDERR_MULTIFEED && (page.window.MFDenable & 0x08)) {
      m_dwPendingDoubleFeed = LLDERR_MULTIFEED_2;
      ReleaseUnitBySet(2);
      m_bUnitReserved = false;
      m_bReReservePending = true;
      m_bDFDSelection = true;
      m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
      StopStartedImprinter();
    } else {
      FailRead(m_CorvexScanner.m_dwLastError, u"Read failed because ReleaseUnit() failed");
    }
  }
  m_dwSheetCounter++;
}

// After the page end: the paper check (some conditions wait for the next call), the record set of
// the pages that follow, and the next page prepared, or the job's end.
CQSNCorvexLLD::NextPage CQSNCorvexLLD::PrepareNextPage(const PageWindow& page) {
  BYTE media = 1;
  if (m_dwPendingDoubleFeed == 0 && (page.window.ADF & kAdfScan)) {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    const LLDError checked = MediaCheck(&media, 0);
    if (IsDeferrable(checked, m_bNewCommandSet, (media & 1) != 0)) {
      m_bDeferredError = true;
      m_dwDeferredCode = checked;
    } else if (checked != LLDERR_OK) {
      FailRead(checked, u"PrepareScan failed because MediaCheck() failed");
    }
    if ((media & 1) == 0) m_dwSheetCounter = 0;
  }
  // With a double feed pending the next page waits for the next call; an empty feeder ends the
  // job here, on the page that carries the double feed, rather than with 69 in that call.
  const bool emptyAfterDoubleFeed = m_dwPendingDoubleFeed != 0 && FeederEmpty();
  m_byMediaStatus = media;
  if (m_dwImageInJob == 1) SelectLaterPagesRecordSet();
  if (page.window.PagesPerJob != 0 || emptyAfterDoubleFeed) {
    m_ulStatus = LldState::Locked;
    return NextPage::kJobEnded;
  }
  if (m_dwPendingDoubleFeed != 0) return NextPage::kWaiting;
  m_dwLastBoundary = LLD_BOUNDARY_PAGE_ENDED;
  const LLDError prepared = PrepareScan(media);
  m_byMediaStatus = media;
  if (IsDeferrable(prepared, m_bNewCommandSet, (media & 1) != 0)) {
    m_bDeferredError = true;
    m_dwDeferredCode = prepared;
    return NextPage::kWaiting;
  }
  if (prepared == LLDERR_NO_DOCUMENT) {
    m_ulStatus = LldState::Locked;
    return NextPage::kJobEnded;
  }
  if (prepared != LLDERR_OK) FailRead(prepared, u"Read failed because PrepareScan() failed");
  return NextPage::kPrepared;
}

bool CQSNCorvexLLD::FeederEmpty() {
  BYTE left = 1;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  if (m_bNewCommandSet)
    m_CorvexScanner.MediaCheckNew(&left);
  else
    m_CorvexScanner.MediaCheck(&left, 0);
  return left == 0;
}

// The pages after the first take the second record set (or the third, when there is one).
void CQSNCorvexLLD::SelectLaterPagesRecordSet() {
  if (!m_pSettings->HasSecondRecordSet() || m_pSettings->IsFeederAndFlatbed()) return;
  if (m_pSettings->HasThirdRecordSet()) {
    m_pSettings->SetThirdSelected(true);
    m_pSettings->SetSecondSelected(false);
  } else {
    m_pSettings->SetSecondSelected(true);
  }
}

// A fixed-length side whose data ended early is padded from the next block on. A page a double
// feed cut ends with what was read: padding would pass background off as lines the scanner sent.
bool CQSNCorvexLLD::PadsRestOfSide(const PageWindow& page, const BlockPlan& plan, const EngineChunk& chunk,
                                   const BlockEnd& end, bool released) {
  const bool cut = chunk.endUnread || (released && m_dwPendingDoubleFeed != 0);
  return end.endsSide && !page.jpeg && page.fixedLength && !cut && m_Sides[plan.side].lines < page.expectedPerSide;
}

// The block's boundary waits for the padding's end, and its image stays open.
CQSNCorvexLLD::BlockEnd CQSNCorvexLLD::StartPadding(BlockEnd end) {
  m_dwBoundaryAfterPadding = end.code;
  end.code = LLD_BOUNDARY_IN_IMAGE;
  m_bPaddingActive = true;
  end.imageEnds = false;
  return end;
}

// A block that holds nothing once the padding started is replaced in this call by the first
// padding block.
CQSNCorvexLLD::ReadOutcome CQSNCorvexLLD::PadInsteadOfEmptyBlock(const ReadCall& call, const PageWindow& page,
                                                                 const BlockPlan& plan) {
  if (page.alternating) ProcessReadPathState().sideEnded[plan.side] = true;
  m_dwLastBoundary = LLD_BOUNDARY_IN_IMAGE;
  *call.actualSize = call.callerSizeIn;
  *call.boundary = call.requestedLevel;
  return ReadOutcome{Read(call.buffer, call.actualSize, call.metadata, call.boundary), true};
}

// The block's Result document and boundary; the page counters after a page, and the side the next
// block reads.
CQSNCorvexLLD::ReadOutcome CQSNCorvexLLD::HandOutBlock(const ReadCall& call, const PageWindow& page,
                                                       const BlockPlan& plan, const EngineChunk& chunk,
                                                       const BlockEnd& end) {
  CorvexReadPathState& process = ProcessReadPathState();
  const ReadSide& s = m_Sides[plan.side];
  DWORD metaLength = chunk.length;
  if (end.endsSide && !m_bPaddingActive) metaLength += s.engineLengthTotal;
  DWORD blocks = 0;
  if (page.flagB && end.imageEnds)
    blocks = s.jpegBlockCount != 0 ? s.jpegBlockCount : JpegBlocks(chunk.width, chunk.length, page.window.CompressArg);
  *call.actualSize = end.size;
  m_dwLastBoundary = end.code;
  if (!GenerateBlockMetadata(page.window, chunk.received / chunk.lineBytes, end.size, end.imageEnds, call.metadata,
                             chunk.width, metaLength, chunk.valueC, chunk.blank, blocks))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
  if (end.imageEnds && end.code >= LLD_BOUNDARY_PAGE_ENDED) {
    m_dwPageNumber++;
    m_dwImageInJob++;
  }
  if (page.alternating && end.code < LLD_BOUNDARY_PAGE_ENDED) {
    if (end.endsSide) process.sideEnded[plan.side] = true;
    const bool otherEnded = process.sideEnded[plan.otherSide];
    const bool flipA = page.flagA && !page.flagB && !m_bPaddingActive && (!page.jpeg || !otherEnded);
    const bool flipB = page.flagB && chunk.sideSwitch && !m_bPaddingActive && !otherEnded;
    const bool flipC = end.imageEnds && (!page.flagA || page.flagB);
    if (flipA || flipB || flipC) m_dwCurrentSide ^= 1;
  }
  *call.boundary = end.code;
  return ReadOutcome{LLDERR_OK, false};
}
