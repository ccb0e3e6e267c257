// The engine family's record sets: the conversion of the current settings into up to three windows
// with their tables, the imprinter parameters, and the accessors of the window being scanned.
#include <cstring>
#include <vector>

#include "CScannerSettings_CX.h"
#include "DocumentSourceOrder.h"
#include "ProcessRecords.h"
#include "common/FuncTraceHolder.h"

using platform::BStr;
using platform::BSTR;
using platform::BYTE;
using platform::DWORD;
using platform::LONG;
using platform::LPCWSTR;
using platform::WORD;

namespace {

constexpr std::size_t kVendorSPOffset = 40;
constexpr std::size_t kVSPLengthOffset = 41;

}  // namespace

bool CScannerSettings_CX::ConvertXmlToSettings(LPCWSTR currentSettings) {
  // Declared before the trace, so the address handed to the trace stays valid until the trace is
  // destroyed.
  bool result = false;
  CFuncTraceHolder trace(m_logCX.Trace(u"ConvertXmlToSettings"));
  if (trace) trace->SetReturnBool(&result);
  // Both selections are dropped before anything can fail, so even after a failed conversion the
  // accessors no longer answer from the third set.
  m_bSecondSelected = false;
  m_bThirdSelected = false;

  // The current settings UpdateCurrent has just made are used as they are, not parsed again.
  MSXML6StoreBSTR parsed;
  MSXML6StoreBSTR* handed = HandedOverParse(currentSettings);
  if (handed == nullptr) {
    if (!parsed.Initialize()) {
      m_logCX.Error(u"ConvertXmlToSettings failed because MSXML6StoreBSTR.Initialize() failed");
      return result;
    }
    if (!parsed.ParseXML(currentSettings)) {
      m_logCX.Error(u"ConvertXmlToSettings failed to parse strCurrentSettings");
      return result;
    }
  }
  MSXML6StoreBSTR& current = handed != nullptr ? *handed : parsed;

  // The imprinter parameters come from the master store, not from the settings text passed in.
  // This runs before the window records are touched, so a failure here leaves them as they were.
  BYTE imprinter = 0;
  if (m_pParent != nullptr && m_pParent->FindImprinter(imprinter) == 0 && imprinter != 0) {
    m_Supported.SeekRootNode();
    if (!ConvertXmlToImprinterParam(m_Supported)) {
      m_logCX.Error(u"ConvertXmlToSettings failed becasue of ConvertXmlToImprinterParam");
      return result;
    }
  }
  current.SeekRootNode();

  if (!current.SetContext(u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]")) {
    m_logCX.Error(u"ConvertXmlToSettings cannot find current DocumentSource");
    return result;
  }
  // Each position is a saved context that must be given back to the store with FreeContext.
  struct Source {
    DocumentSourceKind kind;
    bool hasId = false;
    StoreContext* position = nullptr;
  };
  // At most three sources are collected. The size is tested before SeekNext, so a fourth selected
  // item is ignored.
  std::vector<Source> sources;
  do {
    Source source;
    BStr text;
    if (!current.GetAttribute(u"Type", text)) {
      m_logCX.Error(u"ConvertXmlToSettings cannot find DocumentSource type");
      // The guard that frees the positions does not exist yet, so they are freed by hand on this
      // exit.
      for (Source& s : sources) current.FreeContext(s.position);
      return result;
    }
    source.kind.type = text.Str();
    source.hasId = current.GetAttribute(u"ID", text);
    if (source.hasId) source.kind.id = text.Str();
    source.position = current.SaveContext();
    sources.push_back(std::move(source));
  } while (sources.size() < 3 && current.SeekNext());
  // Frees the positions on every later exit, including an exception. It is declared after the list
  // and therefore destroyed before it.
  struct FreePositions {
    MSXML6StoreBSTR& store;
    std::vector<Source>& list;
    ~FreePositions() {
      for (Source& s : list) store.FreeContext(s.position);
    }
  } freePositions{current, sources};
  // With two or three sources a missing ID fails here, before the flags below are cleared. A
  // single source without one fails later, in compute.
  if (sources.size() > 1) {
    for (const Source& s : sources) {
      if (!s.hasId) {
        m_logCX.Error(u"ConvertXmlToSettings cannot find DocumentSource type");
        return result;
      }
    }
  }
  m_bHasSecond = false;
  m_bHasThird = false;

  std::vector<DocumentSourceKind> kinds;
  for (const Source& s : sources) kinds.push_back(s.kind);
  // Holds indexes into sources, negative for an unused record: {1, 0, -1} would make the second
  // item the first window, the first item the second window, and leave no third.
  const std::array<int, 3> assigned = AssignDocumentSources(kinds);

  // Each record is computed in a working set; a failure leaves the sets copied so far and the first
  // set as it was.
  auto compute = [&](int index, WindowRecordSet& record) {
    const Source& source = sources[static_cast<std::size_t>(index)];
    // Starting from zeros keeps bytes of an earlier window out of the new descriptor.
    std::memset(record.Descriptor, 0, kWindowDescriptorSize);
    record.Descriptor[kVendorSPOffset] = 0xFF;
    record.Descriptor[kVSPLengthOffset] = m_WindowConstants.vendorSpecificLength;
    if (!source.hasId) {
      m_logCX.Error(u"ConvertXmlToSettings cannot find second image source type");
      throw false;
    }
    record.ID = source.kind.id;
    // Collecting the sources moved the store on, so it is put back on this item before its values
    // are read.
    current.RestoreContext(source.position);
    ConvertXmlToSettingsForSource(current, record.Descriptor, record.Gamma, nullptr, record.Matrix,
                                  &record.TopMargin, &record.BottomMargin);
  };
  try {
    // Computed first but copied last. If the third of three sources fails, the second record is
    // already new and flagged, while the first and third keep their old contents.
    WindowRecordSet first;
    compute(assigned[0], first);
    if (assigned[1] >= 0) {
      WindowRecordSet second;
      compute(assigned[1], second);
      m_Records[1] = second;
      m_bHasSecond = true;
    }
    if (assigned[2] >= 0) {
      WindowRecordSet third;
      compute(assigned[2], third);
      m_Third = third;
      m_bHasThird = true;
    }
    m_Records[0] = first;
  } catch (bool) {
    return result;
  }
  result = true;
  return result;
}

// Called through a lambda during the computation, so an override in a derived class takes effect
// there.
void CScannerSettings_CX::AdjustWindowDescription(BYTE*) {}

// All the arguments are ignored: the whole current text is copied for any source and side, and
// output is not written.
BSTR CScannerSettings_CX::GetCurrentForSource(LPCWSTR, LPCWSTR, MSXML6StoreBSTR&) { return m_bstrCurrent.Copy(); }

bool CScannerSettings_CX::ConvertXmlToImprinterParam(MSXML6StoreBSTR& store) {
  bool result = false;
  CFuncTraceHolder trace(m_logCX.Trace(u"ConvertXmlToImprinterParam"));
  if (trace) trace->SetReturnBool(&result);
  result = m_Imprinter.ReadFrom(store);
  return result;
}

bool CScannerSettings_CX::ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, BYTE* descriptor, BYTE* gamma,
                                                        BYTE*, BYTE* matrix, LONG* topMargin, LONG* bottomMargin) {
  CFuncTraceHolder trace(m_logCX.Trace(u"ConvertXmlToSettingsForSource"));
  // Throws instead of returning false, so a caller must catch a bool as ConvertXmlToSettings does.
  // The second table is not checked because it is unused and may be null.
  if (descriptor == nullptr || gamma == nullptr || matrix == nullptr || topMargin == nullptr ||
      bottomMargin == nullptr) {
    throw false;
  }
  // A copy, so the overscan values of this call do not alter the stored constants.
  WindowConstants constants = m_WindowConstants;
  constants.overscanExtension = m_lOverscanExtension;
  constants.overscanMargins[0] = m_lAutoOverscanMargin1;
  constants.overscanMargins[1] = m_lAutoOverscanMargin2;
  WindowComputationContext context{
      m_logCX,
      constants,
      g_CorvexInq,
      m_Supported,
      m_bHWIP[HWIP_CropDeskew],
      m_WindowFlags,
      [this](LPCWSTR text, BYTE* area) { return ParseGamma(text, area); },
      [this](LPCWSTR text, BYTE* out) { return ParseMatrix(text, out); },
      [this](BYTE* d) { AdjustWindowDescription(d); },
  };
  // The casts give the plain pointers their array sizes back. Nothing checks those sizes, so the
  // caller's buffers must be at least that large.
  ComputeWindowDescriptor(context, store, *reinterpret_cast<BYTE(*)[kWindowDescriptorSize]>(descriptor),
                          *reinterpret_cast<BYTE(*)[kGammaBufferSize]>(gamma),
                          *reinterpret_cast<BYTE(*)[kMatrixSize]>(matrix), *topMargin, *bottomMargin);
  return true;
}

// Only the selection flag decides, not m_bHasThird, so the third set must be selected only when it
// exists. The pointers lead into the record itself, and a later conversion changes what they show.
void CScannerSettings_CX::GetGammaTable(BYTE** ppbyRed, BYTE** ppbyGreen, BYTE** ppbyBlue, WORD* pwSize) {
  if (!m_bThirdSelected) {
    CQSNScannerSettingsBase::GetGammaTable(ppbyRed, ppbyGreen, ppbyBlue, pwSize);
    return;
  }
  if (pwSize != nullptr) *pwSize = HasWideGammaTable() ? 512 : 256;
  // The colour tables lie kGammaAreaSize apart whether the reported size is 256 or 512.
  if (ppbyRed != nullptr) *ppbyRed = m_Third.Gamma;
  if (ppbyGreen != nullptr) *ppbyGreen = m_Third.Gamma + kGammaAreaSize;
  if (ppbyBlue != nullptr) *ppbyBlue = m_Third.Gamma + 2 * kGammaAreaSize;
}

ColorMatrix CScannerSettings_CX::GetMartix() {
  if (!m_bThirdSelected) return CQSNScannerSettingsBase::GetMartix();
  ColorMatrix matrix;
  std::memcpy(matrix.bytes, m_Third.Matrix, kMatrixSize);
  return matrix;
}

BYTE* CScannerSettings_CX::GetWindowDescription() {
  if (!m_bThirdSelected) return CQSNScannerSettingsBase::GetWindowDescription();
  CFuncTraceHolder trace(m_logCX.Trace(u"GetWindowDescription"));
  return m_Third.Descriptor;
}

std::u16string CScannerSettings_CX::GetImageSourceID() {
  return m_bThirdSelected ? m_Third.ID : CQSNScannerSettingsBase::GetImageSourceID();
}

// Takes effect with the next conversion; descriptors already computed are not changed.
void CScannerSettings_CX::SetDescriptorConstants(BYTE vendorSpecificLength, WORD halftone, BYTE jpegQualityHigh,
                                                 BYTE jpegQualityLow) {
  m_WindowConstants.vendorSpecificLength = vendorSpecificLength;
  m_WindowConstants.halftone = halftone;
  m_WindowConstants.jpegQualityHigh = jpegQualityHigh;
  m_WindowConstants.jpegQualityLow = jpegQualityLow;
}

void CScannerSettings_CX::SetLineMultiples(DWORD uncompressedTwoSided, DWORD uncompressedOneSided,
                                           DWORD compressedTwoSided, DWORD compressedOneSided) {
  // Compression adds 2 to the index and one-sided scanning adds 1, so compressed one-sided is
  // entry 3.
  m_WindowConstants.lineMultiples[0] = uncompressedTwoSided;
  m_WindowConstants.lineMultiples[1] = uncompressedOneSided;
  m_WindowConstants.lineMultiples[2] = compressedTwoSided;
  m_WindowConstants.lineMultiples[3] = compressedOneSided;
}
