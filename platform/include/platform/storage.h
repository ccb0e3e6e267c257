// Structured storage: a file of named streams, in the project's own container format.
//
// The format: the 8 bytes "TT35STG" and a zero, a 32-bit stream count, then per stream a 16-bit name
// length in UTF-16 units, the name, a 32-bit data length and the data (little-endian throughout).
// Opening for reading takes the whole file in (a transacted read); every length is checked against
// the bytes present, so a damaged or foreign file gives STG_E_INVALIDHEADER, never an over-read.
// The writer (StgCreateDocfile, CreateStream, Write, Commit) serves the outside stand-ins and tests.
// Interfaces hold only the methods used, in their COM order.
#pragma once

#include "platform/base.h"
#include "platform/com.h"

namespace platform {

constexpr DWORD STGM_READ = 0x00000000u;
constexpr DWORD STGM_WRITE = 0x00000001u;
constexpr DWORD STGM_READWRITE = 0x00000002u;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010u;
constexpr DWORD STGM_CREATE = 0x00001000u;
constexpr DWORD STGM_TRANSACTED = 0x00010000u;
constexpr DWORD STGC_DEFAULT = 0;

constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);

inline constexpr IID IID_ISequentialStream = MakeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
inline constexpr IID IID_IStream = MakeGuid("0000000C-0000-0000-C000-000000000046");
inline constexpr IID IID_IStorage = MakeGuid("0000000B-0000-0000-C000-000000000046");

struct IStream : IUnknown {
  // Copies up to `count` bytes from the position on: fewer at the end, then 0; S_OK.
  virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) = 0;
  // Streams of a storage opened for writing only; others: STG_E_ACCESSDENIED.
  virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) = 0;
};
template <>
struct InterfaceId<IStream> {
  static constexpr const IID& value = IID_IStream;
};

struct IStorage : IUnknown {
  // mode STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE (or STGM_READWRITE), reserved 0.
  virtual HRESULT STDMETHODCALLTYPE CreateStream(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                                 IStream** stream) = 0;
  // mode STGM_READ | STGM_SHARE_EXCLUSIVE, reserved NULL and 0. Missing: STG_E_FILENOTFOUND. Names
  // are compared without regard to case.
  virtual HRESULT STDMETHODCALLTYPE OpenStream(LPCWSTR name, void* reserved1, DWORD mode, DWORD reserved2,
                                               IStream** stream) = 0;
  // Writes the file of a storage made by StgCreateDocfile (also done at its last Release).
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
};
template <>
struct InterfaceId<IStorage> {
  static constexpr const IID& value = IID_IStorage;
};

// path a Windows path; priority NULL, exclude NULL, reserved 0; mode STGM_READ with or without
// STGM_TRANSACTED. Missing file: STG_E_FILENOTFOUND; another format: STG_E_INVALIDHEADER.
PLATFORM_API HRESULT StgOpenStorage(LPCWSTR path, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                                    IStorage** storage);
// A new, empty storage written at Commit; mode STGM_CREATE | STGM_WRITE (or STGM_READWRITE) |
// STGM_SHARE_EXCLUSIVE.
PLATFORM_API HRESULT StgCreateDocfile(LPCWSTR path, DWORD mode, DWORD reserved, IStorage** storage);

}  // namespace platform
