// Scan preparation: the engine commands that ready the scanner for one page, and the background
// raster used to pad fixed-length pages.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "CButtonTable.h"
#include "CQSNCorvexLLD.h"
#include "CorvexReadPathState.h"
#include "ProcessRecords.h"
#include "common/FuncTraceHolder.h"
#include "tt35sdk/LLDReadBoundary.h"

using namespace platform;

namespace {

constexpr BYTE kAdfScan = 0x80;        // ADF
constexpr BYTE kBothSides = 0x10;      // SetCapEx1
constexpr BYTE kBackOnly = 0x08;       // SetCapEx1
constexpr std::size_t kLengthDetectionOffAt = 44;  // first Reserved2 byte of the record
// The offset counts from the start of the window with its header, not from the descriptor that
// follows it.
constexpr std::size_t kOptionByteAt = 8 + 139;     // low byte of the option word
constexpr std::size_t kJpegQualityAt = 73;
constexpr std::size_t kIpBlockAt = 79;

BYTE* Bytes(WindowDescription& w) { return reinterpret_cast<BYTE*>(&w); }

// Background line bytes for the window as the separate background scan reads them.
DWORD BackgroundLineBytes(const WindowDescription& w) {
  // Dividing by 8 and multiplying again rounds the pixels down to a multiple of 8. A width of 2550
  // at XRes 200 gives 1700, then 1696 pixels: 1696 bytes as they stand, 5088 for composition 5 and
  // 212 for composition 0.
  DWORD bytes = static_cast<DWORD>(g_CorvexInq.ADFMaxWidth) * w.XRes / 300 / 8 * 8;
  if (w.ImageComp == 5) bytes *= 3;
  if (w.ImageComp == 0) bytes = (bytes + 7) / 8;
  return bytes;
}

// The result of a failed engine command. An engine condition that maps to no error (a sense with
// unit attention) still failed the command, and a 0 would read as a started scan.
LLDError FailedCommandError(LLDError last) { return last != LLDERR_OK ? last : LLDERR_UNKNOWN_ERROR; }

}  // namespace

// The window is rebuilt from the settings, so changes made to m_ScanWindow earlier are lost. A
// step that edits the window has to do so after the last fill. If both length flags are set, the
// first one wins and the length is 71.
void CQSNCorvexLLD::FillScanWindow() {
  std::memset(&m_ScanWindow, 0, corvex::kWindowHeaderSize);
  m_ScanWindow.DescriptorLength = m_bDescriptorLengthFlag1 ? 71 : m_bDescriptorLengthFlag2 ? 66 : 62;
  std::memcpy(Bytes(m_ScanWindow) + corvex::kWindowHeaderSize, m_pSettings->GetWindowDescription(),
              kWindowDescriptorSize);
  // This has to follow the copy, which would otherwise bring the settings' value back.
  Bytes(m_ScanWindow)[kLengthDetectionOffAt] = 0;
}

// Unlike FillScanWindow this leaves m_ScanWindow alone and returns a separate window whose header
// stays zero, DescriptorLength included.
WindowDescription CQSNCorvexLLD::CurrentWindow() {
  WindowDescription w{};
  std::memcpy(Bytes(w) + corvex::kWindowHeaderSize, m_pSettings->GetWindowDescription(), kWindowDescriptorSize);
  return w;
}

bool CQSNCorvexLLD::ReleaseUnitBySet(BYTE mode) {
  return (m_bNewCommandSet ? m_CorvexScanner.ReleaseUnitNew(mode) : m_CorvexScanner.ReleaseUnit(mode)) != FALSE;
}

// The mark is cleared in both command sets, though commands go out just in the new one and for a
// running imprinter.
void CQSNCorvexLLD::StopStartedImprinter() {
  if (m_bNewCommandSet && m_bImprinterRunning) {
    m_CorvexScanner.DisableImprinterNew();
    m_CorvexScanner.StopImprinterNew();
  }
  m_bImprinterRunning = false;
}

// What the steps of one preparation share.
struct CQSNCorvexLLD::ScanPreparation {
  // This is the caller's own byte: CheckPaper updates it through MediaCheck, and the later steps
  // and the caller see the new value.
  BYTE& media;
  const DWORD pending;  // the double-feed code taken from the read path, 0 if none
  bool newJob;          // also set when a window change between pages restarts the job
  bool feederAndFlatbed = false;
  // AdjustWindowForJob works this out from the JPEG quality and SendWindow uses it for the
  // quantisation tables.
  DWORD jpegScale = 100;
  LLDError kept = LLDERR_OK;     // the result when every step went on (10: the engine saw a double feed)
  LLDError failure = LLDERR_OK;  // the result of the step that stopped
};

LLDError CQSNCorvexLLD::PrepareScan(BYTE& media) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"PrepareScan"));
  if (trace) trace->SetReturnDword(&result, u"byMediaStatus = %d", media);

  // The code is taken and cleared before the steps run, so it affects this one preparation even if
  // that fails.
  const DWORD pending = m_dwPendingDoubleFeed;
  m_dwPendingDoubleFeed = 0;
  // A helper may throw an LLDError instead of returning it; here it becomes the normal result, so
  // such a code does not leave the method as an exception.
  try {
    result = PrepareScanSteps(media, pending);
  } catch (LLDError code) {
    result = code;
  }
  return result;
}

LLDError CQSNCorvexLLD::PrepareScanSteps(BYTE& media, DWORD pending) {
  using Step = PrepareStep (CQSNCorvexLLD::*)(ScanPreparation&);
  // The order matters. The window is filled before steps that read it, and the feeder is known
  // before a record is chosen. The separate background scan sends a window of its own, so it has
  // to come before SendWindow. StartScan is last because the engine needs the window and the
  // tables by then.
  static constexpr Step kSteps[] = {
      &CQSNCorvexLLD::ClearJobMarks,
      &CQSNCorvexLLD::FillWindowList,
      &CQSNCorvexLLD::WaitUntilReady,
      &CQSNCorvexLLD::CheckPaper,
      &CQSNCorvexLLD::CheckLamp,
      &CQSNCorvexLLD::ReserveJob,
      &CQSNCorvexLLD::SelectWindowRecord,
      &CQSNCorvexLLD::RestartJobOnWindowChange,
      &CQSNCorvexLLD::ReadBackgroundIfChanged,
      &CQSNCorvexLLD::AdjustWindowForJob,
      &CQSNCorvexLLD::SendWindow,
      &CQSNCorvexLLD::ReadTransferMode,
      &CQSNCorvexLLD::CheckCalibrationFormat,
      &CQSNCorvexLLD::SendColourMatrix,
      &CQSNCorvexLLD::SendTablesAndMargins,
      &CQSNCorvexLLD::ReadBackgroundWithScan,
      &CQSNCorvexLLD::StartScan,
  };
  // A job is new when the read path last reported the end of a job. The members not listed here
  // take their defaults.
  ScanPreparation prep{media, pending, m_dwLastBoundary == LLD_BOUNDARY_JOB_ENDED};
  for (const Step step : kSteps)
    if ((this->*step)(prep) == PrepareStep::kStop) return prep.failure;
  // Reaching the end does not imply LLDERR_OK: kept can still carry the double feed that
  // WaitUntilReady let pass.
  return prep.kept;
}

// Logging, storing the code and returning kStop in one call lets a step end with a single return
// statement. PrepareScanSteps then answers with prep.failure.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::StopPreparation(ScanPreparation& prep, LLDError code, LPCWSTR text) {
  Error(text);
  prep.failure = code;
  return PrepareStep::kStop;
}

// Call this directly after the failed command, since the code is the engine object's last error
// and a further command could replace it.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::StopPreparationLast(ScanPreparation& prep, LPCWSTR text) {
  return StopPreparation(prep, FailedCommandError(m_CorvexScanner.m_dwLastError), text);
}

// The background raster replaced by a zeroed buffer of `size` bytes.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::NewBackgroundBuffer(ScanPreparation& prep, DWORD size) {
  // The old raster is emptied and its storage given up before the new one is allocated, so the two
  // need not exist at once. If the allocation fails the raster is empty, and FillWithBackground
  // then pads with white.
  m_abBackgroundRaster.clear();
  m_abBackgroundRaster.shrink_to_fit();
  try {
    m_abBackgroundRaster.assign(size, 0);
  } catch (const std::bad_alloc&) {
    Error(u"ReadBackground failed because malloc(%d) failed", size);
    prep.failure = LLDERR_NO_MEMORY;
    return PrepareStep::kStop;
  }
  return PrepareStep::kNext;
}

// The window and the job-wide settings go to the engine again for this page.
bool CQSNCorvexLLD::ResendsWindow(const ScanPreparation& prep) const {
  // AdjustWindowForJob, SendWindow and ReadTransferMode share this test, so for a given page they
  // run together or not at all. An engine without the 0x02 ability bit gets the window for each
  // page; one that has it, just at a job start or after a double feed.
  return m_dwLastBoundary == LLD_BOUNDARY_JOB_ENDED || (g_CorvexInq.AbilityEx1 & 0x02) == 0 || prep.pending != 0;
}

CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::ClearJobMarks(ScanPreparation& prep) {
  // These marks belong to one job. Between pages of a job they have to stay, or the record set
  // chosen for later sheets would be lost.
  if (prep.newJob) {
    CButtonTable::Clear();
    m_bDeferredError = false;
    m_pSettings->SetSecondSelected(false);
    m_pSettings->SetThirdSelected(false);
    m_bImprinterRunning = false;
  }
  return PrepareStep::kNext;
}

CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::FillWindowList(ScanPreparation&) {
  // The fill is repeated for each page, which removes the previous page's edits, such as the 0x80
  // that AdjustWindowForJob puts in place of the JPEG quality.
  FillScanWindow();
  return PrepareStep::kNext;
}

// A double feed the engine reports (10) does not stop the page; after one the read path already
// took, the engine is not asked.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::WaitUntilReady(ScanPreparation& prep) {
  m_CorvexScanner.SetTimeout(m_dwShortCommandTimeout);
  if (prep.pending != 0) return PrepareStep::kNext;
  // The answer is kept, not just tested, because a double feed has to be reported once the page
  // has been started.
  prep.kept = m_CorvexScanner.WaitForUnitReady();
  if (prep.kept != LLDERR_OK && prep.kept != LLDERR_MULTIFEED)
    return StopPreparation(prep, prep.kept, u"PrepareScan failed because WaitForUnitReady() failed");
  return PrepareStep::kNext;
}

// Paper in the feeder, and which feeder it lies in.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::CheckPaper(ScanPreparation& prep) {
  // This is set before the flatbed return below because SelectWindowRecord reads it for flatbed
  // pages as well.
  prep.feederAndFlatbed = m_pSettings->IsFeederAndFlatbed();
  if ((m_ScanWindow.ADF & kAdfScan) == 0) return PrepareStep::kNext;
  BYTE& media = prep.media;
  // The mark is cleared before the command goes out, so a failed reset is not tried again for the
  // next page.
  if (m_pSettings->HasDFDButtons() && m_bDFDSelection) {
    m_bDFDSelection = false;
    if (!m_bNewCommandSet || !m_CorvexScanner.SendResetDFDSelectionNew())
      return StopPreparationLast(prep, u"PrepareScan failed because SendResetDFDSelection() failed");
  }
  // A media byte of 0 is taken as an empty feeder without asking the engine.
  if (media != 0) {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    const LLDError checked = MediaCheck(&media, 0);
    // Code 75 is treated as an empty feeder, not as an error: media becomes 0 and a double feed
    // noted in kept is dropped. The test below then decides whether the page can still go on.
    if (checked == 75) {
      media = 0;
      prep.kept = LLDERR_OK;
    } else if (checked != LLDERR_OK) {
      return StopPreparation(prep, checked, u"PrepareScan failed because MediaCheck() failed");
    }
  }
  // Bit 0 stands for paper in the feeder. The one empty case that goes on is a new job on a unit
  // with feeder, flatbed and a second record set: both feeder marks become false below, and
  // SelectWindowRecord then picks another record set.
  if ((media & 1) == 0 && !(prep.newJob && prep.feederAndFlatbed && m_pSettings->HasSecondRecordSet())) {
    m_dwSheetCounter = 0;
    return StopPreparation(prep, LLDERR_NO_DOCUMENT, u"PrepareScan failed because ADF is empty");
  }
  if (prep.feederAndFlatbed) {
    m_bFrontFeeder = (media & 1) != 0;
    m_bRearTray = false;
  } else {
    // The feeder is told from bits 0x30, and just for the first sheet. A media byte of 0x21 at
    // counter 0 marks the front feeder, 0x11 the rear tray. From the next sheet on both marks are
    // false, which SelectWindowRecord relies on.
    m_bFrontFeeder = (media & 0x30) == 0x20 && m_dwSheetCounter == 0;
    m_bRearTray = (media & 0x30) == 0x10 && m_dwSheetCounter == 0;
  }
  return PrepareStep::kNext;
}

CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::CheckLamp(ScanPreparation& prep) {
  // The lamp is checked once per job, before the first page.
  if (!prep.newJob) return PrepareStep::kNext;
  if ((g_CorvexInq.AbilityEx1 & 0x80) && !m_bNewCommandSet) {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    if (!m_CorvexScanner.LampControl(TRUE))
      return StopPreparationLast(prep, u"PrepareScan failed because LampControl() failed");
  }
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  BYTE lamp = 0;
  const BOOL read = m_bNewCommandSet ? m_CorvexScanner.ReadLampStatusNew(&lamp) : m_CorvexScanner.ReadLampStatus(&lamp);
  if (!read) return StopPreparationLast(prep, u"PrepareScan failed because ReadLampStatus() failed");
  // Status 1 alone lets the scan go on. 0 and 2 get a code of their own, so a client can tell a
  // lamp that is still warming up from a failure and try again.
  if (lamp == 0 || lamp == 2)
    return StopPreparation(prep, LLDERR_LAMP_WARMING_UP, u"PrepareScan failed because lamp is warming up");
  if (lamp != 1) {
    Error(u"PrepareScan failed because ReadLampStatus returned byStatus = %d", lamp);
    prep.failure = 42;
    return PrepareStep::kStop;
  }
  return PrepareStep::kNext;
}

// The engine reserved for the whole job (new set), and the hardware image processing sent with it.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::ReserveJob(ScanPreparation& prep) {
  // The reservation is meant to last for the job, so later pages skip this step unless
  // m_bReReservePending asks for it again after a page.
  if (!m_bNewCommandSet ||
      !(prep.newJob || (m_dwLastBoundary == LLD_BOUNDARY_PAGE_ENDED && m_bReReservePending)))
    return PrepareStep::kNext;
  m_bReReservePending = false;
  m_CorvexScanner.SetTimeout(m_dwReserveTimeout);
  // A reservation that is still held is not made a second time, but the image processing block
  // below is sent in either case.
  if (!m_bUnitReserved && !m_CorvexScanner.ReserveUnitNew(2))
    return StopPreparationLast(prep, u"PrepareScan failed because ReserveUnit() failed");
  m_bUnitReserved = true;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  if (g_CorvexInq.Ext160 != 0) {
    // The block covers window bytes 79 to 146 and ends right before the option byte at 147. It is
    // copied out because the engine gets it as a separate command.
    BYTE block[68];
    std::memcpy(block, Bytes(m_ScanWindow) + kIpBlockAt, sizeof block);
    if (!m_CorvexScanner.SendIPNew(block)) return StopPreparationLast(prep, u"PrepareScan failed because SendIP() failed");
  }
  return PrepareStep::kNext;
}

// Window record selection of scanners with several feeders.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::SelectWindowRecord(ScanPreparation& prep) {
  const bool hasSecond = m_pSettings->HasSecondRecordSet();
  const bool hasThird = m_pSettings->HasThirdRecordSet();
  // What FillScanWindow copies depends on the selected record, so each change of selection is
  // followed by a new fill. This one comes before the edits below, which a later fill would
  // overwrite.
  if (hasThird && m_bRearTray) {
    m_pSettings->SetSecondSelected(hasSecond);
    FillScanWindow();
  }
  if (prep.newJob && (m_bFrontFeeder || m_bRearTray) && !prep.feederAndFlatbed) {
    // With neither side bit set, back only is switched on; otherwise it is switched off and both
    // sides stays as it was. So 0x00 becomes 0x08, 0x08 becomes 0x00 and 0x10 stays 0x10. The mask
    // after it clears the top bit: 0x90 ends as 0x10.
    if ((m_ScanWindow.SetCapEx1 & (kBackOnly | kBothSides)) == 0)
      m_ScanWindow.SetCapEx1 |= kBackOnly;
    else
      m_ScanWindow.SetCapEx1 &= static_cast<BYTE>(~kBackOnly);
    m_ScanWindow.SetCapEx1 &= 0x7F;
    m_ScanWindow.PagesPerJob = 1;
  }
  // The second record set applies to a new job that starts from neither marked feeder, and to
  // later sheets of a running job. The block above needs a marked feeder on a new job, so the two
  // exclude each other and the fill at the end cannot undo its edits.
  if ((prep.newJob && hasSecond && !m_bFrontFeeder && !m_bRearTray) ||
      (m_dwLastBoundary == LLD_BOUNDARY_PAGE_ENDED && hasSecond && m_dwSheetCounter != 0 && !prep.feederAndFlatbed)) {
    // Where a third record set exists it is used in place of the second, and the second is
    // deselected so that the two are not selected together.
    if (hasThird) {
      m_pSettings->SetThirdSelected(true);
      m_pSettings->SetSecondSelected(false);
    } else {
      m_pSettings->SetSecondSelected(true);
    }
    FillScanWindow();
  }
  return PrepareStep::kNext;
}

// The first sheet of a new feeder with another window: the engine is reset and released, and the
// page is prepared as a new job.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::RestartJobOnWindowChange(ScanPreparation& prep) {
  // The comparison is with the values that ReadBackgroundIfChanged stored at the last job start.
  // Mask 0x98 keeps the top bit and the two side bits.
  const bool windowChanges = m_ScanWindow.XRes != m_wBackgroundXRes || m_ScanWindow.ImageComp != m_byBackgroundComp ||
                             (m_ScanWindow.SetCapEx1 & 0x98) != m_byBackgroundOption;
  // This applies between pages, when the sheet counter is 1 and the media bits name the front
  // feeder. A window equal to the stored one lets the job run on.
  if (!(m_dwLastBoundary == LLD_BOUNDARY_PAGE_ENDED && (prep.media & 0x30) == 0x20 && m_dwSheetCounter == 1 &&
        windowChanges))
    return PrepareStep::kNext;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  if (!(m_bNewCommandSet ? m_CorvexScanner.ResetFWNew() : m_CorvexScanner.ResetUnit()))
    return StopPreparationLast(prep, u"PrepareScan failed because ResetUnit() failed");
  m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
  if (!ReleaseUnitBySet(0)) return StopPreparationLast(prep, u"PrepareScan failed because ReleaseUnit() failed");
  if (m_bNewCommandSet) {
    // The mark is cleared before the release, so a failed release does not leave the driver
    // believing that it still holds the unit.
    m_bUnitReserved = false;
    if (!m_CorvexScanner.ReleaseUnitNew(2)) {
      prep.failure = FailedCommandError(m_CorvexScanner.m_dwLastError);
      return PrepareStep::kStop;
    }
    if (m_pSettings->m_Imprinter.m_bImprinterOn && m_bImprinterRunning) StopStartedImprinter();
  }
  // The later steps take their cue from different values: ReadBackgroundIfChanged looks at newJob,
  // while ResendsWindow, SendTablesAndMargins and ReadBackgroundWithScan look at the boundary.
  // Both have to change together, or the page would be prepared partly as a new job.
  m_dwLastBoundary = LLD_BOUNDARY_JOB_ENDED;
  prep.newJob = true;
  return PrepareStep::kNext;
}

// The background raster by a separate scan, read again only when the window's resolution,
// composition or option byte changed.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::ReadBackgroundIfChanged(ScanPreparation& prep) {
  if (!prep.newJob) return PrepareStep::kNext;
  const BYTE optionKey = Bytes(m_ScanWindow)[kOptionByteAt] & 0x98;
  const bool keyDiffers = m_ScanWindow.XRes != m_wBackgroundXRes || m_ScanWindow.ImageComp != m_byBackgroundComp ||
                          optionKey != m_byBackgroundOption;
  // Engines with the 0x02 bit are left to ReadBackgroundWithScan. After a double feed no separate
  // scan is made.
  if ((g_CorvexInq.AbilityEx6 & 0x02) == 0 && prep.pending == 0 && keyDiffers) {
    // The raster holds two lines, front side first and back side second; ReadBackground checks
    // that each half can take a line.
    const DWORD size = 2 * BackgroundLineBytes(m_ScanWindow);
    if (NewBackgroundBuffer(prep, size) == PrepareStep::kStop) return PrepareStep::kStop;
    const LLDError read = ReadBackground(m_abBackgroundRaster.data(), size);
    if (read != LLDERR_OK) return StopPreparation(prep, read, u"PrepareScan failed because ReadBackground() failed");
  }
  // The key is stored at each job start that gets this far, also where no scan was made, since
  // RestartJobOnWindowChange compares with it. A failed read returns above and leaves the old key,
  // so the next job finds a difference again.
  m_wBackgroundXRes = m_ScanWindow.XRes;
  m_byBackgroundComp = m_ScanWindow.ImageComp;
  m_byBackgroundOption = optionKey;
  return PrepareStep::kNext;
}

// The window list completed for the page: background lines, JPEG quality, the double-feed
// sensors, staple detection and the imprinter.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::AdjustWindowForJob(ScanPreparation& prep) {
  if (!ResendsWindow(prep)) return PrepareStep::kNext;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  // This asks for the background together with the page, which needs both the ability and the
  // feeder; a flatbed page gets 0.
  m_ScanWindow.BackgroundLines = ((g_CorvexInq.AbilityEx6 & 0x02) && (m_ScanWindow.ADF & kAdfScan)) ? 1 : 0;
  prep.jpegScale = 100;
  if (m_ScanWindow.CompressType != 0) {
    // The quality is turned into a percentage for the quantisation tables: 25 gives 200, 50 gives
    // 100, 75 gives 50, and 100 or more gives 0. Quality 0 is caught apart because it would divide
    // by zero. The byte has to be read before 0x80 replaces it below.
    const DWORD quality = Bytes(m_ScanWindow)[kJpegQualityAt];
    if (quality < 50)
      prep.jpegScale = quality == 0 ? 5000 : 5000 / quality;
    else
      prep.jpegScale = quality >= 100 ? 0 : 200 - 2 * quality;
    Bytes(m_ScanWindow)[kJpegQualityAt] = 0x80;
  }
  if (m_CorvexScanner.m_bIndividualUltrasonicMark) {
    const WindowSourceFlags& flags = m_pSettings->GetWindowSourceFlags();
    const BYTE switches[3] = {static_cast<BYTE>(flags.dfdSensors[0]), static_cast<BYTE>(flags.dfdSensors[1]),
                              static_cast<BYTE>(flags.dfdSensors[2])};
    // The sensor switches exist as a command of the new set alone, so with the old set a scanner
    // carrying this mark stops here.
    if (!m_bNewCommandSet || !m_CorvexScanner.SendControlIndividualUltrasonicSensorNew(switches))
      return StopPreparationLast(prep, u"PrepareScan failed because SendControlIndividualUltrasonicSensor() failed");
  }
  // The bit is added to MFDenable, so the double-feed bits from the settings stay in force.
  if (m_CorvexScanner.m_bDoubleFeedOptionMark && m_pSettings->GetWindowSourceFlags().staples)
    m_ScanWindow.MFDenable |= 0x02;
  ImprinterParameters& imprinter = m_pSettings->m_Imprinter;
  if (m_CorvexScanner.m_bImprinterMark && imprinter.m_bImprinterOn) {
    if (imprinter.m_bCleaning && m_bNewCommandSet) m_CorvexScanner.CleanImprinterNew();
    // The imprinter is set up before it is started, and started before it is enabled.
    SetupImprinter();
    if (!m_bImprinterRunning) {
      if (m_bNewCommandSet) {
        m_CorvexScanner.StartImprinterNew();
        m_CorvexScanner.EnableImprinterNew();
      }
      m_bImprinterRunning = true;
    } else {
      m_bImprinterRunning = false;
    }
  }
  return PrepareStep::kNext;
}

// SET WINDOW, and for JPEG the quantisation tables, whose values the header of a driver-framed
// image repeats.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::SendWindow(ScanPreparation& prep) {
  if (!ResendsWindow(prep)) return PrepareStep::kNext;
  if (!(m_bNewCommandSet ? m_CorvexScanner.SetWindowNew(m_ScanWindow) : m_CorvexScanner.SetWindow(m_ScanWindow)))
    return StopPreparationLast(prep, u"PrepareScan failed because SetWindow() failed");
  if (m_ScanWindow.CompressType != 0) {
    // The first 64 bytes are the luminance table and the other 64 the chrominance table. They go
    // into the process state after the call has succeeded, so a failure leaves the previous tables
    // there.
    BYTE tables[128];
    if (!ChrominanceQuantizationTable(prep.jpegScale, tables))
      return StopPreparationLast(prep, u"PrepareScan failed because ChrominanceQuantizationTable() failed");
    CorvexReadPathState& process = ProcessReadPathState();
    std::memcpy(process.luminance, tables, 64);
    std::memcpy(process.chrominance, tables + 64, 64);
  }
  return PrepareStep::kNext;
}

// How the engine interleaves the two sides of a duplex page (new set).
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::ReadTransferMode(ScanPreparation& prep) {
  if (!ResendsWindow(prep) || !m_bNewCommandSet) return PrepareStep::kNext;
  BYTE reply[7] = {};
  if (!m_CorvexScanner.ReadDuplexTransferMode(reply))
    return StopPreparationLast(prep, u"PrepareScan failed because ReadDuplexTransferMode() failed");
  // One line per side is the value for the modes that give no count, and it replaces a count left
  // from an earlier page.
  m_dwLinesPerSide = 1;
  // Byte 4 of the reply picks the mode. Mode 3 alone is interleaved and brings a line count in
  // bytes 5 and 6; a count of 0 is raised to 1. An unlisted value leaves the flags of the previous
  // page in force.
  switch (reply[4]) {
    case 0:
    case 7:
      m_dwInterleavedTransfer = 0;
      m_dwReadPathFlagA = 1;
      m_bSideFlagB = 0;
      break;
    case 3: {
      m_dwInterleavedTransfer = 1;
      WORD lines = 0;
      std::memcpy(&lines, reply + 5, sizeof lines);
      // The padding cut divides by it.
      m_dwLinesPerSide = lines != 0 ? lines : 1;
      m_bSideFlagB = 0;
      break;
    }
    case 5:
      m_dwInterleavedTransfer = 0;
      m_dwReadPathFlagA = 0;
      m_bSideFlagB = 0;
      break;
    case 6:
      m_dwInterleavedTransfer = 0;
      m_dwReadPathFlagA = 1;
      m_bSideFlagB = 1;
      break;
    default:
      break;
  }
  return PrepareStep::kNext;
}

CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::CheckCalibrationFormat(ScanPreparation& prep) {
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  // The format read here is not kept; the step matters through the command itself and its failure.
  CalibrationFormat format{};
  if (!(m_bNewCommandSet ? m_CorvexScanner.ReadCalibrationFormatNew(format)
                         : m_CorvexScanner.ReadCalibrationFormat(format)))
    return StopPreparationLast(prep, u"PrepareScan failed because ReadCalibrationFormat() failed");
  return PrepareStep::kNext;
}

CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::SendColourMatrix(ScanPreparation& prep) {
  // Engines without this ability bit skip the matrix and the step counts as done, which
  // SendTablesAndMargins relies on when it ends with this call.
  if ((g_CorvexInq.AbilityEx3 & 0x10) == 0) return PrepareStep::kNext;
  m_CorvexScanner.SetTimeout(m_dwShortCommandTimeout);
  ColorMatrix matrix = m_pSettings->GetMartix();
  if (!(m_bNewCommandSet ? m_CorvexScanner.SendMatrixNew(matrix.bytes) : m_CorvexScanner.SendMatrix(matrix.bytes)))
    return StopPreparationLast(prep, u"PrepareScan failed because SendMatrix() failed");
  return PrepareStep::kNext;
}

// Gamma tables, the overscan truncation lengths and the matrix once more, on a new job or after a
// double feed.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::SendTablesAndMargins(ScanPreparation& prep) {
  if (!(m_dwLastBoundary == LLD_BOUNDARY_JOB_ENDED || prep.pending != 0)) return PrepareStep::kNext;
  BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
  WORD size = 0;
  GetGammaTables(&red, &green, &blue, &size);
  m_CorvexScanner.SetTimeout(m_dwShortCommandTimeout);
  if (!(m_bNewCommandSet ? m_CorvexScanner.SendGammaTablesNew(red, green, blue, size)
                         : m_CorvexScanner.SendGammaTables(red, green, blue, size)))
    return StopPreparationLast(prep, u"PrepareScan failed because SendGammaTables() failed");
  if (g_CorvexInq.AbilityEx5 & 0x04) {
    // The third set is taken when it is both selected and present. Otherwise index 1 stands for
    // the second set and index 0 for the first, following the choice SelectWindowRecord made.
    const bool third = m_pSettings->IsThirdSelected() && m_pSettings->HasThirdRecordSet();
    const WindowRecordSet& records = third ? m_pSettings->GetThirdRecordSet()
                                           : m_pSettings->GetRecordSet(m_pSettings->IsSecondSelected() ? 1 : 0);
    // The margins are cut to 16 bits, so a margin of -1 would be sent as 0xFFFF. FALSE goes with
    // the bottom margin and TRUE with the top one.
    const DWORD bottom = static_cast<DWORD>(records.BottomMargin) & 0xFFFF;
    const DWORD top = static_cast<DWORD>(records.TopMargin) & 0xFFFF;
    m_CorvexScanner.SetTimeout(m_dwShortCommandTimeout);
    if (!(m_bNewCommandSet ? m_CorvexScanner.SendTruncLenNew(FALSE, bottom) : m_CorvexScanner.SendTruncLen(FALSE, bottom)))
      return StopPreparationLast(prep, u"PrepareScan failed because SendTruncLen(false) failed");
    if (!(m_bNewCommandSet ? m_CorvexScanner.SendTruncLenNew(TRUE, top) : m_CorvexScanner.SendTruncLen(TRUE, top)))
      return StopPreparationLast(prep, u"PrepareScan failed because SendTruncLen(true) failed");
  }
  return SendColourMatrix(prep);
}

// The background raster of an engine that delivers it with the scan, on a new job.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::ReadBackgroundWithScan(ScanPreparation& prep) {
  if (!(m_dwLastBoundary == LLD_BOUNDARY_JOB_ENDED && (g_CorvexInq.AbilityEx6 & 0x02))) return PrepareStep::kNext;
  // The count is split into a high byte and a low word: 1 and 0x1170 give 0x11170, or 70000. A
  // page with both sides brings two lines, one with a single side just one, and FillWithBackground
  // has to allow for that.
  DWORD size = (static_cast<DWORD>(m_ScanWindow.HiBytePixelNum) << 16) | m_ScanWindow.PixelNum;
  if (m_ScanWindow.SetCapEx1 & kBothSides) size *= 2;
  if (NewBackgroundBuffer(prep, size) == PrepareStep::kStop) return PrepareStep::kStop;
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  if (!ReadBackgroundRaster(m_abBackgroundRaster.data(), size))
    return StopPreparationLast(prep, u"ReadBackground failed because ReadImageData() failed");
  return PrepareStep::kNext;
}

// Reserving the unit starts the scan in the new set; the old set sends SCAN after it.
CQSNCorvexLLD::PrepareStep CQSNCorvexLLD::StartScan(ScanPreparation& prep) {
  m_CorvexScanner.SetTimeout(m_dwReserveTimeout);
  if (!(m_bNewCommandSet ? m_CorvexScanner.ReserveUnitNew(0) : m_CorvexScanner.ReserveUnit(0)))
    return StopPreparationLast(prep, u"PrepareScan failed because ReserveUnit() failed");
  if (!m_bNewCommandSet) {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    if (!m_CorvexScanner.Scan()) {
      // The error is saved before ReleaseUnit, which is a command of its own and could replace it.
      // The release is needed because the reservation just above has already succeeded.
      const LLDError scanError = FailedCommandError(m_CorvexScanner.m_dwLastError);
      m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
      m_CorvexScanner.ReleaseUnit(0);
      return StopPreparation(prep, scanError, u"PrepareScan failed because Scan() failed");
    }
  }
  return PrepareStep::kNext;
}

LLDError CQSNCorvexLLD::ReadBackground(BYTE* buffer, DWORD size) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"ReadBackground"));
  if (trace) trace->SetReturnDword(&result, u"pbyBuffer = 0x%X, dwSize = %d", Low32(buffer), size);

  if (buffer == nullptr || size == 0) {
    Error(u"ReadBackground failed because of invalid parameter.");
    return result = LLDERR_WRONG_PARAMETER;
  }
  // FillScanWindow writes to the member, so the member is saved, filled, copied to list and put
  // back. The edits SelectWindowRecord made for the page survive, and the background scan works on
  // a window of its own.
  WindowDescription saved = m_ScanWindow;
  FillScanWindow();
  WindowDescription list = m_ScanWindow;
  m_ScanWindow = saved;
  const DWORD line = BackgroundLineBytes(list);
  // The buffer has to hold two lines, as the back side is stored right after the front.
  if (line > size / 2) {
    Error(u"ReadBackground failed because buffer size is not enough");
    return result = LLDERR_WRONG_PARAMETER;
  }
  list.Width = 4u * g_CorvexInq.ADFMaxWidth;
  list.XStart = 0;
  list.YStart = 0;
  // The length in bytes is split over a 16-bit field and a high byte: 70000 is 0x11170 and gives
  // 0x1170 and 1.
  list.PixelNum = static_cast<WORD>(line & 0xFFFF);
  list.HiBytePixelNum = static_cast<BYTE>((line >> 16) & 0xFF);
  list.LineNum = 1;
  list.HiByteLineNum = 0;
  list.BackgroundLines = 0;
  list.PagesPerJob = 1;
  list.MFDenable = 0x40;
  // Mask 0x67 clears the bits 0x98 and the OR sets both sides again, so 0x8B becomes 0x13. Both
  // sides are needed because two lines are read below.
  list.SetCapEx1 = static_cast<BYTE>((list.SetCapEx1 & 0x67) | 0x10);
  Bytes(list)[kLengthDetectionOffAt] = 0;

  auto step = [&](bool ok, LPCWSTR text) {
    if (!ok) {
      Error(text);
      // Throwing skips the remaining commands yet still leads to the release at the end of the
      // method, which a plain return would miss.
      throw FailedCommandError(m_CorvexScanner.m_dwLastError);
    }
  };
  try {
    m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
    step((m_bNewCommandSet ? m_CorvexScanner.SetWindowNew(list) : m_CorvexScanner.SetWindow(list)) != FALSE,
         u"ReadBackground failed because SetWindow() failed");
    CalibrationFormat format{};
    step((m_bNewCommandSet ? m_CorvexScanner.ReadCalibrationFormatNew(format)
                           : m_CorvexScanner.ReadCalibrationFormat(format)) != FALSE,
         u"ReadBackground failed because ReadCalibrationFormat() failed");
    if (g_CorvexInq.AbilityEx3 & 0x10) {
      ColorMatrix matrix = m_pSettings->GetMartix();
      step((m_bNewCommandSet ? m_CorvexScanner.SendMatrixNew(matrix.bytes) : m_CorvexScanner.SendMatrix(matrix.bytes)) !=
               FALSE,
           u"ReadBackground failed because SendMatrix() failed");
    }
    BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
    WORD tableSize = 0;
    GetGammaTables(&red, &green, &blue, &tableSize);
    step((m_bNewCommandSet ? m_CorvexScanner.SendGammaTablesNew(red, green, blue, tableSize)
                           : m_CorvexScanner.SendGammaTables(red, green, blue, tableSize)) != FALSE,
         u"ReadBackground failed because SendGammaTables() failed");
    {
      CEngineTimeoutScope reserve(m_CorvexScanner, m_dwReserveTimeout);
      step((m_bNewCommandSet ? m_CorvexScanner.ReserveUnitNew(0) : m_CorvexScanner.ReserveUnit(0)) != FALSE,
           u"ReadBackground failed because ReserveUnit() failed");
      if (!m_bNewCommandSet) {
        m_CorvexScanner.SetTimeout(m_dwShortCommandTimeout);
        step(m_CorvexScanner.Scan() != FALSE, u"ReadBackground failed because Scan() failed");
      }
    }
    DWORD received = 0, a = 0, b = 0, c = 0, transferred = 0;
    BOOL endOfPage = FALSE, sideSwitch = FALSE;
    step(ReadImageData(buffer, line, &received, &endOfPage, &a, &b, &c, &transferred, &sideSwitch),
         u"ReadBackground failed because ReadImageData() failed");
    // The front read may have set the flag, so it is cleared before the back side is read.
    endOfPage = FALSE;
    step(ReadImageData(buffer + line, line, &received, &endOfPage, &a, &b, &c, &transferred, &sideSwitch),
         u"ReadBackground failed because back side ReadImageData() failed");
  } catch (LLDError code) {
    result = code;
  }
  // The unit is released after success and failure alike. If the release fails as well, its error
  // replaces the earlier one.
  m_CorvexScanner.SetTimeout(m_dwLongCommandTimeout);
  if (!ReleaseUnitBySet(0)) {
    Error(u"ReadBackground failed because ReleaseUnit() failed");
    result = FailedCommandError(m_CorvexScanner.m_dwLastError);
  }
  return result;
}

LLDError CQSNCorvexLLD::FillWithBackground(BYTE* buffer, DWORD length) {
  const DWORD size = static_cast<DWORD>(m_abBackgroundRaster.size());
  // The back side's line lies one line further on in the raster. The next test sets this back to 0
  // for a single-sided page on an engine that sends the background with the scan, because
  // ReadBackgroundWithScan then stored one line.
  DWORD offset = m_dwCurrentSide != 0 ? m_dwBytesPerLine : 0;
  if ((g_CorvexInq.AbilityEx6 & 0x02) && (m_ScanWindow.SetCapEx1 & kBothSides) == 0) offset = 0;
  // Only the bytes the background buffer holds count; without any, white paper.
  const DWORD count = offset < size ? std::min(m_dwBytesPerLine, size - offset) : 0;
  const BYTE* line = m_abBackgroundRaster.data() + offset;
  BYTE fill = 0xFF;
  if (count != 0) {
    if (m_ScanWindow.ImageComp >= 2) {
      // For these compositions the fill is the mean of the line's bytes: 240, 250 and 245 give
      // 245. The sum is 64 bits wide, so a long line cannot overflow it.
      unsigned long long sum = 0;
      for (DWORD i = 0; i < count; ++i) sum += line[i];
      fill = static_cast<BYTE>(sum / count);
    } else {
      unsigned long long bits = 0;
      for (DWORD i = 0; i < count; ++i) bits += static_cast<unsigned>(std::popcount(line[i]));
      fill = bits >= count / 2 ? 0xFF : 0x00;
    }
  }
  std::memset(buffer, fill, length);
  return LLDERR_OK;
}
