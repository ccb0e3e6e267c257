// The engine's command transport and records, driven through the USB socket.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include "EngineHost.h"

namespace enginesim::test {
namespace {

// The reply is read in two steps, as a host that does not know its length would do: five bytes to
// learn the total, then the whole of it.
TEST(EngineCommand, InquiryIsTheNewFormReplyCutToTheAllocation) {
  EngineHost h;
  Outcome head = h.New(Blk(0xE2, 10, 5), 5);
  ASSERT_TRUE(head.transportOk);
  ASSERT_EQ(head.data.size(), 5u);
  EXPECT_EQ(head.ss, 0);
  // Bytes 3 and 4 hold the total length, high byte first. It counts the five leading bytes too, so
  // it can be used directly as the next allocation.
  std::uint16_t total = GetBe16(&head.data[3]);
  EXPECT_EQ(total, 160);
  Outcome full = h.New(Blk(0xE2, 10, static_cast<std::uint8_t>(total)), total);
  ASSERT_EQ(full.data.size(), total);
  const Bytes& q = full.data;
  EXPECT_EQ(q[5], 6);  // scanner
  // Text offsets point at the vendor, product and revision texts inside the reply.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&q[GetBe16(&q[8])]), 7), "ZENDREL");
  // The text positions are themselves read from the reply, as 16-bit offsets from its first byte,
  // so moving a text is fine as long as its offset moves with it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&q[GetBe16(&q[10])]), 4), "TT35");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&q[GetBe16(&q[12])]), 4), "1.07");
  EXPECT_EQ(GetBe16(&q[25]), 3648);
  EXPECT_EQ(GetBe16(&q[58]), 600);
  // The model's marks.
  EXPECT_EQ(q[88], 0x08);
  EXPECT_EQ(q[89], 0x40);
  EXPECT_EQ(q[90], 0x02);
  EXPECT_EQ(q[91], 0x01);
  EXPECT_EQ(q[96], 0x10);
  EXPECT_EQ(q[97], 0x01);
  EXPECT_EQ(q[103], 0x80);
}

// The values differ from the ones the default profile gave above (0x10 and 0x01 at 96 and 97), so
// a reply that ignored the profile would fail. The 32-bit value must appear high byte first at 98
// to 101.
TEST(EngineCommand, CapabilityBitsFollowTheProfile) {
  Profile p;
  p.b96 = 0x11;
  p.b97 = 0x05;
  p.hardwareIp = 0x01020304;
  p.b120 = 0x08;
  EngineHost h(p);
  Outcome q = h.New(Blk(0xE2, 10, 160), 160);
  ASSERT_EQ(q.data.size(), 160u);
  EXPECT_EQ(q.data[96], 0x11);
  EXPECT_EQ(q.data[97], 0x05);
  EXPECT_EQ(GetBe32(&q.data[98]), 0x01020304u);
  EXPECT_EQ(q.data[120], 0x08);
}

// Wrong or out-of-order commands get the sense a real engine gives, never a hang.
TEST(EngineCommand, RefusedCommandsAnswerCheckConditionWithTheirSense) {
  // "in" is how many bytes the host tries to read and "out" what it sends. They are kept apart
  // from the length inside the block, so a block can claim 0xFFFFFFF0 bytes while the host reads
  // only 64.
  struct Case {
    const char* what;
    Bytes blk;
    std::uint32_t in;
    Bytes out;
    std::uint8_t asc;
  } cases[] = {
      {"unknown opcode", Blk(0x42), 0, {}, 0x20},
      {"reserve mode 7", Blk(0xE6, 11, 7), 0, {}, 0x24},
      {"release mode 9", Blk(0xE7, 11, 9), 0, {}, 0x24},
      {"status page 5", [] { Bytes b = Blk(0xE8, 10, 5); b[9] = 5; return b; }(), 5, {}, 0x24},
      {"unknown read type", Typed(0xA8, 0x77, 8), 8, {}, 0x24},
      {"unknown send type", Typed(0xAA, 0x77, 4), 0, Bytes(4, 0), 0x24},
      {"matrix of the wrong length", Typed(0xAA, 0x83, 20), 0, Bytes(20, 0), 0x1A},
      {"matrix with a wrong header", Typed(0xAA, 0x83, 22), 0, Bytes(22, 0), 0x26},
      {"window with a bad header", Blk(0xE4, 10, 0x60), 0, Bytes(96, 0), 0x26},
      {"page start without a window", Blk(0xE6, 11, 0), 0, {}, 0x2C},
      {"window beyond the engine's limits", Blk(0xE4, 10, 0x60), 0,
       [] {
         // A window with a bad header gives 0x26 as well, so the leading bytes are filled in here
         // to get past an all-zero header. The value at 31 is 0xFFFFFFF0: adding 16 to it in 32
         // bits gives 0, so a limit check that adds first would take it for a small number.
         Bytes w(96, 0);
         w[2] = 2;
         PutBe16(&w[3], 96);
         PutBe16(&w[5], 1200);
         PutBe16(&w[23], 300);
         PutBe16(&w[25], 300);
         PutBe32(&w[27], 100);
         PutBe32(&w[31], 0xFFFFFFF0u);
         PutBe32(&w[35], 100);
         PutBe32(&w[39], 16);
         PutBe16(&w[43], 1);
         return w;
       }(),
       0x26},
      {"background read far beyond a line", Typed(0xA8, 0x9B, 0xFFFFFFF0u), 64, {}, 0x1A},
      {"image read without a page", Typed(0xA8, 0x00, 4096), 4096, {}, 0x2C},
      {"calibration step without a start", Typed(0xA8, 0x6D, 8), 8, {}, 0x2C},
  };
  // One engine serves all the cases in turn, so a refusal must also leave it ready for the next
  // command.
  EngineHost h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = h.New(c.blk, c.in, c.out);
    ASSERT_TRUE(o.transportOk);
    if (c.in) {
      EXPECT_GE(o.data.size(), 1u);  // a failing data-in still delivers a byte
    }
    // The status phase is three bytes, with the SCSI status in the last; 2 is check condition.
    EXPECT_EQ(o.status, (Bytes{0, 0, 2}));
    // The low four bits are the SCSI sense key, and 5 is an illegal request.
    EXPECT_EQ(o.Key() & 0x0F, 5);
    EXPECT_EQ(o.Asc(), c.asc);
    // Four bytes come before the sense data itself, whose first byte 0x70 marks current errors in
    // the fixed SCSI format.
    EXPECT_EQ(o.sense[4], 0x70);
    // The sense was collected: the next collect has nothing.
    Outcome again = h.New(Collect(), 44);
    // Both the place of the 0x70 and the one after it must be zero now: sense is handed out once,
    // and a second collect must not report the old error again.
    EXPECT_EQ(again.data[5], 0);
    EXPECT_EQ(again.data[4], 0);
  }
  // And the engine still works normally.
  EXPECT_EQ(h.New(Blk(0xE2, 10, 5), 5).ss, 0);
}

// The engine serves exactly the set's opcodes and data types: every other code, of the whole byte
// and the data types up to the imprinter's, answers as unknown (20/00 for an opcode, 24/00 for a
// data type), and none of the served ones does.
TEST(EngineCommand, OnlyTheSetsOpcodesAndDataTypesAreServed) {
  // These three sets are the expected list. Serving a new opcode or type, or dropping one, fails
  // below until the matching set is changed.
  const std::set<int> opcodes = {0xA8, 0xAA, 0xE2, 0xE3, 0xE4, 0xE6, 0xE7, 0xE8, 0xFF};
  const std::set<int> reads = {0x00, 0x60, 0x69, 0x6D, 0x6F, 0x9B, 0xA0, 0xA1,
                               0xB2, 0xD5, 0xE0, 0xE2, 0x200, 0x201, 0x20B, 0x20F};
  const std::set<int> sends = {0x60, 0x81, 0x83, 0x85, 0x86, 0x8B, 0x8E, 0x95, 0x96, 0x98, 0x99, 0xA4, 0xD5, 0xE2,
                               0xF0, 0xFF, 0x105, 0x106, 0x10F, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207,
                               0x20C, 0x20D, 0x211};
  Profile p;
  // The bit is added to the profile's default instead of replacing it, so the other capabilities
  // stay as they were.
  p.b97 |= 0x04;  // the imprinter's types are served only with an imprinter
  EngineHost h(p);
  // All parts of the answer must match. A served code may well fail here too, but with another
  // sense: an image read without a page gives 0x2C and a matrix of the wrong length 0x1A, and
  // neither counts as unknown.
  auto unknown = [](const Outcome& o, std::uint8_t asc) {
    return o.transportOk && o.ss == 2 && (o.Key() & 0x0F) == 5 && o.Asc() == asc && o.Ascq() == 0;
  };
  for (int op = 0; op < 0x100; ++op) {
    SCOPED_TRACE(testing::Message() << "opcode " << std::hex << op);
    const Outcome o = h.New(Blk(static_cast<std::uint8_t>(op)));
    ASSERT_TRUE(o.transportOk);
    // The comparison works both ways: an opcode outside the set must be unknown, and one inside it
    // must not be.
    EXPECT_EQ(unknown(o, 0x20), opcodes.count(op) == 0);
  }
  // Types run past one byte, up to 0x2FF, so an engine that looked only at the low byte would take
  // 0x300 - 0x100 = 0x200 for type 0x00 in a send and fail here.
  for (int type = 0; type < 0x300; ++type) {
    SCOPED_TRACE(testing::Message() << "data type " << std::hex << type);
    const Outcome read = h.New(Typed(0xA8, static_cast<std::uint16_t>(type), 8), 8);
    EXPECT_EQ(unknown(read, 0x24), reads.count(type) == 0);
    const Outcome send = h.New(Typed(0xAA, static_cast<std::uint16_t>(type), 8), 0, Bytes(8, 0));
    EXPECT_EQ(unknown(send, 0x24), sends.count(type) == 0);
  }
}

TEST(EngineCommand, ControlRequestsOtherThanTheCommandBlockStall) {
  // The accepted request is 0x40, 4, 0, 0 with length 12. Each request here changes one field of
  // it (the request number, the value, the recipient or, last, the length), so each check is
  // tested alone.
  EngineHost h;
  for (usbdev::SetupPacket s : {usbdev::SetupPacket{0x40, 5, 0, 0, 12}, usbdev::SetupPacket{0x40, 4, 1, 0, 12},
                                usbdev::SetupPacket{0x41, 4, 0, 0, 12}}) {
    auto a = h.host->Control(s, Bytes(12, 0), 2000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, usbdev::kStatusStall);
  }
  auto a = h.host->Control({0x40, 4, 0, 0, 10}, Bytes(10, 0), 2000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, usbdev::kStatusStall);
}

TEST(EngineCommand, IdleBulkInStaysSilentUntilCancelledAndConsumesNothing) {
  EngineHost h;
  // SendBulkIn only posts the read and returns its id; Arrived and Wait then ask about that id.
  // This lets the test look at a transfer that is meant to stay open.
  std::uint32_t id = h.host->SendBulkIn(1024);
  EXPECT_FALSE(h.host->Arrived(id, 100));  // the drain's read times out
  auto c = h.host->Cancel(usbdev::kCancelPipe, usbdev::kPipeBulkIn);
  ASSERT_TRUE(c);
  // Cancelling must still complete the read, as aborted. A host waiting for its answer would
  // otherwise wait for ever.
  auto r = h.host->Wait(id, 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, usbdev::kStatusAborted);
  // A cancelled data read consumes nothing: the answer is never handed to a later read.
  ASSERT_TRUE(h.host->Control({0x40, 4, 0, 0, 12}, Blk(0xE2, 10, 5), 2000));
  // The command above was accepted and its data never read, so the resets have to drop that
  // answer. Bulk-in is reset first: the opposite order would make the idle read below end empty
  // instead of staying silent.
  ASSERT_TRUE(h.host->ResetPipe(usbdev::kPipeBulkIn));
  ASSERT_TRUE(h.host->ResetPipe(usbdev::kPipeBulkOut));
  std::uint32_t after = h.host->SendBulkIn(1024);
  EXPECT_FALSE(h.host->Arrived(after, 100));
  // The open read is cancelled first, so that it cannot stand in the way of the next command's
  // data.
  h.host->Cancel(usbdev::kCancelAll, 0);
  EXPECT_EQ(h.New(Blk(0xE2, 10, 5), 5).data.size(), 5u);
}

TEST(EngineCommand, StaleBulkInChunksAreHandedOutUntilTheDrainEnds) {
  EngineHost h;
  // Three chunks are made ready without any command. Each is a full 1024 bytes, and the fourth
  // read finds nothing and stays open.
  h.engine().SetStaleBulkIn(3);
  for (int i = 0; i < 3; ++i) {
    auto a = h.host->BulkIn(1024, 1000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->count, 1024u);
  }
  std::uint32_t id = h.host->SendBulkIn(1024);
  EXPECT_FALSE(h.host->Arrived(id, 100));
  h.host->Cancel(usbdev::kCancelAll, 0);
}

// The open's drain (bulk-out pipe reset, then bulk-in, then reads) ends with an empty read as soon as
// nothing is pending; any other idle read still waits, and stale chunks still come first.
TEST(EngineCommand, DrainAfterTheOpenResetsEndsWithAnEmptyRead) {
  // Each case lists the pipe resets in order, whether a command follows them, and how many stale
  // chunks wait. "empties" says whether the read after those chunks ends with zero bytes or stays
  // open.
  struct Case {
    const char* what;
    std::vector<std::uint32_t> resets;
    bool commandAfter;
    int stale;
    bool empties;
  };
  const Case cases[] = {
      {"open's resets", {usbdev::kPipeBulkOut, usbdev::kPipeBulkIn}, false, 0, true},
      {"open's resets, stale chunks first", {usbdev::kPipeBulkOut, usbdev::kPipeBulkIn}, false, 2, true},
      {"a command since the resets", {usbdev::kPipeBulkOut, usbdev::kPipeBulkIn}, true, 0, false},
      {"pipes reset the other way round", {usbdev::kPipeBulkIn, usbdev::kPipeBulkOut}, false, 0, false},
      {"bulk-in reset alone", {usbdev::kPipeBulkIn}, false, 0, false},
      {"no reset", {}, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHost h;
    // The chunks are set before the resets, so the second case also shows that resetting the pipes
    // does not throw them away.
    h.engine().SetStaleBulkIn(c.stale);
    for (std::uint32_t pipe : c.resets) {
      ASSERT_TRUE(h.host->ResetPipe(pipe));
    }
    if (c.commandAfter) {
      ASSERT_EQ(h.New(Blk(0xE2, 10, 5), 5).ss, 0);
    }
    for (int i = 0; i < c.stale; ++i) {
      auto a = h.host->BulkIn(1024, 1000);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->count, 1024u);
    }
    std::uint32_t id = h.host->SendBulkIn(1024);
    if (c.empties) {
      // The empty read is a success with a count of 0, not an abort. The 5 seconds are only an
      // upper limit.
      auto r = h.host->Wait(id, 5000);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, usbdev::kStatusSuccess);
      EXPECT_EQ(r->count, 0u);
    } else {
      EXPECT_FALSE(h.host->Arrived(id, 100));
      h.host->Cancel(usbdev::kCancelAll, 0);
    }
    // The engine still answers commands afterwards.
    EXPECT_EQ(h.New(Blk(0xE2, 10, 5), 5).data.size(), 5u);
  }
}

// Each pass leaves a command unfinished at a different point, then does the host's recovery:
// cancel and reset each bulk pipe.
TEST(EngineCommand, ResetInEveryPhaseReturnsTheEngineToIdle) {
  // Reset after the command block, after the data, and with the status unread.
  for (int stop = 0; stop < 3; ++stop) {
    SCOPED_TRACE(stop);
    EngineHost h;
    ASSERT_EQ(h.host->Control({0x40, 4, 0, 0, 12}, Blk(0xE2, 10, 160), 2000)->status, 0u);
    if (stop >= 1) {
      ASSERT_EQ(h.host->BulkIn(160, 2000)->count, 160u);
    }
    // The last pass sends a second command block while the inquiry's status is still unread, so
    // the recovery has to clear up after both.
    if (stop >= 2) {
      ASSERT_TRUE(h.host->Control({0x40, 4, 0, 0, 12}, Blk(0xE8, 10, 5), 2000));
    }
    for (std::uint32_t pipe : {usbdev::kPipeBulkIn, usbdev::kPipeBulkOut}) {
      h.host->Cancel(usbdev::kCancelPipe, pipe);
      ASSERT_EQ(h.host->ResetPipe(pipe)->status, 0u);
    }
    // No stale status or data reaches the next command.
    Outcome o = h.New(Blk(0xE2, 10, 5), 5);
    // A leftover of the abandoned 160-byte inquiry would show here as wrong data or a wrong
    // status.
    EXPECT_EQ(o.data.size(), 5u);
    EXPECT_EQ(o.status, (Bytes{0, 0, 0}));
    EXPECT_TRUE(h.engine().StateText().find("phase idle") != std::string::npos);
  }
}

TEST(EngineCommand, OverlappingCommandAbortsTheOldOneAndIsLogged) {
  EngineHost h;
  std::uint64_t mark = h.engine().Log().Mark();
  // The inquiry's 160 bytes are never read, so this command is still in its data phase when the
  // next block arrives.
  ASSERT_EQ(h.host->Control({0x40, 4, 0, 0, 12}, Blk(0xE2, 10, 160), 2000)->status, 0u);
  Outcome o = h.New(Blk(0xE8, 10, 5), 5);  // a second handle's command arrives first
  EXPECT_EQ(o.data.size(), 5u);
  EXPECT_EQ(o.ss, 0);
  // Only events after the mark are searched, so the violation must come from the overlap and not
  // from the start of the engine.
  EXPECT_FALSE(h.engine().Log().Since(mark, "violation").empty());
}

// Reads the header, then the whole record, and returns it without the header: 172 - 5 = 167 bytes.
// The offsets the tests use, such as 73 or 122, count from the start of those 167 bytes.
Bytes NvmRead(EngineHost& h) {
  Outcome head = h.New(Typed(0xA8, 0x69, 5), 5);
  EXPECT_EQ(head.data, (Bytes{0, 0, 2, 0, 172}));
  Outcome all = h.New(Typed(0xA8, 0x69, 172), 172);
  EXPECT_EQ(all.data.size(), 172u);
  return Bytes(all.data.begin() + 5, all.data.end());
}

TEST(EngineCommand, NvmWriteAndTimeoutsPersistAcrossARestart) {
  TempDir state;
  Profile p;
  p.serial = "NVM1";
  Bytes written;
  {
    // The block ends this host's life before a second one opens the same state directory, so the
    // last comparison can be met only from what was stored.
    EngineHost h(p, state.path);
    Bytes nvm = NvmRead(h);
    EXPECT_EQ(GetBe16(&nvm[30]), 15);  // a born day: the record carries device data
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&nvm[46]), 4), "NVM1");
    PutBe32(&nvm[73], 0x01020304);  // roller count, unaligned
    // Sending uses a seven-byte header, two longer than the one for reading: 7 + 167 = 174, which
    // is 0xAE. The record follows unchanged apart from the counter.
    Bytes send = {0, 0, 2, 0, 0xAE, 0, 0x12};
    send.insert(send.end(), nvm.begin(), nvm.end());
    EXPECT_EQ(h.New(Typed(0xAA, 0x85, 174), 0, send).ss, 0);
    // The timeout goes after the whole record, whose bytes at 122 still hold the earlier value,
    // and must show there in the next read.
    EXPECT_EQ(h.New(Typed(0xAA, 0x106, 6), 0, Bytes{0, 0, 0, 6, 0x01, 0x2C}).ss, 0);  // 300 minutes
    written = NvmRead(h);
    EXPECT_EQ(GetBe32(&written[73]), 0x01020304u);
    EXPECT_EQ(GetBe16(&written[122]), 300);
  }
  EngineHost again(p, state.path);
  EXPECT_EQ(NvmRead(again), written);
}

// A state file that cannot be written whole (the file size limit stands in for a full disk) never
// replaces the previous one: the next start has the counters of the last good write.
TEST(EngineCommand, AStateWriteThatFailsKeepsThePreviousStateAcrossARestart) {
  TempDir state;
  Profile p;
  p.serial = "NVM2";
  // Reads the record, changes the counter at 73 and writes all of it back. It expects a good
  // status even while the state file cannot be written: that failure is told in the log, not to
  // the host.
  auto writeRoller = [](EngineHost& h, std::uint32_t count) {
    Bytes nvm = NvmRead(h);
    PutBe32(&nvm[73], count);
    Bytes send = {0, 0, 2, 0, 0xAE, 0, 0x12};
    send.insert(send.end(), nvm.begin(), nvm.end());
    EXPECT_EQ(h.New(Typed(0xAA, 0x85, 174), 0, send).ss, 0);
  };
  Bytes kept;
  {
    EngineHost h(p, state.path);
    // A good write comes first, so that there is a previous state to keep.
    writeRoller(h, 0x01020304);
    kept = NvmRead(h);
    const std::uint64_t mark = h.engine().Log().Mark();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error the engine can handle.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // With 0 not a byte can be written; with 64 the write starts and then breaks off, which would
    // leave a cut file if the state were written in place.
    for (rlim_t limit : {rlim_t{0}, rlim_t{64}}) {
      // Only the soft limit is lowered and the hard one kept, since a process without privileges
      // could not raise a lowered hard limit again.
      rlimit small = saved;
      small.rlim_cur = limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      writeRoller(h, 0x0A0B0C0D);
      // The limit holds for the whole process, so it is lifted straight after each write.
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    }
    std::signal(SIGXFSZ, previous);
    const auto failures = h.engine().Log().Since(mark, "violation");
    EXPECT_EQ(failures.size(), 2u) << "each failed write is told";
    for (const LogEvent& e : failures) EXPECT_NE(e.text.find("state file not written"), std::string::npos) << e.text;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(state.path)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"NVM2.state"}) << "nothing of a failed write stays";
  }
  // The failed writes carried 0x0A0B0C0D; a restart that shows it, or an empty record, would
  // differ from the bytes kept above.
  EngineHost again(p, state.path);
  EXPECT_EQ(NvmRead(again), kept);
}

TEST(EngineCommand, NvmWriteFaultAndRecordFaultsFromTheProfile) {
  Profile p;
  p.nvmShortHeader = true;
  p.inquiryPatch[5] = 3;
  EngineHost h(p);
  // With this profile the total stands one byte earlier and is 171 instead of 172, matching a
  // header that is one byte shorter.
  EXPECT_EQ(h.New(Typed(0xA8, 0x69, 5), 5).data, (Bytes{0, 0, 0, 171, 0}));
  EXPECT_EQ(h.New(Blk(0xE2, 10, 160), 160).data[5], 3);
  // The rule names both opcode and data type, so it is aimed at the record write alone and not at
  // other sends.
  FaultRule r;
  r.opcode = 0xAA;
  r.dataType = 0x85;
  r.sense = cond::NvmWriteFailed();
  h.engine().Faults().Add(r);
  Bytes send(174, 0);
  send[2] = 2;
  send[4] = 0xAE;
  send[6] = 0x12;
  Outcome o = h.New(Typed(0xAA, 0x85, 174), 0, send);
  EXPECT_EQ(o.accepted, 174u);  // the data is taken whole, then the command fails
  EXPECT_EQ(o.ss, 2);
  // Sense key 4 is a hardware error in SCSI, unlike the 5 given for a command that is itself
  // wrong.
  EXPECT_EQ(o.Key(), 4);
  EXPECT_EQ(o.Asc(), 0x44);
  EXPECT_EQ(o.Ascq(), 0x03);
}

TEST(EngineCommand, TransportFaultsFromRules) {
  // Each rule breaks one thing in the same five-byte inquiry. For example, value=8 replaces the
  // last status byte, while a short count of 3 cuts the data but leaves the status good.
  struct Case {
    const char* rule;
    std::uint32_t expectStatus;  // of the failing phase, or 0 with a short data count
    std::size_t dataBytes;
    Bytes status;
  } cases[] = {
      {"phase=command action=stall opcode=e2", usbdev::kStatusStall, 0, {}},
      {"phase=data action=fail value=433 opcode=e2", 433, 0, {}},
      {"phase=data action=short value=0 opcode=e2", 0, 0, {0, 0, 0}},
      {"phase=data action=short value=3 opcode=e2", 0, 3, {0, 0, 0}},
      {"phase=status action=status-value value=8 opcode=e2", 0, 5, {0, 0, 8}},
      {"phase=status action=status-length value=1 opcode=e2", 0, 5, {0}},
      {"phase=data action=delay value=50 opcode=e2", 0, 5, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // A fresh engine for each case keeps the rules from mixing.
    EngineHost h;
    std::string why;
    auto rule = FaultRules::Parse(c.rule, &why);
    ASSERT_TRUE(rule) << why;
    h.engine().Faults().Add(*rule);
    Outcome o = h.New(Blk(0xE2, 10, 5), 5);
    // When a phase fails in transport there is no data or status to compare, only the code the
    // host saw. 433 shows that the rule's own value is passed on as it is.
    if (c.expectStatus) {
      EXPECT_FALSE(o.transportOk);
      EXPECT_EQ(o.failedStatus, c.expectStatus);
      continue;
    }
    ASSERT_TRUE(o.transportOk);
    EXPECT_EQ(o.data.size(), c.dataBytes);
    EXPECT_EQ(o.status, c.status);
  }
}

TEST(EngineCommand, NeverCompletingDataPhaseIsCancelledAndResetCleanly) {
  EngineHost h;
  std::string why;
  h.engine().Faults().Add(*FaultRules::Parse("phase=data action=never opcode=e2", &why));
  ASSERT_EQ(h.host->Control({0x40, 4, 0, 0, 12}, Blk(0xE2, 10, 5), 2000)->status, 0u);
  std::uint32_t id = h.host->SendBulkIn(5);
  EXPECT_FALSE(h.host->Arrived(id, 150));
  h.host->Cancel(usbdev::kCancelAll, 0);
  EXPECT_EQ(h.host->Wait(id, 1000)->status, usbdev::kStatusAborted);
  for (std::uint32_t pipe : {usbdev::kPipeBulkIn, usbdev::kPipeBulkOut}) h.host->ResetPipe(pipe);
  // This is the same opcode the rule names, and it is answered, so the rule was used up by the
  // first command.
  EXPECT_EQ(h.New(Blk(0xE2, 10, 5), 5).data.size(), 5u);
}

TEST(EngineCommand, ButtonPressesArriveAsInterruptReports) {
  EngineHost h;
  usbdev::UsbHostClient buttons;  // the button thread's own handle
  ASSERT_TRUE(buttons.Connect(h.socket));
  std::uint32_t wait = buttons.SendEventWait();
  // The press must find a wait already pending, or the report would be queued and this would test
  // the other path. The loop gives the wait up to half a second to reach the engine.
  for (int i = 0; i < 100 && h.engine().PendingEventWaits() == 0; ++i) usleep(5000);
  h.engine().SetFunctionNumber(4, false);
  h.engine().PressButtons({2, 9}, true);
  auto r = buttons.Wait(wait, 2000);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->data.size(), 16u);
  // The first byte is 0x80, 0x40 for a long press, and the number of buttons: two pressed long
  // give 0xC2, and one short press below gives 0x81. The button numbers follow, and byte 6 carries
  // the function number.
  EXPECT_EQ(r->data[0], 0x80 | 0x40 | 2);
  EXPECT_EQ(r->data[1], 2);
  EXPECT_EQ(r->data[2], 9);
  EXPECT_EQ(r->data[6], 4);
  // With no wait pending the report is queued for the next one.
  h.engine().PressButtons({3}, false);
  auto q = buttons.Wait(buttons.SendEventWait(), 2000);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->data[0], 0x81);
  EXPECT_EQ(q->data[1], 3);
  // The segment display and the button status carry the function number.
  EXPECT_EQ(h.New(Typed(0xAA, 0xA4, 12), 0, Bytes{0, 0, 2, 0x0C, 7, 0, 0, 0, 0, 0, 0, 0}).ss, 0);
  // The 7 sent at byte 4 of the display data must come back at byte 10 of the button status.
  EXPECT_EQ(h.New(Typed(0xA8, 0xA1, 20), 20).data[10], 7);
  // A short report as a test-only fault.
  std::uint32_t w2 = buttons.SendEventWait();
  for (int i = 0; i < 100 && h.engine().PendingEventWaits() == 0; ++i) usleep(5000);
  // The bytes go out as given, so the host sees two instead of the usual 16.
  h.engine().SendReport(Bytes{0x81, 2});
  EXPECT_EQ(buttons.Wait(w2, 2000)->data.size(), 2u);
}

TEST(EngineCommand, CalibrationCountsDownAndFirmwareWriteChangesTheRevision) {
  EngineHost h;
  Outcome count = h.New(Typed(0xA8, 0x6F, 8), 8);
  // The last byte is the number of steps to run, 3.
  EXPECT_EQ(count.data, (Bytes{0, 0, 0, 8, 0, 0, 0, 3}));
  EXPECT_EQ(h.New(Typed(0xAA, 0x60, 8), 0, Bytes{0, 0, 0, 8, 0, 0, 0, 0}).ss, 0);
  // Each step answers with how many are left in byte 4, so the three reads give 2, 1 and 0.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(h.New(Typed(0xA8, 0x6D, 8), 8).data[4], 3 - k);
  EXPECT_EQ(h.New(Typed(0xA8, 0x6D, 8), 8).ss, 2);  // no start: steps do not go on

  // A made-up image: the marker text stands at 8 and the revision at 24, and the inquiry must
  // later show that revision.
  Bytes image(64, 0x11);
  std::memcpy(&image[8], "master firmware", 15);
  std::memcpy(&image[24], "2.01", 4);
  // Puts a nine-byte header before the payload, with the payload's length at 3, high byte first.
  // Image and summary both go through it.
  auto send = [&](const Bytes& payload) {
    Bytes d(9 + payload.size(), 0);
    d[2] = 2;
    PutBe32(&d[3], static_cast<std::uint32_t>(payload.size()));
    d[8] = 2;
    std::copy(payload.begin(), payload.end(), d.begin() + 9);
    return h.New(Typed(0xAA, 0x86, static_cast<std::uint32_t>(d.size())), 0, d);
  };
  // The summary is the plain sum of all image bytes, low byte first unlike the lengths elsewhere,
  // followed by the image's first six bytes: ten bytes in all.
  std::uint32_t sum = 0;
  for (auto v : image) sum += v;
  Bytes summary = {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                   static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24)};
  summary.insert(summary.end(), image.begin(), image.begin() + 6);
  Bytes badSummary = summary;
  // One flipped bit makes the sum wrong by one while everything else still matches.
  badSummary[0] ^= 1;
  EXPECT_EQ(send(image).ss, 0);
  Outcome refused = send(badSummary);
  EXPECT_EQ(refused.ss, 2);
  EXPECT_EQ(refused.Asc(), 0x80);
  EXPECT_EQ(refused.Ascq(), 0x08);
  // The image is sent again after the refusal, so the test does not depend on whether the engine
  // still holds the first one.
  EXPECT_EQ(send(image).ss, 0);
  EXPECT_EQ(send(summary).ss, 0);
  Bytes q = h.New(Blk(0xE2, 10, 160), 160).data;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&q[152]), 4), "2.01");
}

TEST(EngineCommand, UnplugFailsPendingTransfersAndReplugServesAgain) {
  EngineHost h;
  usbdev::UsbHostClient buttons;
  ASSERT_TRUE(buttons.Connect(h.socket));
  std::uint32_t wait = buttons.SendEventWait();
  std::uint32_t read = h.host->SendBulkIn(1024);
  // The reset follows the read on the same connection, so its answer shows that the device has
  // already taken in the read. The event wait is on another connection and is checked through the
  // engine's count.
  ASSERT_TRUE(h.host->Arrived(h.host->SendResetPipe(2), 1000));
  // Requests the device has not read yet get no answer at all; make sure both are in.
  for (int i = 0; i < 200 && h.engine().PendingEventWaits() == 0; ++i) usleep(5000);
  ASSERT_EQ(h.engine().PendingEventWaits(), 1u);
  h.scanner->Unplug();
  EXPECT_EQ(h.host->Wait(read, 2000)->status, usbdev::kStatusDeviceGone);
  EXPECT_EQ(buttons.Wait(wait, 2000)->status, usbdev::kStatusDeviceGone);
  usbdev::UsbHostClient late;
  // While unplugged, the socket must refuse new clients, not just end the old transfers.
  EXPECT_FALSE(late.Connect(h.socket, 200));
  std::string why;
  ASSERT_TRUE(h.scanner->Plug(&why)) << why;
  // The client has to connect again after the plug; the connection from before is not carried
  // over.
  ASSERT_TRUE(h.host->Connect(h.socket));
  EXPECT_EQ(h.New(Blk(0xE2, 10, 5), 5).data.size(), 5u);
}

}  // namespace
}  // namespace enginesim::test
