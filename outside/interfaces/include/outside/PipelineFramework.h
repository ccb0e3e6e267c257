// The image-pipeline framework objects that image buffers are shared through: a named shared buffer
// (VBuffer), the raster blocks laid out in one (RasterBlocks), the descriptor of a block (RasterBlock
// Descriptor), and the progress object a source module is handed.
//
// Interfaces are abstract classes in method order. Every operation answers an HRESULT; a failing
// result means the operation did nothing the caller may rely on.
#pragma once

#include "platform/com.h"

namespace outside {

using platform::BSTR;
using platform::BYTE;
using platform::HRESULT;
using platform::LONG;
using platform::LPCWSTR;
using platform::ULONG;
using platform::VARIANT_BOOL;

// ---- Identifiers ----
inline constexpr platform::CLSID CLSID_VBuffer = platform::MakeGuid("{C289EC9A-8AE8-4068-8DF3-D45BE383F8FD}");
inline constexpr platform::IID IID_IVBuffer = platform::MakeGuid("{9CE93572-5035-42B7-8CA1-167896CFF395}");
inline constexpr platform::CLSID CLSID_RasterBlocks =
    platform::MakeGuid("{8B4AE5ED-4BC2-4F21-8BCC-75B66F8F954F}");
inline constexpr platform::IID IID_IRasterBlocks = platform::MakeGuid("{2F15DFE8-4E39-42D9-9EEA-9B3E2811EF50}");
inline constexpr platform::CLSID CLSID_RasterBlockDescriptor =
    platform::MakeGuid("{1760550B-E0AB-45DD-89F8-CC018A39AB61}");
inline constexpr platform::IID IID_IRasterBlockDescriptor =
    platform::MakeGuid("{74C40AE0-274B-49AF-99BA-F3DFCC744A8D}");
inline constexpr platform::IID IID_IRasterBlocks2 = platform::MakeGuid("{0FB2B54B-11D5-43E1-ACD5-6AA93AF404CF}");
inline constexpr platform::IID IID_IBufferName = platform::MakeGuid("{27A951DB-DDA0-4EC8-9CA7-B5A1D444897D}");
inline constexpr platform::IID IID_IPipelineProgress =
    platform::MakeGuid("{B3B5978A-710C-4353-88EF-89A74F41700A}");

// Boundary levels a block or a job is marked with.
constexpr LONG kBoundaryInImage = 1;
constexpr LONG kBoundarySideEnded = 2;
constexpr LONG kBoundaryPageEnded = 3;
constexpr LONG kBoundaryJobEnded = 6;

// ---- VBuffer: a named buffer shared between processes ----
// Names are full object names ("Global\..."), so a process of another session opens the same buffer.
struct IVBuffer : platform::IUnknown {
  // Makes a new buffer of `size` bytes (1 to 0x7FFF0000). `name` is the stem of the buffer's name,
  // without "\"; the full name, unique on the machine, is what GetName answers. E_INVALIDARG for a
  // bad size or name, E_UNEXPECTED while regions of a previous buffer are mapped.
  virtual HRESULT STDMETHODCALLTYPE Create(LONG size, LPCWSTR name) = 0;
  // Opens the existing buffer of that full name. A missing name answers 0x80070002; an object under
  // that name that is not a buffer, or a buffer whose recorded size does not fit it, 0x8007000D.
  virtual HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) = 0;
  // The full name (the caller frees it). E_UNEXPECTED without a buffer.
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
  // The usable bytes. E_UNEXPECTED without a buffer.
  virtual HRESULT STDMETHODCALLTYPE GetSize(LONG* size) = 0;
  // A pointer to `size` bytes at any byte `offset` of the buffer, shared with every process that maps
  // it. A region outside the buffer: E_INVALIDARG and null.
  virtual HRESULT STDMETHODCALLTYPE MapRegion(LONG offset, LONG size, BYTE** pointer) = 0;
  // A pointer MapRegion gave; anything else: E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE UnmapRegion(BYTE* pointer) = 0;

 protected:
  ~IVBuffer() = default;
};

// ---- Buffer name, asked of a buffer ----
struct IBufferName : platform::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;

 protected:
  ~IBufferName() = default;
};

// ---- RasterBlock Descriptor: what one block of image data holds ----
// The image properties, by number.
enum RasterProperty : LONG {
  kRasterCompression = 0,
  kRasterPixels,
  kRasterInterleave,
  kRasterLineOrder,
  kRasterPixelOrder,
  kRasterPixelGender,
  kRasterBitOrder,
  kRasterSide,
  kRasterLinesPerSide,
  kRasterSideOrder,
  kRasterAlignment,
  kRasterBytesPerLine,
  kRasterPage,
  kRasterImage,
  kRasterLeft,
  kRasterTop,
  kRasterWidth,
  kRasterLength,
  kRasterXResolution,
  kRasterYResolution,
  kRasterBitsPerPixel,
  kRasterLineOffset,
  kRasterNumberOfLines,
  kRasterPropertyCount
};

// A new descriptor holds 0 in every property, error code and boundary, and no metadata text.
struct IRasterBlockDescriptor : platform::IUnknown {
  // An unknown property number: E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE GetProperty(LONG property, LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(LONG property, LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetErrorCode(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundary(LONG level) = 0;
  // Copies everything another descriptor holds (properties, error code, boundary, metadata text).
  virtual HRESULT STDMETHODCALLTYPE CopyFrom(platform::IUnknown* other) = 0;
  // A null text clears it.
  virtual HRESULT STDMETHODCALLTYPE SetMetadata(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorCode(LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundary(LONG* level) = 0;
  // The caller frees the text; null when none was set.
  virtual HRESULT STDMETHODCALLTYPE GetMetadata(BSTR* text) = 0;

 protected:
  ~IRasterBlockDescriptor() = default;
};

// ---- RasterBlocks: equal blocks laid out in one VBuffer ----
// Every block's state (free or filled, used count, boundary, error code, image properties) lives in
// the buffer itself, so any RasterBlocks object over the same buffer, in any process, sees the
// same blocks. The object also answers IRasterBlockDescriptor: that is the descriptor of its current
// block. Without an attached buffer every operation but Allocate and Attach answers E_UNEXPECTED;
// a buffer whose block table does not hold together answers 0x8007000D.
struct IRasterBlocks : platform::IUnknown {
  // `count` blocks of `blockSize` bytes in a new buffer (both at least 1, the whole within a
  // buffer's limit, else E_INVALIDARG), all free.
  virtual HRESULT STDMETHODCALLTYPE Allocate(LONG blockSize, LONG count) = 0;
  // The buffer, as its IUnknown.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(platform::IUnknown** buffer) = 0;
  // Works on the blocks an earlier Allocate laid out in that buffer.
  virtual HRESULT STDMETHODCALLTYPE Attach(platform::IUnknown* buffer) = 0;
  // Takes a free block as the current block: S_OK, or S_FALSE when none is free (the current block
  // stays what it was). The block starts empty with a fresh descriptor.
  virtual HRESULT STDMETHODCALLTYPE Begin() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlockSize(LONG* size) = 0;
  // `size` bytes at `offset` of the current block; outside the block: E_INVALIDARG and null.
  virtual HRESULT STDMETHODCALLTYPE MapRegion(LONG offset, LONG size, BYTE** pointer) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnmapRegion(BYTE* pointer) = 0;
  // Bytes used in the current block (0 to the block size).
  virtual HRESULT STDMETHODCALLTYPE GetUsedBytes(LONG* bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUsedBytes(LONG bytes) = 0;
  // The boundary of the current block and of the job so far (GetJobBoundary).
  virtual HRESULT STDMETHODCALLTYPE SetBoundary(LONG level) = 0;
  // As Begin: the current block stays filled and a free one becomes current; S_FALSE when none is.
  virtual HRESULT STDMETHODCALLTYPE Next() = 0;
  // Image streams handed over with the blocks; each call replaces the side's stream.
  virtual HRESULT STDMETHODCALLTYPE SetFrontStream(const BYTE* data, LONG length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBackStream(const BYTE* data, LONG length) = 0;

  // The consumer's side.
  virtual HRESULT STDMETHODCALLTYPE GetBlockCount(LONG* count) = 0;
  // The filled block that was begun first; S_FALSE (index -1) when none is filled.
  virtual HRESULT STDMETHODCALLTYPE GetOldestFilled(LONG* index) = 0;
  // Makes block `index` the current block, to read it.
  virtual HRESULT STDMETHODCALLTYPE SelectBlock(LONG index) = 0;
  // The block becomes free again.
  virtual HRESULT STDMETHODCALLTYPE FreeBlock(LONG index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetJobBoundary(LONG* level) = 0;
  // side 0 front, 1 back: copies up to `size` bytes and answers the stream's length; a null buffer
  // only measures.
  virtual HRESULT STDMETHODCALLTYPE GetStream(LONG side, BYTE* buffer, LONG size, LONG* length) = 0;

 protected:
  ~IRasterBlocks() = default;
};

// ---- Second block interface, asked of a RasterBlocks object ----
// Both values are kept with the blocks in the buffer; the extra size starts at 0.
struct IRasterBlocks2 : platform::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetExtraSize(ULONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMinimumRoom(ULONG bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMinimumRoom(ULONG* bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetExtraSize(ULONG size) = 0;

 protected:
  ~IRasterBlocks2() = default;
};

// ---- Progress object, handed to a source module ----
struct IPipelineProgress : platform::IUnknown {
  // VARIANT_TRUE once the user cancelled.
  virtual HRESULT STDMETHODCALLTYPE IsCancelled(VARIANT_BOOL* cancelled) = 0;

 protected:
  ~IPipelineProgress() = default;
};

}  // namespace outside

namespace platform {
template <>
struct InterfaceId<outside::IVBuffer> {
  static constexpr const IID& value = outside::IID_IVBuffer;
};
template <>
struct InterfaceId<outside::IBufferName> {
  static constexpr const IID& value = outside::IID_IBufferName;
};
template <>
struct InterfaceId<outside::IRasterBlockDescriptor> {
  static constexpr const IID& value = outside::IID_IRasterBlockDescriptor;
};
template <>
struct InterfaceId<outside::IRasterBlocks> {
  static constexpr const IID& value = outside::IID_IRasterBlocks;
};
template <>
struct InterfaceId<outside::IRasterBlocks2> {
  static constexpr const IID& value = outside::IID_IRasterBlocks2;
};
template <>
struct InterfaceId<outside::IPipelineProgress> {
  static constexpr const IID& value = outside::IID_IPipelineProgress;
};
}  // namespace platform
