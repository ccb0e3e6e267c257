/*
 * Simulates the device end of a scanner's USB connection: it takes commands, moves their data and
 * reports status, and lets fault rules bend each phase. A command block arrives by control request
 * or bulk-out, depending on the variant, and StartCommand either runs it or waits for its
 * data-out. Finish and QueueStatus then put the answer in in_, and Serve pairs those units with
 * the host's reads in reads_. phase_ follows the command from idle through data to status and
 * returns to idle once the status is delivered or the command is aborted. The request handlers and
 * control methods take mu_, while helpers such as Serve, QueueStatus, AbortCommand and
 * DeliverReport expect it to be held already.
 */
#include "enginesim/Engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "EngineOpcodes.h"
#include "common/NewFiles.h"

namespace enginesim {

using usbdev::ConnectionId;
using usbdev::PendingRequest;
using usbdev::Request;
using Clock = std::chrono::steady_clock;

namespace {
// Size in bytes of each leftover chunk that Serve makes up while staleChunks_ is set.
constexpr std::size_t kStaleChunk = 1024;
// Most reports kept while nobody waits for one; DeliverReport drops the oldest to make room.
constexpr std::size_t kReportQueue = 16;

}  // namespace

Engine::Engine(Profile profile, std::string stateDir) : profile_(std::move(profile)) {
  // Without a state directory statePath_ stays empty, which turns LoadState and SaveState into
  // no-ops.
  if (!stateDir.empty()) statePath_ = stateDir + "/" + profile_.serial + ".state";
  // The profile's defaults go in first, so that LoadState at the end can replace them and a
  // missing or damaged file leaves them standing.
  nvm_ = DefaultNvm(profile_);
  revision_ = profile_.revisionText;
  for (const DisplayString& s : profile_.ownStrings) displayStrings_[s.id] = s.text;
  log_.SetRecycler([this](Bytes b) { buffers_.Give(std::move(b)); });
  LoadState();
}

// Stopped before the members are destroyed, because the timer set in Serve uses this engine.
Engine::~Engine() { scheduler_.Stop(); }

// ---- State file: the NVM record and the firmware revision survive a restart. ----

void Engine::LoadState() {
  if (statePath_.empty()) return;
  std::ifstream in(statePath_);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("nvm ", 0) == 0) {
      Bytes b;
      // A record that is not hex or not exactly kNvmSize bytes leaves the current NVM untouched.
      if (ParseHex(line.substr(4), b) && b.size() == kNvmSize) nvm_ = b;
      else log_.Add(0, "violation", "state file: bad NVM line ignored");
    } else if (line.rfind("revision ", 0) == 0) {
      // Takes at most four characters after the nine of "revision ", so "revision 1.23b" loads as
      // "1.23".
      revision_ = line.substr(9, 4);
    }
  }
}

// Writes the two lines that LoadState parses, so their prefixes must change together. A failure is
// only logged and the caller is not told.
void Engine::SaveState() {
  if (statePath_.empty()) return;
  std::ostringstream text;
  text << "nvm " << Hex(nvm_) << "\nrevision " << revision_ << "\n";
  // Written whole and flushed to the disk before it replaces the old file (never through a link at
  // its name), so that a full disk or a crash leaves the old state, never a shorter one.
  const std::string whole = text.str();
  if (const int e = newfiles::WriteWhole(statePath_, whole.data(), whole.size(), newfiles::Existing::kReplace, 0666, true))
    log_.Add(0, "violation", "state file not written, the previous one is kept: " + statePath_ + ": " + std::strerror(e));
}

// ---- Connections ----

void Engine::OnOpen(ConnectionId conn) { log_.Add(conn, "open", "handle opened"); }

// Removes what this connection still has waiting, so that Serve and DeliverReport no longer offer
// answers to it. Requests of other connections stay queued.
void Engine::OnClose(ConnectionId conn) {
  std::lock_guard<std::mutex> l(mu_);
  log_.Add(conn, "close", "handle closed");
  for (auto it = reads_.begin(); it != reads_.end();)
    it = it->req.Conn() == conn ? reads_.erase(it) : it + 1;
  for (auto it = held_.begin(); it != held_.end();) it = it->Conn() == conn ? held_.erase(it) : it + 1;
  waits_.erase(conn);
  // A command in flight through a closed handle is aborted.
  if (phase_ != Xfer::kIdle && cmd_.conn == conn) AbortCommand("handle closed");
}

void Engine::OnMalformed(ConnectionId conn, const std::string& what) {
  log_.Add(conn, "violation", "malformed frame: " + what);
}

// Looks for the request in each of the three places where one can wait. Connection and id are
// compared together. Only the request goes: the running command keeps its phase and queued units,
// so a later read can still fetch the answer.
void Engine::OnCancelled(ConnectionId conn, std::uint32_t id, usbdev::FrameKind kind) {
  std::lock_guard<std::mutex> l(mu_);
  log_.Add(conn, "cancel", "request " + std::to_string(id) + " kind " + std::to_string(kind) + " aborted");
  for (auto it = reads_.begin(); it != reads_.end(); ++it)
    if (it->req.Conn() == conn && it->req.Id() == id) {
      reads_.erase(it);
      break;
    }
  for (auto it = held_.begin(); it != held_.end(); ++it)
    if (it->Conn() == conn && it->Id() == id) {
      held_.erase(it);
      break;
    }
  auto w = waits_.find(conn);
  if (w != waits_.end())
    for (auto it = w->second.begin(); it != w->second.end(); ++it)
      if (it->Id() == id) {
        w->second.erase(it);
        break;
      }
}

// Takes no lock itself, because each handler locks mu_ and a second lock on the same thread would
// deadlock.
void Engine::OnRequest(ConnectionId conn, const Request& req, PendingRequest p) {
  switch (req.kind) {
    case usbdev::kKindControl: return OnControl(conn, req, p);
    case usbdev::kKindBulkOut: return OnBulkOut(conn, req, p);
    case usbdev::kKindBulkIn: return OnBulkIn(conn, req, p);
    case usbdev::kKindEventWait: return OnEventWait(conn, p);
    case usbdev::kKindResetPipe: return OnResetPipe(conn, req, p);
    default: p.Fail(usbdev::kStatusInvalidParameter);
  }
}

// Applies a command-phase transport rule to the transfer that carries the block. True when the
// rule took the transfer over (the command is then not executed).
bool Engine::ApplyCommandRule(const FaultRule& r, PendingRequest& p, std::uint32_t count) {
  // The caller holds mu_. Actions without a case, such as kShortData and kSense, return false and
  // are left to the caller.
  switch (r.action) {
    case FaultAction::kStall:
      log_.Add(p.Conn(), "condition", r.Describe());
      p.Fail(usbdev::kStatusStall);
      return true;
    case FaultAction::kFailTransfer:
      log_.Add(p.Conn(), "condition", r.Describe());
      p.Fail(r.value);
      return true;
    case FaultAction::kNeverComplete:
      log_.Add(p.Conn(), "condition", r.Describe());
      // Kept unanswered in held_ until the request is cancelled, its handle closes or the device
      // is unplugged.
      held_.push_back(p);
      return true;
    case FaultAction::kDelay: {
      log_.Add(p.Conn(), "condition", r.Describe());
      // The command starts at once and only the completion is late: a value of 200 answers the
      // transfer after 200 ms. Since false is returned, the caller must not complete the request a
      // second time.
      PendingRequest copy = p;
      scheduler_.After(static_cast<int>(r.value), [copy, count] { copy.Complete(0, count); });
      return false;
    }
    case FaultAction::kUnplug:
      log_.Add(p.Conn(), "condition", r.Describe());
      RequestUnplug();
      held_.push_back(p);
      return true;
    default:
      return false;
  }
}

// Accepts only the one setup packet that carries a command block on the new set; everything else
// stalls. The completion may reach the host before StartCommand runs, but its next request then
// waits on mu_ until the command is set up.
void Engine::OnControl(ConnectionId conn, const Request& req, PendingRequest p) {
  std::lock_guard<std::mutex> l(mu_);
  const usbdev::SetupPacket& s = req.setup;
  char b[96];
  std::snprintf(b, sizeof b, "setup %02x %02x value %u index %u length %u", s.bmRequestType, s.bRequest, s.wValue,
                s.wIndex, s.wLength);
  log_.Add(conn, "control", b, req.data.data(), req.data.size());
  bool commandBlock = profile_.variant == Variant::kNewSet && s.bmRequestType == 0x40 && s.bRequest == 4 &&
                      s.wValue == 0 && s.wIndex == 0 && s.wLength == 12;
  if (!commandBlock) {
    log_.Add(conn, "violation", "unexpected control request: stalled");
    p.Fail(usbdev::kStatusStall);
    return;
  }
  // Decoded here only to get the key for the rule lookup; StartCommand decodes the block again
  // into cmd_.
  Command probe;
  DescribeNew(req.data, probe);
  if (auto r = faults_.Match(probe.key, Phase::kCommand)) {
    if (ApplyCommandRule(*r, p, 12)) return;
    if (r->action == FaultAction::kShortData) {
      // Part of the block taken: the command is not there to act.
      log_.Add(conn, "condition", r->Describe());
      // Capped at 11 so the count is always short of the full 12: a value of 5 reports 5, a value
      // of 20 reports 11.
      p.Complete(0, std::min<std::uint32_t>(r->value, 11));
      return;
    }
    if (r->action == FaultAction::kSense) {
      // The block itself is taken normally. The rule travels on to StartCommand, and the failure
      // shows in the status.
      p.Complete(0, 12);
      StartCommand(conn, req.data, r);
      return;
    }
    // For a delay ApplyCommandRule has already scheduled the completion.
    if (r->action != FaultAction::kDelay) p.Complete(0, 12);
  } else {
    p.Complete(0, 12);
  }
  StartCommand(conn, req.data);
}

// The same pipe carries two things. On the old family a transfer that arrives in the idle phase is
// a command block; otherwise it is data, wanted only in the kDataOut phase.
void Engine::OnBulkOut(ConnectionId conn, const Request& req, PendingRequest p) {
  std::lock_guard<std::mutex> l(mu_);
  std::uint32_t n = static_cast<std::uint32_t>(req.data.size());
  if (profile_.variant == Variant::kOldFamily && phase_ == Xfer::kIdle) {
    log_.Add(conn, "bulk-out", "command block", req.data.data(), req.data.size());
    Command probe;
    DescribeOld(req.data, probe);
    if (auto r = faults_.Match(probe.key, Phase::kCommand)) {
      if (ApplyCommandRule(*r, p, n)) return;
      if (r->action == FaultAction::kShortData) {
        log_.Add(conn, "condition", r->Describe());
        // At least one byte short: of a 10-byte block a value of 50 reports 9. The n > 0 test
        // keeps an empty block from wrapping around below zero.
        p.Complete(0, std::min<std::uint32_t>(r->value, n > 0 ? n - 1 : 0));
        return;
      }
      if (r->action != FaultAction::kDelay) p.Complete(0, n);
      StartCommand(conn, req.data, r->action == FaultAction::kSense ? r : std::nullopt);
      return;
    }
    p.Complete(0, n);
    StartCommand(conn, req.data);
    return;
  }
  log_.Add(conn, "data-out", std::to_string(n) + " bytes", req.data.data(), req.data.size());
  if (phase_ != Xfer::kDataOut) {
    log_.Add(conn, "violation", "bulk-out without a command expecting data: accepted and dropped");
    p.Complete(0, n);
    return;
  }
  // The count reported to the host. The length check and the execution below still use everything
  // that was sent.
  std::uint32_t accepted = n;
  if (cmd_.dataRule) {
    const FaultRule& r = *cmd_.dataRule;
    log_.Add(conn, "condition", r.Describe());
    if (r.action == FaultAction::kFailTransfer) {
      p.Fail(r.value);
      // The phase has to leave kDataOut here, or the next bulk-out would be taken for this
      // command's data.
      AbortCommand("data-out failed by rule");
      return;
    }
    if (r.action == FaultAction::kNeverComplete || r.action == FaultAction::kUnplug) {
      if (r.action == FaultAction::kUnplug) RequestUnplug();
      held_.push_back(p);
      AbortCommand("data-out never completes");
      return;
    }
    if (r.action == FaultAction::kStall) {
      p.Fail(usbdev::kStatusStall);
      AbortCommand("data-out stalled by rule");
      return;
    }
    if (r.action == FaultAction::kShortData) accepted = std::min(r.value, n);
  }
  // A wrong length is logged but does not stop the command.
  if (n != cmd_.length) log_.Add(conn, "violation", "data-out of " + std::to_string(n) + " bytes, block says " +
                                                        std::to_string(cmd_.length));
  if (cmd_.dataRule && cmd_.dataRule->action == FaultAction::kDelay) {
    PendingRequest copy = p;
    scheduler_.After(static_cast<int>(cmd_.dataRule->value), [copy, accepted] { copy.Complete(0, accepted); });
  } else {
    p.Complete(0, accepted);
  }
  // Data has been taken by now, so a planned failure can be reported. A sense rule comes before a
  // unit attention, and in both cases the command is not executed.
  Result r;
  if (cmd_.senseRule) {
    r.check = true;
    r.sense = cmd_.senseRule->sense;
    r.note = cmd_.senseRule->Describe();
  } else if (cmd_.unitAttention) {
    r.check = true;
    r.sense = cond::UnitAttention();
    r.note = "unit attention";
  } else {
    r = profile_.variant == Variant::kNewSet ? ExecuteNew(cmd_.block, req.data) : ExecuteOld(cmd_.block, req.data);
  }
  phase_ = Xfer::kStatus;
  QueueStatus(r.check, r.sense, r.note);
  // A read may have been waiting since before the data arrived; this hands it the status.
  Serve();
}

// Sets up cmd_ and either finishes the command now or leaves it in kDataOut for OnBulkOut to
// finish. A failure known in advance takes the same two ways, so the host sees the usual phases.
void Engine::StartCommand(ConnectionId conn, const Bytes& block, std::optional<FaultRule> senseRule) {
  // A new command ends the drain window, and a bulk-out reset before it no longer counts towards
  // the next one.
  lastReset_ = 0;
  drainWindow_ = false;
  if (phase_ != Xfer::kIdle) {
    log_.Add(conn, "violation", "command block while another command's phases are incomplete: old one aborted");
    // Must come before cmd_ is replaced, because the abort is logged under the old command's
    // connection.
    AbortCommand("overlapped by a new command");
  }
  cmd_ = Command{};
  cmd_.block = block;
  cmd_.conn = conn;
  if (profile_.variant == Variant::kNewSet) DescribeNew(block, cmd_);
  else DescribeOld(block, cmd_);
  // A data rule fires only where a data phase's transfer happens.
  if (cmd_.dataIn || cmd_.dataOut) cmd_.dataRule = faults_.Match(cmd_.key, Phase::kData);
  // Looked up now and kept in cmd_ until QueueStatus builds the status.
  cmd_.statusRule = faults_.Match(cmd_.key, Phase::kStatus);
  cmd_.senseRule = senseRule;
  if (unit_.unitAttention || senseRule) {
    // The command fails before it acts: a data-out is still taken whole, a data-in gets a byte.
    Result r;
    r.check = true;
    if (senseRule) {
      r.sense = senseRule->sense;
      r.note = senseRule->Describe();
    } else {
      // Reported once: the next command runs normally. When a sense rule fires instead, the flag
      // stays set for the command after it.
      unit_.unitAttention = false;
      r.sense = cond::UnitAttention();
      r.note = "unit attention";
    }
    // A sense rule's value, when set, is the data-in it hands over (at most the block's length).
    if (cmd_.dataIn) r.data.assign(senseRule && senseRule->value ? std::min(senseRule->value, cmd_.length) : 1, 0);
    if (cmd_.dataOut) {
      // The unit's flag is already cleared, so the pending failure is carried in cmd_ for
      // OnBulkOut to report after the data.
      cmd_.unitAttention = !senseRule;
      phase_ = Xfer::kDataOut;
      return;
    }
    Finish(std::move(r));
    return;
  }
  if (cmd_.dataOut) {
    phase_ = Xfer::kDataOut;
    return;
  }
  Finish(profile_.variant == Variant::kNewSet ? ExecuteNew(block, {}) : ExecuteOld(block, {}));
}

// Queues the data-in (if any) and the status of a command that needs no data-out.
void Engine::Finish(Result r) {
  // Data and status are both queued here, in this order, and the order of in_ is what makes the
  // host see the data first.
  if (cmd_.dataIn) {
    InUnit u;
    u.kind = InUnit::kData;
    u.data = std::move(r.data);
    // Cut to the length the block asked for: 100 bytes for a length of 64 become 64. A shorter
    // result is not padded.
    if (u.data.size() > cmd_.length) u.data.resize(cmd_.length);
    // A data phase never completes empty: a failing command still delivers a byte.
    if (u.data.empty()) u.data.assign(1, 0);
    u.readyAt = r.readyAt;
    if (cmd_.dataRule) {
      const FaultRule& f = *cmd_.dataRule;
      log_.Add(cmd_.conn, "condition", f.Describe());
      // Applied after the one-byte minimum, so a value of 0 does produce an empty transfer.
      if (f.action == FaultAction::kShortData) u.data.resize(std::min<std::size_t>(f.value, u.data.size()));
      // Replaces the result's own ready time and counts from now.
      if (f.action == FaultAction::kDelay) u.readyAt = Clock::now() + std::chrono::milliseconds(f.value);
      if (f.action == FaultAction::kNeverComplete) u.never = true;
      if (f.action == FaultAction::kFailTransfer) u.failWith = f.value;
      if (f.action == FaultAction::kStall) u.failWith = usbdev::kStatusStall;
      if (f.action == FaultAction::kUnplug) {
        RequestUnplug();
        u.never = true;
      }
    }
    auto commit = std::move(r.onDataDelivered);
    // Serve calls this only after the last byte of the unit was delivered. The command's own
    // commit step therefore does not happen when the data is aborted or its read is gone.
    u.onDelivered = [this, commit] {
      if (commit) commit();
      phase_ = Xfer::kStatus;
    };
    in_.push_back(std::move(u));
    phase_ = Xfer::kDataIn;
  } else {
    phase_ = Xfer::kStatus;
  }
  QueueStatus(r.check, r.sense, r.note);
  Serve();
}

// Builds the status unit from the result and then lets the status rule change it. The phase
// returns to idle only when that unit is delivered, which is how StartCommand notices overlapping
// commands.
void Engine::QueueStatus(bool check, const Sense& senseIn, const std::string& note) {
  Sense sense = senseIn;
  // A status-phase sense reports a check condition after the command acted.
  if (cmd_.statusRule && cmd_.statusRule->action == FaultAction::kSense) {
    check = true;
    sense = cmd_.statusRule->sense;
  }
  // Kept even if the status never reaches the host; a good status does not overwrite it here.
  if (check) lastSense_ = sense;
  bool oldSet = profile_.variant == Variant::kOldFamily;
  InUnit u;
  u.kind = InUnit::kStatus;
  std::uint8_t ss = check ? 2 : 0;
  // The status byte is the last one in both forms, which lets kStatusValue below change it through
  // back().
  u.data = oldSet ? Bytes{ss} : Bytes{0, 0, ss};
  std::string text = std::string(check ? "check condition " + sense.Text() : "good") + (note.empty() ? "" : " (" + note + ")");
  bool stale = false;
  if (cmd_.statusRule && cmd_.statusRule->phase == Phase::kStatus) {
    const FaultRule& f = *cmd_.statusRule;
    text += " [" + f.Describe() + "]";
    switch (f.action) {
      case FaultAction::kStatusValue: u.data.back() = static_cast<std::uint8_t>(f.value); break;
      // Can only shorten: on the new set a value of 1 leaves one byte and drops the status byte,
      // while a value of 10 keeps all three.
      case FaultAction::kStatusLength: u.data.resize(std::min<std::size_t>(f.value, u.data.size())); break;
      case FaultAction::kStaleStatus: stale = true; break;
      case FaultAction::kDelay: u.readyAt = Clock::now() + std::chrono::milliseconds(f.value); break;
      case FaultAction::kNeverComplete: u.never = true; break;
      case FaultAction::kFailTransfer: u.failWith = f.value; break;
      case FaultAction::kShortData: u.data.resize(std::min<std::size_t>(f.value, u.data.size())); break;
      case FaultAction::kStall: u.failWith = usbdev::kStatusStall; break;
      case FaultAction::kUnplug:
        RequestUnplug();
        u.never = true;
        break;
      case FaultAction::kSense: break;  // taken above
      default: break;
    }
  }
  log_.Add(cmd_.conn, "result", text);
  u.onDelivered = [this] { phase_ = Xfer::kIdle; };
  in_.push_back(std::move(u));
  // Queues an extra "good" status behind the real one. It outlives the command, so a later read
  // gets it ahead of the next command's answer unless a bulk reset or an unplug clears in_ first.
  if (stale) {
    InUnit s;
    s.kind = InUnit::kStale;
    s.data = oldSet ? Bytes{0} : Bytes{0, 0, 0};
    in_.push_back(std::move(s));
  }
}

// Returns to idle and drops the command's data and status but spares stale units, which belong to
// no command. Reads in reads_ keep waiting and can be served by a later command. In Serve a
// reference into in_ must not be used after this call.
void Engine::AbortCommand(const std::string& why) {
  if (phase_ != Xfer::kIdle) log_.Add(cmd_.conn, "abort", why);
  phase_ = Xfer::kIdle;
  for (auto it = in_.begin(); it != in_.end();)
    it = it->kind == InUnit::kStale ? it + 1 : in_.erase(it);
}

void Engine::OnBulkIn(ConnectionId conn, const Request& req, PendingRequest p) {
  std::lock_guard<std::mutex> l(mu_);
  log_.Add(conn, "bulk-in", "asked " + std::to_string(req.maxLength) + (phase_ == Xfer::kIdle ? " (idle)" : ""));
  // A read may come before there is anything to send; it then waits its turn in reads_.
  reads_.push_back(PendingIn{p, req.maxLength});
  Serve();
}

// Hands queued bulk-in units to pending reads, one unit per transfer. Engine state moves only
// when a completion was really delivered.
void Engine::Serve() {
  // Runs until the reads run out or the front unit cannot be sent yet. Call it with mu_ held after
  // anything that adds a read or a unit.
  while (!reads_.empty()) {
    if (in_.empty()) {
      // In the middle of a command an empty queue means that the answer is still to come, so the
      // read waits.
      if (phase_ != Xfer::kIdle) return;
      if (staleChunks_ == 0) {
        // An idle read normally stays pending. Only after the reset sequence seen in OnResetPipe
        // does it complete with 0 bytes.
        if (!drainWindow_) return;
        PendingIn r = reads_.front();
        reads_.pop_front();
        if (r.req.Complete(0, 0)) log_.Add(r.req.Conn(), "bulk-in", "nothing pending: 0 bytes");
        continue;
      }
      InUnit s;
      s.kind = InUnit::kStale;
      s.data.assign(kStaleChunk, 0x5A);
      // Only a positive count goes down, so a negative one supplies stale chunks without end.
      if (staleChunks_ > 0) --staleChunks_;
      in_.push_back(std::move(s));
    }
    InUnit& u = in_.front();
    // Blocks everything behind it until an abort, a reset or an unplug removes the unit.
    if (u.never) return;
    auto now = Clock::now();
    if (u.readyAt > now) {
      // One timer at a time is enough, because its Serve call looks at the queue afresh, whatever
      // has changed meanwhile.
      if (!serveScheduled_) {
        serveScheduled_ = true;
        // Rounded up, so 1.2 ms becomes 2: rounding down would wake before the unit is ready.
        int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(u.readyAt - now).count());
        scheduler_.After(ms, [this] {
          std::lock_guard<std::mutex> l(mu_);
          serveScheduled_ = false;
          Serve();
        });
      }
      return;
    }
    PendingIn r = reads_.front();
    reads_.pop_front();
    if (u.failWith) {
      log_.Add(r.req.Conn(), "bulk-in", "failed with " + std::to_string(u.failWith));
      r.req.Fail(u.failWith);
      AbortCommand("bulk-in failed by rule");
      continue;
    }
    std::size_t n = std::min<std::size_t>(u.data.size(), r.max);
    bool ok = r.req.Complete(0, static_cast<std::uint32_t>(n), u.data.data(), n);
    const char* what = u.kind == InUnit::kStatus ? "status" : u.kind == InUnit::kStale ? "stale" : "data-in";
    if (!ok) {
      log_.Add(r.req.Conn(), "bulk-in", std::string(what) + " not delivered (request gone): discarded");
      // A lost stale chunk costs only itself, but a lost data or status unit ends the command,
      // since its later phases no longer make sense to the host.
      if (u.kind == InUnit::kStale) in_.pop_front();
      else AbortCommand("answer not delivered");
      continue;
    }
    if (n < u.data.size()) {
      log_.Add(r.req.Conn(), what, std::to_string(n) + " bytes", u.data.data(), n);
      log_.Add(r.req.Conn(), "violation", "host read " + std::to_string(n) + " of a " +
                                              std::to_string(u.data.size()) + "-byte transfer");
      // The rest stays at the front for the next read. With 64 bytes queued and a read of 16, 48
      // remain, and onDelivered waits until they are gone too.
      u.data.erase(u.data.begin(), u.data.begin() + static_cast<std::ptrdiff_t>(n));
      continue;
    }
    log_.AddOwned(r.req.Conn(), what, std::to_string(n) + " bytes", std::move(u.data));
    // Moved out before pop_front destroys the unit that u refers to; the callback then runs with
    // the queue already advanced.
    auto done = std::move(u.onDelivered);
    in_.pop_front();
    if (done) done();
  }
}

// Aborts the running command and empties the bulk-in queue. A reset that a rule fails, stalls or
// holds returns early and changes neither the command nor lastReset_.
void Engine::OnResetPipe(ConnectionId conn, const Request& req, PendingRequest p) {
  std::lock_guard<std::mutex> l(mu_);
  log_.Add(conn, "reset", "pipe " + std::to_string(req.pipe));
  int delayMs = -1;
  // A reset belongs to no command, so the lookup uses an empty key.
  if (auto r = faults_.Match(CommandKey{}, Phase::kReset)) {
    if (r->action == FaultAction::kDelay) delayMs = static_cast<int>(r->value);
    log_.Add(conn, "condition", r->Describe());
    if (r->action == FaultAction::kFailTransfer) {
      p.Fail(r->value);
      return;
    }
    if (r->action == FaultAction::kNeverComplete || r->action == FaultAction::kUnplug) {
      if (r->action == FaultAction::kUnplug) RequestUnplug();
      held_.push_back(p);
      return;
    }
    if (r->action == FaultAction::kStall) {
      p.Fail(usbdev::kStatusStall);
      return;
    }
  }
  AbortCommand("pipe reset");
  // Also removes the stale units that AbortCommand leaves in place.
  in_.clear();
  // True only for a bulk-in reset that directly follows a bulk-out reset, with no command between
  // them. It has to be worked out before lastReset_ is overwritten.
  drainWindow_ = req.pipe == usbdev::kPipeBulkIn && lastReset_ == usbdev::kPipeBulkOut;
  lastReset_ = req.pipe;
  // A delayed reset acts now and completes later.
  if (delayMs >= 0) scheduler_.After(delayMs, [p] { p.Complete(0, 0); });
  else p.Complete(0, 0);
}

void Engine::OnEventWait(ConnectionId conn, PendingRequest p) {
  std::lock_guard<std::mutex> l(mu_);
  log_.Add(conn, "event-wait", "issued");
  if (auto r = faults_.Match(CommandKey{}, Phase::kEvent)) {
    log_.Add(conn, "condition", r->Describe());
    switch (r->action) {
      case FaultAction::kFailTransfer: p.Fail(r->value); return;
      case FaultAction::kStall: p.Fail(usbdev::kStatusStall); return;
      case FaultAction::kUnplug: RequestUnplug(); [[fallthrough]];
      default: held_.push_back(p); return;  // never: no report completes it
    }
  }
  // A queued report answers the wait at once, oldest first and one report per wait.
  if (!reports_.empty()) {
    Bytes r = reports_.front();
    reports_.pop_front();
    p.CompleteData(r);
    log_.Add(conn, "event", "completed from queue", r.data(), r.size());
    return;
  }
  waits_[conn].push_back(p);
}

// Sends the report to every waiting request, not just the first. It is queued only if none of them
// took it; a 17th queued report pushes out the oldest.
void Engine::DeliverReport(const Bytes& report) {
  bool any = false;
  for (auto& [conn, list] : waits_) {
    for (auto& w : list)
      if (w.CompleteData(report)) {
        any = true;
        log_.Add(conn, "event", "report delivered", report.data(), report.size());
      }
    list.clear();
  }
  if (!any) {
    if (reports_.size() >= kReportQueue) reports_.pop_front();
    reports_.push_back(report);
    log_.Add(0, "event", "report queued", report.data(), report.size());
  }
}

void Engine::RequestUnplug() {
  // Goes through the scheduler because callers hold mu_, and a callback that led straight to
  // Unplugged would deadlock on it.
  auto f = unplugRequest_;
  if (f) scheduler_.After(0, f);
}

void Engine::SetUnplugRequest(std::function<void()> f) {
  std::lock_guard<std::mutex> l(mu_);
  unplugRequest_ = std::move(f);
}

void Engine::Unplugged() {
  std::lock_guard<std::mutex> l(mu_);
  log_.Add(0, "control", "unplugged");
  // Comes before the lists are cleared and logs the abort if a command was running; in_.clear then
  // takes the stale units as well.
  AbortCommand("unplugged");
  in_.clear();
  reads_.clear();
  held_.clear();
  waits_.clear();
  DropJobState();
}

// Unplugging is a power cycle: the reservation, an open page (its sheet stays in the paper path,
// it is not fed again), the window and every table of the job are gone; the records stay.
void Engine::DropJobState() {
  if (pageOpen_) log_.Add(0, "condition", "power lost with sheet " + std::to_string(sheet_.number) + " in the paper path");
  DropPage();
  ahead_.clear();
  pageOpen_ = false;
  pageFailed_ = false;
  reserved_ = false;
  deferred_ = Deferred::kNone;
  window_.reset();
  for (Bytes& g : gamma_) g.clear();
  matrix_.clear();
  tables_ = JpegTables{};
  sent_.erase(dtype::kImageProcessing);  // the image-processing block comes with the next reservation
  backgroundReads_ = 0;
  calibrating_ = false;
  calibrationDone_ = 0;
  oldScanStarted_ = false;
}

// ---- Control ----

void Engine::LoadSheets(std::vector<Sheet> sheets) {
  std::lock_guard<std::mutex> l(mu_);
  for (Sheet& s : sheets) {
    // Numbers come from one running counter that ClearTray does not reset, so sheets loaded later
    // do not repeat earlier numbers.
    s.number = nextSheet_++;
    log_.Add(0, "control", "load " + s.Describe());
    tray_.push_back(s);
  }
}

std::size_t Engine::SheetsLeft() const {
  std::lock_guard<std::mutex> l(mu_);
  return tray_.size();
}

void Engine::ClearTray() {
  std::lock_guard<std::mutex> l(mu_);
  tray_.clear();
  ahead_.clear();
}

// The function runs with mu_ held, so it must not call back into a method of this engine that
// locks.
void Engine::SetUnit(const std::function<void(UnitState&)>& change) {
  std::lock_guard<std::mutex> l(mu_);
  change(unit_);
}

UnitState Engine::Unit() const {
  std::lock_guard<std::mutex> l(mu_);
  return unit_;
}

void Engine::SetFeedDelay(int ms) {
  std::lock_guard<std::mutex> l(mu_);
  feedDelayMs_ = ms;
}

// Byte 0 holds 0x80, 0x40 for a long press and the number of buttons. Buttons 3 and 7 pressed long
// give 0xC2, 3, 7, with the function number in byte 6; buttons after the fifth are dropped.
void Engine::PressButtons(const std::vector<std::uint8_t>& numbers, bool longPress) {
  std::lock_guard<std::mutex> l(mu_);
  Bytes r(usbdev::kInterruptReportSize, 0);
  std::size_t n = std::min<std::size_t>(numbers.size(), 5);  // byte 6 is the function number
  r[0] = static_cast<std::uint8_t>(0x80 | (longPress ? 0x40 : 0) | n);
  for (std::size_t i = 0; i < n; ++i) r[1 + i] = numbers[i];
  r[6] = functionNumber_;
  DeliverReport(r);
}

void Engine::SetFunctionNumber(std::uint8_t n, bool sendReport) {
  std::lock_guard<std::mutex> l(mu_);
  functionNumber_ = n;
  // Byte 0 stays 0 here, unlike in a button report, where 0x80 is set.
  if (sendReport) {
    Bytes r(usbdev::kInterruptReportSize, 0);
    r[6] = n;
    DeliverReport(r);
  }
}

void Engine::SetDoubleFeedSelection(std::uint8_t v) {
  std::lock_guard<std::mutex> l(mu_);
  dfSelection_ = v;
}

void Engine::SendReport(const Bytes& report) {
  std::lock_guard<std::mutex> l(mu_);
  Bytes r = report;
  // Longer reports are cut to the interrupt size, while shorter ones go out as they are.
  if (r.size() > usbdev::kInterruptReportSize) r.resize(usbdev::kInterruptReportSize);
  DeliverReport(r);
}

std::size_t Engine::PendingEventWaits() const {
  std::lock_guard<std::mutex> l(mu_);
  std::size_t n = 0;
  for (auto& [c, list] : waits_)
    for (auto& w : list) n += w.IsPending();
  return n;
}

void Engine::SetTransferMode(int mode, std::uint32_t linesPerChunk) {
  std::lock_guard<std::mutex> l(mu_);
  forcedMode_ = mode;
  forcedLines_ = linesPerChunk;
}

void Engine::SetColourOrder(ColourOrder o) {
  std::lock_guard<std::mutex> l(mu_);
  colourOrder_ = o;
}

void Engine::SetStaleBulkIn(int chunks) {
  std::lock_guard<std::mutex> l(mu_);
  staleChunks_ = chunks;
  // If the engine is idle, a read that is already waiting gets its first stale chunk right away.
  Serve();
}

Bytes Engine::Nvm() const {
  std::lock_guard<std::mutex> l(mu_);
  return nvm_;
}

void Engine::ResetNvm() {
  std::lock_guard<std::mutex> l(mu_);
  nvm_ = DefaultNvm(profile_);
  // Saved at once so that the reset also holds after a restart.
  SaveState();
}

// Like the getters after it, returns a copy made under mu_, so the caller can use it while the
// engine goes on changing.
std::optional<Window> Engine::CurrentWindow() const {
  std::lock_guard<std::mutex> l(mu_);
  return window_;
}
Bytes Engine::Gamma(int channel) const {
  std::lock_guard<std::mutex> l(mu_);
  // A channel outside 0 to 2 gives an empty table instead of reading past the array.
  return channel >= 0 && channel < 3 ? gamma_[channel] : Bytes{};
}
Bytes Engine::Matrix() const {
  std::lock_guard<std::mutex> l(mu_);
  return matrix_;
}
JpegTables Engine::Tables() const {
  std::lock_guard<std::mutex> l(mu_);
  return tables_;
}
std::map<std::uint16_t, Bytes> Engine::SentBlocks() const {
  std::lock_guard<std::mutex> l(mu_);
  return sent_;
}
std::map<std::uint16_t, std::string> Engine::DisplayStrings() const {
  std::lock_guard<std::mutex> l(mu_);
  return displayStrings_;
}
std::map<std::uint16_t, Bytes> Engine::Screens() const {
  std::lock_guard<std::mutex> l(mu_);
  return screens_;
}
Imprinter Engine::ImprinterState() const {
  std::lock_guard<std::mutex> l(mu_);
  return imprinter_;
}
std::uint8_t Engine::FunctionNumber() const {
  std::lock_guard<std::mutex> l(mu_);
  return functionNumber_;
}
std::uint16_t Engine::TrayHeight() const {
  std::lock_guard<std::mutex> l(mu_);
  return trayHeight_;
}
std::string Engine::FirmwareRevision() const {
  std::lock_guard<std::mutex> l(mu_);
  return revision_;
}
Bytes Engine::FirmwareImage() const {
  std::lock_guard<std::mutex> l(mu_);
  return firmware_;
}

std::string Engine::StateText() const {
  std::lock_guard<std::mutex> l(mu_);
  std::ostringstream o;
  // Indexed by the numeric value of phase_, so the names must stay in the order of the Xfer
  // enumerators.
  static const char* phases[] = {"idle", "data-out", "data-in", "status"};
  o << "phase " << phases[static_cast<int>(phase_)] << "\nreserved " << reserved_ << "\npage-open " << pageOpen_
    << "\nsheets-left " << tray_.size() << "\ncover-open " << unit_.coverOpen << "\njammed " << unit_.jammed
    << "\nbusy-polls " << unit_.busyPolls << "\nlamp " << int(unit_.lamp) << "\nfunction " << int(functionNumber_)
    << "\ndf-selection " << int(dfSelection_) << "\ntray-height " << trayHeight_ << "\nrevision " << revision_
    << "\ncalibrating " << calibrating_ << "\ntransfer-mode " << reportedMode_ << "\nevent-waits ";
  std::size_t n = 0;
  for (auto& [c, list] : waits_) n += list.size();
  o << n << "\nqueued-reports " << reports_.size() << "\n";
  // The window line is left out when no window is set, so a reader of this text cannot count on
  // it.
  if (window_) o << "window " << window_->Describe() << "\n";
  return o.str();
}

}  // namespace enginesim
