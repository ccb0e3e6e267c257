// The messages made from the table keep the wire's bytes: each is written here once through its
// struct and once by hand, field by field, as a peer of another build would write it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/messages.h"

namespace wire = platformd::wire;
using wire::Op;
using wire::Writer;

namespace {

// Compares two ways of building the same frame: a message struct encoded by the wire functions,
// and a chain of Writer calls spelling out each field. Requests go through wire::Encode or
// wire::EncodeWithId and then Frame, replies through ReplyFrame, and each pair lands in a Case
// that a loop checks for equality. Status and HandStatus produce matching service statuses from
// one start number. The last test runs the other way, from bytes to a reply struct. Changing a
// field's order, width or type in a message breaks its pair here.
std::vector<char> Frame(Writer w) { return w.Frame(); }

// A reply's fields, after a scratch header like the daemon's.
template <class R>
std::vector<char> ReplyFrame(const R& fields) {
  // The id 0 and kReply must match the Writer(0, Op::kReply) that opens the hand-written side,
  // since whole frames are compared, header included.
  Writer w(0, Op::kReply);
  wire::Write(w, fields);
  return w.Frame();
}

// Gives the eight fields consecutive values, so no two are equal and a swapped pair shows in the
// bytes. Status(10) has type 10, state 11 and so on up to pid 17.
wire::ServiceStatus Status(std::uint32_t first) {
  return {.type = first, .state = first + 1, .accepted = first + 2, .win32ExitCode = first + 3,
          .serviceExitCode = first + 4, .checkPoint = first + 5, .waitHint = first + 6, .pid = first + 7};
}

// Writes the same eight numbers as Status(first), in the order type to pid. It appends to the
// caller's writer and returns it, so further fields can be chained on.
Writer& HandStatus(Writer& w, std::uint32_t first) {
  for (std::uint32_t i = 0; i < 8; ++i) w.U32(first + i);
  return w;
}

// One pair of frames that must be equal; the text only labels a failure.
struct Case {
  const char* what;
  std::vector<char> made;
  std::vector<char> byHand;
};

TEST(DaemonMessages, RequestsKeepTheirWireBytes) {
  Writer start(0, Op::kScmStart);
  // A string list is a count followed by its elements: 2, "-a", "b" for the arguments, then 1,
  // "X=1" for the environment. The directory comes last, without a count.
  start.U64(7).Bytes("/bin/service").U32(2).Bytes("-a").Bytes("b").U32(1).Bytes("X=1").Bytes("/tmp");
  Writer setStatus(0, Op::kScmSetStatus);
  // Matches the Status(10) given to the struct in the "set status" case; the two start numbers
  // must change together.
  HandStatus(setStatus, 10);
  // Flags take one byte each, as does the kind, where kMapping is 3. The mapping size 1 << 33 does
  // not fit 32 bits, so a narrowed size field would show, and the count -1 checks a signed field.
  // The event data "\0d" is built with an explicit length of 2, because a string made from the
  // bare literal would stop at the zero byte. Only hello carries an id other than 0.
  const Case cases[] = {
      {"hello",
       Frame(wire::EncodeWithId(1, wire::Hello{.version = wire::kVersion, .session = 0xFFFFFFFFu, .userSid = u"S-1"})),
       Writer(1, Op::kHello).U32(wire::kVersion).U32(0xFFFFFFFFu).Str(u"S-1").Frame()},
      {"event",
       Frame(wire::Encode(wire::CreateEvent{
           .name = u"Global\\E", .manualReset = true, .initiallySet = false, .hasDescriptor = true, .inheritable = false})),
       Writer(0, Op::kCreateEvent).Str(u"Global\\E").U8(1).U8(0).U8(1).U8(0).Frame()},
      {"semaphore",
       Frame(wire::Encode(wire::CreateSemaphore{
           .name = u"S", .initialCount = -1, .maximum = 3, .hasDescriptor = false, .inheritable = true})),
       Writer(0, Op::kCreateSemaphore).Str(u"S").I32(-1).I32(3).U8(0).U8(1).Frame()},
      {"open",
       Frame(wire::Encode(wire::OpenObject{
           .kind = wire::Kind::kMapping, .access = 6, .name = u"M", .actingUserSid = u"S-2"})),
       Writer(0, Op::kOpenObject).U8(3).U32(6).Str(u"M").Str(u"S-2").Frame()},
      {"mapping",
       Frame(wire::Encode(wire::CreateMapping{
           .name = u"", .size = 1ull << 33, .hasDescriptor = false, .inheritable = true})),
       Writer(0, Op::kCreateMapping).Str(u"").U64(1ull << 33).U8(0).U8(1).Frame()},
      {"terminate", Frame(wire::Encode(wire::TerminateProcess{.handle = 9, .exitCode = 3})),
       Writer(0, Op::kTerminateProcess).U64(9).U32(3).Frame()},
      {"release", Frame(wire::Encode(wire::Release{.handle = 4, .count = 2})),
       Writer(0, Op::kRelease).U64(4).I32(2).Frame()},
      {"sessions",
       Frame(wire::Encode(wire::SetSessions{
           .console = 2, .sessions = {{.id = 1, .userName = u"a", .userSid = u"S-a"}, {.id = 2, .userName = u"b", .userSid = u""}}})),
       Writer(0, Op::kSetSessions).U32(2).U32(2).U32(1).Str(u"a").Str(u"S-a").U32(2).Str(u"b").Str(u"").Frame()},
      {"plug",
       Frame(wire::Encode(wire::Plug{.interfacePath = u"\\\\?\\usb", .instanceId = u"ID", .socket = "/s", .noticeName = u"N"})),
       Writer(0, Op::kPlug).Str(u"\\\\?\\usb").Str(u"ID").Bytes("/s").Str(u"N").Frame()},
      {"control",
       Frame(wire::Encode(wire::ScmControl{
           .handle = 5, .control = 1, .eventType = 2, .eventData = std::string("\0d", 2), .system = true})),
       Writer(0, Op::kScmControl).U64(5).U32(1).U32(2).Bytes(std::string("\0d", 2)).U8(1).Frame()},
      {"start",
       Frame(wire::Encode(wire::ScmStart{.handle = 7,
                                         .program = "/bin/service",
                                         .arguments = {"-a", "b"},
                                         .environment = {"X=1"},
                                         .directory = "/tmp"})),
       start.Frame()},
      {"set status", Frame(wire::Encode(wire::ScmSetStatus{.status = Status(10)})), setStatus.Frame()},
      {"class",
       Frame(wire::Encode(wire::RegisterClass{
           .clsid = std::string(16, 'g'), .cookie = 8, .endpoint = "/e", .suspended = true})),
       Writer(0, Op::kRegisterClass).Bytes(std::string(16, 'g')).U32(8).Bytes("/e").U8(1).Frame()},
      {"registry value", Frame(wire::Encode(wire::RegValue{.key = 11, .sortKey = "KEY"})),
       Writer(0, Op::kRegValue).U64(11).Bytes("KEY").Frame()},
      {"notice", Frame(wire::Encode(wire::ServiceControl{.controlId = 1, .control = 2, .eventType = 3, .eventData = "x"})),
       Writer(0, Op::kServiceControl).U32(1).U32(2).U32(3).Bytes("x").Frame()},
  };
  // Vector equality covers length as well as content, so a missing or extra trailing field fails
  // too. EXPECT lets the remaining cases run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(c.made, c.byHand) << c.what;
}

TEST(DaemonMessages, RepliesKeepTheirWireBytes) {
  Writer timeline(0, Op::kReply);
  // The U32(2) follows the eight fields of the current status and is the count of the reports
  // written next.
  HandStatus(timeline, 1).U32(2);
  HandStatus(timeline, 20);
  HandStatus(timeline, 30);
  // Lists start with their count here as in requests, so the one-element lists begin with U32(1).
  // The nested device of the lookup reply adds no bytes of its own: its three strings follow the
  // header directly. In the objects case kSemaphore is the byte 2.
  const Case cases[] = {
      {"hello", ReplyFrame(wire::Hello::Reply{.client = 3, .session = 4}), Writer(0, Op::kReply).U64(3).U32(4).Frame()},
      {"mapping", ReplyFrame(wire::CreateMapping::Reply{.handle = 1, .size = 2}),
       Writer(0, Op::kReply).U64(1).U64(2).Frame()},
      {"process state", ReplyFrame(wire::ProcessState::Reply{.pid = 5, .ended = true, .hasExitCode = false, .exitCode = 6}),
       Writer(0, Op::kReply).U32(5).U8(1).U8(0).U32(6).Frame()},
      {"objects",
       ReplyFrame(wire::ListObjects::Reply{.objects = {{.name = u"Global\\O",
                                                        .kind = wire::Kind::kSemaphore,
                                                        .manualReset = false,
                                                        .signalled = true,
                                                        .count = 1,
                                                        .maximum = 2,
                                                        .size = 3,
                                                        .handleCount = 4,
                                                        .creatorPid = 5,
                                                        .creatorClient = 6,
                                                        .hasDescriptor = true,
                                                        .inheritable = false}}}),
       Writer(0, Op::kReply)
           .U32(1).Str(u"Global\\O").U8(2).U8(0).U8(1).I32(1).I32(2).U64(3).U32(4).U32(5).U64(6).U8(1).U8(0)
           .Frame()},
      {"manager", ReplyFrame(wire::ScmOpenManager::Reply{.manager = 9, .keysToDelete = {u"A", u"B"}}),
       Writer(0, Op::kReply).U64(9).U32(2).Str(u"A").Str(u"B").Frame()},
      {"timeline", ReplyFrame(wire::ScmTimeline::Reply{.now = Status(1), .reports = {Status(20), Status(30)}}),
       timeline.Frame()},
      {"classes",
       ReplyFrame(wire::ListClasses::Reply{
           .classes = {{.clsid = "c", .pid = 1, .suspended = true, .cookie = 2, .endpoint = "e"}}}),
       Writer(0, Op::kReply).U32(1).Bytes("c").U32(1).U8(1).U32(2).Bytes("e").Frame()},
      {"devices", ReplyFrame(wire::LookupDevice::Reply{.device = {.interfacePath = u"p", .instanceId = u"i", .socket = "s"}}),
       Writer(0, Op::kReply).Str(u"p").Str(u"i").Bytes("s").Frame()},
      {"registry values",
       ReplyFrame(wire::RegValues::Reply{.values = {{.name = "n", .type = 4, .data = "d"}}}),
       Writer(0, Op::kReply).U32(1).Bytes("n").U32(4).Bytes("d").Frame()},
      {"registry key", ReplyFrame(wire::RegKey::Reply{.exists = true, .readOnly = false, .name = "k", .hasChildren = true}),
       Writer(0, Op::kReply).U8(1).U8(0).Bytes("k").U8(1).Frame()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.made, c.byHand) << c.what;
}

// A reply the daemon wrote by hand reads back into the fields of those names.
TEST(DaemonMessages, RepliesReadIntoTheirNamedFields) {
  // The body is 4 + 1 + 1 + 4 + 4 = 14 bytes. A process state uses the first 10, which leaves the
  // final U32(2) for the short read below.
  std::vector<char> frame = Writer(0, Op::kReply).U32(1).U8(0).U8(1).U32(7).U32(2).Frame();
  // Skips the 12 header bytes, the four-byte length among them, so the reader starts at the first
  // field.
  wire::Reader r(frame.data() + 12, frame.size() - 12);
  // The operation given as template argument selects the reply type; the bytes themselves do not
  // say which reply they hold.
  const wire::ProcessState::Reply state = wire::DecodeReply<Op::kProcessState>(r);
  EXPECT_EQ(state.pid, 1u);
  EXPECT_FALSE(state.ended);
  EXPECT_TRUE(state.hasExitCode);
  EXPECT_EQ(state.exitCode, 7u);
  // The manager handle needs 8 bytes, so this decode runs out of input. The reader then reports
  // not ok and the struct keeps a zero handle and an empty list, which is why callers must check
  // ok() before using the fields.
  const wire::ScmOpenManager::Reply cut = wire::DecodeReply<Op::kScmOpenManager>(r);  // 4 bytes left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(cut.manager, 0u);
  EXPECT_TRUE(cut.keysToDelete.empty());
}

}  // namespace
