#include "CImageMetadata.h"

#include <cstring>
#include <string>
#include <string_view>

#include "ExportLayer.h"
#include "common/LogClient.h"

using namespace platform;
using namespace resultelements;

namespace {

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

// The same settings text (compared as bytes: equal or not is all that counts).
bool SameText(const std::u16string& kept, std::u16string_view text) {
  return kept.size() == text.size() && std::memcmp(kept.data(), text.data(), text.size() * sizeof(char16_t)) == 0;
}

// The side whose settings describe the block: interleaved blocks take the front side's.
LPCWSTR SideToRead(const BlockFacts& block) {
  return block.interleaved || block.in.currentSide == 0 ? u"Front" : u"Back";
}

// The current settings as a store, read by the steps that fill SettingsValues.
class CurrentSettings {
 public:
  explicit CurrentSettings(MSXML6StoreBSTR& store) : m_store(store) {}

  // Moves the store to path (absolute or relative to its context).
  void Select(const std::u16string& path) {
    if (!m_store.SetContext(path.c_str())) throw StepFailed{u"SetContext(" + path + u") failed"};
  }
  StoreContext* Save() { return m_store.SaveContext(); }
  void Restore(StoreContext* context) {
    m_store.RestoreContext(context);
    m_store.FreeContext(context);
  }

  // A text below the context.
  std::u16string Get(const std::u16string& path) {
    BStr text;
    if (!m_store.GetString(path.c_str(), text)) throw StepFailed{u"GetString(" + path + u") failed"};
    return text.Str();
  }
  bool Has(const std::u16string& path) {
    BStr text;
    return m_store.GetString(path.c_str(), text);
  }
  LONG GetInt(const std::u16string& path, LONG defaultValue) { return m_store.GetInt(path.c_str(), defaultValue); }
  LONG BitDepth() { return m_store.GetAttributeInt(u"BitDepth", 0); }

  // Leaves the store on the set stream of the side's set image source and answers the stream's
  // path, with the IDs of both.
  std::u16string StreamOf(const std::u16string& type, std::u16string& imageSourceId, std::u16string& streamId) {
    Select(u".//Item[@Name=\"ImageSource\"][@Type=" + Quoted(type) + u"][@IsSet=\"true\"]");
    Select(u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
    const std::u16string path = ContextPath();
    imageSourceId = IdAfter(path, u"ImageSources/List/Item[@ID=\"");
    streamId = IdAfter(path, u"Streams/List/Item[@ID=\"");
    return path;
  }

 private:
  // The absolute path of the context node: each element with its ID and DependsOnValue predicates.
  std::u16string ContextPath() {
    StoreContext* saved = m_store.SaveContext();
    std::u16string path;
    BStr name;
    while (m_store.GetCurrentNodeName(name) && name.View() != u"#document") {
      std::u16string segment = name.Str();
      std::u16string value;
      if (m_store.GetAttributeText(u"ID", value)) segment += u"[@ID=" + Quoted(value) + u"]";
      if (m_store.GetAttributeText(u"DependsOnValue", value)) {
        segment += u"[@DependsOnValue=" + Quoted(value) + u"]";
      }
      path = u"/" + segment + path;
      if (!m_store.SeekParent()) break;
    }
    Restore(saved);
    return path;
  }

  MSXML6StoreBSTR& m_store;
};

// What a block takes of the current settings of the document source and side.
SettingsValues ReadSettings(MSXML6StoreBSTR& store, LPCWSTR sourceId, LPCWSTR side, bool interleaved) {
  CurrentSettings current(store);
  SettingsValues values;
  current.Select(u"//Item[@Name=\"DocumentSource\"][@ID=" + Quoted(sourceId) + u"]");
  std::u16string streamPath;
  if (interleaved) {
    StoreContext* atSource = current.Save();
    try {
      current.StreamOf(u"Back", values.backImageSource, values.backStream);
    } catch (...) {
      current.Restore(atSource);
      throw;
    }
    current.Restore(atSource);
    streamPath = current.StreamOf(u"Front", values.imageSource, values.stream);
  } else {
    streamPath = current.StreamOf(side, values.imageSource, values.stream);
  }
  // From here on the store stays on the stream.
  values.documentSource = IdAfter(streamPath, u"DocumentSources/List/Item[@ID=\"");
  // The stream's format, by its current marks (the settings may hold every value).
  values.pixels = current.Get(u"Format/Pixels/Enum/Value[@IsCurrent=\"true\"]");
  if (values.pixels != u"SingleChannel") {
    values.interleave = current.Get(u"Format/Interleaves/Enum/Value[@IsCurrent=\"true\"]");
  }
  values.alignment = current.GetInt(u"Format/Alignments/Range/Value", 1);
  values.lineOrder = current.Get(u"Format/LineOrders/Enum/Value[@IsCurrent=\"true\"]");
  values.pixelOrder = current.Get(u"Format/PixelOrders/Enum/Value[@IsCurrent=\"true\"]");
  values.pixelGender = current.Get(u"Format/PixelGenders/Enum/Value[@IsCurrent=\"true\"]");
  values.bitOrder = current.Get(u"Format/BitOrders/Enum/Value[@IsCurrent=\"true\"]");
  // A stream without a positive depth would make the width a division by zero.
  values.bitsPerPixel = current.BitDepth();
  if (values.bitsPerPixel <= 0) throw StepFailed{u"GetAttributeInt(kBITDEPTH) failed"};
  // Frame values are thousandths of an inch.
  values.frameLeft = current.GetInt(u"Frame/Left", 0);
  values.frameTop = current.GetInt(u"Frame/Top", 0);
  values.gammaApplied = current.Has(u"./UseVRSGammaTable/Enum/Value[.='On'][@IsCurrent='true']");
  return values;
}

// The current settings of the side, as the settings object answers them; what it adds under
// Result goes into output.
BStr FetchCurrent(const CurrentForSourceFn& currentForSource, LPCWSTR sourceId, LPCWSTR side,
                  MSXML6StoreBSTR& output) {
  BStr text;
  if (currentForSource) text = BStr::Attach(currentForSource(sourceId, side, output));
  if (text.IsNull()) throw StepFailed{u"GetCurrent() failed"};
  return text;
}

bool CacheHolds(const MetadataCache* cache, const BStr& text, LPCWSTR sourceId, LPCWSTR side, bool interleaved) {
  return cache != nullptr && cache->valid && cache->interleaved == interleaved && cache->side == side &&
         cache->sourceId == sourceId && SameText(cache->currentText, text.View());
}

// Drops what the cache holds of settings other than these (the template's text stays).
void Forget(MetadataCache& cache) {
  cache.valid = false;
  static_cast<KeptResultText&>(cache) = KeptResultText{};
}

// The template resource cannot change while the driver runs: the cache keeps its text.
void LoadTemplate(MSXML6StoreBSTR& result, MetadataCache* cache) {
  BStr loaded;
  if (cache == nullptr || cache->resultTemplate.IsNull()) {
    loaded = BStr::Attach(LoadXmlResource(CImageMetadata::kResultTemplateId));
  }
  const BStr& text = loaded.IsNull() && cache != nullptr ? cache->resultTemplate : loaded;
  if (text.IsNull()) throw StepFailed{u"GetXMLfromResources() failed"};
  if (!result.ParseXML(text) || !result.SeekRootNode()) throw StepFailed{u"ParseXML(strMetaData) failed"};
  if (cache != nullptr && !loaded.IsNull()) cache->resultTemplate = std::move(loaded);
}

// The template's elements an image is described without: a failed write of theirs is not fatal.
bool MayFail(Id id) { return id == kPage || id == kCrop || id == kAddLines; }

// Writes the block's values into the template held by the store at its root.
void WriteToStore(MSXML6StoreBSTR& result, const ResultValues& values) {
  for (const Element& element : kElements) {
    if (element.scope == Scope::kAdded || !values.Has(element.id)) continue;
    const LPCWSTR path = RelativePath(element.id);
    if (!result.SetString(path, values.Text(element.id).c_str()) && !MayFail(element.id)) {
      throw StepFailed{(values.IsNumber(element.id) ? u"SetInt(" : u"SetString(") + std::u16string(path) +
                       u") failed"};
    }
  }
  // The additions go under Result, after what the settings object added there.
  for (const Element& element : kElements) {
    if (element.scope != Scope::kAdded || !values.Has(element.id)) continue;
    const std::u16string& text = values.Text(element.id);
    if (!result.CreateNode(RelativePath(element.id)) || (!text.empty() && !result.SetCurrentNodeText(text.c_str()))) {
      result.SeekRootNode();
      throw StepFailed{u"CreateNode " + std::u16string(RelativePath(element.id)) + u" failed"};
    }
    result.SeekRootNode();
  }
}

}  // namespace

bool CImageMetadata::GenerateMetaData(const WindowDescription& window, DWORD lines, ULONGLONG bytes,
                                      bool endOfImage, BSTR* metadata, LPCWSTR sourceId, DWORD engineWidth,
                                      DWORD engineLength, DWORD /*engineThird*/, bool blank,
                                      DWORD jpegBlockCount, MetadataInputs& in) {
  const bool interleaved = ScansBothSides(window) && in.interleavedTransfer && window.CompressType == 0;
  return Generate({window, lines, bytes, endOfImage, engineWidth, engineLength, blank, jpegBlockCount, interleaved,
                   sourceId, in.bytesPerLine, in},
                  metadata, in);
}

bool CImageMetadata::GenerateMetaDataInterleaved(const WindowDescription& window, DWORD lines, ULONGLONG bytes,
                                                 bool endOfImage, BSTR* metadata, LPCWSTR sourceId,
                                                 DWORD engineWidth, DWORD engineLength, DWORD /*engineThird*/,
                                                 bool blank, DWORD jpegBlockCount, MetadataInputs& in) {
  return Generate(
      {window, lines, bytes, endOfImage, engineWidth, engineLength, blank, jpegBlockCount, true, sourceId,
       in.bytesPerLine, in},
      metadata, in);
}

bool CImageMetadata::Generate(const BlockFacts& block, BSTR* metadata, MetadataInputs& in) {
  if (metadata != nullptr) *metadata = nullptr;
  try {
    if (metadata == nullptr || block.sourceId == nullptr) throw StepFailed{u"of invalid parameter."};
    // A block that adds no element to the template is written from the text kept for its
    // settings, when the cache keeps one and the settings are still those.
    MetadataCache* cache = in.cache;
    if (in.pendingDoubleFeed == 0 && !block.blank && cache != nullptr && !cache->textPieces.empty()) {
      MSXML6StoreBSTR unused;  // what the settings add under Result is in the kept text already
      const LPCWSTR side = SideToRead(block);
      const BStr text = FetchCurrent(in.currentForSource, block.sourceId, side, unused);
      if (CacheHolds(cache, text, block.sourceId, side, block.interleaved)) {
        in.bytesPerLine = BlockBytesPerLine(block.window, block.endOfImage, block.engineWidth, block.bytesPerLine);
        *metadata = WriteKeptText(*cache, ComputeResultValues(block, cache->settings));
        if (*metadata != nullptr) return true;
        // Built in a document instead, from the bytes per line this block has set.
        BlockFacts again = block;
        again.bytesPerLine = in.bytesPerLine;
        *metadata = BuildInDocument(again, in);
        return true;
      }
      Forget(*cache);
    }
    *metadata = BuildInDocument(block, in);
    return true;
  } catch (const StepFailed& failure) {
    if ((m_log._getFeatureFlag() & LEC_Error) != 0 && m_log.GetLogObject() != nullptr) {
      m_log._LogFmtError(u"GenerateMetaData failed because %s", failure.step.c_str());
    }
    return false;
  }
}

BSTR CImageMetadata::BuildInDocument(const BlockFacts& block, MetadataInputs& in) {
  MetadataCache* cache = in.cache;
  MSXML6StoreBSTR result;
  LoadTemplate(result, cache);
  // A block of settings whose text the cache neither keeps nor tried to keep keeps it, when the
  // block adds nothing to the template.
  ResultValues templateValues;
  const bool mayKeep = cache != nullptr && cache->textPieces.empty() && !cache->textTried &&
                       ReadTemplateValues(result, templateValues);
  result.SeekRootNode();

  const LPCWSTR side = SideToRead(block);
  BStr text;
  try {
    text = FetchCurrent(in.currentForSource, block.sourceId, side, result);
  } catch (const StepFailed&) {
    result.SeekRootNode();
    throw;
  }
  result.SeekRootNode();
  // What is read of the settings comes from the cache when it holds these settings, else it is
  // read and recorded there (in a scratch record without a cache).
  SettingsValues scratch;
  SettingsValues& settings = cache != nullptr ? cache->settings : scratch;
  const bool known = CacheHolds(cache, text, block.sourceId, side, block.interleaved);
  MSXML6StoreBSTR current;
  if (!known) {
    if (cache != nullptr) {
      Forget(*cache);
      cache->currentText = text.Str();
      cache->sourceId = block.sourceId;
      cache->side = side;
      cache->interleaved = block.interleaved;
    }
    if (!current.ParseXML(text)) throw StepFailed{u"ParseXML(strCurrenSet) failed"};
  }
  in.bytesPerLine = BlockBytesPerLine(block.window, block.endOfImage, block.engineWidth, block.bytesPerLine);
  if (!known) settings = ReadSettings(current, block.sourceId, side, block.interleaved);

  const ResultValues values = ComputeResultValues(block, settings);
  WriteToStore(result, values);
  BStr xml;
  if (!result.GetXML(xml)) throw StepFailed{u"GetXML() failed"};
  // Everything read of the settings was read without a failure: later blocks may take it.
  if (cache != nullptr) {
    cache->valid = true;
    if (mayKeep && !block.blank && in.pendingDoubleFeed == 0) {
      KeepText(result, xml.View(), values, templateValues, *cache);
    }
  }
  return xml.Detach();
}
