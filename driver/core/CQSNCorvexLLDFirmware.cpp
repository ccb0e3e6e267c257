// Firmware rewrite: a caller's image described by a Firmware document, or the driver's own default
// image, flashed with a summary record after each image.
#include <cstring>
#include <string>

#include "CQSNCorvexLLD.h"
#include "CScannerLLD.h"
#include "ExportLayer.h"
#include "common/FuncTraceHolder.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/resources.h"

using namespace platform;

namespace {

// Checks firmware images and flashes them to the engine. WriteFirmware reads the byte ranges from
// the description, tests them against the caller's buffer and has CheckFirmwareBufferIDs look at
// the contents, while WriteDefaultFirmware takes its images from the library's resources; both end
// in SendFirmwareBuffers. That method computes the summaries first, then sends each image followed
// by its summary and stops at the first failure. The images are passed as borrowed pointers
// without a copy, so the buffer must stay valid until the call returns.
constexpr DWORD kFirmwareTimeoutMs = 120000;
// Four checksum bytes and the first six bytes of the image.
constexpr DWORD kSummarySize = 10;
// Whether a model has a second processor whose image comes with the master's.
constexpr bool kHasSlaveProcessor = false;

// The size test comes first, so the comparison cannot read past the image. "master firmware" has
// 15 characters, so at offset 8 it needs an image of at least 23 bytes.
bool CarriesText(const BYTE* image, DWORD size, DWORD offset, const char* text) {
  const std::size_t length = std::strlen(text);
  return image != nullptr && size >= offset + length && std::memcmp(image + offset, text, length) == 0;
}

// One image of the description: its byte count and its offset into the caller's buffer.
struct ImageRange {
  // Both fields stay 0 for an absent slave, which makes it an empty range in the checks of
  // WriteFirmware.
  LONGLONG size = 0;
  LONGLONG offset = 0;
};

// A resource of type "BINARY" of this library; false when the id is 0 or nothing is found.
bool FindBinaryResource(WORD id, const BYTE** data, DWORD* size) {
  if (id == 0) return false;
  HMODULE module = LLDModule();
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), u"BINARY");
  if (info == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, info);
  // The bytes belong to the loaded module: they are not freed, and they stay valid as long as the
  // library is loaded.
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD length = SizeofResource(module, info);
  // The outputs are written only after this test, so a failed search leaves the caller's values
  // alone.
  if (bytes == nullptr || length == 0) return false;
  *data = static_cast<const BYTE*>(bytes);
  *size = length;
  return true;
}

}  // namespace

// Nothing is sent until the state, the description, the ranges and the image texts have passed in
// that order. Each fault after the state check is reported as LLDERR_INVALID_XML_VALUE, with the
// log message telling them apart.
LLDError CQSNCorvexLLD::WriteFirmware(const void* buffer, ULONGLONG size, LPCWSTR description) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"WriteFirmware"));
  if (trace) trace->SetReturnDword(&result);

  if (m_ulStatus != LldState::Locked) {
    return result = RefuseState(u"WriteFirmware failed because m_ulStatus is %d");
  }
  auto refuse = [&](LPCWSTR message) {
    Error(message);
    return result = LLDERR_INVALID_XML_VALUE;
  };
  MSXML6StoreBSTR store;
  if (description == nullptr || !store.ParseXML(description)) return refuse(u"WriteFirmware failed because ParseXML failed");
  ImageRange master, slave;
  if (!store.SetContext(u"/Firmware/Master"))
    return refuse(u"WriteFirmware failed because SetContext(/Firmware/Master)");
  // The fallback -1 fails the test that follows, so a missing attribute is refused like a bad one.
  // For the offset 0 is valid, hence the different limit there.
  master.size = store.GetAttributeInt(u"Size", -1);
  if (master.size <= 32) return refuse(u"WriteFirmware failed because GetAttribute(Master/Size)");
  master.offset = store.GetAttributeInt(u"Offset", -1);
  if (master.offset < 0) return refuse(u"WriteFirmware failed because GetAttribute(Master/Offset)");
  // While the constant is false, slave keeps size 0 and offset 0 and a Slave element in the
  // description is not read.
  if (kHasSlaveProcessor) {
    if (!store.SetContext(u"/Firmware/Slave"))
      return refuse(u"WriteFirmware failed because SetContext(/Firmware/Slave)");
    slave.size = store.GetAttributeInt(u"Size", -1);
    if (slave.size <= 32) return refuse(u"WriteFirmware failed because GetAttribute(Slave/Size)");
    slave.offset = store.GetAttributeInt(u"Offset", -1);
    if (slave.offset < 0) return refuse(u"WriteFirmware failed because GetAttribute(Slave/Offset)");
  }

  // Every range must also lie inside the caller's buffer: without a slave its empty range satisfies
  // the other rules for any master offset.
  const auto total = static_cast<ULONGLONG>(master.size + slave.size);
  // For a buffer of 1000 bytes and no slave, a master of 1000 at offset 0 passes; at offset 200 it
  // would end at 1200 and is refused.
  const bool inside = static_cast<ULONGLONG>(master.offset + master.size) <= size &&
                      static_cast<ULONGLONG>(slave.offset + slave.size) <= size;
  // Ranges that only touch are apart: a master of 600 bytes at 0 and a slave at 600 pass.
  const bool apart = slave.size == 0 || master.offset + master.size <= slave.offset ||
                     slave.offset + slave.size <= master.offset;
  // Since the sizes add up to the whole buffer and the ranges do not overlap, the two images fill
  // it without a gap, for example 0-599 and 600-999 of 1000.
  if (buffer == nullptr || total != size || !inside || !apart || (master.offset != 0 && slave.offset != 0))
    return refuse(u"WriteFirmware failed because, buffer location check failed");

  const BYTE* bytes = static_cast<const BYTE*>(buffer);
  const BYTE* masterImage = bytes + master.offset;
  // A null pointer is how the methods below recognise that there is no slave.
  const BYTE* slaveImage = slave.size != 0 ? bytes + slave.offset : nullptr;
  if (!CheckFirmwareBufferIDs(masterImage, static_cast<DWORD>(master.size), slaveImage,
                              static_cast<DWORD>(slave.size)))
    return result = LLDERR_INVALID_XML_VALUE;
  return result = SendFirmwareBuffers(masterImage, static_cast<DWORD>(master.size), slaveImage,
                                      static_cast<DWORD>(slave.size));
}

// Both images must begin with the same 8 bytes, and the text at byte 8 must name the role, so
// exchanged images are refused too. Failures are logged here; the caller only returns the code.
bool CQSNCorvexLLD::CheckFirmwareBufferIDs(const BYTE* master, DWORD masterSize, const BYTE* slave,
                                           DWORD slaveSize) {
  if (slave != nullptr && (masterSize < 8 || slaveSize < 8 || std::memcmp(master, slave, 8) != 0)) {
    Error(u"WriteFirmware failed because, master and slave buffers have different IDs");
    return false;
  }
  if (!CarriesText(master, masterSize, 8, "master firmware")) {
    Error(u"WriteFirmware failed because, master buffers has bad ID");
    return false;
  }
  if (slave != nullptr && !CarriesText(slave, slaveSize, 8, "slave firmware")) {
    Error(u"WriteFirmware failed because, slave buffers has bad ID");
    return false;
  }
  return true;
}

// The sum of all bytes, modulo 2^32, is stored low byte first, followed by the image's first six
// bytes. An image 01 02 03 gives 06 00 00 00 01 02 03 00 00 00. On entry capacity holds the room
// in summary, on success the 10 bytes used.
LLDError CQSNCorvexLLD::ComputeFirmwareChecksum(const BYTE* image, DWORD size, BYTE* summary, DWORD* capacity) {
  if (capacity == nullptr || *capacity < kSummarySize || summary == nullptr) return LLDERR_WRONG_PARAMETER;
  DWORD sum = 0;
  for (DWORD i = 0; i < size; ++i) sum += image[i];
  for (int i = 0; i < 4; ++i) summary[i] = static_cast<BYTE>(sum >> (8 * i));
  // Clearing first pads an image of fewer than 6 bytes with zeros.
  std::memset(summary + 4, 0, 6);
  std::memcpy(summary + 4, image, size < 6 ? size : 6);
  *capacity = kSummarySize;
  return LLDERR_OK;
}

LLDError CQSNCorvexLLD::SendFirmwareBuffers(const BYTE* master, DWORD masterSize, const BYTE* slave,
                                            DWORD slaveSize) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"SendFirmwareBuffers"));
  if (trace) trace->SetReturnDword(&result);

  BYTE masterSummary[100] = {};
  BYTE slaveSummary[100] = {};
  DWORD masterLength = sizeof masterSummary;
  DWORD slaveLength = sizeof slaveSummary;
  // Both summaries are ready before the first send, so a failure here leaves the engine untouched.
  if ((result = ComputeFirmwareChecksum(master, masterSize, masterSummary, &masterLength)) != LLDERR_OK) return result;
  if (slave != nullptr &&
      (result = ComputeFirmwareChecksum(slave, slaveSize, slaveSummary, &slaveLength)) != LLDERR_OK)
    return result;

  auto flash = [this](const BYTE* data, DWORD length) {
    return m_bNewCommandSet ? m_CorvexScanner.SendFlashRAMNew(data, length)
                            : m_CorvexScanner.SendFlashRAM(const_cast<BYTE*>(data), length);
  };
  struct Send {
    const BYTE* data;
    DWORD length;
    LPCWSTR failure;
  };
  // The slave pair stands last, so a loop of two sends drops it when there is no slave.
  const Send sends[] = {
      {master, masterSize, u"WriteFirmware failed because SendFlashRAM(MasterBuffer) failed with %d"},
      {masterSummary, masterLength, u"WriteFirmware failed because SendFlashRAM(MasterBuffer2) failed with %d"},
      {slave, slaveSize, u"WriteFirmware failed because SendFlashRAM(SlaveBuffer) failed with %d"},
      {slaveSummary, slaveLength, u"WriteFirmware failed because SendFlashRAM(SlaveBuffer2) failed with %d"},
  };
  // The long timeout holds for the whole sequence. The loop leaves by break, not by return, so the
  // normal command timeout is restored after a failure too.
  m_CorvexScanner.SetTimeout(kFirmwareTimeoutMs);
  for (std::size_t i = 0; i < (slave != nullptr ? 4u : 2u); ++i) {
    if (!flash(sends[i].data, sends[i].length)) {
      result = m_CorvexScanner.m_dwLastError;
      Error(sends[i].failure, static_cast<int>(result));
      break;
    }
  }
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);
  return result;
}

// An engine that already reports the default version is not flashed again, and without a master
// resource the method returns LLDERR_OK with nothing sent.
LLDError CQSNCorvexLLD::WriteDefaultFirmware() {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"WriteDefaultFirmware"));
  if (trace) trace->SetReturnDword(&result);

  if (!m_pSettings->GetCanUpdateFirmware()) return result = LLDERR_NOT_IMPLEMENTED;
  if (m_pSettings->GetDefaultFirmwareVersion() == m_strFirmwareVersion) return result;
  const BYTE* master = nullptr;
  const BYTE* slave = nullptr;
  DWORD masterSize = 0;
  DWORD slaveSize = 0;
  if (!FindBinaryResource(CScannerLLD::kDefaultFirmwareResources[0], &master, &masterSize)) return result;
  // A missing slave image is allowed; the null pointer then makes SendFirmwareBuffers send the
  // master pair alone.
  if (!FindBinaryResource(CScannerLLD::kDefaultFirmwareResources[1], &slave, &slaveSize)) slave = nullptr;
  return result = SendFirmwareBuffers(master, masterSize, slave, slave != nullptr ? slaveSize : 0);
}
