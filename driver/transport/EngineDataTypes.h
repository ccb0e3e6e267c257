// The data types of the engine's typed read and send commands, as the driver uses them. A number
// the engine gives two meanings (one read, one sent) has a name for each direction. The simulated
// engine keeps its own table, so it stays an independent check of these numbers.
#pragma once

#include "platform/base.h"

namespace EngineDataType {
using platform::WORD;

constexpr WORD kImage = 0x00;                       // read: image lines
constexpr WORD kCalibrationFormat = 0x60;           // read
constexpr WORD kCalibrationStart = 0x60;            // send
constexpr WORD kNvmRead = 0x69;                     // read: the non-volatile record
constexpr WORD kCalibrationStep = 0x6D;             // read
constexpr WORD kCalibrationStepCount = 0x6F;        // read
constexpr WORD kGammaTables = 0x81;                 // send
constexpr WORD kColorMatrix = 0x83;                 // send
constexpr WORD kNvmWrite = 0x85;                    // send: the non-volatile record
constexpr WORD kFirmware = 0x86;                    // send
constexpr WORD kJpegQuantizationTables = 0x8B;      // send
constexpr WORD kUltrasonicSensorSwitches = 0x8E;    // send
constexpr WORD kTailTruncationLength = 0x95;        // send
constexpr WORD kHeadTruncationLength = 0x96;        // send
constexpr WORD kImageProcessing = 0x98;             // send
constexpr WORD kObjectPosition = 0x99;              // send
constexpr WORD kBackgroundRaster = 0x9B;            // read
constexpr WORD kLampStatus = 0xA0;                  // read
constexpr WORD kLampControl = 0xA0;                 // send (old set)
constexpr WORD kButtonStatus = 0xA1;                // read
constexpr WORD kOldSetPowerSavingTime = 0xA2;       // send (old set)
constexpr WORD kLedNumber = 0xA4;                   // send
constexpr WORD kOldSetPowerOffTime = 0xA9;          // send (old set)
constexpr WORD kDuplexTransferMode = 0xB2;          // read
constexpr WORD kInputTrayAbility = 0xD5;            // read
constexpr WORD kTrayHeight = 0xD5;                  // send
constexpr WORD kDisplayStringInfoHeader = 0xE0;     // read
constexpr WORD kDisplayStringsAll = 0xE2;           // read: every string
constexpr WORD kDisplayString = 0xE2;               // send: one string
constexpr WORD kDisplayData = 0xF0;                 // send: a screen
constexpr WORD kResetDfdSelection = 0xFF;           // send
constexpr WORD kPowerSavingTime = 0x105;            // send
constexpr WORD kPowerOffTime = 0x106;               // send
constexpr WORD kErpTime = 0x10F;                    // send
constexpr WORD kImprinterInquiry = 0x200;           // read
constexpr WORD kImprinterInfo = 0x201;              // read
constexpr WORD kImprinterParameter = 0x202;         // send
constexpr WORD kImprinterPageSetting = 0x203;       // send
constexpr WORD kImprinterSeparateFont = 0x204;      // send
constexpr WORD kImprinterDigitFont = 0x205;         // send
constexpr WORD kImprinterPrintOutData = 0x206;      // send
constexpr WORD kImprinterDateTime = 0x207;          // send
constexpr WORD kImprinterNvmData = 0x20B;           // read
constexpr WORD kImprinterEnable = 0x20C;            // send: 1 enable, 0 disable
constexpr WORD kImprinterRun = 0x20D;               // send: 1 start, 2 stop
constexpr WORD kImprinterInkRemaining = 0x20F;      // read
constexpr WORD kImprinterClean = 0x211;             // send
}  // namespace EngineDataType
