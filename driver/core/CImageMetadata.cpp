#include "CImageMetadata.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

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

// The elements whose values may change from block to block while the settings text, the source
// and the side stay: the block's counts and offsets and what the window and the driver object say.
// Everything else a block stores is read of those settings and stays with them.
constexpr std::u16string_view kBlockElements[] = {
    u"EstimateLength",        u"EstimateImageSize",          u"Address/Page",          u"Address/Image",
    u"Address/Side",          u"Address/NumberOfLines",      u"Address/ScanMode",      u"Address/OverScan",
    u"Address/Crop",          u"Format/BytesPerLine",        u"Resolutions/X",         u"Resolutions/Y",
    u"Address/ImageFromTheStream", u"ImageDimensions/Length", u"ImageDimensions/AddLines", u"ImageSize",
    u"Address/LineOffset",    u"Format/Compression",         u"ImageDimensions/Width", u"ImageDimensions/Left",
    u"ImageDimensions/Top",   u"Format/JPG_MCU",             u"Address/ByteOffset",    u"Address/NumberOfBytes",
    u"Address/LinesPerSide"};
constexpr std::size_t kBlockElementCount = std::size(kBlockElements);
using BlockValues = std::array<std::u16string, kBlockElementCount>;

int BlockElementIndex(std::u16string_view path) {
  for (std::size_t i = 0; i < kBlockElementCount; ++i)
    if (kBlockElements[i] == path) return static_cast<int>(i);
  return -1;
}

// A value that is written as it is: the serializer escapes none of its characters.
bool WrittenAsItIs(const std::u16string& value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-';
  });
}

// The kept text of the settings' blocks with this block's values in their places.
std::u16string JoinKeptText(const MetadataCache& c, const BlockValues& values) {
  std::size_t size = 0;
  for (const std::u16string& piece : c.textPieces) size += piece.size();
  for (std::size_t element : c.pieceElement) size += values[element].size();
  std::u16string text;
  text.reserve(size);
  for (std::size_t i = 0; i < c.pieceElement.size(); ++i) {
    text += c.textPieces[i];
    text += values[c.pieceElement[i]];
  }
  text += c.textPieces.back();
  return text;
}

// The same settings text (compared as bytes: equal or not is all that counts).
bool SameText(const std::u16string& kept, std::u16string_view text) {
  return kept.size() == text.size() && std::memcmp(kept.data(), text.data(), text.size() * sizeof(char16_t)) == 0;
}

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
// A block of settings whose text is kept (MetadataCache) is written from that text instead: the
// steps then only note the values of the block's elements.
class CImageMetadata::Builder {
 public:
  explicit Builder(bool fromKeptText) : m_live(!fromKeptText) {}

  // The template resource cannot change while the driver runs: the cache keeps its text. While the
  // cache keeps no text for the settings yet, the template's values of the block's elements are
  // noted (an element a block does not store keeps that value).
  void LoadTemplate(MetadataCache* cache) {
    BStr loaded;
    if (cache == nullptr || cache->resultTemplate.IsNull()) loaded = BStr::Attach(LoadXmlResource(kResultTemplateId));
    const BStr& text = loaded.IsNull() && cache != nullptr ? cache->resultTemplate : loaded;
    if (text.IsNull()) throw StepFailed{u"GetXMLfromResources() failed"};
    if (!m_result.ParseXML(text) || !m_result.SeekRootNode()) throw StepFailed{u"ParseXML(strMetaData) failed"};
    if (cache != nullptr && !loaded.IsNull()) cache->resultTemplate = std::move(loaded);
    m_noting = cache != nullptr && cache->textPieces.empty() && !cache->textTried;
    for (std::size_t i = 0; m_noting && i < kBlockElementCount; ++i) {
      BStr value;
      m_noting = m_result.GetString(std::u16string(kBlockElements[i]).c_str(), value);
      m_templateValues[i] = value.Str();
    }
    m_values = m_templateValues;
    m_result.SeekRootNode();
  }

  // The current settings of the side, as the settings object answers them; what it adds under
  // Result goes into output.
  static BStr FetchCurrent(const CurrentForSourceFn& currentForSource, LPCWSTR sourceId, LPCWSTR side,
                           MSXML6StoreBSTR& output) {
    BStr text;
    if (currentForSource) text = BStr::Attach(currentForSource(sourceId, side, output));
    if (text.IsNull()) throw StepFailed{u"GetCurrent() failed"};
    return text;
  }
  static bool CacheHolds(const MetadataCache* cache, const BStr& text, LPCWSTR sourceId, LPCWSTR side,
                         bool interleaved) {
    return cache != nullptr && cache->valid && cache->interleaved == interleaved && cache->side == side &&
           cache->sourceId == sourceId && SameText(cache->currentText, text.View());
  }
  // Drops what the cache holds of settings other than these (the template's text stays).
  static void Forget(MetadataCache* cache) {
    cache->valid = false;
    cache->textPieces.clear();
    cache->pieceElement.clear();
    cache->templateValues.clear();
    cache->textTried = false;
  }

  // True when the cache already holds what this block would read of the current settings (the
  // settings are then not parsed); otherwise the cache is made ready to record it.
  bool LoadCurrent(const CurrentForSourceFn& currentForSource, LPCWSTR sourceId, LPCWSTR side, bool interleaved,
                   MetadataCache* cache) {
    BStr text;
    try {
      text = FetchCurrent(currentForSource, sourceId, side, m_result);
    } catch (const StepFailed&) {
      m_result.SeekRootNode();
      throw;
    }
    m_result.SeekRootNode();
    if (CacheHolds(cache, text, sourceId, side, interleaved)) return true;
    if (cache != nullptr) {
      Forget(cache);
      cache->currentText = text.Str();
      cache->sourceId = sourceId;
      cache->side = side;
      cache->interleaved = interleaved;
    }
    if (!m_current.ParseXML(text)) throw StepFailed{u"ParseXML(strCurrenSet) failed"};
    return false;
  }

  // Starts a block written from the kept text: its elements begin with the template's values.
  void StartFromKeptText(const MetadataCache& cache) {
    for (std::size_t i = 0; i < kBlockElementCount; ++i) m_values[i] = cache.templateValues[i];
  }

  void SetText(LPCWSTR path, const std::u16string& value) {
    Note(path, value);
    if (m_live && !m_result.SetString(path, value.c_str()))
      throw StepFailed{u"SetString(" + std::u16string(path) + u") failed"};
  }
  void SetNumber(LPCWSTR path, ULONGLONG value) {
    const std::u16string text = FormatStringC(u"%llu", value);
    Note(path, text);
    if (m_live && !m_result.SetString(path, text.c_str())) {
      throw StepFailed{u"SetInt(" + std::u16string(path) + u") failed"};
    }
  }
  bool TrySetNumber(LPCWSTR path, ULONGLONG value) {
    const std::u16string text = FormatStringC(u"%llu", value);
    Note(path, text);
    return !m_live || m_result.SetString(path, text.c_str());
  }
  bool TrySetText(LPCWSTR path, LPCWSTR value) {
    Note(path, value);
    return !m_live || m_result.SetString(path, value);
  }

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

  // The block's document from the kept text; null when one of its values would not be written as
  // it is (the block is then built in a document).
  BSTR KeptText(const MetadataCache& cache) const {
    if (!std::all_of(m_values.begin(), m_values.end(), WrittenAsItIs)) return nullptr;
    const std::u16string text = JoinKeptText(cache, m_values);
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }

  // After the block's document `written` was built: keeps its text, cut where the block's values
  // go, for the later blocks of these settings. Kept only when the pieces with this block's values
  // give `written` again, byte for byte.
  void KeepText(MetadataCache& cache, std::u16string_view written) {
    if (!m_noting) return;
    cache.textTried = true;
    BlockValues markers;
    for (std::size_t i = 0; i < kBlockElementCount; ++i) {
      markers[i] = u"{{" + FormatStringC(u"%u", static_cast<unsigned>(i)) + u"}}";
      if (!m_result.SetString(std::u16string(kBlockElements[i]).c_str(), markers[i].c_str())) return;
    }
    BStr cut;
    if (!m_result.GetXML(cut)) return;
    const std::u16string_view text = cut.View();
    std::vector<std::pair<std::size_t, std::size_t>> at;  // position in the text, element
    for (std::size_t i = 0; i < kBlockElementCount; ++i) {
      const std::size_t found = text.find(markers[i]);
      if (found == std::u16string_view::npos || text.find(markers[i], found + 1) != std::u16string_view::npos) return;
      at.emplace_back(found, i);
    }
    std::sort(at.begin(), at.end());
    MetadataCache kept;
    std::size_t from = 0;
    for (const auto& [position, element] : at) {
      kept.textPieces.emplace_back(text.substr(from, position - from));
      kept.pieceElement.push_back(element);
      from = position + markers[element].size();
    }
    kept.textPieces.emplace_back(text.substr(from));
    if (JoinKeptText(kept, m_values) != written) return;
    cache.textPieces = std::move(kept.textPieces);
    cache.pieceElement = std::move(kept.pieceElement);
    cache.templateValues.assign(m_templateValues.begin(), m_templateValues.end());
  }

 private:
  void Note(LPCWSTR path, std::u16string_view value) {
    if (!m_live || m_noting) {
      const int element = BlockElementIndex(path);
      if (element >= 0) m_values[static_cast<std::size_t>(element)] = value;
    }
  }

  bool m_live;
  bool m_noting = false;  // the block's values are noted for keeping its text
  BlockValues m_templateValues;
  BlockValues m_values;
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
    // A block that adds no element to the template is written from the text kept for its
    // settings, when the cache keeps one and the settings are still those.
    const bool plain = in.pendingDoubleFeed == 0 && !blank;
    const LPCWSTR readSideText = interleaved || in.currentSide == 0 ? u"Front" : u"Back";
    bool fromKept = false;
    if (plain && in.cache != nullptr && !in.cache->textPieces.empty()) {
      MSXML6StoreBSTR unused;  // what the settings add under Result is in the kept text already
      const BStr text = Builder::FetchCurrent(in.currentForSource, sourceId, readSideText, unused);
      fromKept = Builder::CacheHolds(in.cache, text, sourceId, readSideText, interleaved);
      if (!fromKept) Builder::Forget(in.cache);
    }
    if (fromKept && Build(true, interleaved, window, lines, bytes, endOfImage, metadata, sourceId, engineWidth,
                          engineLength, blank, jpegBlockCount, in))
      return true;
    return Build(false, interleaved, window, lines, bytes, endOfImage, metadata, sourceId, engineWidth, engineLength,
                 blank, jpegBlockCount, in);
  } catch (const StepFailed& failure) {
    if ((m_log._getFeatureFlag() & LEC_Error) != 0 && m_log.GetLogObject() != nullptr) {
      m_log._LogFmtError(u"GenerateMetaData failed because %s", failure.step.c_str());
    }
    return false;
  }
}

bool CImageMetadata::Build(bool fromKept, bool interleaved, const WindowDescription& window, DWORD lines,
                           ULONGLONG bytes, bool endOfImage, BSTR* metadata, LPCWSTR sourceId, DWORD engineWidth,
                           DWORD engineLength, bool blank, DWORD jpegBlockCount, MetadataInputs& in) {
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

  Builder doc(fromKept);
  // Interleaved blocks take their format from the front side's stream. What is read of the
  // settings below comes from the cache when it holds this side's values (`known`), else it is
  // read and recorded there (a scratch record without a cache).
  MetadataCache scratch;
  MetadataCache& c = in.cache != nullptr ? *in.cache : scratch;
  bool known = true;
  if (fromKept) {
    doc.StartFromKeptText(c);
  } else {
    doc.LoadTemplate(in.cache);
    known = doc.LoadCurrent(in.currentForSource, sourceId, interleaved ? u"Front" : sideText.c_str(), interleaved,
                            in.cache);
  }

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
    // The front end splits the stream by it: the engine's runs, not the template's.
    doc.SetNumber(u"Address/LinesPerSide", in.linesPerSide);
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

  if (fromKept) {
    *metadata = doc.KeptText(c);
    return *metadata != nullptr;
  }
  *metadata = doc.Text();
  // Everything read of the settings was read without a failure: later blocks may take it.
  c.valid = true;
  if (in.cache != nullptr && !blank && in.pendingDoubleFeed == 0) doc.KeepText(c, {*metadata, SysStringLen(*metadata)});
  return true;
}
