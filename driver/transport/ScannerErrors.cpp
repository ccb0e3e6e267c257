#include "ScannerErrors.h"

#include <algorithm>
#include <iterator>

namespace {

struct SensePair {
  platform::BYTE asc, ascq;
  LLDError code;
};

constexpr SensePair kSensePairs[] = {
    {0x00, 0x06, 30}, {0x15, 0x01, 47}, {0x15, 0x02, 48}, {0x15, 0x03, 49}, {0x15, 0x04, 50},
    {0x1A, 0x00, 13}, {0x20, 0x00, 56}, {0x24, 0x00, 57}, {0x25, 0x00, 58}, {0x26, 0x00, 12},
    {0x26, 0x01, 14}, {0x26, 0x02, 15}, {0x29, 0x00, 32}, {0x2C, 0x00, 14}, {0x2C, 0x02, 33},
    {0x2F, 0x00, 34}, {0x3D, 0x00, 51}, {0x43, 0x00, 52}, {0x44, 0x00, 37}, {0x44, 0x01, 59},
    {0x44, 0x02, 60}, {0x44, 0x03, 35}, {0x47, 0x00, 38}, {0x49, 0x00, 39}, {0x60, 0x00, 40},
    {0x60, 0x01, 41}, {0x60, 0x02, 42}, {0x62, 0x00, 43}, {0x80, 0x00, 54}, {0x80, 0x01, 8},
    {0x80, 0x02, 4},  {0x80, 0x03, 7},  {0x80, 0x04, 61}, {0x80, 0x05, 10}, {0x80, 0x06, 62},
    {0x80, 0x07, 63}, {0x80, 0x08, 44}, {0x80, 0x09, 45}, {0x80, 0x0A, 64}, {0x80, 0x0B, 65},
    {0x80, 0x0C, 66}, {0x80, 0x1D, 78}, {0x80, 0x21, 68}, {0x80, 0x25, 73}, {0x90, 0x00, 54},
    {0xA0, 0x01, 46},
};

struct ErrorText {
  LLDError code;
  platform::LPCWSTR text;
};

constexpr platform::LPCWSTR kLampText = u"The scanner lamp cannot be turned on.";
constexpr platform::LPCWSTR kDramText = u"A Read/Write operation to DRAM failed.";
constexpr platform::LPCWSTR kMultifeedText = u"Multiple pages were fed through the ADF at one time.";

constexpr ErrorText kErrorTexts[] = {
    {0, u"OK"},
    {1, u"Unknown Error"},
    {2, u"Paper Jam"},
    {3, u"Device Not Ready"},
    {4, u"The ADF cover is open."},
    {7, u"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to continue scanning."},
    {8, u"An item is jammed in the scanner."},
    {10, kMultifeedText},
    {12, u"Invalid Field in Parameter List"},
    {13, u"Invalid Parameter List Length"},
    {14, u"Bad Parameter"},
    {15, u"The wrong parameter has been passed to the called function."},
    {19, u"Mechanical Error"},
    {21, u"Invalid Command"},
    {29, u"No Sense Information"},
    {30, u"Communication Error"},
    {31, u"The scan has been canceled by the user or by an application command."},
    {32, u"Device or Bus Reset Detected"},
    {33, u"Invalid Window Combination"},
    {34, u"Command Cleared"},
    {35, u"Write NVM operation failed."},
    {37, u"Target Failure"},
    {38, u"SCSI Parity Error"},
    {39, u"SCSI Messge Error"},
    {40, kLampText},
    {41, kLampText},
    {42, kLampText},
    {43, u"Head Position Error"},
    {44, u"Firmware Mismatch"},
    {45, u"Multisource Feed"},
    {46, u"Filter Position Error"},
    {47, u"Mechanical Position Error"},
    {48, u"Flatbed Home Sensor Error"},
    {49, u"ADF Home Sensor Error"},
    {50, u"The scanner is locked."},
    {51, u"Invalid Identity Bit"},
    {52, u"Unknown Message"},
    {54, u"Scanner Busy"},
    {55, u"Vendor Specific"},
    {56, u"Invalid Operation Code"},
    {57, u"Invalid CDB Field"},
    {58, u"LUN Unsupported"},
    {59, kDramText},
    {60, kDramText},
    {61, u"An error occured while scanning a long document."},
    {62, u"ADF Pre-feeding"},
    {63, u"Flatbed Cover Open"},
    {64, u"ADF Paper Start"},
    {65, u"Mutli ADF Paper End Start"},
    {66, u"Mutli ADF Paper End"},
    {68, u"Blank page detected"},
    {70, kMultifeedText},
    {73, u"Stapled page detected."},
    {75, u"The ADF cable is not securely plugged into the base of the scanner."},
    {78, u"A misfeed has occurred. Please replace the page and try your scan again."},
    {0x8000, u"Cannot connect to the scanner."},
    {0x8001, u"Timeout Expired"},
    {0x8002, u"Driver Crashed"},
};

LLDError FromSenseKey(platform::BYTE key) {
  switch (key) {
    case 0x0: return LLDERR_NO_SENSE;
    case 0x2: return LLDERR_DEVICE_NOT_READY;
    case 0x3: return LLDERR_PAPER_JAM;
    case 0x4: return LLDERR_MECHANICAL_ERROR;
    case 0x5: return LLDERR_INVALID_COMMAND;
    case 0x6: return LLDERR_OK;
    case 0x9: return LLDERR_VENDOR_SPECIFIC;
    case 0xB: return LLDERR_SCAN_CANCELED;
    default: return LLDERR_UNKNOWN_ERROR;
  }
}

}  // namespace

LLDError SenseToScannerError(const SenseData& sense) {
  const auto pair = std::find_if(std::begin(kSensePairs), std::end(kSensePairs), [&](const SensePair& p) {
    return p.asc == sense.ASC && p.ascq == sense.ASCQ;
  });
  if (pair != std::end(kSensePairs)) return pair->code;
  return FromSenseKey(sense.SenseKey & 0x0F);
}

platform::LPCWSTR GetScannerErrorText(LLDError code) {
  const auto entry = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                  [&](const ErrorText& e) { return e.code == code; });
  return entry != std::end(kErrorTexts) ? entry->text : u"Unknown Error Code";
}
