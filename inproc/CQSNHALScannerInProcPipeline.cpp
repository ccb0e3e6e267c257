// The adapter as the pipeline's source module and memory manager: configuration, one page per
// Produce with its metadata record, and the named buffers the service is told about.
#include <cstdint>
#include <cstring>

#include "CQSNHALScannerInProc.h"
#include "common/FormatC.h"
#include "common/FuncTraceHolder.h"
#include "tt35sdk/QSNHALCodes.h"

using namespace platform;
using namespace outside;

namespace {

// 0x200000 is 2,097,152 bytes, shared by the header, the text and the stream data of one page.
constexpr LONG kMetaBufferSize = 0x200000;

// The metadata record the service writes at the front of the metadata buffer.
struct MetaRecordHeader {
  // Offsets count in bytes from the start of the buffer. A text of 12 characters gives textBytes
  // 26 with its zero, so dataOffset is 40 + 26 = 66.
  std::uint64_t textOffset;
  std::uint64_t textBytes;  // with the terminating zero
  std::uint64_t dataOffset;
  std::uint64_t dataBytes;
  std::uint64_t sideKind;  // 0 front only, 1 back only, 2 front then back
};
// The header is copied byte for byte out of the shared buffer, so its five 64-bit fields must stay
// in this order and without padding.
static_assert(sizeof(MetaRecordHeader) == 40);

// Keeps the low half of a 64-bit pointer to fit the %08X of the trace. Two different pointers can
// print alike, so the value is for logging only.
DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }

// The name as XML text: a name with markup characters stays one name.
std::u16string EscapedName(BSTR name) {
  std::u16string out;
  // A null name gives an empty string. The walk ends at the first zero character, whatever length
  // the BSTR itself carries.
  for (const char16_t* c = name ? name : u""; *c; ++c) {
    switch (*c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out += *c;
    }
  }
  return out;
}

// A record that holds together: text right behind the header, an even length with its zero, data
// right behind the text and inside the buffer.
bool RecordHoldsTogether(const MetaRecordHeader& h, LONG bufferSize) {
  // The caller has already refused sizes below 40, so the cast never sees a negative value.
  const std::uint64_t size = static_cast<std::uint64_t>(bufferSize);
  if (h.textOffset != sizeof(MetaRecordHeader)) return false;
  // At least 2 bytes are needed because the caller computes textBytes / 2 - 1, which would wrap
  // for 0. The bound by size also keeps the sum on the next line from wrapping.
  if (h.textBytes < 2 || h.textBytes % 2 != 0 || h.textBytes > size) return false;
  if (h.dataOffset != h.textOffset + h.textBytes) return false;
  // Compares with what is left of the buffer instead of adding, since dataOffset + dataBytes could
  // wrap. The first test must stay first, as it keeps size - dataOffset from going below zero.
  if (h.dataOffset > size || h.dataBytes > size - h.dataOffset) return false;
  return h.sideKind <= 2;
}

}  // namespace

HRESULT CQSNHALScannerInProc::Configure(LONG, IUnknown* modPrecursor, LONG, IUnknown* pProgress, BSTR strSettings) {
  HRESULT hr = E_INVALIDARG;
  CFuncTraceHolder trace(NewFuncTrace(u"Configure"));
  // The trace holds the address of hr, so each return below assigns hr first. hr is declared
  // before trace and therefore outlives it.
  if (trace) trace->SetReturnHR(&hr, u"modPrecursor = 0x%08X, strSettings = 0x%08X", Low32(modPrecursor), Low32(strSettings));

  // The progress object is replaced before the other arguments are checked, so a refused call
  // still changes it. The new reference is taken before the old one is released, and a null
  // pProgress drops the held one.
  if (pProgress != static_cast<IUnknown*>(m_pProgress)) {
    IPipelineProgress* progress = nullptr;
    if (pProgress) pProgress->QueryInterface(IID_IPipelineProgress, reinterpret_cast<void**>(&progress));
    if (m_pProgress) m_pProgress->Release();
    m_pProgress = progress;
  }
  if (modPrecursor != nullptr) {
    Error(u"Source module with a Precursor is not a valid configuration");
    return hr = E_INVALIDARG;
  }
  if (strSettings == nullptr || SysStringLen(strSettings) == 0) {
    Error(u"No configuration information provided");
    return hr = E_INVALIDARG;
  }
  // Sent on each call that gets this far. When the first call makes the buffer, a bad result here
  // is only logged and the answer is S_OK.
  HRESULT settings = SendHALControl(QSNHAL_CC_SET_CURRENT, strSettings);
  if (settings != S_OK) Error(u"Failed setting current HAL Configuration");
  // Once the metadata buffer exists, the settings' result is the answer.
  if (m_pMetaBuffer != nullptr) return hr = settings;
  hr = settings;

  IVBuffer* buffer = nullptr;
  HRESULT made = CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, IID_IVBuffer, reinterpret_cast<void**>(&buffer));
  if (FAILED(made) || buffer == nullptr) {
    Error(u"Problem creating Meta Data Buffer");
    // A success code with a null pointer becomes a failure, so that the check below returns
    // instead of storing null.
    if (SUCCEEDED(made)) made = E_UNEXPECTED;
  } else {
    made = buffer->Create(kMetaBufferSize, u"Meta");
  }
  if (FAILED(made)) {
    Error(u"Problem allocating buffer");
    if (buffer) buffer->Release();
    return hr = made;
  }
  // The reference moves to the member only after Create succeeded. After a failure the member
  // stays null, and the next Configure tries again.
  m_pMetaBuffer = buffer;
  return hr = S_OK;
}

// A zeroed header fails RecordHoldsTogether, as textOffset 0 is not 40. A read that writes no
// record therefore cannot hand out the previous page's. Needs a non-null m_pMetaBuffer.
void CQSNHALScannerInProc::ClearMetaRecord() {
  BYTE* header = nullptr;
  if (FAILED(m_pMetaBuffer->MapRegion(0, sizeof(MetaRecordHeader), &header)) || header == nullptr) return;
  std::memset(header, 0, sizeof(MetaRecordHeader));
  m_pMetaBuffer->UnmapRegion(header);
}

// A buffer that is too small or a record that does not hold together is no error: nothing is
// copied and the answer is S_OK. Failures come from the buffer's or the payload's own calls.
HRESULT CQSNHALScannerInProc::CopyMetaRecord(IRasterBlocks* blocks, IRasterBlockDescriptor* descriptor) {
  LONG size = 0;
  HRESULT hr = m_pMetaBuffer->GetSize(&size);
  if (FAILED(hr)) return hr;
  if (size < static_cast<LONG>(sizeof(MetaRecordHeader))) return S_OK;
  BYTE* base = nullptr;
  hr = m_pMetaBuffer->MapRegion(0, size, &base);
  if (FAILED(hr)) return hr;
  if (base == nullptr) return S_OK;
  MetaRecordHeader h;
  // The checks and the offsets below all use this one copy, so a later write to the shared buffer
  // cannot change them in between.
  std::memcpy(&h, base, sizeof h);
  if (RecordHoldsTogether(h, size)) {
    // The text by its length, without its terminating zero.
    std::u16string text(h.textBytes / 2 - 1, u'\0');
    std::memcpy(text.data(), base + h.textOffset, text.size() * 2);
    if (descriptor) hr = descriptor->SetMetadata(text.c_str());
    const BYTE* data = base + h.dataOffset;
    // The cast loses nothing, because dataBytes was checked against a size that is itself a LONG.
    const LONG length = static_cast<LONG>(h.dataBytes);
    if (SUCCEEDED(hr) && length != 0) {
      if (h.sideKind == 0) {
        hr = blocks->SetFrontStream(data, length);
      } else if (h.sideKind == 1) {
        hr = blocks->SetBackStream(data, length);
      } else {
        // Both sides get the same share: of 1000 bytes the front takes 0 to 499 and the back 500
        // to 999.
        const LONG half = length / 2;
        hr = blocks->SetFrontStream(data, half);
        if (SUCCEEDED(hr)) hr = blocks->SetBackStream(data + half, half);
      }
    }
  }
  // Unmapping comes last because data points into the mapping. An earlier failure takes precedence
  // over the result of unmapping.
  HRESULT unmapped = m_pMetaBuffer->UnmapRegion(base);
  return FAILED(hr) ? hr : unmapped;
}

// Answers the read's own result, S_FALSE included, unless attaching or copying fails or the job
// was cancelled.
HRESULT CQSNHALScannerInProc::Produce(IUnknown* plData) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"Produce"));
  if (trace) trace->SetReturnHR(&hr, u"plData = 0x%08X", Low32(plData));

  ComPtr<IRasterBlocks> blocks;
  ComPtr<IRasterBlockDescriptor> descriptor;
  ComPtr<IRasterBlocks2> blocks2;
  if (plData) {
    plData->QueryInterface(IID_IRasterBlocks, blocks.PpvArg());
    plData->QueryInterface(IID_IRasterBlockDescriptor, descriptor.PpvArg());
    plData->QueryInterface(IID_IRasterBlocks2, blocks2.PpvArg());
  }
  // Only IRasterBlocks is required. Without a descriptor the text is dropped, and without
  // IRasterBlocks2 the buffer is not attached again.
  if (!blocks) {
    Error(u"The Payload is invalid");
    return hr = E_INVALIDARG;
  }
  ComPtr<IUnknown> bufferUnknown;
  ComPtr<IVBuffer> buffer;
  if (FAILED(blocks->GetBuffer(bufferUnknown.ReleaseAndGetAddressOf())) || !bufferUnknown ||
      FAILED(bufferUnknown->QueryInterface(IID_IVBuffer, buffer.PpvArg())) || !buffer) {
    Error(u"The Payload contains an invalid virtual buffer");
    return hr = E_INVALIDARG;
  }
  BStr rasterName;
  hr = buffer->GetName(rasterName.Out());
  if (FAILED(hr)) return hr;
  // This name goes to the service as long as no Configure has made a metadata buffer.
  BStr metaName(u"None");
  if (m_pMetaBuffer) {
    hr = m_pMetaBuffer->GetName(metaName.Out());
    if (FAILED(hr)) return hr;
    ClearMetaRecord();
  }

  // The result is not tested here: attaching, copying and the cancel check also run after a failed
  // read.
  hr = raw_Read(rasterName, metaName, QSNHAL_SESSION_PAGE);

  // Only the presence of the second interface counts; the call itself goes through IRasterBlocks.
  if (blocks2) {
    HRESULT attached = blocks->Attach(buffer.Get());
    if (FAILED(attached)) return hr = attached;
  }
  if (m_pMetaBuffer) {
    HRESULT copied = CopyMetaRecord(blocks.Get(), descriptor.Get());
    if (FAILED(copied)) return hr = copied;
  }
  // Asked after the read, so a cancel takes effect at the end of a page whose data is already in
  // the payload. E_ABORT then replaces the read's result, and the result of the cancel code is
  // ignored. A failing IsCancelled counts as not cancelled.
  if (m_pProgress) {
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    if (SUCCEEDED(m_pProgress->IsCancelled(&cancelled)) && cancelled != VARIANT_FALSE) {
      SendHALControl(QSNHAL_CC_CANCEL_OPERATION, nullptr);
      blocks->SetBoundary(kBoundaryJobEnded);
      hr = E_ABORT;
    }
  }
  return hr;
}

HRESULT CQSNHALScannerInProc::CreateMMFile(BSTR strName, LONG lReqSize) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"CreateMMFile"));
  if (trace) trace->SetReturnHR(&hr, u"strName = %s, lReqSize = %d", strName ? strName : u"NULL", static_cast<int>(lReqSize));
  // The size is written as a signed decimal and not checked, so -1 reaches the service as -1.
  std::u16string document = u"<Parameters><MMFName>" + EscapedName(strName) + u"</MMFName><ReqSize>" +
                            FormatStringC(u"%d", static_cast<int>(lReqSize)) + u"</ReqSize></Parameters>";
  return hr = SendHALControl(QSNHAL_CC_ALLOCATEVBUFF, document.c_str());
}

HRESULT CQSNHALScannerInProc::ReleaseMMFile(BSTR strName) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"ReleaseMMFile"));
  if (trace) trace->SetReturnHR(&hr, u"strName = %s", strName ? strName : u"NULL");
  std::u16string document = u"<Parameters><MMFName>" + EscapedName(strName) + u"</MMFName></Parameters>";
  return hr = SendHALControl(QSNHAL_CC_RELEASEVBUFF, document.c_str());
}
