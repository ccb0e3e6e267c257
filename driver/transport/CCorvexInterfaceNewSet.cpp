// The new command set: 12-byte vendor command blocks; typed data with small headers in engine order.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "CCorvexInterface.h"
#include "EngineByteOrder.h"
#include "EngineDataTypes.h"
#include "FormatHexDump.h"
#include "ScannerErrors.h"

using platform::BOOL;
using platform::BYTE;
using platform::DWORD;
using platform::LPCWSTR;
using platform::WORD;
using namespace corvex;

namespace {

// The opcode is byte 0 of a block. Read and send blocks add a data type and a 32-bit length; the
// others put a page, a length or a mode into bytes 9 to 11.
constexpr BYTE kOpInquiry = 0xE2, kOpSense = 0xE3, kOpSetWindow = 0xE4, kOpReserve = 0xE6, kOpRelease = 0xE7,
               kOpStatusPage = 0xE8, kOpRead = 0xA8, kOpSend = 0xAA, kOpResetFirmware = 0xFF;

// Starts as zeros, so a command sets just the bytes it uses and no stray stack content reaches the
// engine.
struct Block12 {
  BYTE b[12] = {};
  explicit Block12(BYTE opcode) { b[0] = opcode; }
};

// Puts the data type big-endian in bytes 3-4 and the length in bytes 7-10. A length of 265 (0x109)
// gives 00 00 01 09.
Block12 TypedBlock(BYTE opcode, WORD dataType, DWORD length) {
  Block12 block(opcode);
  PutBe16(block.b + 3, dataType);
  PutBe32(block.b + 7, length);
  return block;
}

// A zero-filled buffer, or none when it cannot be had.
bool Allocate(std::vector<BYTE>& buffer, std::size_t size) {
  // Sizes can come from an engine reply or a caller, so both ways the vector can refuse become a
  // plain false and the commands return FALSE instead of throwing.
  try {
    buffer.assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace

// The base of the typed reads of this set. The length counts the reply's own header too, so the
// buffer must have room for header and data. Nothing is converted here; callers swap the fields
// they know.
BOOL CCorvexInterface::ReadNew(WORD dataType, BYTE* buffer, DWORD length) {
  Info(u"Read Entered");
  Block12 block = TypedBlock(kOpRead, dataType, length);
  DataInfo(u"Data Type: 0x%02X", dataType);
  DataInfo(u"Data size: 0x%04X", length);
  const BOOL result = DoSCSICommand(block.b, sizeof block.b, buffer, length, SCSI_DIR_READ);
  // At most 10 bytes are dumped, which keeps image blocks from flooding the log. The dump also
  // happens after a failed read.
  if (DataLogOn()) _LogDataFmtInfo(u"%s", FormatHexDump(GetLogObject(), buffer, std::min<DWORD>(length, 10)).c_str());
  Info(u"Read Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::SendNew(WORD dataType, BYTE* buffer, DWORD length) {
  Info(u"Send Entered");
  Block12 block = TypedBlock(kOpSend, dataType, length);
  // Logged before the transfer, so the data is on record even when the command fails. Unlike in
  // ReadNew, the whole buffer is dumped.
  if (DataLogOn()) _LogDataFmtInfo(u"%s", FormatHexDump(GetLogObject(), buffer, length).c_str());
  const BOOL result = DoSCSICommand(block.b, sizeof block.b, buffer, length, SCSI_DIR_WRITE);
  Info(u"Send Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::TypedSendNew(LPCWSTR name, WORD dataType, BYTE* block, DWORD length) {
  Info(u"%s Entered.", name);
  const BOOL result = SendNew(dataType, block, length);
  Info(u"%s Exit. [%s]", name, ExitText(result));
  return result;
}

BOOL CCorvexInterface::TypedReadNew(LPCWSTR name, WORD dataType, BYTE* buffer, DWORD length) {
  Info(u"%s Entered.", name);
  const BOOL result = ReadNew(dataType, buffer, length);
  Info(u"%s Exit. [%s]", name, ExitText(result));
  return result;
}

// Works in two passes: a 5-byte read learns the full length, then a second read fetches the whole
// reply, header included. Besides filling the record it sets the option marks that SetWindowNew
// and ReadBackgroundRasterNew depend on.
BOOL CCorvexInterface::InquiryNew(CorvexInq& record) {
  Info(u"Inquiry Entered");
  Block12 block(kOpInquiry);
  block.b[10] = 5;
  BYTE header[5] = {};
  BOOL result = DoSCSICommand(block.b, sizeof block.b, header, sizeof header, SCSI_DIR_READ);
  if (result) {
    const WORD length = GetBe16(header + 3);
    // A length of 5 or less means nothing follows the header. The result stays TRUE and the record
    // is left as it was, which is why SetDevice zeroes it beforehand and then tests
    // ProductQualifier.
    if (length > 5) {
      std::vector<BYTE> reply;
      if (!Allocate(reply, length)) {
        result = FALSE;
      } else {
        block.b[10] = static_cast<BYTE>(length);
        result = DoSCSICommand(block.b, sizeof block.b, reply.data(), length, SCSI_DIR_READ);
        if (result) {
          ConvertNewInquiry(reply.data(), reply.size(), record);
          // A reply that ends before an option byte counts as not having the option, so short
          // replies are not read past their end.
          auto bit = [&](std::size_t offset, BYTE mask) { return offset < reply.size() && (reply[offset] & mask); };
          if (bit(120, 0x08)) m_bTrayHeightMark = 1;
          if (bit(97, 0x01)) m_bIndividualUltrasonicMark = 1;
          if (bit(97, 0x02)) m_bDoubleFeedOptionMark = 1;
          if (bit(97, 0x04)) {
            m_bImprinterMark = 1;
            // Has to come after ConvertNewInquiry, which fills the record.
            record.Ext156 |= 0x08;
          }
          if (bit(121, 0x80)) m_bWindowExtensionMark = 1;
          // Reply bytes 103-111 land in entries 1-9, with zeros for those the reply lacks. Entry 0
          // belongs to SetWindowNew.
          for (std::size_t i = 0; i < 9; ++i) m_abWindowOption[1 + i] = 103 + i < reply.size() ? reply[103 + i] : 0;
        }
      }
    }
  }
  LogInquiry(record);
  Info(u"Inquiry Exit. [%s]", ExitText(result));
  return result;
}

// Serves two purposes: with collect TRUE it fetches the sense of a command that has just failed,
// with FALSE it polls the engine's present state. Byte 11 of the block carries the difference as 0
// or 1.
BOOL CCorvexInterface::RequestSenseNew(SenseData& record, BOOL collect) {
  Info(u"RequestSense Entered");
  // Makes SendCommandBlock keep m_SenseData and m_dwLastError, and keeps it from requesting sense
  // for this very request.
  m_bReentry = 1;
  Block12 block(kOpSense);
  block.b[10] = static_cast<BYTE>(kNewSenseSize);
  block.b[11] = collect ? 0 : 1;
  std::memset(&record, 0, sizeof record);
  BYTE reply[kNewSenseSize] = {};
  const BOOL result = DoSCSICommand(block.b, sizeof block.b, reply, sizeof reply, SCSI_DIR_READ);
  // Runs after a failed read too, so callers must check the return value before they trust the
  // record.
  ConvertNewSense(reply, sizeof reply, record);
  LogSense(record);
  // Cleared, not restored: after a nested call the flag is already 0 when SendCommandBlock gets
  // control back. A command added there after the sense request would not be protected by it.
  m_bReentry = 0;
  Info(u"RequestSense Exit. [%s]", ExitText(result));
  return result;
}

// Readiness is judged from a sense poll. Only the low four bits of the sense key count: 0x20 is
// ready, 0x02 is not. A poll that fails is reported as LLDERR_CANNOT_CONNECT in place of the error
// the transport recorded.
BOOL CCorvexInterface::TestUnitReadyNew() {
  Info(u"TestUnitReady Entered.");
  if (RequestSenseNew(m_SenseData, FALSE)) {
    m_dwLastError = SenseToScannerError(m_SenseData);
    return (m_SenseData.SenseKey & 0x0F) == 0 ? TRUE : FALSE;
  }
  m_dwLastError = LLDERR_CANNOT_CONNECT;
  return FALSE;
}

// Shared by the media check and the button query. The reply buffer must hold the given number of
// bytes, and both callers take their status from byte 4.
BOOL CCorvexInterface::StatusPageNew(BYTE page, BYTE length, BYTE* reply) {
  Block12 block(kOpStatusPage);
  block.b[9] = page;
  block.b[10] = length;
  return DoSCSICommand(block.b, sizeof block.b, reply, length, SCSI_DIR_READ);
}

BOOL CCorvexInterface::MediaCheckNew(BYTE* status) {
  Info(u"MediaCheck Entered");
  BYTE reply[5] = {};
  BOOL result = StatusPageNew(0, sizeof reply, reply);
  if (status) *status = reply[4];
  DataInfo(u"ADF Status : 0x%02X", reply[4]);
  // A status of 0 alone does not explain the state, so a sense poll follows, and an error other
  // than LLDERR_NO_SENSE turns the result to FALSE. With a non-zero status the poll is skipped.
  if (result && reply[4] == 0) {
    result = RequestSenseNew(m_SenseData, FALSE);
    m_dwLastError = SenseToScannerError(m_SenseData);
    if (m_dwLastError != LLDERR_OK && m_dwLastError != LLDERR_NO_SENSE) result = FALSE;
  }
  Info(u"MediaCheck Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::GetDFDButtonNew(BYTE* status) {
  Info(u"GetDFDButtonNew Entered");
  BYTE reply[36] = {};
  const BOOL result = StatusPageNew(3, sizeof reply, reply);
  // Page 3 is read in full, 36 bytes, although one byte is used. If the read delivers nothing the
  // caller gets 0, so the return value has to be checked.
  if (status) *status = reply[4];
  DataInfo(u"DFD Status : 0x%02X", reply[4]);
  Info(u"GetDFDButtonNew Exit. [%s]", ExitText(result));
  return result;
}

// For commands whose single parameter is the mode in byte 11. Without a buffer, SendCommandBlock
// goes straight from the command to the status phase.
BOOL CCorvexInterface::NoDataCommandNew(BYTE opcode, BYTE mode) {
  Block12 block(opcode);
  block.b[11] = mode;
  return DoSCSICommand(block.b, sizeof block.b, nullptr, 0, SCSI_DIR_NONE);
}

BOOL CCorvexInterface::ReserveUnitNew(BYTE mode) {
  Info(u"ReserveUnit Entered");
  DataInfo(u"Control: 0x%02X", mode);
  const BOOL result = NoDataCommandNew(kOpReserve, mode);
  Info(u"ReserveUnit Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ReleaseUnitNew(BYTE mode) {
  Info(u"ReleaseUnit Entered");
  DataInfo(u"Control: 0x%02X", mode);
  const BOOL result = NoDataCommandNew(kOpRelease, mode);
  Info(u"ReleaseUnit Exit. [%s]", ExitText(result));
  return result;
}

// The marks come from InquiryNew, so until an inquiry has set them the block is built without
// either option.
BOOL CCorvexInterface::SetWindowNew(WindowDescription& window) {
  Info(u"SetWindow Entered");
  BYTE data[kNewWindowBlockSize];
  NewWindowMarks marks;
  marks.doubleFeedOption = m_bDoubleFeedOptionMark != 0;
  marks.windowExtension = m_bWindowExtensionMark != 0;
  const WORD feeder = BuildNewWindowBlock(window, marks, data);
  // Recorded before the command is sent, so it reflects the last window built even if the engine
  // rejects it. ReadBackgroundRasterNew reads it.
  m_abWindowOption[0] = feeder == 0 ? 1 : 0;
  Block12 block(kOpSetWindow);
  block.b[10] = static_cast<BYTE>(kNewWindowBlockSize);
  const BOOL result = DoSCSICommand(block.b, sizeof block.b, data, sizeof data, SCSI_DIR_WRITE);
  Info(u"SetWindow Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ResetFWNew() {
  Info(u"ResetFWNew Entered");
  Block12 block(kOpResetFirmware);
  const BOOL result = DoSCSICommand(block.b, sizeof block.b, nullptr, 0, SCSI_DIR_NONE);
  Info(u"ResetFWNew Exit. [%s]", ExitText(result));
  return result;
}

// Sends nothing and reports success, so a caller can use the same sequence for both sets.
// m_dwLastError keeps the value of the command before.
BOOL CCorvexInterface::ObjectPositionNew() {
  Info(u"ObjectPosition Entered");
  DataInfo(u"Function not supported");
  Info(u"ObjectPosition Exit. [%s]", ExitText(TRUE));
  return TRUE;
}

// Writes the header into the caller's block, where byte 3 is the total size of 68. With the old
// set active nothing is sent or changed and the result is FALSE.
BOOL CCorvexInterface::SendIPNew(BYTE (&block)[68]) {
  Info(u"SendIPNew Entered.");
  BOOL result = FALSE;
  if (m_bNewCommandSet) {
    block[2] = 2;
    block[3] = 68;
    block[4] = 0;
    block[5] = 0;
    result = SendNew(EngineDataType::kImageProcessing, block, sizeof block);
  }
  Info(u"SendIPNew Exit. [%s]", ExitText(result));
  return result;
}

// Sends three separate transfers, channel 0 for red, 1 for green and 2 for blue, each with an
// 8-byte header. It stops at the first failure, and channels sent before that are not taken back.
BOOL CCorvexInterface::SendGammaTablesNew(const BYTE* red, const BYTE* green, const BYTE* blue, DWORD length) {
  Info(u"SendGammaTables Entered.");
  BOOL result = FALSE;
  std::vector<BYTE> data;
  // The header stores length + 8 in 16 bits, so 65527 is the largest table. A 256-byte table gives
  // 264, stored as 01 08.
  if (length <= 0xFFFF - 8 && red && green && blue && Allocate(data, length + 8)) {
    const BYTE* tables[] = {red, green, blue};
    result = TRUE;
    for (WORD channel = 0; channel < 3 && result; ++channel) {
      std::fill(data.begin(), data.end(), 0);
      PutBe16(&data[3], static_cast<WORD>(length + 8));
      PutBe16(&data[5], channel);
      data[7] = 0x10;
      std::memcpy(&data[8], tables[channel], length);
      result = SendNew(EngineDataType::kGammaTables, data.data(), length + 8);
    }
  }
  Info(u"SendGammaTables Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::SendMatrixNew(const BYTE (&matrix)[18]) {
  // Byte 3 is the total size: 0x16 is 22, a 4-byte header and the 18 matrix bytes. The matrix is
  // copied, so unlike SendMatrix this leaves the caller's data alone.
  BYTE data[22] = {0x00, 0x00, 0x02, 0x16};
  std::memcpy(data + 4, matrix, sizeof matrix);
  return TypedSendNew(u"SendMatrix", EngineDataType::kColorMatrix, data, sizeof data);
}

BOOL CCorvexInterface::SendNVRAMNew(const CorvexNVMData& record) {
  BYTE data[kNewNVMWriteSize];
  // The engine's layout is built in a separate buffer, so the caller's record stays in host order.
  BuildNewNVMBlock(record, data);
  return TypedSendNew(u"SendNVRAMNew", EngineDataType::kNvmWrite, data, sizeof data);
}

BOOL CCorvexInterface::SendObjectPositionNew(BYTE position) {
  BYTE data[7] = {0x00, 0x00, 0x02, position, 0x00, 0x00, 0x00};
  return TypedSendNew(u"SendNVRAMNew", EngineDataType::kObjectPosition, data, sizeof data);
}

BOOL CCorvexInterface::SendLCDDisplayData(BYTE* block) {
  if (block == nullptr) return FALSE;
  // The block must really hold this many bytes. With 2 in byte 9 the length is 10 + 2172 = 2182,
  // written to bytes 3-6 as 00 00 08 86. Byte 9 lies behind the header fields written here and
  // keeps its value.
  const DWORD length = 10 + 1086 * DWORD{block[9]};
  block[0] = 0;
  block[1] = 0;
  block[2] = 2;
  PutBe32(block + 3, length);
  return TypedSendNew(u"SendLCDDisplayData", EngineDataType::kDisplayData, block, length);
}

BOOL CCorvexInterface::SendLCDSpecifyStringDataNew(BYTE (&block)[265]) {
  block[2] = 2;
  // The total size of 265 is stored big-endian as 01 09; the rest of the caller's block is sent
  // unchanged.
  PutBe16(block + 3, sizeof block);
  return TypedSendNew(u"SendLCDSpecifyStringDataNew", EngineDataType::kDisplayString, block, sizeof block);
}

BOOL CCorvexInterface::SendResetDFDSelectionNew() {
  BYTE data[12] = {0x00, 0x00, 0x01, 0x0C, 0x01};
  return TypedSendNew(u"SendResetDFDSelectionNew", EngineDataType::kResetDfdSelection, data, sizeof data);
}

// Head and tail differ only in the data type; the data layout is the same. The length travels in
// 16 bits, so callers must keep it at or below 65535.
BOOL CCorvexInterface::SendTruncLenNew(BOOL head, DWORD length) {
  BYTE data[10] = {0x00, 0x00, 0x64, 0x0A, 0x00, 0x01};
  PutBe16(data + 6, static_cast<WORD>(length));
  Info(u"SendTruncLen Entered.");
  DataInfo(u"\nTrunk %s\n", head ? u"Head" : u"Tail");
  DataInfo(u"Length: %d\n", length);
  const BOOL result =
      SendNew(head ? EngineDataType::kHeadTruncationLength : EngineDataType::kTailTruncationLength, data, sizeof data);
  Info(u"SendTruncLen Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::SendControlIndividualUltrasonicSensorNew(const BYTE (&switches)[3]) {
  Info(u"SendControlIndividualUltrasonicSensorNew Entered.");
  BYTE data[7] = {0x00, 0x00, 0x01, 0x07, switches[0], switches[1], switches[2]};
  const BOOL result = SendNew(EngineDataType::kUltrasonicSensorSwitches, data, sizeof data);
  Info(u"ReadInputTrayAbility Exit. [%s]", ExitText(result));
  return TRUE;
}

// The reply is a 4-byte header and 14 big-endian words. The words are copied and swapped to host
// order only after a good read, so on a failure the caller's record is untouched. Bytes 01 2C at
// the end of the reply give a current height of 300.
BOOL CCorvexInterface::ReadInputTrayAbility(BYTE (&record)[28]) {
  Info(u"ReadInputTrayAbility Entered.");
  BYTE reply[32] = {};
  const BOOL result = ReadNew(EngineDataType::kInputTrayAbility, reply, sizeof reply);
  if (result) {
    std::memcpy(record, reply + 4, sizeof record);
    for (std::size_t offset = 0; offset < sizeof record; offset += 2) Swap16At(record, offset);
    DataInfo(u"\nCurrentHeight: %d", GetLe16(record + 26));
  }
  Info(u"ReadInputTrayAbility Exit. [%s]", ExitText(result));
  return result;
}

// Common form of the settings that consist of one 16-bit value: a 4-byte header with the total
// size 6, then the value big-endian. A value of 15 is sent as 00 0F.
BOOL CCorvexInterface::SendWordNew(LPCWSTR name, WORD dataType, WORD value) {
  BYTE data[6] = {0x00, 0x00, 0x00, 0x06};
  PutBe16(data + 4, value);
  return TypedSendNew(name, dataType, data, sizeof data);
}

BOOL CCorvexInterface::SendTrayHeight(WORD height) {
  DataInfo(u"\nTrayHeight: %d", height);
  return SendWordNew(u"SendTrayHeight", EngineDataType::kTrayHeight, height);
}

BOOL CCorvexInterface::SendPowerSavingTimeNew(WORD minutes) {
  return SendWordNew(u"SendPowerSavingTime", EngineDataType::kPowerSavingTime, minutes);
}

BOOL CCorvexInterface::SendPowerOffTimeNew(WORD value) {
  return SendWordNew(u"SendPowerOffTime", EngineDataType::kPowerOffTime, value);
}

BOOL CCorvexInterface::SendERPTimeNew(WORD value) {
  return SendWordNew(u"SendERPTimeNew", EngineDataType::kErpTime, value);
}

BOOL CCorvexInterface::ReadLampStatusNew(BYTE* status) {
  BYTE reply[5] = {};
  const BOOL result = TypedReadNew(u"ReadLampStatus", EngineDataType::kLampStatus, reply, sizeof reply);
  // The byte follows a 4-byte header. It is stored whatever the result, and is 0 if nothing
  // arrived.
  if (status) *status = reply[4];
  DataInfo(u"Lamp Status: 0x%02X", reply[4]);
  return result;
}

BOOL CCorvexInterface::ReadCalibrationFormatNew(CalibrationFormat& record) {
  Info(u"ReadCalibrationFormat Entered.");
  BYTE reply[kNewCalibrationFormatSize] = {};
  const BOOL result = ReadNew(EngineDataType::kCalibrationFormat, reply, sizeof reply);
  // Conversion also runs after a failed read, on the zero-filled buffer, so the caller's record is
  // overwritten in either case.
  ConvertNewCalibrationFormat(reply, record);
  return result;
}

// Reads the header first to learn the total length, then reads everything again from the start.
// The record is zeroed up front, so an early return cannot leave old values in it.
BOOL CCorvexInterface::ReadNVRAMNew(CorvexNVMData& record) {
  Info(u"ReadNVRAM Entered.");
  std::memset(&record, 0, sizeof record);
  BYTE header[5] = {};
  if (!ReadNew(EngineDataType::kNvmRead, header, sizeof header)) return FALSE;
  const std::size_t total = NewNVMTotalLength(header);
  // A header with nothing behind it is a success with an all-zero record, not an error.
  if (total <= 5) return TRUE;
  std::vector<BYTE> reply;
  if (!Allocate(reply, total)) return FALSE;
  const BOOL result = ReadNew(EngineDataType::kNvmRead, reply.data(), static_cast<DWORD>(total));
  ConvertNewNVMReply(reply.data(), reply.size(), record);
  return result;
}

BOOL CCorvexInterface::ReadDuplexTransferMode(BYTE (&record)[7]) {
  const BOOL result =
      TypedReadNew(u"ReadDuplexTransferMode", EngineDataType::kDuplexTransferMode, record, sizeof record);
  // Swapped whatever the result. After a failed read this turns round bytes the caller had there
  // before, so the record is usable only when TRUE is returned.
  Swap16At(record, 5);
  return result;
}

// Reads the raster, then may replace it with zeros if the last window used no feeder and the
// samples are light. The test uses inquiry bytes 109-111, so it needs an earlier InquiryNew.
BOOL CCorvexInterface::ReadBackgroundRasterNew(BYTE* buffer, DWORD length) {
  Info(u"ReadBackgroundRaster Entered.");
  const BOOL result = ReadNew(EngineDataType::kBackgroundRaster, buffer, length);
  // At least 20 bytes are needed: a shorter raster would give a step of 0, and the sampling loop
  // would not end.
  if (buffer != nullptr && m_abWindowOption[0] && length >= 20) {
    const DWORD step = length / 20;
    // Sampling starts one step in. For 2000 bytes the step is 100 and the samples lie at 100 to
    // 1900, 19 in all, so light + dark cannot be 0 in the division below.
    DWORD dark = 0, light = 0;
    for (DWORD at = step; at < length; at += step) (buffer[at] < 0x40 ? dark : light)++;
    // The average is held as a signed byte, so 200 becomes -56 and passes the test below 0x40 just
    // as 0 to 63 do. Averages from 64 to 127 are the ones that keep the raster.
    const auto average = static_cast<signed char>((m_abWindowOption[7] + m_abWindowOption[8] + m_abWindowOption[9]) / 3);
    // An integer quotient: only a raster without one dark sample counts as light.
    if (light / (light + dark) * 100 > 70 && average < 0x40)
      std::memset(buffer, 0, length);
  }
  Info(u"ReadBackgroundRaster Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::SendJPEGQuantizationTablesNew(const BYTE (&tables)[128]) {
  // 0x84 is the total size of 132: the 4-byte header and 128 table bytes.
  BYTE data[132] = {0x00, 0x00, 0x64, 0x84};
  std::memcpy(data + 4, tables, sizeof tables);
  return TypedSendNew(u"SendJPEGQuantizationTables", EngineDataType::kJpegQuantizationTables, data, sizeof data);
}

BOOL CCorvexInterface::SendLEDNumNew(BYTE value) {
  BYTE data[12] = {0x00, 0x00, 0x02, 0x0C, value};
  return TypedSendNew(u"SendLEDNum", EngineDataType::kLedNumber, data, sizeof data);
}

// Copies the firmware behind a 9-byte header and sends both as one transfer, so a second buffer of
// the image's size is needed. FALSE comes back without any command if the pointer is null or that
// buffer cannot be had.
BOOL CCorvexInterface::SendFlashRAMNew(const BYTE* firmware, DWORD length) {
  Info(u"SendFlashRAM Entered.");
  BOOL result = FALSE;
  std::vector<BYTE> data;
  // Keeps length + 9 within 32 bits: 0xFFFFFFF6 gives 0xFFFFFFFF, while one more would wrap to 0
  // and announce an empty transfer.
  if (firmware != nullptr && length <= 0xFFFFFFFFu - 9 && Allocate(data, std::size_t{length} + 9)) {
    data[2] = 2;
    // This field counts the firmware alone, unlike the gamma and display headers, whose length
    // includes the header.
    PutBe32(&data[3], length);
    data[8] = 2;
    std::memcpy(&data[9], firmware, length);
    DataInfo(u"\ndtq: 0x%04X\n", GetBe16(&data[7]));
    if (DataLogOn())
      _LogDataFmtInfo(u"Flash RAM: %s", FormatHexDump(GetLogObject(), firmware, length).c_str());
    result = SendNew(EngineDataType::kFirmware, data.data(), length + 9);
  }
  Info(u"SendFlashRAM Exit. [%s]", ExitText(result));
  return result;
}

BOOL CCorvexInterface::ReadButtonStatusNew(ButtonStatus& record) {
  BYTE reply[kNewButtonStatusSize] = {};
  const BOOL result = TypedReadNew(u"ReadButtonStatus", EngineDataType::kButtonStatus, reply, sizeof reply);
  ConvertNewButtonStatus(reply, record);
  DataInfo(u"\nStatus: 0x%02X", record.Status);
  if (DataLogOn()) _LogDataFmtInfo(u"Index: %s", FormatHexDump(GetLogObject(), record.Index, 5).c_str());
  DataInfo(u"Func Num: 0x%02X\n\n", record.FuncNum);
  return result;
}

BOOL CCorvexInterface::ReadLCDStringInfoHeaderNew(BYTE (&header)[20]) {
  const BOOL result =
      TypedReadNew(u"ReadLCDStringInfoHeaderNew", EngineDataType::kDisplayStringInfoHeader, header, sizeof header);
  // Two words and one double word go to host order in place; the remaining bytes stay as the
  // engine sent them. This happens after a failed read too.
  Swap16At(header, 0);
  Swap16At(header, 8);
  Swap32At(header, 4);
  return result;
}

// Reads all display strings into the caller's buffer and converts it in place: a word at 0, the
// total length at 3, then records of 260 bytes from offset 7, each starting with a word.
BOOL CCorvexInterface::ReadLCDSpecifyStringDataAllNew(BYTE* buffer, WORD length) {
  const BOOL result =
      TypedReadNew(u"ReadLCDSpecifyStringDataAllNew", EngineDataType::kDisplayStringsAll, buffer, length);
  if (buffer == nullptr) return result;
  // Only fields inside the caller's buffer are converted.
  if (length >= 2) Swap16At(buffer, 0);
  // The total length occupies bytes 3-6, so a buffer below 7 bytes has no complete field left to
  // convert.
  if (length < 7) return result;
  Swap32At(buffer, 3);
  // Must follow the swap, since it reads the length in host order. Taking the smaller value stops
  // a large length from the engine from leading past the buffer.
  const DWORD n = std::min<DWORD>(length, GetLe32(buffer + 3));
  if (n >= 267) {
    // Counts whole records only: 267 bytes hold one, 526 still one, and 527 hold two.
    const DWORD records = (n - 267) / 260 + 1;
    for (DWORD i = 0; i < records; ++i) Swap16At(buffer, 7 + 260 * std::size_t{i});
  }
  return result;
}

BOOL CCorvexInterface::ReadCalibrationStepCountNew(DWORD* count) {
  BYTE reply[8] = {};
  const BOOL result = ReadNew(EngineDataType::kCalibrationStepCount, reply, sizeof reply);
  // The four bytes are weighted 4096, 256, 16 and 1, as hexadecimal digits would be. Bytes 0, 1,
  // 2, 3 give 256 + 32 + 3 = 291.
  if (count) *count = 4096 * DWORD{reply[4]} + 256 * DWORD{reply[5]} + 16 * DWORD{reply[6]} + reply[7];
  return result;
}

// Does one calibration step per call. The first call also sends the start command, and
// m_bCalibrationStep remembers between calls that a run is open.
BOOL CCorvexInterface::DoCalibrationStepNew() {
  if (!m_bCalibrationStep) {
    BYTE start[8] = {0x00, 0x00, 0x00, 0x08};
    if (!SendNew(EngineDataType::kCalibrationStart, start, sizeof start)) return FALSE;
    m_bCalibrationStep = 1;
  }
  BYTE reply[8] = {};
  if (!ReadNew(EngineDataType::kCalibrationStep, reply, sizeof reply)) return FALSE;
  // A zero byte ends the run, so the next call starts a new one. If the step read fails, the flag
  // stays set and the next call continues without another start.
  if (reply[4] == 0) m_bCalibrationStep = 0;
  return TRUE;
}

BOOL CCorvexInterface::GetImprInquiry(BYTE (&record)[71]) {
  Info(u"GetImprInquiry Entered");
  const BOOL result = ReadNew(EngineDataType::kImprinterInquiry, record, sizeof record);
  Swap32At(record, 14);
  return result;
}

BOOL CCorvexInterface::GetImprInfoNew(BYTE (&record)[71]) {
  Info(u"GetImprInfoNew Entered");
  const BOOL result = ReadNew(EngineDataType::kImprinterInfo, record, sizeof record);
  // Offsets of the big-endian fields, counted from the start of the record and not aligned.
  // Swapping twice would undo the conversion, so callers must treat the returned record as host
  // order.
  for (std::size_t offset : {3, 7, 11, 15, 19, 26, 30, 34, 38}) Swap32At(record, offset);
  for (std::size_t offset : {23, 42, 44}) Swap16At(record, offset);
  return result;
}

BOOL CCorvexInterface::GetImprNVMDataNew(BYTE (&record)[521]) {
  Info(u"GetImprNVMDataNew Entered");
  const BOOL result = ReadNew(EngineDataType::kImprinterNvmData, record, sizeof record);
  for (std::size_t offset : {17, 21, 25}) Swap32At(record, offset);
  for (std::size_t offset : {55, 57, 59, 113, 115, 117}) Swap16At(record, offset);
  return result;
}

BOOL CCorvexInterface::SetImprParameterNew(const BYTE (&record)[39]) {
  Info(u"SetImprParameterNew Entered");
  // Swapping happens in this copy, so the caller can send the same parameters again.
  BYTE data[39];
  std::memcpy(data, record, sizeof data);
  data[2] = 1;
  PutBe32(data + 3, sizeof data);
  for (std::size_t offset : {7, 11, 15, 19, 23}) Swap32At(data, offset);
  return SendNew(EngineDataType::kImprinterParameter, data, sizeof data);
}

// Takes the length from the record itself, in host order, and rewrites it big-endian in place. For
// 300, bytes 2C 01 00 00 become 00 00 01 2C. A second send of the same record would read a huge
// length, so the caller must restore the field first.
BOOL CCorvexInterface::SendImprinterRecordNew(WORD dataType, BYTE* record) {
  if (record == nullptr) return FALSE;
  const DWORD length = GetLe32(record + 3);
  PutBe32(record + 3, length);
  return SendNew(dataType, record, length);
}

BOOL CCorvexInterface::SetImprPageSettingNew(BYTE* record) {
  Info(u"SetImprPageSettingNew Entered");
  if (!m_bNewCommandSet) return FALSE;
  return SendImprinterRecordNew(EngineDataType::kImprinterPageSetting, record);
}

BOOL CCorvexInterface::SetImprSeparateFontNew(BYTE* record) {
  Info(u"SetImprSeparateFontNew Entered");
  return SendImprinterRecordNew(EngineDataType::kImprinterSeparateFont, record);
}

BOOL CCorvexInterface::SetImprDigitFontNew(BYTE* record) {
  Info(u"SetImprDigitFontNew Entered");
  return SendImprinterRecordNew(EngineDataType::kImprinterDigitFont, record);
}

BOOL CCorvexInterface::SetImprPrintOutDataNew(BYTE* record) {
  Info(u"SetImprPrintOutDataNew Entered");
  return SendImprinterRecordNew(EngineDataType::kImprinterPrintOutData, record);
}

// Sent exactly as given: the caller has to supply the complete record, header included, in engine
// order.
BOOL CCorvexInterface::SetImprDateTimeNew(BYTE (&record)[14]) {
  Info(u"SetImprDateTimeNew Entered");
  return SendNew(EngineDataType::kImprinterDateTime, record, sizeof record);
}

// Common form of the imprinter switches: 8 bytes, with the total size big-endian in bytes 3-6 and
// the value in byte 7.
BOOL CCorvexInterface::SendImprinterSwitchNew(LPCWSTR name, WORD dataType, BYTE value) {
  Info(u"%s Entered", name);
  BYTE data[8] = {0x00, 0x00, 0x01};
  PutBe32(data + 3, sizeof data);
  data[7] = value;
  return SendNew(dataType, data, sizeof data);
}

BOOL CCorvexInterface::EnableImprinterNew() {
  return SendImprinterSwitchNew(u"EnableImprinterNew", EngineDataType::kImprinterEnable, 1);
}
BOOL CCorvexInterface::DisableImprinterNew() {
  return SendImprinterSwitchNew(u"DisableImprinterNew", EngineDataType::kImprinterEnable, 0);
}
BOOL CCorvexInterface::StartImprinterNew() {
  return SendImprinterSwitchNew(u"StartImprinterNew", EngineDataType::kImprinterRun, 1);
}
// Start and stop share one data type and differ by value. Stop is 2 here, whereas the enable type
// uses 0 for off.
BOOL CCorvexInterface::StopImprinterNew() {
  return SendImprinterSwitchNew(u"StopImprinterNew", EngineDataType::kImprinterRun, 2);
}
BOOL CCorvexInterface::CleanImprinterNew() {
  return SendImprinterSwitchNew(u"CleanImprinterNew", EngineDataType::kImprinterClean, 1);
}

BOOL CCorvexInterface::ReadImprInkRemainingNew(BYTE (&levels)[2]) {
  Info(u"ReadImprInkRemainingNew Entered");
  BYTE reply[9] = {};
  const BOOL result = ReadNew(EngineDataType::kImprinterInkRemaining, reply, sizeof reply);
  // The two levels follow a 7-byte header. Both are written even after a failed read, and are 0 if
  // no data arrived.
  levels[0] = reply[7];
  levels[1] = reply[8];
  return result;
}
