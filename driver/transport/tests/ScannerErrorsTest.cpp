#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "EngineFixture.h"
#include "FormatHexDump.h"
#include "ScannerErrors.h"

namespace {

SenseData Sense(platform::BYTE keyByte, platform::BYTE asc, platform::BYTE ascq) {
  SenseData s{};
  s.SenseKey = keyByte;
  s.ASC = asc;
  s.ASCQ = ascq;
  return s;
}

// Codes that share a text on purpose: the lamp, the DRAM and the double-feed codes give one text
// each; the export layer describes code 2 with the text of code 8.
const std::set<std::set<LLDError>> kSharedTexts = {{40, 41, 42}, {59, 60}, {10, 70}};
const std::set<std::set<LLDError>> kSharedDescriptions = {{40, 41, 42}, {59, 60}, {10, 70}, {2, 8}};

// What the export layer describes a code with: its own text, else the command layer's.
const char16_t* Description(const LLDErrorEntry& e) { return e.driverText != nullptr ? e.driverText : e.text; }

// The codes other than `code` whose text (as `textOf` gives it) is the same, where they are not
// one of the `shared` groups with it.
template <class TextOf>
std::set<LLDError> UnmeantSharing(LLDError code, TextOf textOf, const std::set<std::set<LLDError>>& shared) {
  std::set<LLDError> out;
  const LLDErrorEntry* own = FindLLDError(code);
  if (own == nullptr || textOf(*own) == nullptr) return out;
  for (const LLDErrorEntry& other : LLDErrorEntries()) {
    if (other.code == code || textOf(other) == nullptr || std::u16string(textOf(other)) != textOf(*own)) continue;
    bool meant = false;
    for (const std::set<LLDError>& group : shared) meant = meant || (group.count(code) && group.count(other.code));
    if (!meant) out.insert(other.code);
  }
  return out;
}

std::string Codes(const std::set<LLDError>& codes) {
  std::string out;
  for (LLDError c : codes) out += std::to_string(c) + " ";
  return out;
}

}  // namespace

TEST(ScannerErrors, SenseKeysAndPairs) {
  struct Case {
    platform::BYTE key, asc, ascq;
    LLDError code;
  } cases[] = {
      // Keys alone (a pair that is not listed keeps the key's code; the high bits of the key byte do not count).
      {0x0, 0x00, 0x00, 29}, {0x2, 0x04, 0x01, 3}, {0x3, 0x3A, 0x00, 2}, {0x4, 0x00, 0x00, 19},
      {0x5, 0x00, 0x00, 21}, {0x6, 0x00, 0x00, 0}, {0x9, 0x00, 0x00, 55}, {0xB, 0x00, 0x00, 31},
      {0x1, 0x00, 0x00, 1}, {0x7, 0x00, 0x00, 1}, {0xF, 0x00, 0x00, 1}, {0x23, 0x11, 0x00, 2},
      {0xF6, 0x00, 0x01, 0},
      // Pairs override the key.
      {0x0, 0x00, 0x06, 30}, {0x4, 0x15, 0x01, 47}, {0x4, 0x15, 0x02, 48}, {0x4, 0x15, 0x03, 49},
      {0x4, 0x15, 0x04, 50}, {0x5, 0x1A, 0x00, 13}, {0x5, 0x20, 0x00, 56}, {0x5, 0x24, 0x00, 57},
      {0x5, 0x25, 0x00, 58}, {0x5, 0x26, 0x00, 12}, {0x5, 0x26, 0x01, 14}, {0x5, 0x26, 0x02, 15},
      {0x6, 0x29, 0x00, 32}, {0x5, 0x2C, 0x00, 14}, {0x5, 0x2C, 0x02, 33}, {0x6, 0x2F, 0x00, 34},
      {0x5, 0x3D, 0x00, 51}, {0xB, 0x43, 0x00, 52}, {0x4, 0x44, 0x00, 37}, {0x4, 0x44, 0x01, 59},
      {0x4, 0x44, 0x02, 60}, {0x4, 0x44, 0x03, 35}, {0xB, 0x47, 0x00, 38}, {0xB, 0x49, 0x00, 39},
      {0x4, 0x60, 0x00, 40}, {0x4, 0x60, 0x01, 41}, {0x4, 0x60, 0x02, 42}, {0x4, 0x62, 0x00, 43},
      {0x2, 0x80, 0x00, 54}, {0x3, 0x80, 0x01, 8}, {0x2, 0x80, 0x02, 4}, {0x2, 0x80, 0x03, 7},
      {0x3, 0x80, 0x04, 61}, {0x3, 0x80, 0x05, 10}, {0x2, 0x80, 0x06, 62}, {0x2, 0x80, 0x07, 63},
      {0x5, 0x80, 0x08, 44}, {0x3, 0x80, 0x09, 45}, {0x3, 0x80, 0x0A, 64}, {0x3, 0x80, 0x0B, 65},
      {0x3, 0x80, 0x0C, 66}, {0x3, 0x80, 0x1D, 78}, {0x3, 0x80, 0x21, 68}, {0x3, 0x80, 0x25, 73},
      {0x2, 0x90, 0x00, 54}, {0x4, 0xA0, 0x01, 46}, {0x3, 0x80, 0x22, 2}, {0x2, 0x80, 0x0D, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SenseToScannerError(Sense(c.key, c.asc, c.ascq)), c.code)
        << std::hex << "key " << int(c.key) << " " << int(c.asc) << "/" << int(c.ascq);
}

// The command layer's whole table of texts, written out here rather than taken from the code's list,
// so that a text changed there (its case, a letter, a period) fails; every other code has none.
TEST(ScannerErrors, TextsOfCodes) {
  const std::map<LLDError, std::u16string> texts = {
      {0, u"OK"},
      {1, u"Unknown Error"},
      {2, u"Paper Jam"},
      {3, u"Device Not Ready"},
      {4, u"The ADF cover is open."},
      {7, u"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to continue "
          u"scanning."},
      {8, u"An item is jammed in the scanner."},
      {10, u"Multiple pages were fed through the ADF at one time."},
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
      {40, u"The scanner lamp cannot be turned on."},
      {41, u"The scanner lamp cannot be turned on."},
      {42, u"The scanner lamp cannot be turned on."},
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
      {59, u"A Read/Write operation to DRAM failed."},
      {60, u"A Read/Write operation to DRAM failed."},
      {61, u"An error occured while scanning a long document."},
      {62, u"ADF Pre-feeding"},
      {63, u"Flatbed Cover Open"},
      {64, u"ADF Paper Start"},
      {65, u"Mutli ADF Paper End Start"},
      {66, u"Mutli ADF Paper End"},
      {68, u"Blank page detected"},
      {70, u"Multiple pages were fed through the ADF at one time."},
      {73, u"Stapled page detected."},
      {75, u"The ADF cable is not securely plugged into the base of the scanner."},
      {78, u"A misfeed has occurred. Please replace the page and try your scan again."},
      {0x8000, u"Cannot connect to the scanner."},
      {0x8001, u"Timeout Expired"},
      {0x8002, u"Driver Crashed"},
  };
  std::string wrong;
  for (LLDError code = 0; code <= 0x8100; ++code) {
    const auto row = texts.find(code);
    const std::u16string expected = row != texts.end() ? row->second : u"Unknown Error Code";
    const char16_t* text = GetScannerErrorText(code);
    if (text != nullptr && std::u16string(text) == expected) continue;
    wrong += std::to_string(code) + ": \"";
    for (const char16_t* c = text; c != nullptr && *c != 0; ++c) wrong += *c < 0x80 ? static_cast<char>(*c) : '?';
    wrong += "\" ";
  }
  for (LLDError code : {0xFFFFu, 0x10000u, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_EQ(std::u16string(GetScannerErrorText(code)), u"Unknown Error Code") << code;
  EXPECT_EQ(wrong, "") << "codes whose text differs, with the text they have";
}

// Two codes with one text leave the user unable to tell their conditions apart: only the groups
// above do so, in the command layer's texts and in the export layer's descriptions.
TEST(ScannerErrors, TextsAreSharedOnlyWhereMeant) {
  for (const LLDErrorEntry& e : LLDErrorEntries()) {
    EXPECT_EQ(Codes(UnmeantSharing(e.code, [](const LLDErrorEntry& x) { return x.text; }, kSharedTexts)), "")
        << e.name;
    EXPECT_EQ(Codes(UnmeantSharing(e.code, Description, kSharedDescriptions)), "") << e.name;
  }
}

TEST(ScannerErrors, HexDump) {
  const platform::BYTE bytes[12] = {0x00, 0x01, 0xAB, 3, 4, 5, 6, 7, 8, 0xFF, 10, 11};
  EXPECT_EQ(FormatHexDump(nullptr, bytes, 3), u"0x00,0x01,0xAB");
  EXPECT_EQ(FormatHexDump(nullptr, bytes, 10), u"0x00,0x01,0xAB,0x03,0x04,0x05,0x06,0x07,0x08,0xFF");
  EXPECT_EQ(FormatHexDump(nullptr, bytes, 12), u"0x00,0x01,0xAB,0x03,0x04,0x05,0x06,0x07,0x08,0xFF (...)");
  EXPECT_EQ(FormatHexDump(nullptr, bytes, 0), u"");
}

namespace {

// Every condition the simulated engine raises (its named conditions, the key-3 condition of its
// polls after a page end, the ends of a side on an image read) reaches the driver as a check
// condition and its sense; the driver must name it with a declared code whose text is its own.
class EngineConditions : public transport_test::EngineTest {
 protected:
  void RunEveryCondition(int opcode, int dataType, const std::function<platform::BOOL()>& command) {
    namespace cond = enginesim::cond;
    const auto end = [](std::uint8_t ascq) { return enginesim::Sense::Of(0x20, 0x80, ascq); };
    struct Case {
      const char* what;
      enginesim::Sense sense;
      LLDError code;
    } const cases[] = {
        {"invalid command", cond::InvalidCommand(), LLDERR_INVALID_OPERATION_CODE},
        {"invalid field", cond::InvalidField(), LLDERR_INVALID_CDB_FIELD},
        {"invalid parameter", cond::InvalidParameter(), LLDERR_INVALID_FIELD_IN_PARAMETER_LIST},
        {"bad length", cond::BadLength(), LLDERR_INVALID_PARAMETER_LIST_LENGTH},
        {"sequence error", cond::SequenceError(), LLDERR_BAD_PARAMETER},
        {"paper out", cond::PaperOut(), LLDERR_NO_DOCUMENT},
        {"not ready", cond::NotReady(), LLDERR_DEVICE_NOT_READY},
        {"busy", cond::Busy(), LLDERR_SCANNER_BUSY},
        {"cover open", cond::CoverOpen(), LLDERR_ADF_COVER_OPEN},
        {"locked", cond::Locked(), LLDERR_SCANNER_LOCKED},
        {"jam", cond::Jam(), LLDERR_ITEM_JAMMED},
        {"misfeed", cond::Misfeed(), LLDERR_MISFEED},
        {"staple", cond::Staple(), LLDERR_STAPLE_DETECTED},
        {"double feed", cond::DoubleFeed(), LLDERR_MULTIFEED},
        {"stop pressed", cond::StopPressed(), LLDERR_SCAN_CANCELED},
        {"NVM write failed", cond::NvmWriteFailed(), LLDERR_NVM_WRITE_FAILED},
        {"firmware refused", cond::FirmwareRefused(), LLDERR_FIRMWARE_MISMATCH},
        {"unit attention", cond::UnitAttention(), LLDERR_BUS_RESET},
        {"key 3 after a page end", enginesim::Sense::Of(3, 0, 0), LLDERR_PAPER_JAM},
        // The read takes a side end and a chunk end for the end of its data, not for a failure.
        {"side end", end(0x04), LLDERR_LONG_DOCUMENT_ERROR},
        {"blank side end", end(0x21), LLDERR_BLANK_PAGE},
        {"chunk end", end(0x22), LLDERR_NO_SENSE},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ArmSense(opcode, dataType, c.sense);
      EXPECT_FALSE(command());
      const LLDError code = ci_.m_dwLastError;
      const LLDErrorEntry* entry = FindLLDError(code);
      ASSERT_NE(entry, nullptr) << "undeclared code " << code;
      EXPECT_EQ(code, c.code) << entry->name;
      ASSERT_NE(entry->text, nullptr) << entry->name;
      EXPECT_NE(std::u16string(GetScannerErrorText(code)), u"Unknown Error Code");
      EXPECT_EQ(Codes(UnmeantSharing(code, [](const LLDErrorEntry& x) { return x.text; }, kSharedTexts)), "");
      EXPECT_EQ(Codes(UnmeantSharing(code, Description, kSharedDescriptions)), "");
    }
  }
};

}  // namespace

TEST_F(EngineConditions, NewSetNamesEachWithItsOwnText) {
  StartEngine();
  RunEveryCondition(0xA8, 0xA0, [this] {
    platform::BYTE status = 0;
    return ci_.ReadLampStatusNew(&status);
  });
}

// Both forms of the old set's sense (22 and 32 bytes) carry the condition.
TEST_F(EngineConditions, OldSetNamesEachWithItsOwnText) {
  enginesim::Profile p;
  p.variant = enginesim::Variant::kOldFamily;
  StartEngine(p);
  for (platform::BYTE format : {0, 1}) {
    SCOPED_TRACE(format ? "32-byte sense" : "22-byte sense");
    ci_.m_bOldSetFormat = format;
    RunEveryCondition(0x00, -1, [this] { return ci_.TestUnitReady(); });
  }
}
