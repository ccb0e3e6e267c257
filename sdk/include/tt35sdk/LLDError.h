// Every result code of the driver, declared once: the engine conditions 1 to 78 (from the engine's
// sense data), the interface conditions 0x8000 to 0x8002, the driver's own conditions from 0x8003 on
// and the codes the driver core and the read export make themselves. The enum below, the read
// path's deferral rule, the sense mapping and both texts of a code (ScannerErrors.cpp) come from
// this list.
#pragma once

#include "platform/base.h"

using LLDError = platform::DWORD;

// X(name, number, sense key, sense pairs, deferral, text, driver text)
//   sense key    the sense key (low four bits) that gives this code when no listed pair matches;
//                -1: none
//   sense pairs  (ASC << 8 | ASCQ, ...): the pairs that give this code whatever the key
//   deferral     a condition found at a page end: Never fails that Read call, Always waits for the
//                next call, NewSetPaper waits with the new command set and paper in the feeder
//   text         the command layer's text (GetScannerErrorText); nullptr: "Unknown Error Code"
//   driver text  the export layer's own description; nullptr: the driver object's text of the code
//                (GetLastErrorString)
// clang-format off
#define TT35_LLD_ERRORS(X)                                                                                  \
  /* engine conditions: the sense key, or a listed ASC/ASCQ pair that overrides it */                       \
  X(LLDERR_OK,                               0,      0x6, (),               Never,                          \
    u"OK", nullptr)                                                                                         \
  X(LLDERR_UNKNOWN_ERROR,                    1,      -1,  (),               Never,                          \
    u"Unknown Error", nullptr)                                                                              \
  X(LLDERR_PAPER_JAM,                        2,      0x3, (),               NewSetPaper,                    \
    u"Paper Jam", u"An item is jammed in the scanner.")                                                     \
  X(LLDERR_DEVICE_NOT_READY,                 3,      0x2, (),               Never,                          \
    u"Device Not Ready", nullptr)                                                                           \
  X(LLDERR_ADF_COVER_OPEN,                   4,      -1,  (0x8002),         Never,                          \
    u"The ADF cover is open.", nullptr)                                                                     \
  X(LLDERR_NO_DOCUMENT,                      7,      -1,  (0x8003),         Never,                          \
    u"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to "          \
    u"continue scanning.",                                                                                  \
    nullptr)                                                                                                \
  X(LLDERR_ITEM_JAMMED,                      8,      -1,  (0x8001),         NewSetPaper,                    \
    u"An item is jammed in the scanner.", nullptr)                                                          \
  X(LLDERR_MULTIFEED,                        10,     -1,  (0x8005),         Always,                         \
    u"Multiple pages were fed through the ADF at one time.", nullptr)                                       \
  X(LLDERR_INVALID_FIELD_IN_PARAMETER_LIST,  12,     -1,  (0x2600),         Never,                          \
    u"Invalid Field in Parameter List", nullptr)                                                            \
  X(LLDERR_INVALID_PARAMETER_LIST_LENGTH,    13,     -1,  (0x1A00),         Never,                          \
    u"Invalid Parameter List Length", nullptr)                                                              \
  X(LLDERR_BAD_PARAMETER,                    14,     -1,  (0x2601, 0x2C00), Never,                          \
    u"Bad Parameter", nullptr)                                                                              \
  X(LLDERR_WRONG_PARAMETER,                  15,     -1,  (0x2602),         Never,                          \
    u"The wrong parameter has been passed to the called function.", nullptr)                                \
  X(LLDERR_MECHANICAL_ERROR,                 19,     0x4, (),               Never,                          \
    u"Mechanical Error", nullptr)                                                                           \
  X(LLDERR_INVALID_COMMAND,                  21,     0x5, (),               Never,                          \
    u"Invalid Command", nullptr)                                                                            \
  X(LLDERR_NO_SENSE,                         29,     0x0, (),               Never,                          \
    u"No Sense Information", nullptr)                                                                       \
  X(LLDERR_COMMUNICATION_ERROR,              30,     -1,  (0x0006),         Never,                          \
    u"Communication Error", nullptr)                                                                        \
  X(LLDERR_SCAN_CANCELED,                    31,     0xB, (),               Never,                          \
    u"The scan has been canceled by the user or by an application command.", nullptr)                       \
  X(LLDERR_BUS_RESET,                        32,     -1,  (0x2900),         Never,                          \
    u"Device or Bus Reset Detected", nullptr)                                                               \
  X(LLDERR_INVALID_WINDOW_COMBINATION,       33,     -1,  (0x2C02),         Never,                          \
    u"Invalid Window Combination", nullptr)                                                                 \
  X(LLDERR_COMMAND_CLEARED,                  34,     -1,  (0x2F00),         Never,                          \
    u"Command Cleared", nullptr)                                                                            \
  X(LLDERR_NVM_WRITE_FAILED,                 35,     -1,  (0x4403),         Never,                          \
    u"Write NVM operation failed.", nullptr)                                                                \
  X(LLDERR_TARGET_FAILURE,                   37,     -1,  (0x4400),         Never,                          \
    u"Target Failure", nullptr)                                                                             \
  X(LLDERR_SCSI_PARITY_ERROR,                38,     -1,  (0x4700),         Never,                          \
    u"SCSI Parity Error", nullptr)                                                                          \
  X(LLDERR_SCSI_MESSAGE_ERROR,               39,     -1,  (0x4900),         Never,                          \
    u"SCSI Messge Error", nullptr)                                                                          \
  X(LLDERR_LAMP_FAILURE,                     40,     -1,  (0x6000),         Never,                          \
    u"The scanner lamp cannot be turned on.", nullptr)                                                      \
  X(LLDERR_LAMP_FAILURE_2,                   41,     -1,  (0x6001),         Never,                          \
    u"The scanner lamp cannot be turned on.", nullptr)                                                      \
  X(LLDERR_LAMP_FAILURE_3,                   42,     -1,  (0x6002),         Never,                          \
    u"The scanner lamp cannot be turned on.", nullptr)                                                      \
  X(LLDERR_HEAD_POSITION_ERROR,              43,     -1,  (0x6200),         Never,                          \
    u"Head Position Error", nullptr)                                                                        \
  X(LLDERR_FIRMWARE_MISMATCH,                44,     -1,  (0x8008),         Never,                          \
    u"Firmware Mismatch", nullptr)                                                                          \
  X(LLDERR_MULTISOURCE_FEED,                 45,     -1,  (0x8009),         Never,                          \
    u"Multisource Feed", nullptr)                                                                           \
  X(LLDERR_FILTER_POSITION_ERROR,            46,     -1,  (0xA001),         Never,                          \
    u"Filter Position Error", nullptr)                                                                      \
  X(LLDERR_MECHANICAL_POSITION_ERROR,        47,     -1,  (0x1501),         Never,                          \
    u"Mechanical Position Error", nullptr)                                                                  \
  X(LLDERR_FLATBED_HOME_SENSOR_ERROR,        48,     -1,  (0x1502),         Never,                          \
    u"Flatbed Home Sensor Error", nullptr)                                                                  \
  X(LLDERR_ADF_HOME_SENSOR_ERROR,            49,     -1,  (0x1503),         Never,                          \
    u"ADF Home Sensor Error", nullptr)                                                                      \
  X(LLDERR_SCANNER_LOCKED,                   50,     -1,  (0x1504),         Never,                          \
    u"The scanner is locked.", nullptr)                                                                     \
  X(LLDERR_INVALID_IDENTITY_BIT,             51,     -1,  (0x3D00),         Never,                          \
    u"Invalid Identity Bit", nullptr)                                                                       \
  X(LLDERR_UNKNOWN_MESSAGE,                  52,     -1,  (0x4300),         Never,                          \
    u"Unknown Message", nullptr)                                                                            \
  X(LLDERR_SCANNER_BUSY,                     54,     -1,  (0x8000, 0x9000), Never,                          \
    u"Scanner Busy", nullptr)                                                                               \
  X(LLDERR_VENDOR_SPECIFIC,                  55,     0x9, (),               Never,                          \
    u"Vendor Specific", nullptr)                                                                            \
  X(LLDERR_INVALID_OPERATION_CODE,           56,     -1,  (0x2000),         Never,                          \
    u"Invalid Operation Code", nullptr)                                                                     \
  X(LLDERR_INVALID_CDB_FIELD,                57,     -1,  (0x2400),         Never,                          \
    u"Invalid CDB Field", nullptr)                                                                          \
  X(LLDERR_LUN_UNSUPPORTED,                  58,     -1,  (0x2500),         Never,                          \
    u"LUN Unsupported", nullptr)                                                                            \
  X(LLDERR_DRAM_FAILURE,                     59,     -1,  (0x4401),         Never,                          \
    u"A Read/Write operation to DRAM failed.", nullptr)                                                     \
  X(LLDERR_DRAM_FAILURE_2,                   60,     -1,  (0x4402),         Never,                          \
    u"A Read/Write operation to DRAM failed.", nullptr)                                                     \
  X(LLDERR_LONG_DOCUMENT_ERROR,              61,     -1,  (0x8004),         Never,                          \
    u"An error occured while scanning a long document.", nullptr)                                           \
  X(LLDERR_ADF_PREFEEDING,                   62,     -1,  (0x8006),         Never,                          \
    u"ADF Pre-feeding", nullptr)                                                                            \
  X(LLDERR_FLATBED_COVER_OPEN,               63,     -1,  (0x8007),         Never,                          \
    u"Flatbed Cover Open", nullptr)                                                                         \
  X(LLDERR_ADF_PAPER_START,                  64,     -1,  (0x800A),         Never,                          \
    u"ADF Paper Start", nullptr)                                                                            \
  X(LLDERR_MULTI_ADF_PAPER_END_START,        65,     -1,  (0x800B),         Never,                          \
    u"Mutli ADF Paper End Start", nullptr)                                                                  \
  X(LLDERR_MULTI_ADF_PAPER_END,              66,     -1,  (0x800C),         Never,                          \
    u"Mutli ADF Paper End", nullptr)                                                                        \
  X(LLDERR_BLANK_PAGE,                       68,     -1,  (0x8021),         Never,                          \
    u"Blank page detected", nullptr)                                                                        \
  /* the read export: no paper at a page start ended the job (boundary 6) */                                \
  X(LLDERR_JOB_ENDED_NO_PAPER,               69,     -1,  (),               Never,                          \
    nullptr, nullptr)                                                                                       \
  /* the read path: a double feed the scan went on after, named in the Result document */                   \
  X(LLDERR_MULTIFEED_2,                      70,     -1,  (),               Never,                          \
    u"Multiple pages were fed through the ADF at one time.", nullptr)                                       \
  X(LLDERR_STAPLE_DETECTED,                  73,     -1,  (0x8025),         Never,                          \
    u"Stapled page detected.", nullptr)                                                                     \
  /* given by no condition; kept for its texts */                                                           \
  X(LLDERR_ADF_CABLE,                        75,     -1,  (),               Never,                          \
    u"The ADF cable is not securely plugged into the base of the scanner.",                                 \
    u"The ADF cable is not securely plugged into the base of the scanner.")                                 \
  /* the read export: the buffer is smaller than this side's previous block, or than the first block of     \
     an engine-framed JPEG image; nothing was read and the boundary is unchanged */                         \
  X(LLDERR_BUFFER_BELOW_BLOCK,               77,     -1,  (),               Never,                          \
    nullptr, nullptr)                                                                                       \
  X(LLDERR_MISFEED,                          78,     -1,  (0x801D),         NewSetPaper,                    \
    u"A misfeed has occurred. Please replace the page and try your scan again.", nullptr)                   \
  /* interface conditions, from the device's Win32 error, and the driver's own conditions */                \
  X(LLDERR_CANNOT_CONNECT,                   0x8000, -1,  (),               Never,                          \
    u"Cannot connect to the scanner.", u"Cannot connect to the scanner.")                                   \
  X(LLDERR_TIMEOUT,                          0x8001, -1,  (),               Never,                          \
    u"Timeout Expired", u"The scanner did not respond within a specified time period.")                     \
  X(LLDERR_UNEXPECTED,                       0x8002, -1,  (),               Never,                          \
    u"Driver Crashed", u"The LLD has stopped responding or an unexpected error has occurred.")              \
  X(LLDERR_INVALID_HANDLE,                   0x8003, -1,  (),               Never,                          \
    nullptr, u"An invalid device handle has been passed to the LLD.")                                       \
  X(LLDERR_INVALID_XML,                      0x8004, -1,  (),               Never,                          \
    nullptr, u"An invalid XML string has been passed to the LLD.")                                          \
  X(LLDERR_INVALID_PARAMETER,                0x8005, -1,  (),               Never,                          \
    nullptr, u"An LLD function has received an invalid parameter.")                                         \
  X(LLDERR_INVALID_XML_VALUE,                0x8006, -1,  (),               Never,                          \
    nullptr, u"An XML string has an invalid value.")                                                        \
  X(LLDERR_WRONG_SEQUENCE,                   0x8007, -1,  (),               Never,                          \
    nullptr, u"Wrong command sequence")                                                                     \
  X(LLDERR_IN_USE,                           0x8008, -1,  (),               Never,                          \
    nullptr, u"The scanner is in use by another application.")                                              \
  X(LLDERR_NO_MEMORY,                        0x8009, -1,  (),               Never,                          \
    nullptr, u"The LLD cannot allocate enough memory to complete the operation.")                           \
  X(LLDERR_NOT_IMPLEMENTED,                  0x800A, -1,  (),               Never,                          \
    nullptr, u"The requested function is not implemented in the LLD.")                                      \
  X(LLDERR_LAMP_WARMING_UP,                  0x800B, -1,  (),               Never,                          \
    nullptr, u"The scanner lamp is warming up.")                                                            \
  X(LLDERR_VALUE_ADJUSTED,                   0x800C, -1,  (),               Never,                          \
    nullptr, u"The LLD accepted the settings but at least one value was adjusted to an allowed value.")
// clang-format on

#define TT35_LLD_ENUMERATOR(name, number, ...) name = number,
// Each entry of the list becomes one enumerator, for example LLDERR_PAPER_JAM = 2; the other
// columns are swallowed by the macro's variable arguments. The sense pairs stand in parentheses so
// that a list such as (0x2601, 0x2C00) counts as one argument and does not shift the columns after
// it. The numbers are written out and have gaps (5, 6, 9 and 11 are not there), so a code cannot
// serve as an index into the list. Notes inside the list have to be block comments: a line comment
// would swallow the continued lines below it.
enum : LLDError { TT35_LLD_ERRORS(TT35_LLD_ENUMERATOR) };
#undef TT35_LLD_ENUMERATOR

// When a condition found at a page end is reported (the deferral column).
enum class LLDDeferral : unsigned char { kNever, kAlways, kNewSetPaper };

// Looks up the deferral column for a code and can be evaluated at compile time. LLDERR_MULTIFEED
// (10) gives kAlways; LLDERR_PAPER_JAM (2), LLDERR_ITEM_JAMMED (8) and LLDERR_MISFEED (78) give
// kNewSetPaper; the other listed codes give kNever, among them LLDERR_MULTIFEED_2 (70), although
// its text is the same as that of 10. The result only names the rule. For kNewSetPaper the caller
// still has to find out whether the new command set is in use and paper is in the feeder, since
// this function sees nothing but the code.
constexpr LLDDeferral DeferralOf(LLDError code) {
// Turns one entry into a case label with its return. The deferral word is pasted onto a k, so
// Always becomes LLDDeferral::kAlways; a word in that column without a matching enumerator does
// not compile, and a new rule therefore needs its enumerator first. The parameters go by position:
// a column added to the list before the deferral has to be added here too, while the texts behind
// it fall into the variable arguments and leave no strings in the function. Macros ignore the
// function's scope, so the name is undefined again below to keep it out of the files that include
// this header.
#define TT35_LLD_DEFERRAL_CASE(name, number, key, pairs, deferral, ...) \
  case name:                                                            \
    return LLDDeferral::k##deferral;
  // The switch also guards the list. Two enumerators may share a number, but two case labels may
  // not, so an entry added with a number already taken, say a second 70, stops the build here. It
  // switches on the plain integer type and not on an enumeration, because a code may arrive that
  // no entry names. No case falls through to the next, as each one returns.
  switch (code) {
    // Expands to one case for each entry, in the list's order, such as the one for LLDERR_MISFEED
    // that returns kNewSetPaper. A new entry is covered without a change here, and its deferral
    // cannot be forgotten, because the column has to be filled for the macro to give a valid
    // return.
    TT35_LLD_ERRORS(TT35_LLD_DEFERRAL_CASE)
    default:
      // A number that is not in the list, such as 5 or 0x800D, is treated like a condition that is
      // not deferred: it fails the Read call that found it and does not wait for the next one. The
      // branch also gives the function a result for every possible value of the integer type.
      return LLDDeferral::kNever;
  }
#undef TT35_LLD_DEFERRAL_CASE
}
