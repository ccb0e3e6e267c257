// IQSNHAL::Read of the scanner object: image bytes go from the driver straight into the client's
// raster blocks, each block labelled from the driver's per-image metadata, until the driver reports
// the requested boundary level; the Operation document of the call (and an image stream the driver
// kept) then goes into the client's metadata buffer.
#include <algorithm>
#include <vector>

#include "CQSNHALScannerBase.h"
#include "LLD_CC.h"
#include "MetadataRecord.h"
#include "OperationResults.h"
#include "RasterDescriptorWords.h"
#include "ScannerProcessState.h"
#include "common/FuncTraceHolder.h"
#include "platform/com.h"
#include "platform/impersonation.h"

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

constexpr DWORD kReadEndsQuietly = 77;
constexpr DWORD kBoundaryInImage = 1;
constexpr LONG kMinimumRoom = 64;
// Driver reads in a row that deliver nothing and stay inside the image before the call gives up:
// such a read leaves the room and the boundary as they were, so the loop would repeat it for ever.
constexpr unsigned kMaxEmptyReads = 16;

// The texts a block descriptor needs; ScanMode is reported as Side when missing.
struct MetaWord {
  LPCWSTR path;
  LPCWSTR name;
  LONG property;
  LONG (*convert)(std::u16string_view);
};

const MetaWord kMetaWords[] = {
    {u"/Result/Format/Compression", u"Compression", outside::kRasterCompression, &rasterwords::Compression},
    {u"/Result/Format/Pixels", u"Pixels", outside::kRasterPixels, &rasterwords::Pixels},
    {u"/Result/Format/Interleave", u"Interleave", outside::kRasterInterleave, &rasterwords::Interleave},
    {u"/Result/Format/LineOrder", u"LineOrder", outside::kRasterLineOrder, &rasterwords::LineOrder},
    {u"/Result/Format/PixelOrder", u"PixelOrder", outside::kRasterPixelOrder, &rasterwords::PixelOrder},
    {u"/Result/Format/PixelGender", u"PixelGender", outside::kRasterPixelGender, &rasterwords::PixelGender},
    {u"/Result/Format/BitOrder", u"BitOrder", outside::kRasterBitOrder, &rasterwords::BitOrder},
    {u"/Result/Address/Side", u"Side", outside::kRasterSide, &rasterwords::Side},
};

struct MetaNumber {
  LPCWSTR path;
  LONG property;
  LONG fallback;
};

const MetaNumber kMetaNumbers[] = {
    {u"/Result/Address/LinesPerSide", outside::kRasterLinesPerSide, 0},
    {u"/Result/Address/SideOrder", outside::kRasterSideOrder, 0},
    {u"/Result/Format/Alignment", outside::kRasterAlignment, -1},
    {u"/Result/Format/BytesPerLine", outside::kRasterBytesPerLine, -1},
    {u"/Result/Address/Page", outside::kRasterPage, -1},
    {u"/Result/Address/Image", outside::kRasterImage, -1},
    {u"/Result/ImageDimensions/Left", outside::kRasterLeft, 0},
    {u"/Result/ImageDimensions/Top", outside::kRasterTop, 0},
    {u"/Result/ImageDimensions/Width", outside::kRasterWidth, 0},
    {u"/Result/ImageDimensions/Length", outside::kRasterLength, 0},
    {u"/Result/Resolutions/X", outside::kRasterXResolution, 0},
    {u"/Result/Resolutions/Y", outside::kRasterYResolution, 0},
    {u"/Result/Format/BitsPerPixel", outside::kRasterBitsPerPixel, -1},
};

}  // namespace

BOOL CQSNHALScannerBase::ReadFromLLD(void* devHandle, BYTE* buffer, ULONGLONG* size, BSTR* meta, DWORD* boundary) {
  if (m_pfnRead == nullptr) return 0;
  const BOOL result = m_pfnRead(devHandle, buffer, size, meta, boundary);
  // A job that ended has moved the scanner's counters.
  if (boundary != nullptr && *boundary >= 6) UpdateUsageCounters(devHandle);
  return result;
}

HRESULT CQSNHALScannerBase::CopyMetaToRasterBlock(const DriverResult& meta, IRasterBlockDescriptor* descriptor,
                                                  bool firstRead, bool* duplex) {
  std::u16string words[std::size(kMetaWords)];
  for (size_t i = 0; i < std::size(kMetaWords); ++i) {
    if (!meta.GetString(kMetaWords[i].path, words[i])) {
      Error(u"CopyMetaToRasterBlock failed to read %s", kMetaWords[i].name);
      return E_FAIL;
    }
  }
  std::u16string scanMode;
  if (!meta.GetString(u"/Result/Address/ScanMode", scanMode)) {
    Error(u"CopyMetaToRasterBlock failed to read %s", u"Side");
    return E_FAIL;
  }
  *duplex = scanMode == u"Duplex";

  HRESULT hr = S_OK;
  for (size_t i = 0; i < std::size(kMetaWords) && SUCCEEDED(hr); ++i)
    hr = descriptor->SetProperty(kMetaWords[i].property, kMetaWords[i].convert(words[i]));
  for (const MetaNumber& number : kMetaNumbers) {
    if (FAILED(hr)) break;
    hr = descriptor->SetProperty(number.property, meta.GetInt(number.path, number.fallback));
  }
  if (FAILED(hr)) return hr;

  const LONG lines = meta.GetInt(u"/Result/Address/NumberOfLines", -1);
  if (firstRead) {
    hr = descriptor->SetProperty(outside::kRasterLineOffset, meta.GetInt(u"/Result/Address/LineOffset", -1));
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
  if (known == 1 || size == 0 || queryError.empty() || ErrorCodeOf(queryError) != 0x8005) return 1;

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

HRESULT CQSNHALScannerBase::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(Trace(u"raw_Read"));
  if (trace)
    trace->SetReturnHR(&hr, u"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                       strMMRasterName ? strMMRasterName : u"", strMMMetaData ? strMMMetaData : u"",
                       static_cast<DWORD>(lSessionBoundary));

  OperationResults& operation = m_OperationResults;
  operation.Clear();

  if (!m_bLocked) {
    Error(u"raw_Read HAL is not locked");
    return hr = QSNHAL_E_NOT_LOCKED;
  }
  if (lSessionBoundary < 1 || lSessionBoundary > 6) {
    Error(u"raw_Read Unknown session level 0x%08X", static_cast<DWORD>(lSessionBoundary));
    return hr = QSNHAL_E_BAD_SESSION_LEVEL;
  }

  const std::u16string rasterName = strMMRasterName ? strMMRasterName : u"";
  const std::u16string metaName = strMMMetaData ? strMMMetaData : u"";
  const bool writesRecord = metaName != u"None";

  // The client's buffers and the objects over them stay from one Read to the next while the client
  // and the names stay the same, so the buffers are opened and their views made once: they hold
  // neither the scanner's lock nor the apartment, and the unlock and the close drop them.
  ReadObjects& kept = m_ReadObjects;
  if (!(kept.raster && kept.client == m_dwClientPID && kept.rasterName == rasterName && kept.metaName == metaName))
    kept = ReadObjects{};
  const bool reused = static_cast<bool>(kept.raster);
  ComPtr<IVBuffer> rasterBuffer = kept.raster, metaBuffer = kept.meta;
  ComPtr<IRasterBlocks> blocks = kept.blocks;
  ComPtr<IRasterBlockDescriptor> scratch = kept.scratch, blockDescriptor;
  ComPtr<IRasterBlocks2> blocks2;
  std::vector<BYTE> stream;
  MSXML6StoreSTL metaStore;
  DriverResult meta;

  // Every exit from here on leaves the stores empty and keeps the objects only after a call that
  // went well; a failing call makes them anew next time.
  struct EndOfCall {
    CQSNHALScannerBase* self;
    const HRESULT* hr;
    ~EndOfCall() {
      self->m_OperationResults.Clear();
      self->m_pOperationXml->Uninitialize();
      self->m_pResultXml->Uninitialize();
      if (FAILED(*hr)) self->m_ReadObjects = ReadObjects{};
    }
  } endOfCall{this, &hr};

  if (!reused) {
    hr = CreateInstance(outside::CLSID_VBuffer, CLSCTX_ALL, &rasterBuffer);
    if (FAILED(hr)) {
      Error(u"raw_Read failed to create VBuffer");
      return hr;
    }
    if (FAILED(hr = NameClientBuffer(rasterBuffer.Get(), rasterName))) return hr;
    hr = CreateInstance(outside::CLSID_VBuffer, CLSCTX_ALL, &metaBuffer);
    if (FAILED(hr)) {
      Error(u"raw_Read failed to create Meta VBuffer");
      return hr;
    }
    if (writesRecord && FAILED(hr = NameClientBuffer(metaBuffer.Get(), metaName))) return hr;
    hr = CreateInstance(outside::CLSID_RasterBlocks, CLSCTX_ALL, &blocks);
    if (FAILED(hr)) {
      Error(u"raw_Read failed to create RasterBlocks");
      return hr;
    }
  }
  BeginReadSession(m_dwClientPID);

  // The block table is read anew at every call: the client changes it in between.
  if (FAILED(hr = blocks->Attach(rasterBuffer.Get()))) return hr;
  if (!reused) {
    hr = CreateInstance(outside::CLSID_RasterBlockDescriptor, CLSCTX_ALL, &scratch);
    if (FAILED(hr)) {
      Error(u"raw_Read failed to create RasterBlock Descriptor");
      return hr;
    }
    kept = ReadObjects{m_dwClientPID, rasterName, metaName, rasterBuffer, metaBuffer, blocks, scratch};
  }
  if (FAILED(hr = blocks.As(&blockDescriptor))) return hr;
  ULONG extraSize = 0;
  if (SUCCEEDED(blocks.As(&blocks2)) && blocks2) {
    if (FAILED(hr = blocks2->GetExtraSize(&extraSize))) return hr;
  }

  hr = blocks->Begin();
  if (FAILED(hr) || hr == S_FALSE) return hr;

  LONG blockSize = 0;
  if (FAILED(hr = blocks->GetBlockSize(&blockSize))) return hr;

  bool extraInForce = false;
  bool streamAsked = false;
  unsigned emptyReads = 0;
  DWORD boundary = static_cast<DWORD>(lSessionBoundary);
  for (;;) {
    LONGLONG room = blockSize;
    LONGLONG used = 0;
    LONGLONG minimumRoom = kMinimumRoom;
    bool firstRead = true;
    bool duplex = false;
    LONG side = -1;
    if (FAILED(hr = blocks->SetUsedBytes(0))) return hr;

    // The block is mapped once; each driver read fills it on from where the last one ended.
    BYTE* block = nullptr;
    if (FAILED(blocks->MapRegion(0, static_cast<LONG>(blockSize), &block))) {
      hr = E_OUTOFMEMORY;
      return hr;
    }
    struct UnmapBlock {
      IRasterBlocks* blocks;
      BYTE* block;
      ~UnmapBlock() {
        if (block != nullptr) blocks->UnmapRegion(block);
      }
    } unmapBlock{blocks.Get(), block};
    if (block == nullptr) {
      Error(u"raw_Read failed to map the current RasterBlock");
      hr = E_OUTOFMEMORY;
      break;
    }

    for (;;) {
      BYTE* region = block + (blockSize - room);

      ULONGLONG delivered = static_cast<ULONGLONG>(room);
      BSTR metaText = nullptr;
      boundary = static_cast<DWORD>(lSessionBoundary);
      const BOOL read = ReadFromLLD(m_pvDevHandle, region, &delivered, &metaText, &boundary);
      BStr metaOwner = BStr::Attach(metaText);

      if (read != 1) {
        DriverResult result;
        const bool parsed = result.Load(metaText, *m_pResultXml);
        const LONG code = parsed ? result.GetInt(u"/Result/ErrorCode", 1) : 1;
        if (static_cast<DWORD>(code) == kReadEndsQuietly) {
          hr = S_OK;
          break;
        }
        hr = E_FAIL;
        std::u16string description;
        if (parsed) {
          result.GetString(u"/Result/Description", description);
          operation.Append(result);
        }
        blockDescriptor->SetErrorCode(code);
        Error(u"raw_Read failed to read from the LLD: Error=0x%08X Description=%s", static_cast<DWORD>(code),
                 description.c_str());
        blockDescriptor->SetBoundary(static_cast<LONG>(boundary));
        blocks->SetBoundary(static_cast<LONG>(boundary));
        break;
      }

      used += static_cast<LONGLONG>(std::min<ULONGLONG>(delivered, static_cast<ULONGLONG>(room)));
      if (FAILED(hr = blocks->SetUsedBytes(static_cast<LONG>(used)))) return hr;
      emptyReads = delivered == 0 && boundary == kBoundaryInImage ? emptyReads + 1 : 0;
      if (emptyReads >= kMaxEmptyReads) {
        Error(u"raw_Read failed because the LLD delivered no data in %u reads in a row", emptyReads);
        hr = E_FAIL;
        break;
      }
      if (!meta.Load(metaText, metaStore)) {
        Error(u"raw_Read failed to parse LLD meta data");
        hr = E_FAIL;
        break;
      }
      operation.Append(meta);
      hr = CopyMetaToRasterBlock(meta, scratch.Get(), firstRead, &duplex);
      if (FAILED(hr)) {
        Error(u"raw_Read failed to copy the meta data to a RasterBlock Descriptor");
        break;
      }

      room -= static_cast<LONGLONG>(delivered);
      LONG bytesPerLine = -1, width = 0, bitsPerPixel = -1;
      scratch->GetProperty(outside::kRasterSide, &side);
      scratch->GetProperty(outside::kRasterBytesPerLine, &bytesPerLine);
      scratch->GetProperty(outside::kRasterWidth, &width);
      scratch->GetProperty(outside::kRasterBitsPerPixel, &bitsPerPixel);
      if (side == rasterwords::kSideBoth) {
        const LONGLONG linesPerSide = meta.GetInt(u"/Result/Address/LinesPerSide", 16);
        if (room < linesPerSide * bytesPerLine * 2) room = 0;
      }
      const LONGLONG line =
          bytesPerLine >= 1 ? bytesPerLine : static_cast<LONGLONG>(width) * bitsPerPixel / 8;
      minimumRoom = duplex ? line * 2 : line;
      if (extraInForce) minimumRoom += extraSize;
      minimumRoom = std::max<LONGLONG>(minimumRoom, kMinimumRoom);
      if (room < minimumRoom) room = 0;

      scratch->SetBoundary(static_cast<LONG>(boundary));
      hr = blockDescriptor->CopyFrom(scratch.Get());
      if (FAILED(hr)) {
        Error(u"raw_Read failed to copy the RasterBlock Descriptor");
        break;
      }
      blocks->SetBoundary(static_cast<LONG>(boundary));

      if (!streamAsked && meta.GetInt(u"/Result/Address/ImageFromTheStream", 1) == 1) {
        streamAsked = true;
        std::u16string error;
        if (FetchImageStream(&stream, &error) != 1) {
          hr = E_FAIL;
          DriverResult result;
          const bool parsed = result.Load(error.empty() ? nullptr : error.c_str(), *m_pResultXml);
          const LONG code = parsed ? result.GetInt(u"/Result/ErrorCode", 1) : 1;
          std::u16string description;
          if (parsed) {
            result.GetString(u"/Result/Description", description);
            operation.Append(result);
          }
          blockDescriptor->SetErrorCode(code);
          Error(u"raw_Read failed to read from the LLD: Error=0x%08X Description=%s", static_cast<DWORD>(code),
                   description.c_str());
          break;
        }
      }

      firstRead = false;
      const bool duplexOneSide = duplex && side != rasterwords::kSideBoth;
      if (!(boundary == kBoundaryInImage && room != 0 && !duplexOneSide)) break;
    }
    blocks->UnmapRegion(block);
    unmapBlock.block = nullptr;

    if (blocks2 && duplex && side != rasterwords::kSideBoth && hr == S_OK &&
        boundary < static_cast<DWORD>(lSessionBoundary)) {
      blocks2->SetMinimumRoom(static_cast<ULONG>(minimumRoom));
      extraInForce = true;
    }
    if (hr != S_OK || boundary >= static_cast<DWORD>(lSessionBoundary)) break;
    hr = blocks->Next();
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) break;
  }

  if (writesRecord) {
    const HRESULT recordHr = WriteMetadataRecord(metaBuffer.Get(), stream);
    if (FAILED(recordHr)) hr = recordHr;
  }
  if (hr == S_FALSE) hr = S_OK;
  return hr;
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
