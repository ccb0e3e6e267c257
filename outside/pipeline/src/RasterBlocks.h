// Raster blocks over one VBuffer. All block state lives in the buffer's block table (BlockTable.h);
// the object keeps only its view of that table, the streams handed to it and the metadata texts
// set on its blocks.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BlockTable.h"
#include "DescriptorState.h"
#include "VBuffer.h"
#include "platform/atl.h"

namespace pipeline {

// The block store and the current block's descriptor are one object, so an IRasterBlockDescriptor
// pointer taken from it is no snapshot: after Next or SelectBlock the same pointer answers for
// another block. The current index is a field of the shared table, so a move made through one
// store also moves the other stores over that buffer.
class RasterBlocks final
    : public platform::atl::ComObject<RasterBlocks, outside::IRasterBlocks, outside::IRasterBlockDescriptor,
                                      outside::IRasterBlocks2> {
 public:
  RasterBlocks() = default;
  ~RasterBlocks() override;

  // IRasterBlocks
  platform::HRESULT STDMETHODCALLTYPE Allocate(platform::LONG blockSize, platform::LONG count) override;
  platform::HRESULT STDMETHODCALLTYPE GetBuffer(platform::IUnknown** buffer) override;
  platform::HRESULT STDMETHODCALLTYPE Attach(platform::IUnknown* buffer) override;
  platform::HRESULT STDMETHODCALLTYPE Begin() override;
  platform::HRESULT STDMETHODCALLTYPE GetBlockSize(platform::LONG* size) override;
  // Offsets count from the start of the current block, and the region has to end inside it: with
  // blocks of 100 bytes, offset 50 and size 51 give E_INVALIDARG even where a further block
  // follows in the buffer.
  platform::HRESULT STDMETHODCALLTYPE MapRegion(platform::LONG offset, platform::LONG size,
                                                platform::BYTE** pointer) override;
  platform::HRESULT STDMETHODCALLTYPE UnmapRegion(platform::BYTE* pointer) override;
  platform::HRESULT STDMETHODCALLTYPE GetUsedBytes(platform::LONG* bytes) override;
  platform::HRESULT STDMETHODCALLTYPE SetUsedBytes(platform::LONG bytes) override;
  // Also the descriptor's: the current block's boundary, and the job's.
  platform::HRESULT STDMETHODCALLTYPE SetBoundary(platform::LONG level) override;
  // S_FALSE means that no block is free; the current block then stays the same one.
  platform::HRESULT STDMETHODCALLTYPE Next() override;
  platform::HRESULT STDMETHODCALLTYPE SetFrontStream(const platform::BYTE* data, platform::LONG length) override;
  platform::HRESULT STDMETHODCALLTYPE SetBackStream(const platform::BYTE* data, platform::LONG length) override;
  platform::HRESULT STDMETHODCALLTYPE GetBlockCount(platform::LONG* count) override;
  platform::HRESULT STDMETHODCALLTYPE GetOldestFilled(platform::LONG* index) override;
  platform::HRESULT STDMETHODCALLTYPE SelectBlock(platform::LONG index) override;
  platform::HRESULT STDMETHODCALLTYPE FreeBlock(platform::LONG index) override;
  platform::HRESULT STDMETHODCALLTYPE GetJobBoundary(platform::LONG* level) override;
  // Side 0 is the front stream and 1 the back one. A null buffer with size 0 asks for the length
  // alone.
  platform::HRESULT STDMETHODCALLTYPE GetStream(platform::LONG side, platform::BYTE* buffer, platform::LONG size,
                                                platform::LONG* length) override;

  // IRasterBlockDescriptor: the current block's
  platform::HRESULT STDMETHODCALLTYPE GetProperty(platform::LONG property, platform::LONG* value) override;
  platform::HRESULT STDMETHODCALLTYPE SetProperty(platform::LONG property, platform::LONG value) override;
  platform::HRESULT STDMETHODCALLTYPE SetErrorCode(platform::LONG code) override;
  platform::HRESULT STDMETHODCALLTYPE CopyFrom(platform::IUnknown* other) override;
  platform::HRESULT STDMETHODCALLTYPE SetMetadata(platform::LPCWSTR text) override;
  platform::HRESULT STDMETHODCALLTYPE GetErrorCode(platform::LONG* code) override;
  platform::HRESULT STDMETHODCALLTYPE GetBoundary(platform::LONG* level) override;
  platform::HRESULT STDMETHODCALLTYPE GetMetadata(platform::BSTR* text) override;

  // IRasterBlocks2
  platform::HRESULT STDMETHODCALLTYPE GetExtraSize(platform::ULONG* size) override;
  platform::HRESULT STDMETHODCALLTYPE SetMinimumRoom(platform::ULONG bytes) override;
  platform::HRESULT STDMETHODCALLTYPE GetMinimumRoom(platform::ULONG* bytes) override;
  platform::HRESULT STDMETHODCALLTYPE SetExtraSize(platform::ULONG size) override;

 private:
  platform::HRESULT AttachLocked(platform::IUnknown* buffer);
  void DetachLocked();
  // Another process can change the table at any moment, so work is done on a copy, and a table
  // damaged after Attach still ends in kInvalidData.
  platform::HRESULT LoadHeader(TableHeader* header) const;
  void StoreHeader(const TableHeader& header);
  platform::HRESULT LoadRecord(platform::LONG index, BlockRecord* record) const;
  void StoreRecord(platform::LONG index, const BlockRecord& record);
  // The current block's index and record; E_UNEXPECTED when no block was begun.
  platform::HRESULT LoadCurrent(TableHeader* header, BlockRecord* record) const;
  platform::HRESULT TakeFreeBlock();
  platform::HRESULT SetStream(int side, const platform::BYTE* data, platform::LONG length);

  mutable std::mutex lock_;
  // Must outlive table_, which points into this buffer's view. While a region is mapped the buffer
  // also refuses Create and SetName, so the view cannot be swapped underneath.
  platform::ComPtr<VBuffer> buffer_;
  platform::BYTE* table_ = nullptr;  // header and records, mapped for the object's lifetime
  BlockLayout layout_;
  // Index 0 is front, 1 is back. These bytes stay in this object: a second store over the same
  // buffer does not see them.
  std::vector<platform::BYTE> streams_[2];
  // Keyed by sequence and not by index, because an index is used again once its block was freed.
  std::map<std::uint64_t, std::u16string> metadata_;  // by block sequence
};

}  // namespace pipeline
