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
  return code == LLDERR_MULTIFEED || (newSet && paper && (code == 2 || code == 8 || code == 78));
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
  if ((size - 2) / 64 * 64 < kMinimumExifBlock) return 77;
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
    *boundary = 6;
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
    m_dwLastBoundary = 6;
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
    *boundary = 6;
  }
  if (plainReturn) return result;

  if (m_bNewCommandSet && *boundary == 6) {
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

LLDError CQSNCorvexLLD::ReadBlock(BYTE* buffer, ULONGLONG callerSizeIn, ULONGLONG* actualSize, BSTR* metadata,
                                  DWORD* boundary, DWORD requestedLevel, bool& released, bool& pageStarted,
                                  bool& plainReturn) {
  auto fail = [this](LLDError code, LPCWSTR text) -> LLDError {
    Error(text);
    throw code;
  };
  CorvexReadPathState& process = ProcessReadPathState();
  // Blocks never exceed the maximum block, so 32 bits hold every size below.
  const DWORD callerSize = static_cast<DWORD>(std::min<ULONGLONG>(callerSizeIn, 0xFFFFFFF0u));
  *actualSize = 0;

  // A buffer that cannot take the page's first block is refused before a sheet is fed for it.
  if (m_dwLastBoundary == 6) {
    const LLDError refused = FirstBlockRefusal(callerSize);
    if (refused != LLDERR_OK) {
      plainReturn = true;
      if (refused != 77) *boundary = 6;
      return refused;
    }
  }
  if (m_dwLastBoundary == 6) {
    ResetReadJob();
    BYTE media = 1;
    const LLDError prepared = PrepareScan(media);
    if (prepared != LLDERR_OK) fail(prepared, u"Read failed because PrepareScan() failed");
    m_byMediaStatus = media;
    pageStarted = true;
  }

  const WindowDescription window = CurrentWindow();
  const BYTE* record = Bytes(window);
  const BYTE comp = window.ImageComp;
  const bool jpeg = window.CompressType != 0;
  const BYTE rotation = record[kRotationAt];
  const bool sideways = rotation == 1 || rotation == 3;
  bool duplex = (window.SetCapEx1 & kBothSides) != 0;
  const DWORD windowBytesPerLine = corvex::WindowBytesPerLine(window);
  const DWORD windowLines = corvex::WindowLineCount(window);
  DWORD expected = windowLines;
  if (sideways) {
    expected = duplex ? 2 * windowBytesPerLine : windowBytesPerLine;
    if (comp == 5) expected /= 3;
    if (comp <= 1) expected *= 8;
  }
  const bool flagA = m_dwReadPathFlagA != 0;
  const bool flagB = m_bSideFlagB != 0;
  const bool interleaved = m_dwInterleavedTransfer != 0;
  const bool engineFramed = (g_CorvexInq.Ext164 & 0x02) != 0;
  const BYTE startSide = (window.SetCapEx1 & kBackOnly) ? 1 : 0;

  // Bytes per line at a page start; an automatic-size side's first line comes at this width too.
  DWORD pageBytesPerLine = windowBytesPerLine;
  if (sideways) {
    DWORD n = duplex ? windowLines / 2 : windowLines;
    if (comp == 5) n *= 3;
    if (comp <= 1) n = (n + 7) / 8;
    pageBytesPerLine = n;
  }

  const DWORD last = m_dwLastBoundary;
  if (last == 3 || last == 6) {
    if (m_bDeferredError) {
      m_bDeferredError = false;
      throw m_dwDeferredCode;
    }
    // The next page may already be started: it stays for a call whose buffer can take it.
    if (last == 3) {
      const LLDError refused = FirstBlockRefusal(callerSize);
      if (refused != LLDERR_OK) {
        plainReturn = true;
        return refused;
      }
    }
    m_dwBytesPerLine = pageBytesPerLine;
    if (m_dwPendingDoubleFeed != 0) {
      m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
      if (m_pSettings->HasDFDButtons()) {
        m_bDFDSelection = false;
        if (!m_bNewCommandSet || !m_CorvexScanner.SendResetDFDSelectionNew())
          fail(m_CorvexScanner.m_dwLastError, u"PrepareScan failed because SendResetDFDSelection() failed");
      }
      BYTE media = 0;
      if (m_bNewCommandSet)
        m_CorvexScanner.MediaCheckNew(&media);
      else
        m_CorvexScanner.MediaCheck(&media, 0);
      if (media == 0) {
        m_ulStatus = 2;
        m_dwLastBoundary = 6;
        *boundary = 6;
        return 69;
      }
      if (requestedLevel == 6 && m_bNewCommandSet) {
        m_CorvexScanner.m_dwTimeout = m_dwReserveTimeout;
        if (!m_CorvexScanner.ReserveUnitNew(2))
          fail(m_CorvexScanner.m_dwLastError, u"PrepareScan failed because ReserveUnit(2) failed");
      }
      if (m_pSettings->m_Imprinter.m_bImprinterOn && !m_bImprinterRunning) {
        m_CorvexScanner.StartImprinterNew();
        m_CorvexScanner.EnableImprinterNew();
        m_bImprinterRunning = true;
      } else {
        m_bImprinterRunning = false;
      }
      if (corvex::GetLe32(record + kOptionWordAt) & 0x80) m_bUnitReserved = true;
      BYTE one = 1;
      const LLDError prepared = PrepareScan(one);
      if (prepared != LLDERR_OK) {
        Error(u"Read failed because PrepareScan() failed");
        throw prepared == LLDERR_NO_DOCUMENT ? static_cast<LLDError>(69) : prepared;
      }
      m_byMediaStatus = one;
      pageStarted = true;
    }
  }

  // Image start.
  const bool nothingRead = m_Sides[0].reads == 0 && m_Sides[1].reads == 0;
  const bool imageStart = last == 3 || last == 6 ||
                          (duplex && ((last == 2 && !flagA) || (jpeg && flagA && m_dwCurrentSide == 1 && nothingRead)));
  if (last == 3 || last == 6) m_dwCurrentSide = startSide;
  DWORD side = m_dwCurrentSide;
  if (imageStart) {
    if (last == 3) {
      for (ReadSide& s : m_Sides) {
        s.engineLengthTotal = 0;
        s.jpegBlockCount = 0;
        s.restart = 0;
      }
    }
    if (!jpeg) {
      // The counters are the current image's: a page start keeps none of the page before, in
      // every transfer mode (kept, a simplex page 2 would start complete and be released unread).
      for (ReadSide& s : m_Sides) {
        s.lines = 0;
        s.bytes = 0;
        s.reads = 0;
      }
    } else {
      if (last == 3 || last == 6) {
        m_Sides[0] = m_Sides[1] = ReadSide{};
        process.framed[0] = process.framed[1] = 0;
      }
      m_Sides[side] = ReadSide{};
      process.framed[side] = 0;
      if (!engineFramed) {
        std::string make, model;
        CExifRewrite::MakeAndModel(m_strFriendlyName.c_str(), make, model);
        const DWORD bits = comp == 5 ? 24 : 8;
        DWORD headerSize = 0;
        if (!CJpegFraming::CXGetJFIFHeaderSize(window.CompressArg, bits, &headerSize, flagB, make, model))
          fail(LLDERR_UNEXPECTED, u"Read failed because CXGetJFIFHeaderSize() failed");
        if (headerSize > callerSize) fail(LLDERR_UNEXPECTED, u"Read failed because Actual size is less then header size.");
        const WORD width = static_cast<WORD>(comp == 5 ? window.PixelNum / 3 : window.PixelNum);
        DWORD written = 0;
        if (!CJpegFraming::WriteJfifHeader(buffer, callerSize, window.CompressArg, bits, width, window.LineNum,
                                           window.XRes, window.YRes, process.luminance, process.chrominance, flagB,
                                           make, model, &written))
          fail(LLDERR_UNEXPECTED, u"Read failed because CXGetJFIFHeaderSize() failed");
        process.framed[side] = written;
        *actualSize = written;
        if (!GenerateBlockMetadata(window, 0, written, false, metadata, 0, 0, 0, false, 0))
          fail(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
        if (duplex && flagA) m_dwCurrentSide ^= 1;
        m_dwLastBoundary = 1;
        *boundary = 1;
        return LLDERR_OK;
      }
    }
  }

  if (interleaved && !jpeg) duplex = false;
  const DWORD maxBlock = comp > 2 ? m_dwReadBlockSize : m_dwSecondReadBlockSize;
  DWORD size = std::min(callerSize, maxBlock);
  const DWORD expectedPerSide = duplex ? expected / 2 : expected;
  const DWORD other = side ^ 1;
  const DWORD bpl = m_dwBytesPerLine != 0 ? m_dwBytesPerLine : 1;

  if (!jpeg) {
    const DWORD unit = (window.SetCapEx1 & kBothSides) ? 2 * bpl : bpl;
    if (size < unit) {
      Error(u"Read failed because buffer size(%d) is less then 1 line", size);
      throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
    }
    if (m_dwReadPathFlagB && size < process.previousBlock[side]) {
      plainReturn = true;
      return 77;
    }
    size = size / unit * unit;
    const DWORD remaining = expectedPerSide > m_Sides[side].lines ? expectedPerSide - m_Sides[side].lines : 0;
    const unsigned long long remainingBytes = static_cast<unsigned long long>(remaining) * bpl;
    if (remainingBytes < size) size = static_cast<DWORD>(remainingBytes / unit * unit);
    if (!interleaved && flagA && !flagB && duplex && !m_bPaddingActive &&
        process.previousBlock[0] != process.previousBlock[1] && process.previousBlock[other] != 0 &&
        process.previousBlock[other] < size)
      size = process.previousBlock[other];
  } else if (size < 64) {
    Error(u"Read failed because buffer size(%d) is less then 1 line", size);
    throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
  }

  const bool fixedLength = record[kFixedLengthAt] != 0;
  if (fixedLength && m_bPaddingActive && !jpeg) {
    if ((window.SetCapEx1 & kBothSides) && interleaved) {
      const unsigned long long pair = 2ull * m_dwLinesPerSide * bpl;
      if (size > pair) size = static_cast<DWORD>(size / pair * pair);
    }
    FillWithBackground(buffer, size);
    ReadSide& s = m_Sides[side];
    s.bytes += size;
    s.lines += size / bpl;
    s.reads++;
    bool ended = false;
    DWORD code = 1;
    if (s.lines >= expectedPerSide) {
      ended = true;
      m_bPaddingActive = false;
      code = m_dwBoundaryAfterPadding;
    }
    *actualSize = size;
    *boundary = code;
    m_dwLastBoundary = code;
    if (!GenerateBlockMetadata(window, size / bpl, size, ended, metadata, 0, 0, 0, false, 0))
      fail(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
    if (ended) {
      if (duplex) m_dwCurrentSide ^= 1;
      if (code >= 3) {
        process.sideEnded[0] = process.sideEnded[1] = false;
        m_dwCurrentSide = startSide;
        m_dwPageNumber++;
        m_dwImageInJob++;
      }
    }
    return LLDERR_OK;
  }

  // Reading.
  m_ulStatus = 4;
  DWORD ask = size;
  if (jpeg) {
    // Room for the two marker bytes the driver may append.
    ask = size >= 2 ? (size - 2) / 64 * 64 : 0;
    if (ask == 0) {
      Error(u"Read failed because buffer size(%d) is less then 1 line", size);
      throw static_cast<LLDError>(LLDERR_INVALID_PARAMETER);
    }
  }
  // A double feed on the other side's read released the page: this side ends with what was read.
  const bool endUnread = m_bEndSideAfterRelease;
  m_bEndSideAfterRelease = false;
  const bool exifBlock = jpeg && engineFramed && m_Sides[side].reads == 0 && !endUnread;
  std::string make, model;
  if (exifBlock) {
    if (ask < kMinimumExifBlock) {
      plainReturn = true;
      return 77;
    }
    CExifRewrite::MakeAndModel(m_strFriendlyName.c_str(), make, model);
    const DWORD storage =
        static_cast<DWORD>(CJpegFraming::ExifTextStorage(make) + CJpegFraming::ExifTextStorage(model));
    ask = storage < kExifBlockLimit ? (kExifBlockLimit - storage) / 64 * 64 : 64;
  }

  m_CorvexScanner.m_dwTimeout = m_dwReadTimeout;
  DWORD received = 0, width = 0, length = 0, third = 0, transferred = 0;
  BOOL endOfPage = FALSE, sideSwitch = FALSE;
  bool ok;
  const bool autoSize =
      !jpeg && m_bNewCommandSet && record[kCropDeskewAt] != 0 && m_Sides[side].reads == 0 && !endUnread;
  if (endUnread) {
    released = true;
    ok = true;
    endOfPage = TRUE;
    // The engine sent no dimensions for this side: JPEG takes the window's width and the lines of
    // the chunks that came (none: 0); raw counts its lines.
    if (jpeg) width = comp == 5 ? window.PixelNum / 3u : window.PixelNum;
  } else if (autoSize) {
    // The engine sends each side's first line at the page's width, also after the other side's
    // first line set the engine's width.
    const DWORD first = std::min(std::max<DWORD>(pageBytesPerLine, 1), ask);
    ok = ReadImageData(buffer, first, &received, &endOfPage, &width, &length, &third, &transferred, &sideSwitch);
    if (ok && !endOfPage) {
      SenseData sense{};
      if (m_CorvexScanner.RequestSenseNew(sense, FALSE)) {
        const DWORD engineBpl = corvex::GetLe32(sense.ASByte);
        // Only a width the window can hold.
        if (engineBpl >= 1 && engineBpl <= windowBytesPerLine) m_dwBytesPerLine = engineBpl;
      }
      // The first line came at the window's width, every later one at the engine's: the caller
      // gets all at the engine's width, so the first keeps the start of each of its colour runs
      // and the rest is read behind it.
      if (m_dwBytesPerLine < received && received == first)
        received = KeepLineStart(buffer, received, m_dwBytesPerLine, comp == 5 ? 3 : 1);
      // Whole line pairs for a two-sided window, as for every other block: an odd first block
      // would leave a single line that no later block of pairs can take.
      const DWORD newUnit = (window.SetCapEx1 & kBothSides) ? 2 * m_dwBytesPerLine : m_dwBytesPerLine;
      const DWORD whole = std::min(callerSize, maxBlock) / newUnit * newUnit;
      if (whole > received) {
        DWORD more = 0;
        const DWORD firstBytes = received;
        ok = ReadImageData(buffer + firstBytes, whole - firstBytes, &more, &endOfPage, &width, &length, &third,
                           &transferred, &sideSwitch);
        received = firstBytes + more;
        ask = whole;
      } else {
        ask = first;
      }
    } else {
      ask = first;
    }
  } else {
    ok = ReadImageData(buffer, ask, &received, &endOfPage, &width, &length, &third, &transferred, &sideSwitch);
  }
  m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
  received = std::min(received, ask);
  bool blank = false;
  bool forcedEnd = false;
  if (!ok) {
    const LLDError error = m_CorvexScanner.m_dwLastError;
    if (error == 68) {
      forcedEnd = true;
      blank = true;
    } else if (error == LLDERR_MULTIFEED && (window.MFDenable & 0x08)) {
      // The sense names the side's width and length (raw: the lines that arrived are its length);
      // the data-in count is what arrived.
      width = corvex::SenseValueA(m_CorvexScanner.m_SenseData);
      length = jpeg ? corvex::SenseValueB(m_CorvexScanner.m_SenseData) : 0;
      m_dwPendingDoubleFeed = 70;
      m_CorvexScanner.m_dwTimeout = m_dwLongCommandTimeout;
      ReleaseUnitBySet(0);
      ReleaseUnitBySet(2);
      m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
      released = true;
      m_bUnitReserved = false;
      StopStartedImprinter();
      // The job goes on with the next sheet under a new reservation, as after a page-end double feed.
      m_bReReservePending = true;
      received = std::min(transferred, ask);
      forcedEnd = true;
    } else {
      fail(error, u"Read failed because ReadImageData() failed");
    }
  }
  if (endOfPage) forcedEnd = true;
  // Only whole lines have a place in the image; a partial one an engine ends with is dropped.
  const DWORD lineBytes = autoSize ? std::max<DWORD>(m_dwBytesPerLine, 1) : bpl;
  if (!jpeg) received = received / lineBytes * lineBytes;
  size = received;
  if (exifBlock) {
    std::size_t grown = size;
    CExifRewrite::RewriteMakeAndModel(buffer, callerSize, &grown, make, model);
    size = static_cast<DWORD>(grown);
  }

  // Accounting.
  process.previousBlock[side] = ask;
  if (process.previousBlock[other] == 0) process.previousBlock[other] = ask;
  ReadSide& s = m_Sides[side];
  if (sideSwitch && !endOfPage) {
    s.engineLengthTotal += length;
    s.jpegBlockCount = JpegBlocks(width, length, window.CompressArg);
  }
  bool endsSide = forcedEnd;
  if (duplex && flagA && !flagB && !jpeg && process.sideEnded[other]) endsSide = true;
  process.framed[side] += size;
  s.bytes += size;
  s.lines += received / lineBytes;
  s.reads++;
  if (s.lines >= expectedPerSide) endsSide = true;

  const bool driverFramed = jpeg && !engineFramed;
  // An engine-framed side cut by a double feed lacks its end-of-image marker.
  const bool cutFramed = jpeg && engineFramed && (released || endUnread) &&
                         !(size >= 2 && buffer[size - 2] == 0xFF && buffer[size - 1] == 0xD9) &&
                         (size > 0 || process.framed[side] > 0);
  DWORD code = 1;
  bool pageEnd = false;
  if (endsSide) {
    if (driverFramed || cutFramed) {
      CJpegFraming::WriteEndOfImage(buffer + size);
      size += 2;
      process.framed[side] += 2;
      s.bytes = process.framed[side];
    }
    if (!duplex) {
      pageEnd = true;
    } else {
      const bool otherOpen = (!m_bNewCommandSet && !jpeg) ? side == 0 : !process.sideEnded[other];
      // The engine holds nothing more of this page: the other side ends in the next call with
      // what was read of it, also when that is nothing.
      if (otherOpen && released) m_bEndSideAfterRelease = true;
      if (otherOpen)
        code = 2;
      else
        pageEnd = true;
    }
  } else if (jpeg && sideSwitch) {
    CJpegFraming::WriteRestartMarker(s.restart, buffer + size);
    s.restart++;
    size += 2;
    process.framed[side] += 2;
  }

  if (pageEnd) {
    process.sideEnded[0] = process.sideEnded[1] = false;
    if (m_bFrontFeeder || m_bRearTray) m_dwFeederSwitchCount++;
    code = 3;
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
    if (!released && !ReleaseUnitBySet(0)) {
      if (m_CorvexScanner.m_dwLastError == LLDERR_MULTIFEED && (window.MFDenable & 0x08)) {
        m_dwPendingDoubleFeed = 70;
        ReleaseUnitBySet(2);
        m_bUnitReserved = false;
        m_bReReservePending = true;
        m_bDFDSelection = true;
        m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
        StopStartedImprinter();
      } else {
        fail(m_CorvexScanner.m_dwLastError, u"Read failed because ReleaseUnit() failed");
      }
    }
    released = true;
    m_dwSheetCounter++;
    BYTE media = 1;
    if (m_dwPendingDoubleFeed == 0 && (window.ADF & kAdfScan)) {
      m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;
      const LLDError checked = MediaCheck(&media, 0);
      if (IsDeferrable(checked, m_bNewCommandSet, (media & 1) != 0)) {
        m_bDeferredError = true;
        m_dwDeferredCode = checked;
      } else if (checked != LLDERR_OK) {
        fail(checked, u"PrepareScan failed because MediaCheck() failed");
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
    if (window.PagesPerJob != 0 || emptyAfterDoubleFeed) {
      m_ulStatus = 2;
      code = 6;
    } else if (m_dwPendingDoubleFeed == 0) {
      m_dwLastBoundary = 3;
      const LLDError prepared = PrepareScan(media);
      m_byMediaStatus = media;
      if (IsDeferrable(prepared, m_bNewCommandSet, (media & 1) != 0)) {
        m_bDeferredError = true;
        m_dwDeferredCode = prepared;
      } else if (prepared == LLDERR_NO_DOCUMENT) {
        m_ulStatus = 2;
        code = 6;
      } else if (prepared != LLDERR_OK) {
        fail(prepared, u"Read failed because PrepareScan() failed");
      } else {
        released = false;
      }
    }
  }

  // Padding start.
  bool metaEnds = endsSide;
  if (endsSide && !jpeg && fixedLength && s.lines < expectedPerSide) {
    m_dwBoundaryAfterPadding = code;
    code = 1;
    m_bPaddingActive = true;
    metaEnds = false;
    if (size == 0) {
      if (duplex) process.sideEnded[side] = true;
      m_dwLastBoundary = 1;
      *actualSize = callerSizeIn;
      *boundary = requestedLevel;
      plainReturn = true;
      return Read(buffer, actualSize, metadata, boundary);
    }
  }
  DWORD metaLength = length;
  if (endsSide && !m_bPaddingActive) metaLength += s.engineLengthTotal;

  DWORD blocks = 0;
  if (flagB && metaEnds) blocks = s.jpegBlockCount != 0 ? s.jpegBlockCount : JpegBlocks(width, length, window.CompressArg);
  *actualSize = size;
  m_dwLastBoundary = code;
  if (!GenerateBlockMetadata(window, received / lineBytes, size, metaEnds, metadata, width, metaLength, third, blank, blocks))
    fail(LLDERR_UNEXPECTED, u"Read failed because GenerateMetaData() failed");
  if (metaEnds && code >= 3) {
    m_dwPageNumber++;
    m_dwImageInJob++;
  }
  if (duplex && code < 3) {
    if (endsSide) process.sideEnded[side] = true;
    const bool flipA = flagA && !flagB && !m_bPaddingActive && (!jpeg || !process.sideEnded[other]);
    const bool flipB = flagB && sideSwitch && !m_bPaddingActive && !process.sideEnded[other];
    const bool flipC = metaEnds && (!flagA || flagB);
    if (flipA || flipB || flipC) m_dwCurrentSide ^= 1;
  }
  *boundary = code;
  return LLDERR_OK;
}
