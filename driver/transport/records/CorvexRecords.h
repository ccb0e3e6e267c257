// The engine's fixed records in host order (little-endian), packed field after field, and their
// conversions from and to the two command sets' wire forms (big-endian).
#pragma once

#include <cstddef>

#include "platform/base.h"

#pragma pack(push, 1)

// Inquiry record. Unnamed engine bytes are named after their offset.
struct CorvexInq {
  platform::BYTE ProductQualifier;  // 6 = scanner
  platform::BYTE RMB_DType;
  platform::BYTE IVersion;
  platform::BYTE AENC;
  platform::BYTE AdditionalLength;
  platform::BYTE SIDReserved[2];
  platform::BYTE Addr;
  char VendorIdent[8];
  char ProductIdent[16];
  char ProductReversion[4];  // firmware revision
  platform::BYTE Ability;
  platform::BYTE OpticalResolution;
  platform::BYTE MaximumResolution;
  platform::BYTE ExtendedAbility;
  platform::WORD MaxGrayXRes;
  platform::WORD MaxGrayYRes;
  platform::WORD MaxColorXRes;
  platform::WORD MaxColorYRes;
  platform::WORD MaxSizeReadByDriver;
  platform::BYTE AbilityEx1;
  platform::BYTE AbilityEx2;
  platform::BYTE AbilityEx3;
  platform::BYTE LineDif;
  platform::BYTE ColorPixelBound;
  platform::BYTE GrayPixelBound;
  platform::BYTE Gray4bitsPixelBound;
  platform::BYTE LineartPixelBound;
  platform::BYTE HalftonePixelBound;
  platform::BYTE ErrorDiffusionPixelBound;
  platform::BYTE ChannelsPerPixel;
  platform::BYTE BitsPerChannel;
  platform::BYTE ScannerType;
  platform::BYTE HalftoneNum;
  platform::BYTE ErrorDiffusionNum;
  platform::BYTE HalftoneIndex[10];
  platform::WORD MaxShadingTarget;
  platform::WORD TransparencyMaxWidth;
  platform::WORD TransparencyMaxLength;
  platform::WORD FlatbedMaxWidth;
  platform::WORD FlatbedMaxLength;
  platform::WORD ADFMaxWidth;
  platform::WORD ADFMaxLength;
  platform::WORD OpticalResEx;
  platform::BYTE ASICShadingTableType;
  platform::BYTE ButtonNumber;
  platform::BYTE AbilityEx4;
  platform::BYTE AbilityEx5;
  platform::BYTE AbilityEx6;
  platform::BYTE ByModelFields[32];
  platform::BYTE AbilityEx7;
  platform::BYTE YCbCrCapability;
  platform::BYTE ADFHardMaxLengthHighByte;
  platform::WORD ADFHardMaxLength;
  platform::BYTE AbilityEx8;
  platform::WORD Ext134, Ext136, Ext138, Ext140, Ext142, Ext144;
  platform::BYTE Ext146, Ext147, Ext148, Ext149, Ext150;
  platform::WORD Ext151;
  platform::BYTE Ext153, Ext154, Ext155, Ext156, Ext157, Ext158, Ext159;
  platform::DWORD Ext160;
  platform::BYTE Ext164, Ext165, Ext166;
};
static_assert(sizeof(CorvexInq) == 167);
static_assert(offsetof(CorvexInq, MaxGrayXRes) == 40 && offsetof(CorvexInq, ScannerType) == 62 &&
              offsetof(CorvexInq, ADFHardMaxLength) == 131 && offsetof(CorvexInq, Ext151) == 151 &&
              offsetof(CorvexInq, Ext160) == 160);

// Non-volatile data record: counters, edge offsets, dates, serial number, power times, names.
struct CorvexNVMData {
  platform::DWORD PadScanCount;
  platform::DWORD ADFSingleModeScanCount;
  platform::DWORD ADFDuplexModeScanCount;
  platform::DWORD FlatbedScanCount;
  platform::SHORT LeadingEdgeFlatbed;
  platform::SHORT SideEdgeFlatbed;
  platform::SHORT LeadingEdgeADFFront;
  platform::SHORT SideEdgeADFFront;
  platform::SHORT LeadingEdgeADFRear;
  platform::SHORT SideEdgeADFRear;
  platform::WORD BornMonth;
  platform::WORD BornDay;
  platform::WORD BornYear;
  platform::WORD FirstScanMonth;
  platform::WORD FirstScanDay;
  platform::WORD FirstScanYear;
  platform::WORD VerticalMagnification;
  platform::WORD HorizontalMagnification;
  platform::BYTE CCDType;
  platform::BYTE ScanSpeed;
  char SerialNumber[24];
  platform::WORD PowerSavingTime;
  platform::BYTE AutoFeed;
  platform::DWORD RollerCount;
  platform::DWORD MultifeedCount;
  platform::DWORD JamCount;
  platform::BYTE Reserved85;
  char IdentifyInfo[16];
  char FormalName[16];
  platform::BYTE Reserved118[4];
  platform::WORD PowerOffTime;
  platform::DWORD Ext124, Ext128, Ext132, Ext136, Ext140, Ext144;
  platform::WORD ERPTime;
  platform::DWORD Ext150, Ext154, Ext158;
  platform::BYTE Ext162;
  platform::DWORD Ext163;
};
static_assert(sizeof(CorvexNVMData) == 167);
static_assert(offsetof(CorvexNVMData, RollerCount) == 73 && offsetof(CorvexNVMData, PowerOffTime) == 122 &&
              offsetof(CorvexNVMData, ERPTime) == 148 && offsetof(CorvexNVMData, Ext163) == 163);

// Sense record.
struct SenseData {
  platform::BYTE ErrorCode;
  platform::BYTE SegNum;
  platform::BYTE SenseKey;  // low four bits: the key; 0x20: the transfer length did not match
  platform::DWORD InfoBytes;
  platform::BYTE AddLength;
  platform::BYTE CommandInfo[4];  // after an automatic sense: the failed command's data byte count
  platform::BYTE ASC;
  platform::BYTE ASCQ;
  platform::BYTE Byte14;
  platform::BYTE SenseKeySpecific[3];
  platform::BYTE ASByte[4];
  platform::BYTE ValueAHigh;  // 24-bit value A: high byte, then the low 16 bits
  platform::WORD ValueALow;
  platform::BYTE ValueBHigh;  // 24-bit value B, same form
  platform::WORD ValueBLow;
  platform::DWORD ValueC;
};
static_assert(sizeof(SenseData) == 32);
static_assert(offsetof(SenseData, ASC) == 12 && offsetof(SenseData, ValueALow) == 23 &&
              offsetof(SenseData, ValueC) == 28);

struct CalibrationFormat {
  platform::WORD PixelsPerLine;
  platform::BYTE BytesPerChannel;
  platform::BYTE LineCount;
  platform::BYTE Flag;
  platform::BYTE Ability1;
  platform::BYTE RGain, GGain, BGain;
  platform::WORD RShading, GShading, BShading;
  platform::WORD RDarkShading, GDarkShading, BDarkShading;
  platform::BYTE TrueGrayGain;
  platform::WORD TrueGrayShadingTarget;
  platform::WORD TrueGrayDarkShading;
  platform::BYTE Tail[6];
};
static_assert(sizeof(CalibrationFormat) == 32 && offsetof(CalibrationFormat, TrueGrayDarkShading) == 24);

struct ButtonStatus {
  platform::BYTE Status;
  platform::BYTE Index[5];
  platform::BYTE FuncNum;  // the function number
  platform::BYTE Tail[9];
};
static_assert(sizeof(ButtonStatus) == 16);

#pragma pack(pop)

namespace corvex {

// Sense helpers over the host-order record.
platform::DWORD SenseValueA(const SenseData& sense);
platform::DWORD SenseValueB(const SenseData& sense);
platform::DWORD SenseCommandInfo(const SenseData& sense);
void SetSenseCommandInfo(SenseData& sense, platform::DWORD count);
platform::DWORD SenseASByte(const SenseData& sense);

// Old command set: the reply is the record itself, big-endian; these convert it in place.
void ConvertOldInquiry(CorvexInq& inq);
void ConvertOldSense(SenseData& sense);
void ConvertOldCalibrationFormat(CalibrationFormat& format);

// New command set inquiry reply (at most 255 bytes; bytes past `received` count as 0) into a
// zeroed record.
void ConvertNewInquiry(const platform::BYTE* reply, std::size_t received, CorvexInq& inq);

// Non-volatile record: wire and host order differ only by the multi-byte fields, so one swap
// serves both directions and both sets.
void SwapNVMData(CorvexNVMData& nvm);
constexpr std::size_t kNewNVMWriteSize = 174;
// New-set read reply: header (4 or 5 bytes by the format byte) then the record; the record is
// zeroed first and taken as far as the reply holds it. Answers the header's total length.
std::size_t NewNVMHeaderLength(const platform::BYTE* header5);
std::size_t NewNVMTotalLength(const platform::BYTE* header5);
void ConvertNewNVMReply(const platform::BYTE* reply, std::size_t received, CorvexNVMData& nvm);
// New-set write block: header and the record in engine order.
void BuildNewNVMBlock(const CorvexNVMData& nvm, platform::BYTE (&block)[kNewNVMWriteSize]);

// New-set sense reply (44 bytes; bytes past `received` count as 0) into a zeroed record.
constexpr std::size_t kNewSenseSize = 44;
void ConvertNewSense(const platform::BYTE* reply, std::size_t received, SenseData& sense);

// New-set calibration format (4-byte header + record) and button status (4-byte header + record).
constexpr std::size_t kNewCalibrationFormatSize = 36;
constexpr std::size_t kNewButtonStatusSize = 20;
void ConvertNewCalibrationFormat(const platform::BYTE (&reply)[kNewCalibrationFormatSize],
                                 CalibrationFormat& format);
void ConvertNewButtonStatus(const platform::BYTE (&reply)[kNewButtonStatusSize], ButtonStatus& status);

}  // namespace corvex
