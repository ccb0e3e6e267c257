/*
 * Runs a ring of fixed-size raster blocks whose table lives in a mapped buffer, and acts as the
 * descriptor of the current block. Allocate makes a buffer and Attach takes an existing one; both
 * end in AttachLocked, which must succeed before the table can be used. Begin and Next claim a
 * free block and make it current, and mapping, used bytes and properties then apply to it.
 * GetOldestFilled, SelectBlock and FreeBlock serve the side that empties blocks. Later table
 * changes are made on a checked copy and written back under lock_. Stream bytes and metadata text
 * stay in this object.
 */
#include "RasterBlocks.h"

#include <cstring>

#include "InjectedResult.h"

using namespace platform;

namespace pipeline {
namespace {


// Methods call this before they take the lock or touch the table, so a forced answer, even a
// success, means that none of the work was done.
bool Forced(const char* method, HRESULT* hr) {
  std::string op = "RasterBlocks.";
  op += method;
  return InjectedResult(op, u"", hr);
}

// Zeroing the whole record also clears the used bytes, properties, boundary and stream lengths, so
// nothing of a block's previous use carries over.
BlockRecord FreshRecord(std::uint32_t state, std::uint64_t sequence) {
  BlockRecord r;
  std::memset(&r, 0, sizeof r);
  r.state = state;
  r.sequence = sequence;
  return r;
}

}  // namespace

RasterBlocks::~RasterBlocks() {
  std::lock_guard<std::mutex> guard(lock_);
  DetachLocked();
}

void RasterBlocks::DetachLocked() {
  // The table must be unmapped while buffer_ is still held, because the unmapping goes through the
  // buffer.
  if (buffer_ && table_) buffer_->UnmapInternal(table_);
  table_ = nullptr;
  buffer_ = nullptr;
  layout_ = BlockLayout{};
  // Metadata is keyed by sequence, and a new table counts from 1 again, so old entries left here
  // would show up on blocks of the next buffer.
  metadata_.clear();
}

// The caller holds lock_. The new buffer is checked and mapped in full before the old one is let
// go, so a failure leaves the present attachment working.
HRESULT RasterBlocks::AttachLocked(IUnknown* buffer) {
  if (buffer == nullptr) return E_POINTER;
  ComPtr<IVBufferInternal> internal;
  HRESULT hr = buffer->QueryInterface(IID_IVBufferInternal, internal.PpvArg());
  if (FAILED(hr)) return hr;
  ComPtr<VBuffer> vbuffer(internal->Self());
  LONG size = vbuffer->Size();
  // A size of 0 is answered as a call made too early, while a buffer that has a size but cannot
  // hold a header counts as invalid data.
  if (size < static_cast<LONG>(sizeof(TableHeader))) return size == 0 ? E_UNEXPECTED : kInvalidData;

  BYTE* view = nullptr;
  // The table's length depends on the block count, so the header is mapped alone first and copied
  // out to learn it.
  hr = vbuffer->MapInternal(0, sizeof(TableHeader), &view);
  if (FAILED(hr)) return hr;
  TableHeader header;
  std::memcpy(&header, view, sizeof header);
  vbuffer->UnmapInternal(view);
  BlockLayout layout;
  if (!HeaderHoldsTogether(header, size, &layout)) return kInvalidData;
  // This mapping covers the header and records only and stays until DetachLocked. The blocks
  // themselves are mapped piece by piece in MapRegion.
  hr = vbuffer->MapInternal(0, static_cast<LONG>(layout.dataOffset), &view);
  if (FAILED(hr)) return hr;

  DetachLocked();
  buffer_ = std::move(vbuffer);
  table_ = view;
  layout_ = layout;
  streams_[0].clear();
  streams_[1].clear();
  return S_OK;
}

// Copies the header before checking it, so callers work on the values that passed even if another
// process writes to the table meanwhile.
HRESULT RasterBlocks::LoadHeader(TableHeader* header) const {
  if (!table_) return E_UNEXPECTED;
  std::memcpy(header, table_, sizeof *header);
  // Comparing with layout_ keeps the block count equal to the one the table was mapped for. A
  // header that grew from 3 blocks to 4 would otherwise send LoadRecord beyond the 448 mapped
  // bytes.
  return HeaderHoldsTogether(*header, buffer_->Size(), nullptr, &layout_) ? S_OK : kInvalidData;
}

void RasterBlocks::StoreHeader(const TableHeader& header) { std::memcpy(table_, &header, sizeof header); }

// The index is not checked here: callers pass one below the header's block count. Record 2 starts
// at 64 + 2 * 128 = 320.
HRESULT RasterBlocks::LoadRecord(LONG index, BlockRecord* record) const {
  std::memcpy(record, table_ + sizeof(TableHeader) + static_cast<size_t>(index) * sizeof(BlockRecord),
              sizeof *record);
  return RecordHoldsTogether(*record, layout_.blockSize) ? S_OK : kInvalidData;
}

void RasterBlocks::StoreRecord(LONG index, const BlockRecord& record) {
  std::memcpy(table_ + sizeof(TableHeader) + static_cast<size_t>(index) * sizeof(BlockRecord), &record,
              sizeof record);
}

HRESULT RasterBlocks::LoadCurrent(TableHeader* header, BlockRecord* record) const {
  HRESULT hr = LoadHeader(header);
  if (FAILED(hr)) return hr;
  // No block has been begun or selected yet, so there is no record to read. Otherwise LoadHeader
  // has already shown that current is below the block count.
  if (header->current < 0) return E_UNEXPECTED;
  return LoadRecord(header->current, record);
}

// ---- IRasterBlocks ----

HRESULT RasterBlocks::Allocate(LONG blockSize, LONG count) {
  HRESULT hr;
  if (Forced("Allocate", &hr)) return hr;
  BlockLayout layout;
  if (!ComputeLayout(blockSize, count, kMaxBufferSize, &layout)) return E_INVALIDARG;
  // The buffer is built without the lock because it is still local to this call. On an early
  // return the ComPtr releases it and the present attachment is untouched.
  ComPtr<VBuffer> buffer = VBuffer::Make();
  if (!buffer) return E_OUTOFMEMORY;
  hr = buffer->Create(static_cast<LONG>(layout.totalSize), u"RasterBlocks");
  if (FAILED(hr)) return hr;
  BYTE* view = nullptr;
  hr = buffer->MapInternal(0, static_cast<LONG>(layout.dataOffset), &view);
  if (FAILED(hr)) return hr;
  std::memset(view, 0, layout.dataOffset);  // every record free
  TableHeader header = NewTableHeader(layout);
  std::memcpy(view, &header, sizeof header);
  buffer->UnmapInternal(view);
  std::lock_guard<std::mutex> guard(lock_);
  // The new table goes through the same checks as one passed to Attach.
  return AttachLocked(static_cast<outside::IVBuffer*>(buffer.Get()));
}

HRESULT RasterBlocks::GetBuffer(IUnknown** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = nullptr;
  HRESULT hr;
  if (Forced("GetBuffer", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  // On success the caller receives a reference of its own and must release it.
  if (!buffer_) return E_UNEXPECTED;
  *buffer = static_cast<outside::IVBuffer*>(buffer_.Get());
  (*buffer)->AddRef();
  return S_OK;
}

HRESULT RasterBlocks::Attach(IUnknown* buffer) {
  HRESULT hr;
  if (Forced("Attach", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  return AttachLocked(buffer);
}

// Claims the next free block for Begin and Next; the caller holds lock_. With 4 blocks and current
// at 2, it tries 3, 0, 1 and then 2, so the current block comes last. A record that fails its
// check ends the search with an error.
HRESULT RasterBlocks::TakeFreeBlock() {
  TableHeader header;
  HRESULT hr = LoadHeader(&header);
  if (FAILED(hr)) return hr;
  // The search goes round from the block after the current one, so blocks fill in ring order.
  LONG start = header.current < 0 ? 0 : (header.current + 1) % header.blockCount;
  for (LONG k = 0; k < header.blockCount; ++k) {
    LONG i = (start + k) % header.blockCount;
    BlockRecord record;
    if (FAILED(hr = LoadRecord(i, &record))) return hr;
    if (record.state != kBlockFree) continue;
    // The fresh record has boundary 0; the job boundary in the header is not copied into it.
    StoreRecord(i, FreshRecord(kBlockFilled, header.nextSequence));
    ++header.nextSequence;
    header.current = i;
    StoreHeader(header);
    return S_OK;
  }
  // No block is free. This is a success code, so FAILED does not catch it, and the current block
  // stays as it was.
  return S_FALSE;
}

HRESULT RasterBlocks::Begin() {
  HRESULT hr;
  if (Forced("Begin", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  return TakeFreeBlock();
}

HRESULT RasterBlocks::Next() {
  HRESULT hr;
  if (Forced("Next", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  return TakeFreeBlock();
}

HRESULT RasterBlocks::GetBlockSize(LONG* size) {
  if (size == nullptr) return E_POINTER;
  *size = 0;
  HRESULT hr;
  if (Forced("GetBlockSize", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  *size = header.blockSize;
  return S_OK;
}

HRESULT RasterBlocks::MapRegion(LONG offset, LONG size, BYTE** pointer) {
  if (pointer == nullptr) return E_POINTER;
  *pointer = nullptr;
  HRESULT hr;
  if (Forced("MapRegion", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  // Adding in 64 bits keeps a large offset plus size from wrapping round and passing the test. An
  // empty region is refused too.
  if (offset < 0 || size < 1 || static_cast<LONGLONG>(offset) + size > header.blockSize) return E_INVALIDARG;
  // With data at 448, blocks of 1000 bytes, current 2 and offset 10, the region starts at 448 +
  // 2000 + 10 = 2458. The header check has shown that the blocks end within the buffer, whose size
  // is a LONG, so the cast below loses nothing.
  LONGLONG at = header.dataOffset + static_cast<LONGLONG>(header.current) * header.blockSize + offset;
  return buffer_->MapInternal(static_cast<LONG>(at), size, pointer);
}

HRESULT RasterBlocks::UnmapRegion(BYTE* pointer) {
  HRESULT hr;
  if (Forced("UnmapRegion", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  // The table's mapping belongs to this object. If a caller could unmap it, later loads and stores
  // would go through a dead pointer.
  if (!buffer_ || pointer == table_) return E_INVALIDARG;
  return buffer_->UnmapInternal(pointer);
}

HRESULT RasterBlocks::GetUsedBytes(LONG* bytes) {
  if (bytes == nullptr) return E_POINTER;
  *bytes = 0;
  HRESULT hr;
  if (Forced("GetUsedBytes", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  *bytes = record.used;
  return S_OK;
}

HRESULT RasterBlocks::SetUsedBytes(LONG bytes) {
  HRESULT hr;
  if (Forced("SetUsedBytes", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  // The same range that RecordHoldsTogether demands; a value outside it would make later loads of
  // this record fail.
  if (bytes < 0 || bytes > header.blockSize) return E_INVALIDARG;
  record.used = bytes;
  StoreRecord(header.current, record);
  return S_OK;
}

HRESULT RasterBlocks::SetBoundary(LONG level) {
  HRESULT hr;
  if (Forced("SetBoundary", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  // The level is kept for the job even when no block is current, and is also written to the
  // current block if there is one.
  header.jobBoundary = level;
  StoreHeader(header);
  if (header.current < 0) return S_OK;
  BlockRecord record;
  if (FAILED(hr = LoadRecord(header.current, &record))) return hr;
  record.boundary = level;
  StoreRecord(header.current, record);
  return S_OK;
}

// Side 0 is the front and 1 the back. Null data is accepted only with length 0, which empties the
// stream.
HRESULT RasterBlocks::SetStream(int side, const BYTE* data, LONG length) {
  if (length < 0 || (data == nullptr && length > 0)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  HRESULT hr = LoadHeader(&header);
  if (FAILED(hr)) return hr;
  // The bytes stay in this object and only their length goes into the record, so another object
  // attached to the same buffer sees the length but not the content.
  streams_[side].assign(data, data + length);
  if (header.current < 0) return S_OK;
  BlockRecord record;
  if (FAILED(hr = LoadRecord(header.current, &record))) return hr;
  (side == 0 ? record.frontStream : record.backStream) = static_cast<std::uint32_t>(length);
  StoreRecord(header.current, record);
  return S_OK;
}

HRESULT RasterBlocks::SetFrontStream(const BYTE* data, LONG length) {
  HRESULT hr;
  if (Forced("SetFrontStream", &hr)) return hr;
  return SetStream(0, data, length);
}

HRESULT RasterBlocks::SetBackStream(const BYTE* data, LONG length) {
  HRESULT hr;
  if (Forced("SetBackStream", &hr)) return hr;
  return SetStream(1, data, length);
}

HRESULT RasterBlocks::GetBlockCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  HRESULT hr;
  if (Forced("GetBlockCount", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  *count = header.blockCount;
  return S_OK;
}

HRESULT RasterBlocks::GetOldestFilled(LONG* index) {
  if (index == nullptr) return E_POINTER;
  *index = -1;
  HRESULT hr;
  if (Forced("GetOldestFilled", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  std::uint64_t oldest = 0;
  for (LONG i = 0; i < header.blockCount; ++i) {
    BlockRecord record;
    if (FAILED(hr = LoadRecord(i, &record))) return hr;
    // The lowest sequence wins, not the lowest index: with blocks 0, 1 and 3 filled as 5, 3 and 4,
    // the answer is 1. An *index still at -1 means none was found yet, so the first filled block
    // is taken whatever its sequence.
    if (record.state == kBlockFilled && (*index < 0 || record.sequence < oldest)) {
      *index = i;
      oldest = record.sequence;
    }
  }
  return *index < 0 ? S_FALSE : S_OK;
}

HRESULT RasterBlocks::SelectBlock(LONG index) {
  HRESULT hr;
  if (Forced("SelectBlock", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  if (index < 0 || index >= header.blockCount) return E_INVALIDARG;
  // This also moves the ring: after selecting block 0 of 4, the next search for a free block
  // starts at 1.
  header.current = index;
  StoreHeader(header);
  return S_OK;
}

HRESULT RasterBlocks::FreeBlock(LONG index) {
  HRESULT hr;
  if (Forced("FreeBlock", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  if (index < 0 || index >= header.blockCount) return E_INVALIDARG;
  BlockRecord record;
  if (FAILED(hr = LoadRecord(index, &record))) return hr;
  // The loaded record supplies the sequence that keys the metadata; the fresh record stored next
  // resets it to 0. The block's bytes and the current index are left alone.
  metadata_.erase(record.sequence);
  StoreRecord(index, FreshRecord(kBlockFree, 0));
  return S_OK;
}

HRESULT RasterBlocks::GetJobBoundary(LONG* level) {
  if (level == nullptr) return E_POINTER;
  *level = 0;
  HRESULT hr;
  if (Forced("GetJobBoundary", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  *level = header.jobBoundary;
  return S_OK;
}

HRESULT RasterBlocks::GetStream(LONG side, BYTE* buffer, LONG size, LONG* length) {
  if (length == nullptr) return E_POINTER;
  *length = 0;
  HRESULT hr;
  if (Forced("GetStream", &hr)) return hr;
  if ((side != 0 && side != 1) || size < 0 || (buffer == nullptr && size > 0)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  if (!buffer_) return E_UNEXPECTED;
  const auto& stream = streams_[side];
  *length = static_cast<LONG>(stream.size());
  // *length is the full length even when less is copied: a stream of 10 bytes read with size 4
  // copies 4 and reports 10. A call with a null buffer and size 0 therefore asks for the length
  // alone.
  if (buffer) std::memcpy(buffer, stream.data(), std::min(stream.size(), static_cast<size_t>(size)));
  return S_OK;
}

// ---- IRasterBlockDescriptor of the current block ----

HRESULT RasterBlocks::GetProperty(LONG property, LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  HRESULT hr;
  if (Forced("GetProperty", &hr)) return hr;
  if (!IsRasterProperty(property)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  *value = record.properties[property];
  return S_OK;
}

HRESULT RasterBlocks::SetProperty(LONG property, LONG value) {
  HRESULT hr;
  if (Forced("SetProperty", &hr)) return hr;
  if (!IsRasterProperty(property)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  record.properties[property] = value;
  StoreRecord(header.current, record);
  return S_OK;
}

HRESULT RasterBlocks::SetErrorCode(LONG code) {
  HRESULT hr;
  if (Forced("SetErrorCode", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  record.errorCode = code;
  StoreRecord(header.current, record);
  return S_OK;
}

HRESULT RasterBlocks::CopyFrom(IUnknown* other) {
  HRESULT hr;
  if (Forced("CopyFrom", &hr)) return hr;
  DescriptorState read;
  hr = ReadDescriptor(other, &read);  // outside the lock: `other` may be this object
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  // Used bytes, stream lengths, state and sequence are not part of a descriptor, so the block
  // keeps its own.
  for (size_t p = 0; p < read.properties.size(); ++p) record.properties[p] = read.properties[p];
  record.errorCode = read.errorCode;
  // Only the block's boundary changes here; the job boundary in the header does not, unlike in
  // SetBoundary.
  record.boundary = read.boundary;
  StoreRecord(header.current, record);
  if (read.hasMetadata) {
    metadata_[record.sequence] = std::move(read.metadata);
  } else {
    // A source without metadata removes the text this block had, so the copy matches it.
    metadata_.erase(record.sequence);
  }
  return S_OK;
}

HRESULT RasterBlocks::SetMetadata(LPCWSTR text) {
  HRESULT hr;
  if (Forced("SetMetadata", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  if (text) {
    // The text is filed under the block's sequence rather than its index, so it does not pass to a
    // later use of the same block.
    metadata_[record.sequence] = text;
  } else {
    metadata_.erase(record.sequence);
  }
  return S_OK;
}

HRESULT RasterBlocks::GetErrorCode(LONG* code) {
  if (code == nullptr) return E_POINTER;
  *code = 0;
  HRESULT hr;
  if (Forced("GetErrorCode", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  *code = record.errorCode;
  return S_OK;
}

HRESULT RasterBlocks::GetBoundary(LONG* level) {
  if (level == nullptr) return E_POINTER;
  *level = 0;
  HRESULT hr;
  if (Forced("GetBoundary", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  *level = record.boundary;
  return S_OK;
}

HRESULT RasterBlocks::GetMetadata(BSTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  HRESULT hr;
  if (Forced("GetMetadata", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  BlockRecord record;
  if (FAILED(hr = LoadCurrent(&header, &record))) return hr;
  auto it = metadata_.find(record.sequence);
  // No entry means no metadata, answered as success with a null text. An empty text has an entry
  // and gives a BSTR of length 0.
  if (it == metadata_.end()) return S_OK;
  *text = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

// ---- IRasterBlocks2 ----

HRESULT RasterBlocks::GetExtraSize(ULONG* size) {
  if (size == nullptr) return E_POINTER;
  *size = 0;
  HRESULT hr;
  if (Forced("GetExtraSize", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  *size = header.extraSize;
  return S_OK;
}

HRESULT RasterBlocks::SetMinimumRoom(ULONG bytes) {
  HRESULT hr;
  if (Forced("SetMinimumRoom", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  // Kept in the table's header, so it can be set before a block is begun and is seen by other
  // objects attached to the same buffer.
  header.minimumRoom = bytes;
  StoreHeader(header);
  return S_OK;
}

HRESULT RasterBlocks::GetMinimumRoom(ULONG* bytes) {
  if (bytes == nullptr) return E_POINTER;
  *bytes = 0;
  HRESULT hr;
  if (Forced("GetMinimumRoom", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  *bytes = header.minimumRoom;
  return S_OK;
}

HRESULT RasterBlocks::SetExtraSize(ULONG size) {
  HRESULT hr;
  if (Forced("SetExtraSize", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  TableHeader header;
  if (FAILED(hr = LoadHeader(&header))) return hr;
  header.extraSize = size;
  StoreHeader(header);
  return S_OK;
}

}  // namespace pipeline
