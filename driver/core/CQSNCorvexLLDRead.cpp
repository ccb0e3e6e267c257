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
  const WindowDescription window = CurrentWindow();
  const BYTE* record = Bytes(window);
  const BYTE comp = window.ImageComp;
  const DWORD maxBlock = comp > 2 ? m_dwReadBlockSize : m_dwSecondReadBlockSize;
  const DWORD size = std::min(callerSize, maxBlock);
  if (window.CompressType == 0) {
    const bool duplex = (window.SetCapEx1 & kBothSides) != 0;
    DWORD bpl = corvex::WindowBytesPerLine(window);
    const BYTE rotation = record[kRotationAt];
    if (rotation == 1 || rotation == 3) {
      const DWORD lines = corvex::WindowLineCount(window);
      DWORD n = duplex ? lines / 2 : lines;
      if (comp == 5) n *= 3;
      if (comp <= 1) n = (n + 7) / 8;
      bpl = n;
    }
    const unsigned long long unit = (duplex ? 2ull : 1ull) * std::max<DWORD>(bpl, 1);
    if (size < unit) {
      Error(u"Read failed because buffer size(%d) is less then 1 line", size);
      return LLDERR_INVALID_PARAMETER;
    }
    return LLDERR_OK;
  }
  if ((g_CorvexInq.Ext164 & 0x02) == 0) {
    // The first call hands out the header alone; the restart flag of the job is not known yet,
    // so the larger header (with its restart interval) decides.
    std::string make, model;
    CExifRewrite::MakeAndModel(m_strFriendlyName.c_str(), make, model);
    DWORD header = 0;
    if (!CJpegFraming::CXGetJFIFHeaderSize(window.CompressArg, comp == 5 ? 24 : 8, &header, 1, make, model))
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
                                          DWORD third, bool blank, DWORD jpegBlockCount) {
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
  const bool ok = generator.GenerateMetaData(window, lines, bytes, endOfImage, metadata, source.c_str(), engineWidth,
                                             engineLength, third, blank, jpegBlockCount, in);
  // The generator takes the engine's width at the end of an automatic-size image.
  m_dwBytesPerLine = in.bytesPerLine;
  if (ok && *metadata != nullptr) m_bstrMetadataCopy = BStr(*metadata);
  return ok;
}

LLDError CQSNCorvexLLD::Read(BYTE* buffer, ULONGLONG* actualSize, BSTR* metadata, DWORD* boundary) {
  *metadata = nullptr;
  m_bDFDButtonState = 0;
  const ULONGLONG callerSize = *actualSize;
  const DWORD requestedLevel = *boundary;
  if (m_ulStatus < 2) {
    // Refused before anything reaches the engine: this object may not hold the scanner.
    Error(u"Read failed because m_ulStatus is %d", m_ulStatus);
    *actualSize = 0;
    *boundary = LLD_BOUNDARY_JOB_ENDED;
    return LLDERR_WRONG_SEQUENCE;
  }

  bool released = false;
  bool pageStarted = false;
  bool plainReturn = false;
  LLDError result = LLDERR_OK;
  try {
    result = ReadBlock(buffer, callerSize, actualSize, metadata, boundary, requestedLevel, released, pageStarted,
                       plainReturn);
  } catch (LLDError code) {
    result = code;
    if (*metadata != nullptr) {
      SysFreeString(*metadata);
      *metadata = nullptr;
    }
    m_dwLastBoundary = LLD_BOUNDARY_JOB_ENDED;
    m_dwSheetCounter = 0;
    *actualSize = 0;
    bool modeOne = false;
    // A page started in this call is released too, also while the status is still 2.
    if ((m_ulStatus >= 3 || pageStarted) && !released) {
      modeOne = code == LLDERR_SCAN_CANCELED;
      m_CorvexScanner.m_dwTimeout = m_dwLongCommandTimeout;
      m_CorvexScanner.ReleaseScanUnit(modeOne ? 1 : 0);
    }
    m_ulStatus = (!modeOne && code == LLDERR_LAMP_WARMING_UP) ? 3 : 2;
    *boundary = LLD_BOUNDARY_JOB_ENDED;
  }
  if (plainReturn) return result;

  if (m_bNewCommandSet && *boundary == LLD_BOUNDARY_JOB_ENDED) {
    if (result == LLDERR_CANNOT_CONNECT) {
      m_bUnitReserved = false;
    } else if ((corvex::GetLe32(Bytes(CurrentWindow()) + kOptionWordAt) & 0x80) == 0) {
      m_CorvexScanner.m_dwTimeout = m_dwLongCommandTimeout;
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

// What the steps of one block share: the call, the window's values, the engine read and where the
// block ends.
struct CQSNCorvexLLD::BlockRead {
  // The call.
  BYTE* buffer;
  ULONGLONG callerSizeIn;
  DWORD callerSize;  // blocks never exceed the maximum block, so 32 bits hold every size below
  ULONGLONG* actualSize;
  BSTR* metadata;
  DWORD* boundary;
  DWORD requestedLevel;
  bool& released;
  bool& pageStarted;
  bool& plainReturn;
  LLDError result = LLDERR_OK;  // the call's result once a step ends it

  // The window of the page, and the boundary the call began from.
  WindowDescription window{};
  const BYTE* record = nullptr;
  BYTE comp = 0;
  bool jpeg = false;
  bool sideways = false;  // turned 90 or 270 degrees
  bool duplex = false;
  DWORD windowBytesPerLine = 0;
  DWORD windowLines = 0;
  DWORD expected = 0;  // the page's lines
  bool flagA = false;
  bool flagB = false;
  bool interleaved = false;
  bool engineFramed = false;  // the engine sends complete JPEG files
  BYTE startSide = 0;
  DWORD pageBytesPerLine = 0;  // at a page start; an automatic-size side's first line comes at it too
  DWORD last = LLD_BOUNDARY_JOB_ENDED;

  // The block.
  DWORD side = 0;
  DWORD other = 1;
  DWORD maxBlock = 0;
  DWORD size = 0;
  DWORD expectedPerSide = 0;
  DWORD bpl = 1;
  bool fixedLength = false;

  // The engine read.
  DWORD ask = 0;
  bool endUnread = false;  // a double feed released the page: this side ends with what was read
  bool exifBlock = false;
  std::string make{}, model{};
  bool autoSize = false;
  bool ok = false;
  DWORD received = 0, width = 0, length = 0, third = 0, transferred = 0;
  BOOL endOfPage = FALSE, sideSwitch = FALSE;
  bool blank = false;
  bool forcedEnd = false;
  DWORD lineBytes = 1;

  // Where the block ends.
  bool endsSide = false;
  DWORD code = LLD_BOUNDARY_IN_IMAGE;
  bool pageEnd = false;
  bool metaEnds = false;
};

void CQSNCorvexLLD::FailRead(LLDError code, LPCWSTR text) {
  Error(text);
  // An engine command can fail with a condition that maps to no error; a 0 here would end the
  // job as if it had succeeded, its page lost.
  throw code != LLDERR_OK ? code : static_cast<LLDError>(LLDERR_UNKNOWN_ERROR);
}

LLDError CQSNCorvexLLD::ReadBlock(BYTE* buffer, ULONGLONG callerSizeIn, ULONGLONG* actualSize, BSTR* metadata,
                                  DWORD* boundary, DWORD requestedLevel, bool& released, bool& pageStarted,
                                  bool& plainReturn) {
  using Step = BlockStep (CQSNCorvexLLD::*)(BlockRead&);
  static constexpr Step kSteps[] = {
      &CQSNCorvexLLD::RefuseBeforeJob,
      &CQSNCorvexLLD::StartJob,
      &CQSNCorvexLLD::TakeWindow,
      &CQSNCorvexLLD::StartPage,
      &CQSNCorvexLLD::StartImage,
      &CQSNCorvexLLD::SizeBlock,
      &CQSNCorvexLLD::PadBlock,
      &CQSNCorvexLLD::PrepareEngineRead,
      &CQSNCorvexLLD::ReadEngineData,
      &CQSNCorvexLLD::TakeReadCondition,
      &CQSNCorvexLLD::TrimBlock,
      &CQSNCorvexLLD::CountBlock,
      &CQSNCorvexLLD::EndSide,
      &CQSNCorvexLLD::ReleasePage,
      &CQSNCorvexLLD::PrepareNextPage,
      &CQSNCorvexLLD::StartPadding,
      &CQSNCorvexLLD::HandOutBlock,
  };
  const DWORD callerSize = static_cast<DWORD>(std::min<ULONGLONG>(callerSizeIn, 0xFFFFFFF0u));
  BlockRead b{buffer,         callerSizeIn, callerSize,  actualSize, metadata,
              boundary,       requestedLevel, released, pageStarted, plainReturn};
  *actualSize = 0;
  for (const Step step : kSteps)
    if ((this->*step)(b) == BlockStep::kDone) break;
  return b.result;
}

// A buffer that cannot take the page's first block is refused before a sheet is fed for it.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::RefuseBeforeJob(BlockRead& b) {
  if (m_dwLastBoundary != LLD_BOUNDARY_JOB_ENDED) return BlockStep::kNext;
  const LLDError refused = FirstBlockRefusal(b.callerSize);
  if (refused == LLDERR_OK) return BlockStep::kNext;
  b.plainReturn = true;
  if (refused != LLDERR_BUFFER_BELOW_BLOCK) *b.boundary = LLD_BOUNDARY_JOB_ENDED;
  b.result = refused;
  return BlockStep::kDone;
}

CQSNCorvexLLD::BlockStep CQSNCorvexLLD::StartJob(BlockRead& b) {
  if (m_dwLastBoundary != LLD_BOUNDARY_JOB_ENDED) return BlockStep::kNext;
  ResetReadJob();
  BYTE media = 1;
  const LLDError prepared = PrepareScan(media);
  if (prepared != LLDERR_OK) FailRead(prepared, u"Read failed because PrepareScan() failed");
  m_byMediaStatus = media;
  b.pageStarted = true;
  return BlockStep::kNext;
}

// The window's values, taken once the job's preparation chose the window.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::TakeWindow(BlockRead& b) {
  b.window = CurrentWindow();
  b.record = Bytes(b.window);
  const WindowDescription& window = b.window;
  b.comp = window.ImageComp;
  b.jpeg = window.CompressType != 0;
  const BYTE rotation = b.record[kRotationAt];
  b.sideways = rotation == 1 || rotation == 3;
  b.duplex = (window.SetCapEx1 & kBothSides) != 0;
  b.windowBytesPerLine = corvex::WindowBytesPerLine(window);
  b.windowLines = corvex::WindowLineCount(window);
  b.expected = b.windowLines;
  if (b.sideways) {
    b.expected = b.duplex ? 2 * b.windowBytesPerLine : b.windowBytesPerLine;
    if (b.comp == 5) b.expected /= 3;
    if (b.comp <= 1) b.expected *= 8;
  }
  b.flagA = m_dwReadPathFlagA != 0;
  b.flagB = m_bSideFlagB != 0;
  b.interleaved = m_dwInterleavedTransfer != 0;
  b.engineFramed = (g_CorvexInq.Ext164 & 0x02) != 0;
  b.startSide = (window.SetCapEx1 & kBackOnly) ? 1 : 0;
  b.pageBytesPerLine = b.windowBytesPerLine;
  if (b.sideways) {
    DWORD n = b.duplex ? b.windowLines / 2 : b.windowLines;
    if (b.comp == 5) n *= 3;
    if (b.comp <= 1) n = (n + 7) / 8;
    b.pageBytesPerLine = n;
  }
  b.last = m_dwLastBoundary;
  return BlockStep::kNext;
}

// A page start: a condition deferred from the page before, a buffer the page's first block does
// not fit, the page's bytes per line, and the sheet after a double feed.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::StartPage(BlockRead& b) {
  if (b.last != LLD_BOUNDARY_PAGE_ENDED && b.last != LLD_BOUNDARY_JOB_ENDED) return BlockStep::kNext;
  if (m_bDeferredError) {
    m_bDeferredError = false;
    throw m_dwDeferredCode;
  }
  // The next page may already be started: it stays for a call whose buffer can take it.
  if (b.last == LLD_BOUNDARY_PAGE_ENDED) {
    const LLDError refused = FirstBlockRefusal(b.callerSize);
    if (refused != LLDERR_OK) {
      b.plainReturn = true;
      b.result = refused;
      return BlockStep::kDone;
    }
  }
  m_dwBytesPerLine = b.pageBytesPerLine;
  if (m_dwPendingDoubleFeed != 0) return ResumeAfterDoubleFeed(b);
  return BlockStep::kNext;
}

// The sheet after a double feed that the scan continues from: none left ends the job with 69;
// otherwise the job is reserved again and the page prepared.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::ResumeAfterDoubleFeed(BlockRead& b) {
  m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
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
    m_ulStatus = 2;
    m_dwLastBoundary = LLD_BOUNDARY_JOB_ENDED;
    *b.boundary = LLD_BOUNDARY_JOB_ENDED;
    b.result = LLDERR_JOB_ENDED_NO_PAPER;
    return BlockStep::kDone;
  }
  if (b.requestedLevel == LLD_BOUNDARY_JOB_ENDED && m_bNewCommandSet) {
    m_CorvexScanner.m_dwTimeout = m_dwReserveTimeout;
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
  if (corvex::GetLe32(b.record + kOptionWordAt) & 0x80) m_bUnitReserved = true;
  BYTE one = 1;
  const LLDError prepared = PrepareScan(one);
  if (prepared != LLDERR_OK) {
    Error(u"Read failed because PrepareScan() failed");
    throw prepared == LLDERR_NO_DOCUMENT ? static_cast<LLDError>(LLDERR_JOB_ENDED_NO_PAPER) : prepared;
  }
  m_byMediaStatus = one;
  b.pageStarted = true;
  return BlockStep::kNext;
}

// An image start (a page start, or the back side's image of a duplex page): the side's counters
// from nothing, and for driver-framed JPEG a first block of the header alone.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::StartImage(BlockRead& b) {
  const DWORD last = b.last;
  const bool pageStart = last == LLD_BOUNDARY_PAGE_ENDED || last == LLD_BOUNDARY_JOB_ENDED;
  const bool nothingRead = m_Sides[0].reads == 0 && m_Sides[1].reads == 0;
  const bool imageStart =
      pageStart || (b.duplex && ((last == LLD_BOUNDARY_SIDE_ENDED && !b.flagA) ||
                                 (b.jpeg && b.flagA && m_dwCurrentSide == 1 && nothingRead)));
  if (pageStart) m_dwCurrentSide = b.startSide;
  b.side = m_dwCurrentSide;
  if (!imageStart) return BlockStep::kNext;
  if (last == LLD_BOUNDARY_PAGE_ENDED) {
    for (ReadSide& s : m_Sides) {
      s.engineLengthTotal = 0;
      s.jpegBlockCount = 0;
      s.restart = 0;
    }
  }
  if (!b.jpeg) {
    // The counters are the current image's: a page start keeps none of the page before, in
    // every transfer mode (kept, a simplex page 2 would start complete and be released unread).
    for (ReadSide& s : m_Sides) {
      s.lines = 0;
      s.bytes = 0;
      s.reads = 0;
    }
    return BlockStep::kNext;
  }
  CorvexReadPathState& process = ProcessReadPathState();
  if (pageStart) {
    m_Sides[0] = m_Sides[1] = ReadSide{};
    process.framed[0] = process.framed[1] = 0;
  }
  m_Sides[b.side] = ReadSide{};
  process.framed[b.side] = 0;
  if (b.engineFramed) return BlockStep::kNext;
  return HandOutJpegHeader(b);
}

CQSNCorvexLLD::BlockStep CQSNCorvexLLD::HandOutJpegHeader(BlockRead& b) {
  const WindowDescription& window = b.window;
  CorvexReadPathState& process = ProcessReadPathState();
  std::string make, model;
  CExifRewrite::MakeAndModel(m_strFriendlyName.c_str(), make, model);
  const DWORD bits = b.comp == 5 ? 24 : 8;
  DWORD headerSize = 0;
  if (!CJpegFraming::CXGetJFIFHeaderSize(window.CompressArg, bits, &headerSize, b.flagB, make, model))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because CXGetJFIFHeaderSize() failed");
  if (headerSize > b.callerSize) FailRead(LLDERR_UNEXPECTED, u"Read failed because Actual size is less then header size.");
  const WORD width = static_cast<WORD>(b.comp == 5 ? window.PixelNum / 3 : window.PixelNum);
  DWORD written = 0;
  if (!CJpegFraming::WriteJfifHeader(b.buffer, b.callerSize, window.CompressArg, bits, width, window.LineNum,
                                     window.XRes, window.YRes, process.luminance, process.chrominance, b.flagB, make,
                                     model, &written))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because CXGetJFIFHeaderSize() failed");
  process.framed[b.side] = written;
  *b.actualSize = written;
  if (!GenerateBlockMetadata(window, 0, written, false, b.metadata, 0, 0, 0, false, 0))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
  if (b.duplex && b.flagA) m_dwCurrentSide ^= 1;
  m_dwLastBoundary = LLD_BOUNDARY_IN_IMAGE;
  *b.boundary = LLD_BOUNDARY_IN_IMAGE;
  b.result = LLDERR_OK;
  return BlockStep::kDone;
}

// The block's size: the caller's, at most the maximum block, whole lines (pairs for a two-sided
// window) of what the side still expects, and no larger than the other side's last block while
// the sides alternate.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::SizeBlock(BlockRead& b) {
  CorvexReadPathState& process = ProcessReadPathState();
  if (b.interleaved && !b.jpeg) b.duplex = false;
  b.maxBlock = b.comp > 2 ? m_dwReadBlockSize : m_dwSecondReadBlockSize;
  b.size = std::min(b.callerSize, b.maxBlock);
  b.expectedPerSide = b.duplex ? b.expected / 2 : b.expected;
  b.other = b.side ^ 1;
  b.bpl = m_dwBytesPerLine != 0 ? m_dwBytesPerLine : 1;

  if (!b.jpeg) {
    const DWORD unit = (b.window.SetCapEx1 & kBothSides) ? 2 * b.bpl : b.bpl;
    if (b.size < unit) {
      Error(u"Read failed because buffer size(%d) is less then 1 line", b.size);
      throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
    }
    if (m_dwReadPathFlagB && b.size < process.previousBlock[b.side]) {
      b.plainReturn = true;
      b.result = LLDERR_BUFFER_BELOW_BLOCK;
      return BlockStep::kDone;
    }
    b.size = b.size / unit * unit;
    const DWORD remaining =
        b.expectedPerSide > m_Sides[b.side].lines ? b.expectedPerSide - m_Sides[b.side].lines : 0;
    const unsigned long long remainingBytes = static_cast<unsigned long long>(remaining) * b.bpl;
    if (remainingBytes < b.size) b.size = static_cast<DWORD>(remainingBytes / unit * unit);
    if (!b.interleaved && b.flagA && !b.flagB && b.duplex && !m_bPaddingActive &&
        process.previousBlock[0] != process.previousBlock[1] && process.previousBlock[b.other] != 0 &&
        process.previousBlock[b.other] < b.size)
      b.size = process.previousBlock[b.other];
  } else if (b.size < 64) {
    Error(u"Read failed because buffer size(%d) is less then 1 line", b.size);
    throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
  }
  b.fixedLength = b.record[kFixedLengthAt] != 0;
  return BlockStep::kNext;
}

// A fixed-length page whose data ended early: the block is background, up to the page's length.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::PadBlock(BlockRead& b) {
  if (!(b.fixedLength && m_bPaddingActive && !b.jpeg)) return BlockStep::kNext;
  CorvexReadPathState& process = ProcessReadPathState();
  if ((b.window.SetCapEx1 & kBothSides) && b.interleaved) {
    const unsigned long long pair = 2ull * m_dwLinesPerSide * b.bpl;
    if (b.size > pair) b.size = static_cast<DWORD>(b.size / pair * pair);
  }
  FillWithBackground(b.buffer, b.size);
  ReadSide& s = m_Sides[b.side];
  s.bytes += b.size;
  s.lines += b.size / b.bpl;
  s.reads++;
  bool ended = false;
  DWORD code = LLD_BOUNDARY_IN_IMAGE;
  if (s.lines >= b.expectedPerSide) {
    ended = true;
    m_bPaddingActive = false;
    code = m_dwBoundaryAfterPadding;
  }
  *b.actualSize = b.size;
  *b.boundary = code;
  m_dwLastBoundary = code;
  if (!GenerateBlockMetadata(b.window, b.size / b.bpl, b.size, ended, b.metadata, 0, 0, 0, false, 0))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
  if (ended) {
    if (b.duplex) m_dwCurrentSide ^= 1;
    if (code >= LLD_BOUNDARY_PAGE_ENDED) {
      process.sideEnded[0] = process.sideEnded[1] = false;
      m_dwCurrentSide = b.startSide;
      m_dwPageNumber++;
      m_dwImageInJob++;
    }
  }
  b.result = LLDERR_OK;
  return BlockStep::kDone;
}

// What the engine is asked for: JPEG in 64-byte units with room for two marker bytes, and an
// engine-framed image's first block small enough to take the Exif make and model.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::PrepareEngineRead(BlockRead& b) {
  m_ulStatus = 4;
  b.ask = b.size;
  if (b.jpeg) {
    b.ask = b.size >= 2 ? (b.size - 2) / 64 * 64 : 0;
    if (b.ask == 0) {
      Error(u"Read failed because buffer size(%d) is less then 1 line", b.size);
      throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
    }
  }
  b.endUnread = m_bEndSideAfterRelease;
  m_bEndSideAfterRelease = false;
  b.exifBlock = b.jpeg && b.engineFramed && m_Sides[b.side].reads == 0 && !b.endUnread;
  if (b.exifBlock) {
    if (b.ask < kMinimumExifBlock) {
      b.plainReturn = true;
      b.result = LLDERR_BUFFER_BELOW_BLOCK;
      return BlockStep::kDone;
    }
    CExifRewrite::MakeAndModel(m_strFriendlyName.c_str(), b.make, b.model);
    const DWORD storage =
        static_cast<DWORD>(CJpegFraming::ExifTextStorage(b.make) + CJpegFraming::ExifTextStorage(b.model));
    b.ask = storage < kExifBlockLimit ? (kExifBlockLimit - storage) / 64 * 64 : 64;
  }
  return BlockStep::kNext;
}

CQSNCorvexLLD::BlockStep CQSNCorvexLLD::ReadEngineData(BlockRead& b) {
  m_CorvexScanner.m_dwTimeout = m_dwReadTimeout;
  b.autoSize = !b.jpeg && m_bNewCommandSet && b.record[kCropDeskewAt] != 0 && m_Sides[b.side].reads == 0 &&
               !b.endUnread;
  if (b.endUnread) {
    b.released = true;
    b.ok = true;
    b.endOfPage = TRUE;
    // The engine sent no dimensions for this side: JPEG takes the window's width and the lines of
    // the chunks that came (none: 0); raw counts its lines.
    if (b.jpeg) b.width = b.comp == 5 ? b.window.PixelNum / 3u : b.window.PixelNum;
  } else if (b.autoSize) {
    ReadAutoSizeStart(b);
  } else {
    b.ok = ReadImageData(b.buffer, b.ask, &b.received, &b.endOfPage, &b.width, &b.length, &b.third, &b.transferred,
                         &b.sideSwitch);
  }
  m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
  b.received = std::min(b.received, b.ask);
  return BlockStep::kNext;
}

// The engine sends each side's first line at the page's width, also after the other side's first
// line set the engine's width.
void CQSNCorvexLLD::ReadAutoSizeStart(BlockRead& b) {
  const DWORD first = std::min(std::max<DWORD>(b.pageBytesPerLine, 1), b.ask);
  b.ok = ReadImageData(b.buffer, first, &b.received, &b.endOfPage, &b.width, &b.length, &b.third, &b.transferred,
                       &b.sideSwitch);
  if (!b.ok || b.endOfPage) {
    b.ask = first;
    return;
  }
  SenseData sense{};
  if (m_CorvexScanner.RequestSenseNew(sense, FALSE)) {
    const DWORD engineBpl = corvex::GetLe32(sense.ASByte);
    // Only a width the window can hold.
    if (engineBpl >= 1 && engineBpl <= b.windowBytesPerLine) m_dwBytesPerLine = engineBpl;
  }
  // A window without a line's width and no width from the engine leave nothing to cut lines by.
  if (m_dwBytesPerLine == 0) FailRead(LLDERR_UNEXPECTED, u"Read failed because the line width is 0");
  // The first line came at the window's width, every later one at the engine's: the caller gets
  // all at the engine's width, so the first keeps the start of each of its colour runs and the
  // rest is read behind it.
  if (m_dwBytesPerLine < b.received && b.received == first)
    b.received = KeepLineStart(b.buffer, b.received, m_dwBytesPerLine, b.comp == 5 ? 3 : 1);
  // Whole line pairs for a two-sided window, as for every other block: an odd first block would
  // leave a single line that no later block of pairs can take.
  const DWORD newUnit = (b.window.SetCapEx1 & kBothSides) ? 2 * m_dwBytesPerLine : m_dwBytesPerLine;
  const DWORD whole = std::min(b.callerSize, b.maxBlock) / newUnit * newUnit;
  if (whole > b.received) {
    DWORD more = 0;
    const DWORD firstBytes = b.received;
    b.ok = ReadImageData(b.buffer + firstBytes, whole - firstBytes, &more, &b.endOfPage, &b.width, &b.length, &b.third,
                         &b.transferred, &b.sideSwitch);
    b.received = firstBytes + more;
    b.ask = whole;
  } else {
    b.ask = first;
  }
}

// A read the engine ended with a condition: a blank page ends the side; a double feed the window
// lets the scan continue after releases the page and keeps what arrived; anything else fails.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::TakeReadCondition(BlockRead& b) {
  if (!b.ok) {
    const LLDError error = m_CorvexScanner.m_dwLastError;
    if (error == LLDERR_BLANK_PAGE) {
      b.forcedEnd = true;
      b.blank = true;
    } else if (error == LLDERR_MULTIFEED && (b.window.MFDenable & 0x08)) {
      // The sense names the side's width and length (raw: the lines that arrived are its length);
      // the data-in count is what arrived.
      b.width = corvex::SenseValueA(m_CorvexScanner.m_SenseData);
      b.length = b.jpeg ? corvex::SenseValueB(m_CorvexScanner.m_SenseData) : 0;
      m_dwPendingDoubleFeed = 70;
      m_CorvexScanner.m_dwTimeout = m_dwLongCommandTimeout;
      ReleaseUnitBySet(0);
      ReleaseUnitBySet(2);
      m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
      b.released = true;
      m_bUnitReserved = false;
      StopStartedImprinter();
      // The job goes on with the next sheet under a new reservation, as after a page-end double feed.
      m_bReReservePending = true;
      b.received = std::min(b.transferred, b.ask);
      b.forcedEnd = true;
    } else {
      FailRead(error, u"Read failed because ReadImageData() failed");
    }
  }
  if (b.endOfPage) b.forcedEnd = true;
  return BlockStep::kNext;
}

// Only whole lines have a place in the image (a partial one an engine ends with is dropped); an
// engine-framed image's first block gets the Exif make and model.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::TrimBlock(BlockRead& b) {
  b.lineBytes = b.autoSize ? std::max<DWORD>(m_dwBytesPerLine, 1) : b.bpl;
  if (!b.jpeg) b.received = b.received / b.lineBytes * b.lineBytes;
  b.size = b.received;
  if (b.exifBlock) {
    std::size_t grown = b.size;
    CExifRewrite::RewriteMakeAndModel(b.buffer, b.callerSize, &grown, b.make, b.model);
    b.size = static_cast<DWORD>(grown);
  }
  return BlockStep::kNext;
}

CQSNCorvexLLD::BlockStep CQSNCorvexLLD::CountBlock(BlockRead& b) {
  CorvexReadPathState& process = ProcessReadPathState();
  process.previousBlock[b.side] = b.ask;
  if (process.previousBlock[b.other] == 0) process.previousBlock[b.other] = b.ask;
  ReadSide& s = m_Sides[b.side];
  if (b.sideSwitch && !b.endOfPage) {
    s.engineLengthTotal += b.length;
    s.jpegBlockCount = JpegBlocks(b.width, b.length, b.window.CompressArg);
  }
  b.endsSide = b.forcedEnd;
  if (b.duplex && b.flagA && !b.flagB && !b.jpeg && process.sideEnded[b.other]) b.endsSide = true;
  process.framed[b.side] += b.size;
  s.bytes += b.size;
  s.lines += b.received / b.lineBytes;
  s.reads++;
  if (s.lines >= b.expectedPerSide) b.endsSide = true;
  return BlockStep::kNext;
}

// A side that ended gets its end-of-image marker when the driver frames it (or a double feed cut
// it) and ends the page unless the other side is still open; a JPEG chunk that switches sides
// gets a restart marker.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::EndSide(BlockRead& b) {
  CorvexReadPathState& process = ProcessReadPathState();
  ReadSide& s = m_Sides[b.side];
  const BYTE* const buffer = b.buffer;
  const DWORD size = b.size;
  const bool driverFramed = b.jpeg && !b.engineFramed;
  // An engine-framed side cut by a double feed lacks its end-of-image marker.
  const bool cutFramed = b.jpeg && b.engineFramed && (b.released || b.endUnread) &&
                         !(size >= 2 && buffer[size - 2] == 0xFF && buffer[size - 1] == 0xD9) &&
                         (size > 0 || process.framed[b.side] > 0);
  b.code = LLD_BOUNDARY_IN_IMAGE;
  b.pageEnd = false;
  if (b.endsSide) {
    if (driverFramed || cutFramed) {
      CJpegFraming::WriteEndOfImage(b.buffer + b.size);
      b.size += 2;
      process.framed[b.side] += 2;
      s.bytes = process.framed[b.side];
    }
    if (!b.duplex) {
      b.pageEnd = true;
    } else {
      const bool otherOpen = (!m_bNewCommandSet && !b.jpeg) ? b.side == 0 : !process.sideEnded[b.other];
      // The engine holds nothing more of this page: the other side ends in the next call with
      // what was read of it, also when that is nothing.
      if (otherOpen && b.released) m_bEndSideAfterRelease = true;
      if (otherOpen)
        b.code = LLD_BOUNDARY_SIDE_ENDED;
      else
        b.pageEnd = true;
    }
  } else if (b.jpeg && b.sideSwitch) {
    CJpegFraming::WriteRestartMarker(s.restart, b.buffer + b.size);
    s.restart++;
    b.size += 2;
    process.framed[b.side] += 2;
  }
  return BlockStep::kNext;
}

// The page end: the imprinter stopped for the page, the unit released (a double feed found there
// leaves the job to continue under a new reservation).
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::ReleasePage(BlockRead& b) {
  if (!b.pageEnd) return BlockStep::kNext;
  CorvexReadPathState& process = ProcessReadPathState();
  process.sideEnded[0] = process.sideEnded[1] = false;
  if (m_bFrontFeeder || m_bRearTray) m_dwFeederSwitchCount++;
  b.code = LLD_BOUNDARY_PAGE_ENDED;
  m_CorvexScanner.m_dwTimeout = m_dwLongCommandTimeout;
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
  // A page a double feed already released is not released again.
  if (!b.released && !ReleaseUnitBySet(0)) {
    if (m_CorvexScanner.m_dwLastError == LLDERR_MULTIFEED && (b.window.MFDenable & 0x08)) {
      m_dwPendingDoubleFeed = 70;
      ReleaseUnitBySet(2);
      m_bUnitReserved = false;
      m_bReReservePending = true;
      m_bDFDSelection = true;
      m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
      StopStartedImprinter();
    } else {
      FailRead(m_CorvexScanner.m_dwLastError, u"Read failed because ReleaseUnit() failed");
    }
  }
  b.released = true;
  m_dwSheetCounter++;
  return BlockStep::kNext;
}

// After the page end: the paper check (some conditions wait for the next call), the record set of
// the pages that follow, and the next page prepared, or the job's end.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::PrepareNextPage(BlockRead& b) {
  if (!b.pageEnd) return BlockStep::kNext;
  BYTE media = 1;
  if (m_dwPendingDoubleFeed == 0 && (b.window.ADF & kAdfScan)) {
    m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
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
  bool emptyAfterDoubleFeed = false;
  if (m_dwPendingDoubleFeed != 0) {
    BYTE left = 1;
    m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
    if (m_bNewCommandSet)
      m_CorvexScanner.MediaCheckNew(&left);
    else
      m_CorvexScanner.MediaCheck(&left, 0);
    emptyAfterDoubleFeed = left == 0;
  }
  m_byMediaStatus = media;
  if (m_dwImageInJob == 1 && m_pSettings->HasSecondRecordSet() && !m_pSettings->IsFeederAndFlatbed()) {
    if (m_pSettings->HasThirdRecordSet()) {
      m_pSettings->SetThirdSelected(true);
      m_pSettings->SetSecondSelected(false);
    } else {
      m_pSettings->SetSecondSelected(true);
    }
  }
  if (b.window.PagesPerJob != 0 || emptyAfterDoubleFeed) {
    m_ulStatus = 2;
    b.code = LLD_BOUNDARY_JOB_ENDED;
  } else if (m_dwPendingDoubleFeed == 0) {
    m_dwLastBoundary = LLD_BOUNDARY_PAGE_ENDED;
    const LLDError prepared = PrepareScan(media);
    m_byMediaStatus = media;
    if (IsDeferrable(prepared, m_bNewCommandSet, (media & 1) != 0)) {
      m_bDeferredError = true;
      m_dwDeferredCode = prepared;
    } else if (prepared == LLDERR_NO_DOCUMENT) {
      m_ulStatus = 2;
      b.code = LLD_BOUNDARY_JOB_ENDED;
    } else if (prepared != LLDERR_OK) {
      FailRead(prepared, u"Read failed because PrepareScan() failed");
    } else {
      b.released = false;
    }
  }
  return BlockStep::kNext;
}

// A fixed-length side whose data ended early is padded from the next block on; a block that then
// holds nothing is replaced in this call by the first padding block. A page a double feed cut
// ends with what was read: padding would pass background off as lines the scanner sent.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::StartPadding(BlockRead& b) {
  b.metaEnds = b.endsSide;
  const bool cut = b.endUnread || (b.released && m_dwPendingDoubleFeed != 0);
  if (!(b.endsSide && !b.jpeg && b.fixedLength && !cut && m_Sides[b.side].lines < b.expectedPerSide))
    return BlockStep::kNext;
  m_dwBoundaryAfterPadding = b.code;
  b.code = LLD_BOUNDARY_IN_IMAGE;
  m_bPaddingActive = true;
  b.metaEnds = false;
  if (b.size != 0) return BlockStep::kNext;
  if (b.duplex) ProcessReadPathState().sideEnded[b.side] = true;
  m_dwLastBoundary = LLD_BOUNDARY_IN_IMAGE;
  *b.actualSize = b.callerSizeIn;
  *b.boundary = b.requestedLevel;
  b.plainReturn = true;
  b.result = Read(b.buffer, b.actualSize, b.metadata, b.boundary);
  return BlockStep::kDone;
}

// The block's Result document and boundary; the page counters after a page, and the side the next
// block reads.
CQSNCorvexLLD::BlockStep CQSNCorvexLLD::HandOutBlock(BlockRead& b) {
  CorvexReadPathState& process = ProcessReadPathState();
  const ReadSide& s = m_Sides[b.side];
  DWORD metaLength = b.length;
  if (b.endsSide && !m_bPaddingActive) metaLength += s.engineLengthTotal;
  DWORD blocks = 0;
  if (b.flagB && b.metaEnds)
    blocks = s.jpegBlockCount != 0 ? s.jpegBlockCount : JpegBlocks(b.width, b.length, b.window.CompressArg);
  *b.actualSize = b.size;
  m_dwLastBoundary = b.code;
  if (!GenerateBlockMetadata(b.window, b.received / b.lineBytes, b.size, b.metaEnds, b.metadata, b.width, metaLength,
                             b.third, b.blank, blocks))
    FailRead(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
  if (b.metaEnds && b.code >= LLD_BOUNDARY_PAGE_ENDED) {
    m_dwPageNumber++;
    m_dwImageInJob++;
  }
  if (b.duplex && b.code < LLD_BOUNDARY_PAGE_ENDED) {
    if (b.endsSide) process.sideEnded[b.side] = true;
    const bool flipA = b.flagA && !b.flagB && !m_bPaddingActive && (!b.jpeg || !process.sideEnded[b.other]);
    const bool flipB = b.flagB && b.sideSwitch && !m_bPaddingActive && !process.sideEnded[b.other];
    const bool flipC = b.metaEnds && (!b.flagA || b.flagB);
    if (flipA || flipB || flipC) m_dwCurrentSide ^= 1;
  }
  *b.boundary = b.code;
  b.result = LLDERR_OK;
  return BlockStep::kDone;
}
