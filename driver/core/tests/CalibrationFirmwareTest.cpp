// Calibration and firmware rewrite through the built library's exports against the simulated
// engine: the progress the maintenance-status document reports, an engine failure mid-run, the
// flashed blocks as the engine received them, and the refused images.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LoadedDriverFixture.h"
#include "platform/test/clock.h"
#include "testsupport/Polling.h"
#include "testsupport/Text.h"

using namespace platform;

namespace {

// Calibration is started by one word and then runs on a thread of the driver, which steps the
// engine while the tests poll a second word for status and document. A run ends in status 5 or 6,
// and the poll that reports the end also collects the thread, so the next poll describes an idle
// scanner. A firmware rewrite finishes within its call: a description and a buffer are checked,
// then the image and a short summary are sent. The tests take a mark before a request and compare
// the engine's traffic since then.
constexpr char kInProgress[] = "Waiting for scanner calibration to complete ...";

class CalibrationFirmwareTest : public driver_test::LoadedDriverTest {
 protected:
  // The time scale and the step count are set before the base SetUp, so whatever it brings up
  // already works with them.
  void SetUp() override {
    // The 1000 ms pause after each step shrinks to 50 ms.
    scale_ = test::GetTimeScale();
    test::SetTimeScale(0.05);
    profile_.calibrationSteps = 7;
    LoadedDriverTest::SetUp();
  }
  // The driver is taken down first, still with short pauses; the scale is put back last so that
  // later tests run at their own speed.
  void TearDown() override {
    LoadedDriverTest::TearDown();
    test::SetTimeScale(scale_);
  }

  struct Answer {
    BOOL ok;
    DWORD status;
    ULONGLONG size;
    std::string document;
  };
  // Capacity is the size of the status buffer the driver is told of. The status starts at 0xFFFF
  // to show when nothing was written, and the size comes back as the driver left it, 0 after a
  // refusal. The document is the caller's to free, so it is copied to a string first.
  Answer CalibrationStatus(ULONGLONG capacity = 4) {
    DWORD in = 0;
    DWORD status = 0xFFFF;
    Answer a{};
    a.size = capacity;
    BSTR out = nullptr;
    a.ok = Run(LLD_CC_GET_CALIBRATION_STATUS, nullptr, &out, &in, sizeof in, &status, &a.size);
    a.status = status;
    a.document = out != nullptr ? testsupport::Utf8(out) : "<null>";
    SysFreeString(out);
    return a;
  }
  // Polls until the document leaves status 2 and 4, keeping each new progress value seen.
  Answer WaitForEnd(std::vector<int>* progress) {
    Answer a{};
    const bool ended = testsupport::WaitUntil([&] {
      a = CalibrationStatus();
      const std::size_t at = a.document.find("<Progress>");
      if (at != std::string::npos) {
        // The tag is 10 characters long and stoi stops at the next "<": "<Progress>14</Progress>"
        // gives 14.
        const int value = std::stoi(a.document.substr(at + 10));
        // 0 is where every run starts, before its first step.
        if (value != 0 && (progress->empty() || progress->back() != value)) progress->push_back(value);
      }
      return a.status != 2 && a.status != 4;
    }, 20000, 2);
    // Not fatal, so the last answer still reaches the caller and its checks.
    if (!ended) ADD_FAILURE() << "calibration did not end: " << a.document;
    return a;
  }
  static std::string Document(int code, const std::string& children) {
    return "<QSNMaintenanceStatus Code=\"" + std::to_string(code) + "\">" + children + "</QSNMaintenanceStatus>";
  }
  // The line feed after each element is part of the expected text; the enclosing element in
  // Document adds none.
  static std::string El(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">\n";
  }
  // A firmware image of the given size: identification, revision text at bytes 24-27, then a pattern.
  static std::vector<BYTE> Image(std::size_t size, const char* revision) {
    // The size must be at least 28 for the revision text to fit.
    std::vector<BYTE> image(size);
    // A varying pattern, so that bytes sent from a wrong position would not match. The low byte is
    // kept: byte 40 is 283 - 256 = 27.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<BYTE>(i * 7 + 3);
    std::memcpy(image.data(), "TT35FWID", 8);
    // Fills bytes 8 to 22.
    std::memcpy(image.data() + 8, "master firmware", 15);
    std::memcpy(image.data() + 24, revision, 4);
    return image;
  }
  // The description's Size and Offset are free of the buffer's real size here, so that tests can
  // make them disagree.
  BOOL WriteFirmware(const std::u16string& description, const std::vector<BYTE>& buffer) {
    return Run(LLD_CC_WRITE_FIRMWARE, description.c_str(), nullptr, buffer.data(), buffer.size());
  }
  static std::u16string Description(const std::string& attributes) {
    return testsupport::Utf16("<Firmware><Master " + attributes + "/></Firmware>");
  }
  // Other kinds of sends are left out, so 0 means that no part of an image reached the engine.
  std::size_t FirmwareSends(std::uint64_t since) {
    std::size_t n = 0;
    for (const driver_test::TypedSend& s : Sends(since)) n += s.type == 0x86;
    return n;
  }

  // The scale found at SetUp, for TearDown to restore.
  double scale_ = 1;
};

TEST_F(CalibrationFirmwareTest, CalibrationRunsToItsEndWithProgress) {
  Open();
  Lock();
  const std::uint64_t mark = Mark();
  // The start word answers at once with a document of code 2; progress comes from the status word.
  const std::string start = Text(LLD_CC_START_CALIBRATION);
  EXPECT_EQ(start, Document(2, El("CancelAbility", "Off") + El("ScannerName", "Zendrel Tolvin T35") +
                                   El("OperationText", "Scanner Calibration") +
                                   El("MaintenanceText",
                                      "The scanner needs to be calibrated.\nThe calibration process has started "
                                      "automatically.\nCalibration is finished when the status light is blue.") +
                                   El("StatusText", "Waiting for scanner initialization to complete ...")));

  // One in-progress document in full, then the rest of the run.
  std::vector<int> progress;
  Answer a{};
  // Status 5 also ends the wait, so a run that slipped past 14 fails on the comparison below
  // instead of using up the whole time.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    a = CalibrationStatus();
    return a.document.find("<Progress>14<") != std::string::npos || a.status == 5;
  }, 20000));
  EXPECT_EQ(a.document, Document(4, El("Status", "Calibration In Progress") + El("Progress", "14") +
                                        El("StatusText", kInProgress)));
  EXPECT_EQ(a.status, 4u);
  EXPECT_EQ(a.size, 4u);
  // The document just read was already the one for 14. With it in the list, WaitForEnd drops
  // further 14s and adds from 28 on.
  progress.push_back(14);
  a = WaitForEnd(&progress);
  // Whole percentages of seven steps: 100 / 7 gives 14, 400 / 7 gives 57. The seventh step reports
  // 99, not 100, as the run is not over until the status says so.
  EXPECT_EQ(progress, (std::vector<int>{14, 28, 42, 57, 71, 85, 99}));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.status, 5u);
  EXPECT_EQ(a.document, Document(5, El("Status", "Calibration Complete") +
                                        El("StatusText", "Calibration completed successfully")));
  EXPECT_EQ(Status(), 2u) << "collecting the thread ends the calibrating state";

  // The engine was asked for its step count once, started once and stepped seven times.
  std::vector<unsigned> reads = TypedReads(mark);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x6Fu), 1);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x6Du), 7);
  std::vector<driver_test::TypedSend> sends = Sends(mark);
  // The steps themselves are reads, so the start is the one thing sent.
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].type, 0x60u);
  EXPECT_EQ(sends[0].data, (enginesim::Bytes{0, 0, 0, 8, 0, 0, 0, 0}));

  // Idle afterwards: a scanner with a successful step reports itself calibrated.
  a = CalibrationStatus();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.status, 1u);
  EXPECT_EQ(a.document, Document(1, El("Status", "Calibrated") + El("StatusText", "Calibrated")));
}

TEST_F(CalibrationFirmwareTest, EngineConditionEndsTheCalibrationWithItsError) {
  Open();
  Lock();
  // Fails the third read of type 0x6D, the one made for each step.
  enginesim::FaultRule cover;
  cover.opcode = 0xA8;
  cover.dataType = 0x6D;
  cover.nth = 3;
  cover.sense = enginesim::cond::CoverOpen();
  Engine().Faults().Add(cover);

  ASSERT_NE(Text(LLD_CC_START_CALIBRATION), "<null>");
  std::vector<int> progress;
  Answer a = WaitForEnd(&progress);
  EXPECT_EQ(progress, (std::vector<int>{14, 28})) << "two steps passed before the cover opened";
  // The request for the status succeeds; the failure of the run is told by status 6 and the error
  // elements.
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.status, 6u);
  EXPECT_EQ(a.document, Document(6, El("Status", "Calibration Complete With Error") + El("ErrorCode", "4") +
                                        El("ErrorDescription", "The ADF cover is open.") +
                                        El("StatusText",
                                           "An error occurred during the calibration.\nPlease run the calibration "
                                           "again.")));
  // A failed run also ends the calibrating state, so the scanner can be used again.
  EXPECT_EQ(Status(), 2u);
}

TEST_F(CalibrationFirmwareTest, CalibrationRequestsRefused) {
  Open();
  // Not locked: neither word runs.
  BSTR text = nullptr;
  // The text pointer must stay null: a refused start hands out nothing to free.
  EXPECT_FALSE(Run(LLD_CC_START_CALIBRATION, nullptr, &text));
  EXPECT_EQ(Code(), 0x8007);
  EXPECT_EQ(text, nullptr);
  Answer a = CalibrationStatus();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(Code(), 0x8007);
  EXPECT_EQ(a.size, 0u);

  Lock();
  // A status buffer below 4 bytes is refused and left alone.
  a = CalibrationStatus(3);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(Code(), 0x8005);
  EXPECT_EQ(a.size, 0u);
  EXPECT_EQ(a.status, 0xFFFFu);
  EXPECT_EQ(a.document, "<null>");

  // Idle before any step: the is-calibrated query fails with the engine's last error (none), so
  // there is no document.
  const std::uint64_t mark = Mark();
  a = CalibrationStatus();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.document, "<null>");
  // The idle answer comes from what the driver already knows, without asking the engine.
  EXPECT_TRUE(Blocks(mark).empty());
}

TEST_F(CalibrationFirmwareTest, FirmwareRewriteFlashesImageAndSummary) {
  Open();
  Lock();
  const std::vector<BYTE> image = Image(200, "2.00");
  const std::uint64_t mark = Mark();
  WakeupSignalled();
  ASSERT_TRUE(WriteFirmware(Description("Size=\"200\" Offset=\"0\""), image)) << testsupport::Utf8(error_);
  EXPECT_TRUE(WakeupSignalled());

  std::vector<driver_test::TypedSend> sends = Sends(mark);
  ASSERT_EQ(sends.size(), 2u);
  // Nine header bytes, with the payload length at byte 6: 200 for the image and 10 for the
  // summary.
  enginesim::Bytes head = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 200, 0x00, 0x02};
  enginesim::Bytes first = head;
  first.insert(first.end(), image.begin(), image.end());
  EXPECT_EQ(sends[0].type, 0x86u);
  EXPECT_EQ(sends[0].data, first);

  // The summary's payload is the sum of all image bytes, low byte first in four bytes, followed by
  // the first six bytes of the image: 4 + 6 = 10.
  std::uint32_t sum = 0;
  for (BYTE b : image) sum += b;
  enginesim::Bytes second = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 10, 0x00, 0x02,
                             static_cast<BYTE>(sum), static_cast<BYTE>(sum >> 8), static_cast<BYTE>(sum >> 16),
                             static_cast<BYTE>(sum >> 24)};
  second.insert(second.end(), image.begin(), image.begin() + 6);
  EXPECT_EQ(sends[1].type, 0x86u);
  EXPECT_EQ(sends[1].data, second);
  // The command blocks carry the whole data length (payload and 9 header bytes).
  std::vector<enginesim::Bytes> blocks = Blocks(mark);
  ASSERT_EQ(blocks.size(), 2u);
  // Big-endian at byte 7 of the command: 200 + 9 = 209, and 10 + 9 = 19 for the summary.
  EXPECT_EQ(enginesim::GetBe32(&blocks[0][7]), 209u);
  EXPECT_EQ(enginesim::GetBe32(&blocks[1][7]), 19u);

  EXPECT_EQ(Engine().FirmwareRevision(), "2.00");
  // A new open reads the new revision from the engine.
  ASSERT_TRUE(Run(LLD_CC_CLOSE));
  handle_ = nullptr;
  CloseHandle(wakeup_);
  wakeup_ = nullptr;
  Open();
  EXPECT_EQ(Text(LLD_CC_GET_FIRMWARE_VERSION), "2.00");
}

TEST_F(CalibrationFirmwareTest, RefusedFirmwareImages) {
  Open();
  Lock();
  std::vector<BYTE> badId = Image(64, "9.99");
  // Byte 22 is the last letter of the identification text, so a check that stops earlier would let
  // this image through.
  badId[22] = 'X';
  // Each refused image says 9.99 and the accepted one 3.30, so the revision read after the loop
  // shows which one was flashed. Sizes 32 and 33 mark the limit: 33 is the smallest accepted. With
  // offset 8, 64 bytes would end at 72 in a buffer of 64.
  struct Case {
    const char* name;
    std::u16string description;
    std::vector<BYTE> buffer;
    int code;
    std::size_t sends;
  } cases[] = {
      {"size 32", Description("Size=\"32\" Offset=\"0\""), Image(32, "9.99"), 0x8006, 0},
      {"size 33 passes", Description("Size=\"33\" Offset=\"0\""), Image(33, "3.30"), 0, 2},
      {"bad identification", Description("Size=\"64\" Offset=\"0\""), badId, 0x8006, 0},
      {"size other than the buffer", Description("Size=\"60\" Offset=\"0\""), Image(64, "9.99"), 0x8006, 0},
      {"range past the buffer", Description("Size=\"64\" Offset=\"8\""), Image(64, "9.99"), 0x8006, 0},
      {"negative offset", Description("Size=\"64\" Offset=\"-1\""), Image(64, "9.99"), 0x8006, 0},
      {"no offset", Description("Size=\"64\""), Image(64, "9.99"), 0x8006, 0},
      {"no master", u"<Firmware><Slave Size=\"64\" Offset=\"0\"/></Firmware>", Image(64, "9.99"), 0x8006, 0},
      {"not XML", u"<Firmware><Master", Image(64, "9.99"), 0x8006, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so the two sends of the accepted image do not count for the
    // following ones.
    const std::uint64_t mark = Mark();
    EXPECT_EQ(WriteFirmware(c.description, c.buffer), c.code == 0 ? TRUE : FALSE);
    EXPECT_EQ(Code(), c.code);
    EXPECT_EQ(FirmwareSends(mark), c.sends);
  }
  EXPECT_EQ(Engine().FirmwareRevision(), "3.30");

  // The engine refuses the image: its error, and the revision stays.
  enginesim::FaultRule refuse;
  // Applies to the send of the image, which passed the driver's own checks, so code 44 is the
  // engine's answer.
  refuse.opcode = 0xAA;
  refuse.dataType = 0x86;
  refuse.sense = enginesim::cond::FirmwareRefused();
  Engine().Faults().Add(refuse);
  std::uint64_t mark = Mark();
  EXPECT_FALSE(WriteFirmware(Description("Size=\"64\" Offset=\"0\""), Image(64, "4.00")));
  EXPECT_EQ(Code(), 44);
  EXPECT_EQ(FirmwareSends(mark), 1u) << "the summary is not sent after a refused image";
  EXPECT_EQ(Engine().FirmwareRevision(), "3.30");

  // This driver cannot update to a default image, and a rewrite needs the lock.
  mark = Mark();
  EXPECT_FALSE(Run(LLD_CC_WRITE_DEFAULT_FIRMWARE));
  EXPECT_EQ(Code(), 0x800A);
  ASSERT_TRUE(Run(LLD_CC_UNLOCK_SCANNER));
  // The same description and size that reached the engine before; now the missing lock stops it
  // first.
  EXPECT_FALSE(WriteFirmware(Description("Size=\"64\" Offset=\"0\""), Image(64, "4.00")));
  EXPECT_EQ(Code(), 0x8007);
  // Counted from before the default-image request, so it covers both refusals.
  EXPECT_EQ(FirmwareSends(mark), 0u);
}

}  // namespace
