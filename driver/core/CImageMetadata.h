// The Result document of one block that Read hands out: where the bytes belong (page, side, line and
// byte offsets), how they are laid out and how large the image is and will be. Built from the
// driver's XML resource 120 and the current settings of the side being read.
#pragma once

#include <functional>
#include <string>

#include "KeptResultText.h"
#include "ResultValues.h"
#include "WindowRecords.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/oleauto.h"

class CLogClient;

// The settings object's GetCurrentForSource: a new BSTR (freed by the generator) with the settings
// of one document source and side ("Front", "Back"); the output store is the Result store, at its root.
using CurrentForSourceFn =
    std::function<platform::BSTR(platform::LPCWSTR sourceId, platform::LPCWSTR imageSourceType,
                                 MSXML6StoreBSTR& output)>;

// What the generator read of the current settings and the template for one side: the same for
// every block while the settings text, the document source and the side stay as they were, so it
// is worked out once and then taken from here (the driver object keeps one per side), with the
// document text of those settings' blocks once a block has kept it.
struct MetadataCache : KeptResultText {
  platform::BStr resultTemplate;  // the Result template resource, loaded once
  bool valid = false;
  std::u16string currentText;  // the current settings these values were read from
  std::u16string sourceId;
  std::u16string side;
  bool interleaved = false;
  SettingsValues settings;
};

// What the generator reads of the driver object, its settings and the engine for one block.
struct MetadataInputs {
  platform::DWORD pageCounter = 1;        // 1 after open, +1 per page
  platform::DWORD imageNumber = 1;        // 1 from each job start
  platform::DWORD imageInJob = 1;         // 1 at each job start, +1 per page
  platform::DWORD feederSwitchCount = 0;  // pages from the front feeder or the rear tray
  platform::DWORD currentSide = 0;        // 0 front, 1 back
  // Per side, this block included: lines and bytes of the current image. With JPEG the bytes are the
  // side's framed byte count (header, Exif growth and markers included).
  platform::DWORD sideLines[2] = {};
  platform::ULONGLONG sideBytes[2] = {};
  // The driver object's bytes per line; the generator replaces it from the engine width at the end of
  // an automatic-size image (the read path then takes it back).
  platform::DWORD bytesPerLine = 0;
  bool frontFeederOrRearTray = false;  // feeder selection of the page
  bool feederAndFlatbed = false;       // the settings' feeder-and-flatbed flag
  bool truncationSupported = false;    // the engine supports truncation lengths (AbilityEx5 bit 2)
  platform::LONG topOverscanMargin = 0;  // of the selected record set
  bool interleavedTransfer = false;    // duplex transfer mode of the job
  platform::DWORD linesPerSide = 16;   // an interleaved stream's runs: lines of each side in turn
  platform::DWORD pendingDoubleFeed = 0;
  CurrentForSourceFn currentForSource;
  MetadataCache* cache = nullptr;  // none: everything is read anew
};

class CImageMetadata {
 public:
  // Failures are logged through the driver object's log client.
  explicit CImageMetadata(CLogClient& log) : m_log(log) {}

  // The per-side document, or the interleaved one when the window scans both sides, the transfer is
  // interleaved and the window is not compressed. True with a new BSTR in *metadata (the caller's);
  // false after logging the failing step. The engine's third value is not used.
  bool GenerateMetaData(const WindowDescription& window, platform::DWORD lines, platform::ULONGLONG bytes,
                        bool endOfImage, platform::BSTR* metadata, platform::LPCWSTR sourceId,
                        platform::DWORD engineWidth, platform::DWORD engineLength, platform::DWORD engineThird,
                        bool blank, platform::DWORD jpegBlockCount, MetadataInputs& in);

  // The document of an interleaved duplex block, which holds both sides.
  bool GenerateMetaDataInterleaved(const WindowDescription& window, platform::DWORD lines,
                                   platform::ULONGLONG bytes, bool endOfImage, platform::BSTR* metadata,
                                   platform::LPCWSTR sourceId, platform::DWORD engineWidth,
                                   platform::DWORD engineLength, platform::DWORD engineThird, bool blank,
                                   platform::DWORD jpegBlockCount, MetadataInputs& in);

  static constexpr platform::WORD kResultTemplateId = 120;

 private:
  bool Generate(const BlockFacts& block, platform::BSTR* metadata, MetadataInputs& in);
  // The block's document built from the template in an XML store; a failed step throws.
  platform::BSTR BuildInDocument(const BlockFacts& block, MetadataInputs& in);

  CLogClient& m_log;
};
