// IQSNHAL::Read of the scanner object: image bytes go from the driver straight into the client's
// raster blocks, each block labelled from the driver's per-image metadata, until the driver reports
// the requested boundary level; the Operation document of the call (and an image stream the driver
// kept) then goes into the client's metadata buffer.
#include <algorithm>
#include <vector>

#include "CQSNHALScannerBase.h"
#include "OperationResults.h"
#include "RasterDescriptorWords.h"
#include "ScannerProcessState.h"
#include "common/FuncTraceHolder.h"
#include "platform/com.h"
#include "platform/impersonation.h"
#include "tt35ld/LLD_CC.h"
#include "tt35sdk/LLDError.h"
#include "tt35sdk/LLDReadBoundary.h"
#include "tt35sdk/MetadataRecord.h"
#include "tt35sdk/ResultElements.h"

using namespace platform;
using outside::IRasterBlockDescriptor;
using outside::IRasterBlocks;
using outside::IRasterBlocks2;
using outside::IVBuffer;

namespace {

// Names a buffer the client gave, opened with the client's rights: the service writes image bytes
// into it, so it must be a buffer the client could open itself (a direct call in this process acts
// as itself).
HRESULT NameClientBuffer(IVBuffer* buffer, const std::u16string& name) {
  ClientImpersonation asClient;
  if (FAILED(asClient.Result()) && asClient.Result() != RPC_E_CALL_COMPLETE) return E_ACCESSDENIED;
  return buffer->SetName(name.c_str());
}

constexpr LONG kMinimumRoom = 64;
// Driver reads in a row that deliver nothing and stay inside the image before the call gives up:
// such a read leaves the room and the boundary as they were, so the loop would repeat it for ever.
constexpr unsigned kMaxEmptyReads = 16;

// The texts a block descriptor needs; ScanMode is reported as Side when missing.
struct MetaWord {
  resultelements::Id element;
  LONG property;
  LONG (*convert)(std::u16string_view);
};

const MetaWord kMetaWords[] = {
    {resultelements::kCompression, outside::kRasterCompression, &rasterwords::Compression},
    {resultelements::kPixels, outside::kRasterPixels, &rasterwords::Pixels},
    {resultelements::kInterleave, outside::kRasterInterleave, &rasterwords::Interleave},
    {resultelements::kLineOrder, outside::kRasterLineOrder, &rasterwords::LineOrder},
    {resultelements::kPixelOrder, outside::kRasterPixelOrder, &rasterwords::PixelOrder},
    {resultelements::kPixelGender, outside::kRasterPixelGender, &rasterwords::PixelGender},
    {resultelements::kBitOrder, outside::kRasterBitOrder, &rasterwords::BitOrder},
    {resultelements::kSide, outside::kRasterSide, &rasterwords::Side},
};

struct MetaNumber {
  resultelements::Id element;
  LONG property;
  LONG fallback;
};

const MetaNumber kMetaNumbers[] = {
    {resultelements::kLinesPerSide, outside::kRasterLinesPerSide, 0},
    {resultelements::kSideOrder, outside::kRasterSideOrder, 0},
    {resultelements::kAlignment, outside::kRasterAlignment, -1},
    {resultelements::kBytesPerLine, outside::kRasterBytesPerLine, -1},
    {resultelements::kPage, outside::kRasterPage, -1},
    {resultelements::kImage, outside::kRasterImage, -1},
    {resultelements::kLeft, outside::kRasterLeft, 0},
    {resultelements::kTop, outside::kRasterTop, 0},
    {resultelements::kWidth, outside::kRasterWidth, 0},
    {resultelements::kLength, outside::kRasterLength, 0},
    {resultelements::kXResolution, outside::kRasterXResolution, 0},
    {resultelements::kYResolution, outside::kRasterYResolution, 0},
    {resultelements::kBitsPerPixel, outside::kRasterBitsPerPixel, -1},
};

}  // namespace

BOOL CQSNHALScannerBase::ReadFromLLD(void* devHandle, BYTE* buffer, ULONGLONG* size, BSTR* meta, DWORD* boundary) {
  if (m_pfnRead == nullptr) return 0;
  const BOOL result = m_pfnRead(devHandle, buffer, size, meta, boundary);
  // A job that ended has moved the scanner's counters.
  if (boundary != nullptr && *boundary >= LLD_BOUNDARY_JOB_ENDED) UpdateUsageCounters(devHandle);
  return result;
}

HRESULT CQSNHALScannerBase::CopyMetaToRasterBlock(const DriverResult& meta, IRasterBlockDescriptor* descriptor,
                                                  bool firstRead, bool* duplex) {
  std::u16string words[std::size(kMetaWords)];
  for (size_t i = 0; i < std::size(kMetaWords); ++i) {
    if (!meta.GetString(resultelements::Path(kMetaWords[i].element), words[i])) {
      Error(u"CopyMetaToRasterBlock failed to read %s", resultelements::Name(kMetaWords[i].element));
      return E_FAIL;
    }
  }
  std::u16string scanMode;
  if (!meta.GetString(resultelements::Path(resultelements::kScanMode), scanMode)) {
    Error(u"CopyMetaToRasterBlock failed to read %s", resultelements::Name(resultelements::kSide));
    return E_FAIL;
  }
  *duplex = scanMode == u"Duplex";

  HRESULT hr = S_OK;
  for (size_t i = 0; i < std::size(kMetaWords) && SUCCEEDED(hr); ++i)
    hr = descriptor->SetProperty(kMetaWords[i].property, kMetaWords[i].convert(words[i]));
  for (const MetaNumber& number : kMetaNumbers) {
    if (FAILED(hr)) break;
    hr = descriptor->SetProperty(number.property, meta.GetInt(resultelements::Path(number.element), number.fallback));
  }
  if (FAILED(hr)) return hr;

  const LONG lines = meta.GetInt(resultelements::Path(resultelements::kNumberOfLines), -1);
  if (firstRead) {
    hr = descriptor->SetProperty(outside::kRasterLineOffset,
                                 meta.GetInt(resultelements::Path(resultelements::kLineOffset), -1));
    if (SUCCEEDED(hr)) hr = descriptor->SetProperty(outside::kRasterNumberOfLines, lines);
  } else {
    LONG sofar = 0;
    hr = descriptor->GetProperty(outside::kRasterNumberOfLines, &sofar);
    if (SUCCEEDED(hr)) hr = descriptor->SetProperty(outside::kRasterNumberOfLines, sofar + lines);
  }
  return hr;
}

BOOL CQSNHALScannerBase::FetchImageStream(std::vector<BYTE>* stream, std::u16string* error) {
  error->clear();
  // The size query: a buffer of no room makes the driver name the kept stream's length.
  BYTE probe = 0;
  ULONGLONG size = 0;
  BSTR text = nullptr;
  std::u16string queryError;
  const BOOL known = CallLLD(m_pvDevHandle, LLD_CC_GET_BACKGROUND_DATA, nullptr, &text, &probe, 0, &probe, &size,
                             &queryError);
  SysFreeString(text);
  text = nullptr;
  if (known == 1 || size == 0 || queryError.empty() || ErrorCodeOf(queryError) != LLDERR_INVALID_PARAMETER) return 1;

  stream->assign(static_cast<size_t>(size), 0);
  ULONGLONG fetched = size;
  const BOOL ok =
      CallLLD(m_pvDevHandle, LLD_CC_GET_BACKGROUND_DATA, nullptr, &text, nullptr, 0, stream->data(), &fetched, error);
  SysFreeString(text);
  if (ok != 1) {
    stream->clear();
    return 0;
  }
  stream->resize(static_cast<size_t>(std::min(fetched, size)));
  return 1;
}

// What the steps of one Read share.
struct CQSNHALScannerBase::ReadCall {
  explicit ReadCall(DWORD stopLevel) : level(stopLevel), boundary(stopLevel) {}
  const DWORD level;  // the boundary at which the call stops
  DWORD boundary;
  bool writesRecord = false;
  std::u16string rasterName, metaName;
  // Made at every call and released at its end: between calls the client may make its buffers
  // again under the same names, with another size or memory.
  ComPtr<IVBuffer> rasterBuffer, metaBuffer;
  ComPtr<IRasterBlocks> blocks;
  ComPtr<IRasterBlockDescriptor> scratch, blockDescriptor;
  ComPtr<IRasterBlocks2> blocks2;
  ULONG extraSize = 0;
  bool extraInForce = false;
  LONG blockSize = 0;
  bool streamAsked = false;
  unsigned emptyReads = 0;
  std::vector<BYTE> stream;
  MSXML6StoreSTL metaStore;
  DriverResult meta;
};

// One raster block as the driver's reads fill it.
struct CQSNHALScannerBase::BlockFill {
  BYTE* block = nullptr;
  LONGLONG room = 0;
  LONGLONG used = 0;
  LONGLONG minimumRoom = kMinimumRoom;
  bool firstRead = true;
  bool duplex = false;
  LONG side = -1;
};

HRESULT CQSNHALScannerBase::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(Trace(u"raw_Read"));
  if (trace)
    trace->SetReturnHR(&hr, u"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                       strMMRasterName ? strMMRasterName : u"", strMMMetaData ? strMMMetaData : u"",
                       static_cast<DWORD>(lSessionBoundary));

  m_OperationResults.Clear();
  if (FAILED(hr = CheckReadRequest(lSessionBoundary))) return hr;

  ReadCall call(static_cast<DWORD>(lSessionBoundary));
  // Every exit from here on leaves the stores empty; the call's objects go with `call`.
  struct EndOfCall {
    CQSNHALScannerBase* self;
    ~EndOfCall() {
      self->m_OperationResults.Clear();
      self->m_pOperationXml->Uninitialize();
      self->m_pResultXml->Uninitialize();
    }
  } endOfCall{this};

  call.rasterName = strMMRasterName ? strMMRasterName : u"";
  call.metaName = strMMMetaData ? strMMMetaData : u"";
  if (FAILED(hr = OpenReadBuffers(call))) return hr;
  BeginReadSession(m_dwClientPID);
  if (FAILED(hr = AttachRasterBlocks(call))) return hr;
  hr = call.blocks->Begin();
  if (FAILED(hr) || hr == S_FALSE) return hr;
  if (FAILED(hr = call.blocks->GetBlockSize(&call.blockSize))) return hr;
  if (FillRasterBlocks(call, hr) == ReadStep::kAbandon) return hr;

  if (call.writesRecord) {
    const HRESULT recordHr = WriteMetadataRecord(call.metaBuffer.Get(), call.stream);
    if (FAILED(recordHr)) hr = recordHr;
  }
  if (hr == S_FALSE) hr = S_OK;
  return hr;
}

HRESULT CQSNHALScannerBase::CheckReadRequest(LONG lSessionBoundary) {
  if (!m_bLocked) {
    Error(u"raw_Read HAL is not locked");
    return QSNHAL_E_NOT_LOCKED;
  }
  if (lSessionBoundary < QSNHAL_SESSION_IMAGE || lSessionBoundary > QSNHAL_SESSION_JOB) {
    Error(u"raw_Read Unknown session level 0x%08X", static_cast<DWORD>(lSessionBoundary));
    return QSNHAL_E_BAD_SESSION_LEVEL;
  }
  return S_OK;
}

// The client's buffers are opened by name at every call.
HRESULT CQSNHALScannerBase::OpenReadBuffers(ReadCall& call) {
  call.writesRecord = call.metaName != u"None";
  HRESULT hr = m_ReadClasses.Make(outside::CLSID_VBuffer, &call.rasterBuffer);
  if (FAILED(hr)) {
    Error(u"raw_Read failed to create VBuffer");
    return hr;
  }
  if (FAILED(hr = NameClientBuffer(call.rasterBuffer.Get(), call.rasterName))) return hr;
  hr = m_ReadClasses.Make(outside::CLSID_VBuffer, &call.metaBuffer);
  if (FAILED(hr)) {
    Error(u"raw_Read failed to create Meta VBuffer");
    return hr;
  }
  if (call.writesRecord && FAILED(hr = NameClientBuffer(call.metaBuffer.Get(), call.metaName))) return hr;
  hr = m_ReadClasses.Make(outside::CLSID_RasterBlocks, &call.blocks);
  if (FAILED(hr)) {
    Error(u"raw_Read failed to create RasterBlocks");
    return hr;
  }
  return hr;
}

HRESULT CQSNHALScannerBase::AttachRasterBlocks(ReadCall& call) {
  HRESULT hr = call.blocks->Attach(call.rasterBuffer.Get());
  if (FAILED(hr)) return hr;
  hr = m_ReadClasses.Make(outside::CLSID_RasterBlockDescriptor, &call.scratch);
  if (FAILED(hr)) {
    Error(u"raw_Read failed to create RasterBlock Descriptor");
    return hr;
  }
  if (FAILED(hr = call.blocks.As(&call.blockDescriptor))) return hr;
  if (SUCCEEDED(call.blocks.As(&call.blocks2)) && call.blocks2) {
    if (FAILED(hr = call.blocks2->GetExtraSize(&call.extraSize))) return hr;
  }
  return S_OK;
}

// Block after block until the level is reached, the buffer has no free block or a step failed.
CQSNHALScannerBase::ReadStep CQSNHALScannerBase::FillRasterBlocks(ReadCall& call, HRESULT& hr) {
  for (;;) {
    BlockFill fill;
    const ReadStep filled = FillRasterBlock(call, fill, hr);
    if (filled != ReadStep::kNext) return filled;
    KeepRoomForTheOtherSide(call, fill, hr);
    if (hr != S_OK || call.boundary >= call.level) return ReadStep::kStop;
    hr = call.blocks->Next();
    if (FAILED(hr)) return ReadStep::kAbandon;
    if (hr == S_FALSE) return ReadStep::kStop;
  }
}

// The block is mapped once; each driver read fills it on from where the last one ended.
CQSNHALScannerBase::ReadStep CQSNHALScannerBase::FillRasterBlock(ReadCall& call, BlockFill& fill, HRESULT& hr) {
  fill.room = call.blockSize;
  if (FAILED(hr = call.blocks->SetUsedBytes(0))) return ReadStep::kAbandon;
  if (FAILED(call.blocks->MapRegion(0, static_cast<LONG>(call.blockSize), &fill.block))) {
    hr = E_OUTOFMEMORY;
    return ReadStep::kAbandon;
  }
  if (fill.block == nullptr) {
    Error(u"raw_Read failed to map the current RasterBlock");
    hr = E_OUTOFMEMORY;
    return ReadStep::kStop;
  }
  struct UnmapBlock {
    IRasterBlocks* blocks;
    BYTE* block;
    ~UnmapBlock() { blocks->UnmapRegion(block); }
  } unmapBlock{call.blocks.Get(), fill.block};

  ReadStep read = ReadStep::kNext;
  while (read == ReadStep::kNext) read = ReadIntoBlock(call, fill, hr);
  return read == ReadStep::kAbandon ? ReadStep::kAbandon : ReadStep::kNext;
}

// One driver read into the block's room, and the block labelled with what it brought.
CQSNHALScannerBase::ReadStep CQSNHALScannerBase::ReadIntoBlock(ReadCall& call, BlockFill& fill, HRESULT& hr) {
  BYTE* region = fill.block + (call.blockSize - fill.room);
  ULONGLONG delivered = static_cast<ULONGLONG>(fill.room);
  BSTR metaText = nullptr;
  call.boundary = call.level;
  const BOOL read = ReadFromLLD(m_pvDevHandle, region, &delivered, &metaText, &call.boundary);
  BStr metaOwner = BStr::Attach(metaText);
  if (read != 1) {
    hr = DriverReadFailed(call, metaText);
    return ReadStep::kStop;
  }

  fill.used += static_cast<LONGLONG>(std::min<ULONGLONG>(delivered, static_cast<ULONGLONG>(fill.room)));
  if (FAILED(hr = call.blocks->SetUsedBytes(static_cast<LONG>(fill.used)))) return ReadStep::kAbandon;
  call.emptyReads = delivered == 0 && call.boundary == LLD_BOUNDARY_IN_IMAGE ? call.emptyReads + 1 : 0;
  if (call.emptyReads >= kMaxEmptyReads) {
    Error(u"raw_Read failed because the LLD delivered no data in %u reads in a row", call.emptyReads);
    hr = E_FAIL;
    return ReadStep::kStop;
  }
  if (!call.meta.Load(metaText, call.metaStore)) {
    Error(u"raw_Read failed to parse LLD meta data");
    hr = E_FAIL;
    return ReadStep::kStop;
  }
  m_OperationResults.Append(call.meta);
  hr = CopyMetaToRasterBlock(call.meta, call.scratch.Get(), fill.firstRead, &fill.duplex);
  if (FAILED(hr)) {
    Error(u"raw_Read failed to copy the meta data to a RasterBlock Descriptor");
    return ReadStep::kStop;
  }
  LeaveRoom(call, fill, delivered);
  call.scratch->SetBoundary(static_cast<LONG>(call.boundary));
  hr = call.blockDescriptor->CopyFrom(call.scratch.Get());
  if (FAILED(hr)) {
    Error(u"raw_Read failed to copy the RasterBlock Descriptor");
    return ReadStep::kStop;
  }
  call.blocks->SetBoundary(static_cast<LONG>(call.boundary));
  if (FetchStreamOnce(call, hr) != ReadStep::kNext) return ReadStep::kStop;

  fill.firstRead = false;
  const bool duplexOneSide = fill.duplex && fill.side != rasterwords::kSideBoth;
  return call.boundary == LLD_BOUNDARY_IN_IMAGE && fill.room != 0 && !duplexOneSide ? ReadStep::kNext
                                                                                     : ReadStep::kStop;
}

// A failed driver read: 77 ends the reads into this block quietly; any other code is the call's
// failure, in the block's descriptor and the Operation document.
HRESULT CQSNHALScannerBase::DriverReadFailed(ReadCall& call, LPCWSTR errorText) {
  DriverResult result;
  const bool parsed = result.Load(errorText, *m_pResultXml);
  const LONG code = parsed ? result.GetInt(resultelements::Path(resultelements::kErrorCode), 1) : 1;
  if (static_cast<DWORD>(code) == LLDERR_BUFFER_BELOW_BLOCK) return S_OK;
  ReportDriverError(call, result, parsed, code);
  call.blockDescriptor->SetBoundary(static_cast<LONG>(call.boundary));
  call.blocks->SetBoundary(static_cast<LONG>(call.boundary));
  return E_FAIL;
}

void CQSNHALScannerBase::ReportDriverError(ReadCall& call, const DriverResult& result, bool parsed, LONG code) {
  std::u16string description;
  if (parsed) {
    result.GetString(resultelements::Path(resultelements::kDescription), description);
    m_OperationResults.Append(result);
  }
  call.blockDescriptor->SetErrorCode(code);
  Error(u"raw_Read failed to read from the LLD: Error=0x%08X Description=%s", static_cast<DWORD>(code),
           description.c_str());
}

// The room left in the block after a read, 0 when the next read could not bring a whole line (a
// pair of lines for a duplex image, the lines of both sides for an interleaved one).
void CQSNHALScannerBase::LeaveRoom(ReadCall& call, BlockFill& fill, ULONGLONG delivered) {
  fill.room -= static_cast<LONGLONG>(delivered);
  LONG bytesPerLine = -1, width = 0, bitsPerPixel = -1;
  call.scratch->GetProperty(outside::kRasterSide, &fill.side);
  call.scratch->GetProperty(outside::kRasterBytesPerLine, &bytesPerLine);
  call.scratch->GetProperty(outside::kRasterWidth, &width);
  call.scratch->GetProperty(outside::kRasterBitsPerPixel, &bitsPerPixel);
  if (fill.side == rasterwords::kSideBoth) {
    const LONGLONG linesPerSide = call.meta.GetInt(resultelements::Path(resultelements::kLinesPerSide), 16);
    if (fill.room < linesPerSide * bytesPerLine * 2) fill.room = 0;
  }
  const LONGLONG line = bytesPerLine >= 1 ? bytesPerLine : static_cast<LONGLONG>(width) * bitsPerPixel / 8;
  fill.minimumRoom = fill.duplex ? line * 2 : line;
  if (call.extraInForce) fill.minimumRoom += call.extraSize;
  fill.minimumRoom = std::max<LONGLONG>(fill.minimumRoom, kMinimumRoom);
  if (fill.room < fill.minimumRoom) fill.room = 0;
}

// The image stream the driver keeps for the image, fetched at the call's first read that names one.
CQSNHALScannerBase::ReadStep CQSNHALScannerBase::FetchStreamOnce(ReadCall& call, HRESULT& hr) {
  if (call.streamAsked || call.meta.GetInt(resultelements::Path(resultelements::kImageFromTheStream), 1) != 1) {
    return ReadStep::kNext;
  }
  call.streamAsked = true;
  std::u16string error;
  if (FetchImageStream(&call.stream, &error) == 1) return ReadStep::kNext;
  hr = E_FAIL;
  DriverResult result;
  const bool parsed = result.Load(error.empty() ? nullptr : error.c_str(), *m_pResultXml);
  const LONG code = parsed ? result.GetInt(resultelements::Path(resultelements::kErrorCode), 1) : 1;
  ReportDriverError(call, result, parsed, code);
  return ReadStep::kStop;
}

// A duplex image read one side at a time: the next block keeps room for a line of the other side
// and the second block interface's extra size.
void CQSNHALScannerBase::KeepRoomForTheOtherSide(ReadCall& call, const BlockFill& fill, HRESULT& hr) {
  if (call.blocks2 && fill.duplex && fill.side != rasterwords::kSideBoth && hr == S_OK && call.boundary < call.level) {
    call.blocks2->SetMinimumRoom(static_cast<ULONG>(fill.minimumRoom));
    call.extraInForce = true;
  }
}

HRESULT CQSNHALScannerBase::WriteMetadataRecord(IVBuffer* buffer, const std::vector<BYTE>& stream) {
  std::u16string text, scanMode, side;
  bool haveMode = false, haveSide = false;
  m_OperationResults.Describe(*m_pOperationXml, &text, &scanMode, &haveMode, &side, &haveSide);
  const ULONGLONG sideKind = metadatarecord::SideKind(haveMode ? &scanMode : nullptr, haveSide ? &side : nullptr);
  const metadatarecord::Layout layout = metadatarecord::LayoutFor(text.size(), stream.size());

  // The record goes into the client's buffer only when it fits there.
  LONG size = 0;
  if (FAILED(buffer->GetSize(&size)) || size < 0 || layout.total > static_cast<ULONGLONG>(size)) {
    Error(u"raw_Read metadata record of %llu bytes does not fit the metadata buffer of %d bytes", layout.total,
             size);
    return E_OUTOFMEMORY;
  }
  BYTE* region = nullptr;
  if (FAILED(buffer->MapRegion(0, static_cast<LONG>(layout.total), &region)) || region == nullptr) return E_OUTOFMEMORY;
  metadatarecord::Write(region, text, stream.data(), stream.size(), sideKind);
  buffer->UnmapRegion(region);
  return S_OK;
}
