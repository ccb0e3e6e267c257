// The engine's names for what a command block carries: the opcodes of both command sets and the
// data types of their typed reads and sends. The engine is the device, so it names them itself
// rather than borrowing the host's names.
#pragma once

#include <cstdint>

namespace enginesim {

// Byte 0 of the old set's 10-byte block.
namespace oldop {
constexpr std::uint8_t kTestUnitReady = 0x00;  // with byte 5 = 1: reset unit
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kMediaCheck = 0x08;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kReserveUnit = 0x16;
constexpr std::uint8_t kReleaseUnit = 0x17;
constexpr std::uint8_t kScan = 0x1B;
constexpr std::uint8_t kSetWindow = 0x24;
constexpr std::uint8_t kRead = 0x28;
constexpr std::uint8_t kSend = 0x2A;
constexpr std::uint8_t kObjectPosition = 0x31;
}  // namespace oldop

// Byte 0 of the new set's 12-byte block.
namespace newop {
constexpr std::uint8_t kReadTyped = 0xA8;
constexpr std::uint8_t kSendTyped = 0xAA;
constexpr std::uint8_t kInquiry = 0xE2;
constexpr std::uint8_t kSense = 0xE3;  // byte 11: 1 poll, 0 collect
constexpr std::uint8_t kSetWindow = 0xE4;
constexpr std::uint8_t kReserveUnit = 0xE6;
constexpr std::uint8_t kReleaseUnit = 0xE7;
constexpr std::uint8_t kStatusPage = 0xE8;
constexpr std::uint8_t kFirmwareReset = 0xFF;
}  // namespace newop

// Data types of the typed reads and sends (the old set's are the one-byte ones). A number that
// means one thing read and another sent has a name for each.
namespace dtype {
constexpr std::uint16_t kImage = 0x00;
constexpr std::uint16_t kCalibrationFormat = 0x60;  // read
constexpr std::uint16_t kCalibrationStart = 0x60;   // send
constexpr std::uint16_t kNvm = 0x69;                // read
constexpr std::uint16_t kCalibrationStep = 0x6D;
constexpr std::uint16_t kCalibrationStepCount = 0x6F;
constexpr std::uint16_t kGamma = 0x81;
constexpr std::uint16_t kMatrix = 0x83;
constexpr std::uint16_t kNvmWrite = 0x85;  // send
constexpr std::uint16_t kFirmware = 0x86;
constexpr std::uint16_t kJpegTables = 0x8B;
constexpr std::uint16_t kUltrasonicSensors = 0x8E;
constexpr std::uint16_t kTailTruncation = 0x95;
constexpr std::uint16_t kHeadTruncation = 0x96;
constexpr std::uint16_t kImageProcessing = 0x98;
constexpr std::uint16_t kObjectPosition = 0x99;
constexpr std::uint16_t kBackground = 0x9B;
constexpr std::uint16_t kLamp = 0xA0;
constexpr std::uint16_t kButtonStatus = 0xA1;
constexpr std::uint16_t kOldSleepTime = 0xA2;
constexpr std::uint16_t kLed = 0xA4;
constexpr std::uint16_t kOldPowerOffTime = 0xA9;
constexpr std::uint16_t kTransferMode = 0xB2;
constexpr std::uint16_t kTrayAbility = 0xD5;  // read
constexpr std::uint16_t kTrayHeight = 0xD5;   // send
constexpr std::uint16_t kDisplayStringHeader = 0xE0;
constexpr std::uint16_t kDisplayStrings = 0xE2;  // read: all of them
constexpr std::uint16_t kDisplayString = 0xE2;   // send: one
constexpr std::uint16_t kDisplayScreen = 0xF0;
constexpr std::uint16_t kSelectionReset = 0xFF;
constexpr std::uint16_t kSleepTime = 0x105;
constexpr std::uint16_t kPowerOffTime = 0x106;
constexpr std::uint16_t kErpTime = 0x10F;
constexpr std::uint16_t kImprinterInquiry = 0x200;
constexpr std::uint16_t kImprinterInformation = 0x201;
constexpr std::uint16_t kImprinterParameters = 0x202;
constexpr std::uint16_t kImprinterPageSetting = 0x203;
constexpr std::uint16_t kImprinterSeparatorFont = 0x204;
constexpr std::uint16_t kImprinterDigitFont = 0x205;
constexpr std::uint16_t kImprinterPrintOut = 0x206;
constexpr std::uint16_t kImprinterDateTime = 0x207;
constexpr std::uint16_t kImprinterNvm = 0x20B;
constexpr std::uint16_t kImprinterEnable = 0x20C;
constexpr std::uint16_t kImprinterStart = 0x20D;
constexpr std::uint16_t kInkRemaining = 0x20F;
constexpr std::uint16_t kImprinterClean = 0x211;
}  // namespace dtype

}  // namespace enginesim
