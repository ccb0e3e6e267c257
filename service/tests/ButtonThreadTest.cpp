// The poll scanner's button thread against the driver-library double and the scan-button
// application's objects: the cycle's driver commands, presses handed over or filtered, the poll
// after a pause, DFD_Skip and the settings-changed event at the thread's start.
#include <cstring>
#include <optional>

#include "ButtonPress.h"
#include "PollScannerTestSupport.h"
#include "SettingsChangedEvent.h"
#include "platform/test/daemon.h"

using namespace platform;
using namespace service_test;
namespace names = outside::buttonapp;

namespace {

// Drives the poll scanner's thread with scripted driver answers and then checks the recorded
// driver calls and the scan-button application's named objects. A typical test queues one Buttons
// document as the answer to the first poll, starts the thread, waits for a later lock as proof
// that the earlier cycle is complete, and stops the thread before it looks at anything. The
// application double has to be started before polling, so that its events and semaphore exist when
// a press is handed over.
std::u16string Number(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// A Buttons document as the driver writes it for one pressed button.
std::u16string ButtonsDocument(int id, const char16_t* kind, int function) {
  // For id 2, "Long" and function 3 the text holds Button ID="2", Event Function="3" with the
  // content Long, and an XPath ending in Button2.
  const std::u16string i = Number(id), f = Number(function);
  return u"<Buttons>\r\n<Button ID=\"" + i + u"\">\r\n<Event Function=\"" + f + u"\">" + kind +
         u"</Event>\r\n<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button" + i +
         u"\"]]]></XPath>\r\n</Button>\r\n</Buttons>";
}

// Leaves result and error at their defaults; a refusing answer sets result to 0 instead.
lld_double::Reply TextReply(const std::u16string& text) {
  lld_double::Reply reply;
  reply.hasText = true;
  reply.text = text;
  return reply;
}

// A successful wait takes the signal of an auto-reset event, so a test should ask only once for
// each event.
bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

LONG ChannelMuxCount() {
  test::NamedObjectInfo info;
  // -1 stands for a missing semaphore and cannot be mistaken for a count, which is never negative.
  if (!test::FindNamedObject(names::ChannelSemaphoreName(kFriendlyName), &info)) return -1;
  return info.count;
}

// Reads the 32-bit word at byte 4 * index of the call's input, so index 1 needs at least 8 bytes.
// A shorter input gives 0, the same as a stored 0, which is why the cycle test checks the size as
// well.
DWORD Word(const lld_double::Call& call, size_t index) {
  DWORD value = 0;
  if (call.in.size() >= 4 * (index + 1)) std::memcpy(&value, call.in.data() + 4 * index, 4);
  return value;
}

class ButtonThreadTest : public PollScannerTest {};

TEST_F(ButtonThreadTest, CycleLocksRefreshesPollsAndUnlocks) {
  MakePollScanner();
  StartPolling();
  // The third lock proves that two whole cycles have run.
  ASSERT_TRUE(WaitForCalls(LLD_CC_LOCK_SCANNER, 3));
  StopPolling();

  const auto locks = CallsOf(LLD_CC_LOCK_SCANNER);
  ASSERT_GE(locks.size(), 3u);
  // 500 ms lock time-out, then the lock flag word: 0 before the first successful lock, 1 after.
  EXPECT_EQ(locks[0].in.size(), 8u);
  EXPECT_EQ(Word(locks[0], 0), 500u);
  EXPECT_EQ(Word(locks[0], 1), 0u);
  EXPECT_EQ(Word(locks[1], 1), 1u);
  for (const auto& poll : CallsOf(LLD_CC_POLL_BUTTONS)) {
    EXPECT_TRUE(poll.hasText);
    EXPECT_EQ(poll.text, u"");
    EXPECT_EQ(poll.handle, state_->nextHandle);
  }

  // One locked cycle: lock, the display screens (first cycle only), poll, unlock.
  std::vector<DWORD> cycle;
  bool inCycle = false;
  for (DWORD word : state_->Words()) {
    // The second lock ends the collection, and words before the first lock are left out, so
    // exactly the first cycle remains.
    if (word == LLD_CC_LOCK_SCANNER && inCycle) break;
    if (word == LLD_CC_LOCK_SCANNER) inCycle = true;
    if (inCycle) cycle.push_back(word);
  }
  std::vector<DWORD> expected{LLD_CC_LOCK_SCANNER};
  // Nine screen writes make the first cycle 1 + 9 + 1 + 1 = 12 commands long.
  expected.insert(expected.end(), 9, LLD_CC_WRITE_TO_LCD);
  expected.push_back(LLD_CC_POLL_BUTTONS);
  expected.push_back(LLD_CC_UNLOCK_SCANNER);
  EXPECT_EQ(cycle, expected);
}

TEST_F(ButtonThreadTest, RefusedLockSkipsTheCycleAndSweepsDeadClients) {
  MakePollScanner();
  lld_double::Reply busy;
  busy.result = 0;
  busy.error = ErrorResult(0x8008);
  // An entry in replies answers every lock of the run, while entries in once serve one call each.
  state_->replies[LLD_CC_LOCK_SCANNER] = busy;
  StartPolling();
  // Two refusals are certainly finished when the third lock is seen. With the sweep at the start
  // that makes 1 + 2 = 3, the least number of sweeps expected below.
  ASSERT_TRUE(WaitForCalls(LLD_CC_LOCK_SCANNER, 3));
  StopPolling();
  EXPECT_EQ(Count(LLD_CC_POLL_BUTTONS), 0u);
  EXPECT_EQ(Count(LLD_CC_UNLOCK_SCANNER), 0u);
  EXPECT_EQ(Count(LLD_CC_WRITE_TO_LCD), 0u) << "screens are sent only under the lock";
  // One sweep at the start, one per refused lock.
  EXPECT_GE(parent_.sweeps.load(), 3);
  for (const auto& lock : CallsOf(LLD_CC_LOCK_SCANNER)) EXPECT_EQ(Word(lock, 1), 0u) << "never locked";
}

TEST_F(ButtonThreadTest, PressesReachTheApplicationUnlessTheMaskIgnoresThem) {
  // Button 2 is the simplex and button 3 the duplex one. A long press that passes also sets the
  // configure event, and the function number becomes the semaphore's count. A document without a
  // button, or with button 7, must change nothing, even with an empty mask.
  struct Case {
    const char* what;
    std::u16string document;
    DWORD mask;
    bool configure, simplex, duplex;
    LONG count;  // CHANNELMUX afterwards; 2 untouched
  } cases[] = {
      {"long simplex", ButtonsDocument(2, u"Long", 3), 0, true, true, false, 3},
      {"short duplex", ButtonsDocument(3, u"Short", 5), 0, false, false, true, 5},
      {"long simplex ignored", ButtonsDocument(2, u"Long", 3), kDisableLongSimplex, false, false, false, 2},
      {"short simplex with only long ones ignored", ButtonsDocument(2, u"Short", 4), kDisableLongSimplex, false, true,
       false, 4},
      {"simplex ignored", ButtonsDocument(2, u"Short", 4), kDisableSimplex, false, false, false, 2},
      {"duplex ignored, simplex passes", ButtonsDocument(2, u"Short", 6), kDisableDuplex, false, true, false, 6},
      {"long duplex ignored", ButtonsDocument(3, u"Long", 2), kDisableLongDuplex, false, false, false, 2},
      {"function number alone", u"<Buttons><Event Function=\"7\"/></Buttons>", 0, false, false, false, 2},
      {"another button", ButtonsDocument(7, u"Short", 4), 0, false, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDisableButtons(c.mask);
    buttonapp::ApplicationOptions options;
    options.friendlyName = kFriendlyName;
    // Starting at 2 tells draining from adding: function 3 must leave 3, not 2 + 3 = 5, and an
    // ignored press leaves the 2.
    options.channelMuxCount = 2;  // drained before the release
    buttonapp::ButtonApplication app(options);
    ASSERT_TRUE(app.Start());

    MakePollScanner();
    // Only the first poll gets the press, so later cycles cannot hand it over again.
    state_->once[LLD_CC_POLL_BUTTONS].push_back(TextReply(c.document));
    StartPolling();
    // The second lock comes after the first cycle's hand-over.
    ASSERT_TRUE(WaitForCalls(LLD_CC_LOCK_SCANNER, 2));
    StopPolling();

    EXPECT_EQ(IsSet(app.ConfigureEvent()), c.configure);
    EXPECT_EQ(IsSet(app.ChannelEvent(false)), c.simplex);
    EXPECT_EQ(IsSet(app.ChannelEvent(true)), c.duplex);
    EXPECT_EQ(ChannelMuxCount(), c.count);
  }
}

TEST_F(ButtonThreadTest, HandedOverPressDelaysTheNextPoll) {
  buttonapp::ApplicationOptions options;
  options.friendlyName = kFriendlyName;
  buttonapp::ButtonApplication app(options);
  ASSERT_TRUE(app.Start());
  MakePollScanner();
  state_->once[LLD_CC_POLL_BUTTONS].push_back(TextReply(ButtonsDocument(3, u"Short", 1)));
  StartPolling();
  ASSERT_TRUE(WaitForCalls(LLD_CC_LOCK_SCANNER, 2));
  StopPolling();
  ASSERT_TRUE(IsSet(app.ChannelEvent(true)));
  // The tick count runs as fast as the scaled waits, so it measures them in unscaled milliseconds.
  const auto locks = CallsOf(LLD_CC_LOCK_SCANNER);
  // The gap between locks is about 500 ms in an ordinary cycle, so 1900 shows the added wait after
  // the hand-over.
  EXPECT_GE(locks[1].tick - locks[0].tick, 1900u);
}

TEST_F(ButtonThreadTest, WithoutTheChannelSemaphoreOnlyTheConfigureEventIsSet) {
  buttonapp::ApplicationOptions options;
  options.friendlyName = kFriendlyName;
  // The same kind of press sets both events when the semaphore exists; without it the channel
  // event must stay unset.
  options.channelMux = false;
  buttonapp::ButtonApplication app(options);
  ASSERT_TRUE(app.Start());
  MakePollScanner();
  state_->once[LLD_CC_POLL_BUTTONS].push_back(TextReply(ButtonsDocument(2, u"Long", 2)));
  StartPolling();
  ASSERT_TRUE(WaitForCalls(LLD_CC_LOCK_SCANNER, 2));
  StopPolling();
  EXPECT_TRUE(IsSet(app.ConfigureEvent()));
  EXPECT_FALSE(IsSet(app.ChannelEvent(false)));
}

TEST_F(ButtonThreadTest, PausedPollingTakesNoLockAndDropsTheFirstPollAfterIt) {
  buttonapp::ApplicationOptions options;
  options.friendlyName = kFriendlyName;
  buttonapp::ButtonApplication app(options);
  ASSERT_TRUE(app.Start());
  MakePollScanner();
  // What the driver collected during the pause, then a press made after it.
  state_->once[LLD_CC_POLL_BUTTONS].push_back(TextReply(ButtonsDocument(3, u"Short", 1)));
  // The two answers use different buttons, so the channel event that gets set tells which of them
  // was handed over.
  state_->once[LLD_CC_POLL_BUTTONS].push_back(TextReply(ButtonsDocument(2, u"Short", 1)));
  // Switched off before the thread starts, so that not even the first cycle can take a lock or use
  // up a queued answer.
  scanner_->EnableButtonPolling(false);
  StartPolling();
  Sleep(5000);  // ten cycles with polling off
  EXPECT_EQ(Count(LLD_CC_LOCK_SCANNER), 0u) << "no lock while polling is off";

  scanner_->EnableButtonPolling(true);
  // The simplex press is the second answer. Once it has arrived, the first poll is certainly over,
  // and the duplex event can be checked without another wait.
  ASSERT_EQ(WaitForSingleObject(app.ChannelEvent(false), 200000), WAIT_OBJECT_0);
  StopPolling();
  EXPECT_FALSE(IsSet(app.ChannelEvent(true))) << "the first poll after the pause is dropped";
}

TEST_F(ButtonThreadTest, StartKeepsDfdSkipInStepAndMakesTheSettingsEvent) {
  const std::u16string withDfd = u"<Scanner><Buttons><List><Item ID=\"Button7\"/></List></Buttons></Scanner>";
  const std::u16string withoutDfd = u"<Scanner><Buttons><List><Item ID=\"Button2\"/></List></Buttons></Scanner>";
  struct Case {
    const char* what;
    // No value means that DFD_Skip is absent from the device key at the start.
    std::optional<DWORD> stored;
    std::optional<std::u16string> supported;  // none: the driver refuses
    DWORD expected;
  } cases[] = {
      {"missing, double-feed buttons", std::nullopt, withDfd, 1},
      {"missing, none", std::nullopt, withoutDfd, 0},
      {"0, double-feed buttons", 0u, withDfd, 1},
      {"1, refused answer", 1u, std::nullopt, 0},
      {"1, unloadable answer", 1u, u"<Scanner", 0},
      {"1, double-feed buttons", 1u, withDfd, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegKey device;
    ASSERT_EQ(device.Open(HKEY_LOCAL_MACHINE, kDeviceKeyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Clears what the previous case left; the result is ignored because the value may not exist.
    RegDeleteValueW(device.get(), u"DFD_Skip");
    if (c.stored) {
      ASSERT_EQ(device.SetDword(u"DFD_Skip", *c.stored), ERROR_SUCCESS);
    }

    MakePollScanner();
    lld_double::Reply supported;
    if (c.supported) {
      supported = TextReply(*c.supported);
    } else {
      supported.result = 0;
    }
    // Replaces the previous case's answer, which would otherwise stay in force.
    state_->replies[LLD_CC_GET_SUPPORTED] = supported;
    StartPolling();
    // Stopping at once is enough, because the value must be brought in step at the thread's start,
    // before any polling matters.
    StopPolling();
    EXPECT_EQ(Count(LLD_CC_GET_SUPPORTED), 1u);
    // Neither 0 nor 1, so a value that was not read cannot match.
    DWORD value = 0xDEAD;
    EXPECT_EQ(device.QueryDword(u"DFD_Skip", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, c.expected);
  }

  // Restarts of the same thread keep the one handle made at the first start.
  StartPolling();
  StopPolling();
  // The last case's poll scanner has now started its thread twice, so a handle made at each start
  // would show as a count of 2.
  test::NamedObjectInfo info;
  ASSERT_TRUE(test::FindNamedObject(kSettingsChangedEventName, &info));
  EXPECT_EQ(info.kind, test::NamedKind::kEvent);
  EXPECT_FALSE(info.manualReset);
  EXPECT_FALSE(info.signalled);
  EXPECT_TRUE(info.hasDescriptor);
  EXPECT_TRUE(info.inheritable);
  EXPECT_EQ(info.handleCount, 1u) << "one handle, whatever the number of thread starts";
}

}  // namespace
