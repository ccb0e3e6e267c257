#include "CImageMetadata.h"

#include <string>

#include "ExportLayer.h"
#include "ScannerErrors.h"
#include "common/FormatC.h"
#include "common/LogClient.h"

using namespace platform;

namespace {

// Descriptor bytes read by position (record offset = 8 + descriptor offset).
constexpr std::size_t kCropDeskewAt = corvex::kWindowHeaderSize + 87;  // nonzero: automatic size
constexpr std::size_t kRotationAt = corvex::kWindowHeaderSize + 96;    // 0, 1, 2, 3 for 0, 90, 180, 270

constexpr BYTE kBothSides = 0x10;  // SetCapEx1
constexpr BYTE kAdfScan = 0x80;    // ADF

// A failed step: its text follows "GenerateMetaData failed because ".
struct StepFailed {
  std::u16string step;
};

std::u16string Quoted(const std::u16string& value) { return u"\"" + value + u"\""; }

// The IDs of the stream's path: the text after marker up to the next quote.
std::u16string IdAfter(const std::u16string& path, const std::u16string& marker) {
  const std::size_t at = path.find(marker);
  if (at == std::u16string::npos) return {};
  const std::size_t from = at + marker.size();
  const std::size_t to = path.find(u'"', from);
  return path.substr(from, to == std::u16string::npos ? std::u16string::npos : to - from);
}

}  // namespace

// One document being built: the Result store (kept at its root) and the current-settings store.
class CImageMetadata::Builder {
 public:
  // The template resource cannot change while the driver runs: the cache keeps its text.
  void LoadTemplate(MetadataCache* cache) {
    BStr loaded;
    if (cache == nullptr || cache->resultTemplate.IsNull()) loaded = BStr::Attach(LoadXmlResource(kResultTemplateId));
    const BStr& text = loaded.IsNull() && cache != nullptr ? cache->resultTemplate : loaded;
    if (text.IsNull()) throw StepFailed{u"GetXMLfromResources() failed"};
    if (!m_result.ParseXML(text) || !m_result.SeekRootNode()) throw StepFailed{u"ParseXML(strMetaData) failed"};
    if (cache != nullptr && !loaded.IsNull()) cache->resultTemplate = std::move(loaded);
  }

  // True when the cache already holds what this block would read of the current settings (the
  // settings are then not parsed); otherwise the cache is made ready to record it.
  bool LoadCurrent(const CurrentForSourceFn& currentForSource, LPCWSTR sourceId, LPCWSTR side, bool interleaved,
                   MetadataCache* cache) {
    BStr text;
    if (currentForSource) text = BStr::Attach(currentForSource(sourceId, side, m_result));
    m_result.SeekRootNode();
    if (text.IsNull()) throw StepFailed{u"GetCurrent() failed"};
    if (cache != nullptr && cache->valid && cache->interleaved == interleaved && cache->side == side &&
        cache->sourceId == sourceId && cache->currentText == text.View())
      return true;
    if (cache != nullptr) {
      cache->valid = false;
      cache->currentText = text.Str();
      cache->sourceId = sourceId;
      cache->side = side;
      cache->interleaved = interleaved;
    }
    if (!m_current.ParseXML(text)) throw StepFailed{u"ParseXML(strCurrenSet) failed"};
    return false;
  }

  void SetText(LPCWSTR path, const std::u16string& value) {
    if (!m_result.SetString(path, value.c_str())) throw StepFailed{u"SetString(" + std::u16string(path) + u") failed"};
  }
  void SetNumber(LPCWSTR path, ULONGLONG value) {
    if (!m_result.SetString(path, FormatStringC(u"%llu", value).c_str())) {
      throw StepFailed{u"SetInt(" + std::u16string(path) + u") failed"};
    }
  }
  bool TrySetNumber(LPCWSTR path, ULONGLONG value) {
    return m_result.SetString(path, FormatStringC(u"%llu", value).c_str());
  }
  bool TrySetText(LPCWSTR path, LPCWSTR value) { return m_result.SetString(path, value); }

  // Elements that the template does not have, created under Result.
  void CreateUnderResult(LPCWSTR name, const std::u16string& text, const std::u16string& failure) {
    if (!m_result.CreateNode(name) || (!text.empty() && !m_result.SetCurrentNodeText(text.c_str()))) {
      m_result.SeekRootNode();
      throw StepFailed{failure};
    }
    m_result.SeekRootNode();
  }

  // Moves the current-settings store to path (absolute or relative to its context).
  void Select(const std::u16string& path) {
    if (!m_current.SetContext(path.c_str())) throw StepFailed{u"SetContext(" + path + u") failed"};
  }
  StoreContext* Save() { return m_current.SaveContext(); }
  void Restore(StoreContext* context) {
    m_current.RestoreContext(context);
    m_current.FreeContext(context);
  }

  // A text below the current-settings context.
  std::u16string Get(const std::u16string& path) {
    BStr text;
    if (!m_current.GetString(path.c_str(), text)) throw StepFailed{u"GetString(" + path + u") failed"};
    return text.Str();
  }
  bool Has(const std::u16string& path) {
    BStr text;
    return m_current.GetString(path.c_str(), text);
  }
  LONG GetInt(const std::u16string& path, LONG defaultValue) { return m_current.GetInt(path.c_str(), defaultValue); }
  LONG BitDepth() { return m_current.GetAttributeInt(u"BitDepth", 0); }

  // The absolute path of the context node: each element with its ID and DependsOnValue predicates.
  std::u16string ContextPath() {
    StoreContext* saved = m_current.SaveContext();
    std::u16string path;
    BStr name;
    while (m_current.GetCurrentNodeName(name) && name.View() != u"#document") {
      std::u16string segment = name.Str();
      std::u16string value;
      if (m_current.GetAttributeText(u"ID", value)) segment += u"[@ID=" + Quoted(value) + u"]";
      if (m_current.GetAttributeText(u"DependsOnValue", value)) {
        segment += u"[@DependsOnValue=" + Quoted(value) + u"]";
      }
      path = u"/" + segment + path;
      if (!m_current.SeekParent()) break;
    }
    Restore(saved);
    return path;
  }

  BSTR Text() {
    BStr xml;
    if (!m_result.GetXML(xml)) throw StepFailed{u"GetXML() failed"};
    return xml.Detach();
  }

 private:
  MSXML6StoreBSTR m_result;
  MSXML6StoreBSTR m_current;
};

bool CImageMetadata::GenerateMetaData(const WindowDescription& window, DWORD lines, ULONGLONG bytes,
                                      bool endOfImage, BSTR* metadata, LPCWSTR sourceId, DWORD engineWidth,
                                      DWORD engineLength, DWORD /*engineThird*/, bool blank,
                                      DWORD jpegBlockCount, MetadataInputs& in) {
  const bool interleaved = (window.SetCapEx1 & kBothSides) != 0 && in.interleavedTransfer && window.CompressType == 0;
  return Generate(interleaved, window, lines, bytes, endOfImage, metadata, sourceId, engineWidth, engineLength,
                  blank, jpegBlockCount, in);
}

bool CImageMetadata::GenerateMetaDataInterleaved(const WindowDescription& window, DWORD lines, ULONGLONG bytes,
                                                 bool endOfImage, BSTR* metadata, LPCWSTR sourceId,
                                                 DWORD engineWidth, DWORD engineLength, DWORD /*engineThird*/,
                                                 bool blank, DWORD jpegBlockCount, MetadataInputs& in) {
  return Generate(true, window, lines, bytes, endOfImage, metadata, sourceId, engineWidth, engineLength, blank,
                  jpegBlockCount, in);
}

bool CImageMetadata::Generate(bool interleaved, const WindowDescription& window, DWORD lines, ULONGLONG bytes,
                              bool endOfImage, BSTR* metadata, LPCWSTR sourceId, DWORD engineWidth,
                              DWORD engineLength, bool blank, DWORD jpegBlockCount, MetadataInputs& in) {
  if (metadata != nullptr) *metadata = nullptr;
  try {
    if (metadata == nullptr || sourceId == nullptr) throw StepFailed{u"of invalid parameter."};
    const BYTE* record = reinterpret_cast<const BYTE*>(&window);
    const bool duplex = (window.SetCapEx1 & kBothSides) != 0;
    const bool jpeg = window.CompressType != 0;
    const bool autoSize = record[kCropDeskewAt] != 0;
    const BYTE rotation = record[kRotationAt];
    const bool sideways = rotation == 1 || rotation == 3;
    const BYTE composition = window.ImageComp;
    const DWORD side = in.currentSide != 0 ? 1 : 0;
    const std::u16string sideText = side ? u"Back" : u"Front";
    const std::u16string source = sourceId;

    Builder doc;
    doc.LoadTemplate(in.cache);
    // Interleaved blocks take their format from the front side's stream. What is read of the
    // settings below comes from the cache when it holds this side's values (`known`), else it is
    // read and recorded there (a scratch record without a cache).
    MetadataCache scratch;
    MetadataCache& c = in.cache != nullptr ? *in.cache : scratch;
    const bool known =
        doc.LoadCurrent(in.currentForSource, sourceId, interleaved ? u"Front" : sideText.c_str(), interleaved, in.cache);

    // Lines of one side as the window asks for them.
    ULONGLONG estimateLength = corvex::WindowLineCount(window);
    if (duplex) estimateLength /= 2;
    if (sideways) {
      const ULONGLONG windowBytes = corvex::WindowBytesPerLine(window);
      estimateLength = composition == 5 ? windowBytes / 3 : composition <= 1 ? windowBytes * 8 : windowBytes;
    }
    doc.SetNumber(u"EstimateLength", estimateLength);
    doc.SetNumber(u"EstimateImageSize", estimateLength * in.bytesPerLine);

    doc.TrySetNumber(u"Address/Page", in.pageCounter);  // not fatal
    doc.SetNumber(u"Address/Image", in.imageNumber);
    if (interleaved) {
      doc.SetText(u"Address/Side", u"Both");
    } else {
      // The first image of a job from the front feeder or rear tray comes up the other way round.
      const bool swapped = in.imageInJob == 1 && in.frontFeederOrRearTray && duplex && !in.feederAndFlatbed;
      doc.SetText(u"Address/Side", swapped ? (side ? u"Front" : u"Back") : sideText);
    }
    doc.SetNumber(u"Address/NumberOfLines", lines);
    doc.SetText(u"Address/ScanMode", interleaved || duplex ? u"Duplex" : u"Simplex");

    const bool overscan = in.truncationSupported && in.topOverscanMargin != 0 &&
                          (interleaved || (window.ADF & kAdfScan) != 0);
    doc.SetText(u"Address/OverScan", overscan ? u"On" : u"Off");
    doc.TrySetText(u"Address/Crop", autoSize || (!interleaved && sideways) ? u"On" : u"Off");  // ignored

    if (endOfImage && autoSize && engineWidth != 0) {
      const ULONGLONG w = engineWidth;
      const ULONGLONG bpl = composition < 2 ? (w + 7) / 8 : composition == 5 ? 3 * w : w;
      in.bytesPerLine = static_cast<DWORD>(bpl);
    }
    doc.SetNumber(u"Format/BytesPerLine", in.bytesPerLine);
    doc.SetNumber(u"Resolutions/X", window.XRes);
    doc.SetNumber(u"Resolutions/Y", window.YRes);

    // The source, image source and stream of the settings that describe this block.
    const std::u16string sourcePath = u"//Item[@Name=\"DocumentSource\"][@ID=" + Quoted(source) + u"]";
    if (!known) doc.Select(sourcePath);
    // Leaves the store on the stream of that side's image source and answers the stream's path.
    auto streamOf = [&](const std::u16string& type, std::u16string& imageSourceId, std::u16string& streamId) {
      doc.Select(u".//Item[@Name=\"ImageSource\"][@Type=" + Quoted(type) + u"][@IsSet=\"true\"]");
      doc.Select(u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
      const std::u16string path = doc.ContextPath();
      imageSourceId = IdAfter(path, u"ImageSources/List/Item[@ID=\"");
      streamId = IdAfter(path, u"Streams/List/Item[@ID=\"");
      return path;
    };
    const std::u16string& imageSourceId = c.imageSourceId;
    const std::u16string& streamId = c.streamId;
    const std::u16string& streamPath = c.streamPath;
    if (interleaved) {
      if (!known) {
        StoreContext* atSource = doc.Save();
        try {
          streamOf(u"Back", c.backImage, c.backStream);
        } catch (...) {
          doc.Restore(atSource);
          throw;
        }
        doc.Restore(atSource);
        c.streamPath = streamOf(u"Front", c.imageSourceId, c.streamId);
      }
      doc.SetText(u"Address/ImageSource", u"");
      doc.SetText(u"Address/Stream", u"");
      doc.SetText(u"Address/ImageSourceFrontSide", imageSourceId);
      doc.SetText(u"Address/ImageSourceBackSide", c.backImage);
      doc.SetText(u"Address/StreamFrontSide", streamId);
      doc.SetText(u"Address/StreamBackSide", c.backStream);
    } else {
      if (!known) c.streamPath = streamOf(sideText, c.imageSourceId, c.streamId);
      doc.SetText(u"Address/ImageSource", imageSourceId);
      doc.SetText(u"Address/Stream", streamId);
    }
    // From here on the current-settings store stays on the stream.
    doc.SetText(u"Address/DocumentSource", IdAfter(streamPath, u"DocumentSources/List/Item[@ID=\""));
    const LONGLONG switched = source == u"ADF" ? in.feederSwitchCount : 0;
    doc.SetText(u"Address/ImageFromTheStream",
                FormatStringC(u"%lld", static_cast<LONGLONG>(in.imageInJob) - switched));

    // The stream's format, by its current marks (the settings may hold every value).
    if (!known) c.pixels = doc.Get(u"Format/Pixels/Enum/Value[@IsCurrent=\"true\"]");
    const std::u16string& pixels = c.pixels;
    doc.SetText(u"Format/Pixels", pixels);
    if (pixels != u"SingleChannel") {
      if (!known) c.interleave = doc.Get(u"Format/Interleaves/Enum/Value[@IsCurrent=\"true\"]");
      doc.SetText(u"Format/Interleave", c.interleave);
    }
    if (!known) c.alignment = doc.GetInt(u"Format/Alignments/Range/Value", 1);
    const LONG alignment = c.alignment;
    doc.SetNumber(u"Format/Alignment", alignment < 1 ? 1 : static_cast<ULONGLONG>(alignment));

    const DWORD sideLines = in.sideLines[side];
    const ULONGLONG sideBytes = in.sideBytes[side];
    if (!endOfImage) {
      doc.SetNumber(u"ImageDimensions/Length", 0);
      doc.TrySetNumber(u"ImageDimensions/AddLines", 0);
      doc.SetNumber(u"ImageSize", 0);
    } else if (jpeg || (autoSize && engineLength != 0)) {
      doc.SetNumber(u"ImageDimensions/Length", engineLength);
      doc.SetNumber(u"ImageSize", sideBytes);
      if (window.CompressType == 3 && engineLength < estimateLength) {
        doc.TrySetNumber(u"ImageDimensions/AddLines", estimateLength - engineLength);
      }
    } else {
      doc.SetNumber(u"ImageDimensions/Length", sideLines);
      doc.SetNumber(u"ImageSize", sideBytes);
    }
    if (in.pendingDoubleFeed != 0) {
      doc.CreateUnderResult(u"ErrorCode", FormatStringC(u"%lu", in.pendingDoubleFeed), u"CreateNode ErrorCode failed");
      doc.CreateUnderResult(u"Description", GetScannerErrorText(in.pendingDoubleFeed),
                            u"CreateNode Description failed");
    }

    const DWORD linesBefore = sideLines >= lines ? sideLines - lines : 0;
    const DWORD frontLinesBefore = in.sideLines[0] >= lines ? in.sideLines[0] - lines : 0;
    const ULONGLONG lineOffset = jpeg ? 0 : interleaved ? frontLinesBefore : linesBefore;
    doc.SetNumber(u"Address/LineOffset", lineOffset);
    doc.SetText(u"Format/Compression", jpeg ? u"JPG" : u"None");
    if (!known) c.lineOrder = doc.Get(u"Format/LineOrders/Enum/Value[@IsCurrent=\"true\"]");
    doc.SetText(u"Format/LineOrder", c.lineOrder);
    if (!known) c.pixelOrder = doc.Get(u"Format/PixelOrders/Enum/Value[@IsCurrent=\"true\"]");
    doc.SetText(u"Format/PixelOrder", c.pixelOrder);
    if (!known) c.pixelGender = doc.Get(u"Format/PixelGenders/Enum/Value[@IsCurrent=\"true\"]");
    doc.SetText(u"Format/PixelGender", c.pixelGender);
    if (!known) c.bitOrder = doc.Get(u"Format/BitOrders/Enum/Value[@IsCurrent=\"true\"]");
    doc.SetText(u"Format/BitOrder", c.bitOrder);
    // A stream without a positive depth would make the width a division by zero.
    if (!known) c.bitsPerPixel = doc.BitDepth();
    const LONG bitsPerPixel = c.bitsPerPixel;
    if (bitsPerPixel <= 0) throw StepFailed{u"GetAttributeInt(kBITDEPTH) failed"};
    doc.SetNumber(u"Format/BitsPerPixel", static_cast<ULONGLONG>(bitsPerPixel));
    const ULONGLONG width = jpeg ? engineWidth : ULONGLONG{in.bytesPerLine} * 8 / static_cast<ULONGLONG>(bitsPerPixel);
    doc.SetNumber(u"ImageDimensions/Width", width);
    // Frame values are thousandths of an inch.
    if (!known) {
      c.frameLeft = doc.GetInt(u"Frame/Left", 0);
      c.frameTop = doc.GetInt(u"Frame/Top", 0);
    }
    const LONG frameLeft = c.frameLeft, frameTop = c.frameTop;
    doc.SetText(u"ImageDimensions/Left", FormatStringC(u"%lld", static_cast<LONGLONG>(frameLeft) * window.XRes / 1000));
    doc.SetText(u"ImageDimensions/Top", FormatStringC(u"%lld", static_cast<LONGLONG>(frameTop) * window.YRes / 1000));

    if (jpeg) {
      // Offsets and counts of the framed stream the caller receives.
      if (endOfImage) doc.SetNumber(u"Format/JPG_MCU", jpegBlockCount);
      const ULONGLONG before = sideBytes >= bytes ? sideBytes - bytes : 0;
      doc.SetNumber(u"Address/LineOffset", before);
      doc.SetNumber(u"Address/ByteOffset", before);
      doc.SetNumber(u"Address/NumberOfBytes", bytes);
    } else {
      doc.SetNumber(u"Address/ByteOffset", lineOffset * in.bytesPerLine);
      doc.SetNumber(u"Address/NumberOfBytes", ULONGLONG{in.bytesPerLine} * lines);
    }

    if (!known) c.gammaApplied = doc.Has(u"./UseVRSGammaTable/Enum/Value[.='On'][@IsCurrent='true']");
    if (c.gammaApplied) doc.SetNumber(u"GammaApplied", 1);
    if (blank) doc.CreateUnderResult(u"PageWasBlank", u"", u"CreateNode PageWasBlank failed  ");

    *metadata = doc.Text();
    // Everything read of the settings was read without a failure: later blocks may take it.
    c.valid = true;
    return true;
  } catch (const StepFailed& failure) {
    if ((m_log._getFeatureFlag() & LEC_Error) != 0 && m_log.GetLogObject() != nullptr) {
      m_log._LogFmtError(u"GenerateMetaData failed because %s", failure.step.c_str());
    }
    return false;
  }
}
