// The simulated scanner engine: one command state machine per device (shared by all its
// handles), the records it keeps, the sheet feeder and the scan job, the buttons. It serves the
// device end of the USB socket protocol (usbdev::DeviceHandler); tests and the control socket
// drive its conditions through the public methods.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "enginesim/BufferPool.h"
#include "enginesim/CommandLog.h"
#include "enginesim/FaultRules.h"
#include "enginesim/Profile.h"
#include "enginesim/ScanPage.h"
#include "enginesim/Scheduler.h"
#include "enginesim/Sense.h"
#include "enginesim/Sheet.h"
#include "enginesim/Window.h"
#include "usbdev/UsbDeviceServer.h"

namespace enginesim {

constexpr std::size_t kNvmSize = 167;

struct UnitState {
  bool coverOpen = false;
  bool locked = false;
  bool notReady = false;
  bool jammed = false;            // polls report a jam until cleared
  bool doubleFeedAtPolls = false; // polls report 80/05 (double feed at job start)
  int busyPolls = 0;              // the next n polls answer busy
  std::uint8_t lamp = 1;          // A8 A0 byte 4
  bool unitAttention = false;     // the next command fails with 6, 29/00
};

struct Imprinter {
  std::map<std::uint16_t, Bytes> blocks;  // last block per data type
  bool enabled = false;
  bool started = false;
  std::uint32_t printed = 0;
};

class Engine : public usbdev::DeviceHandler {
 public:
  // stateDir holds the device's state file (NVM, firmware revision); empty = nothing persisted.
  Engine(Profile profile, std::string stateDir);
  ~Engine() override;

  // usbdev::DeviceHandler
  void OnOpen(usbdev::ConnectionId conn) override;
  void OnRequest(usbdev::ConnectionId conn, const usbdev::Request& req, usbdev::PendingRequest p) override;
  void OnCancelled(usbdev::ConnectionId conn, std::uint32_t id, usbdev::FrameKind kind) override;
  void OnClose(usbdev::ConnectionId conn) override;
  void OnMalformed(usbdev::ConnectionId conn, const std::string& what) override;

  const Profile& GetProfile() const { return profile_; }
  CommandLog& Log() { return log_; }
  FaultRules& Faults() { return faults_; }

  // Called (on the engine's scheduler thread) when a fault rule asks for an unplug.
  void SetUnplugRequest(std::function<void()> f);
  // The device went away or came back: forget every transfer, keep the records.
  void Unplugged();
  // Stops the delayed tasks (waits for one that runs); used before teardown.
  void StopTimers() { scheduler_.Stop(); }

  // Feeder.
  void LoadSheets(std::vector<Sheet> sheets);  // numbers are assigned here
  std::size_t SheetsLeft() const;
  void ClearTray();

  // Unit conditions.
  void SetUnit(const std::function<void(UnitState&)>& change);
  UnitState Unit() const;
  void SetFeedDelay(int ms);

  // Buttons.
  void PressButtons(const std::vector<std::uint8_t>& numbers, bool longPress);
  void SetFunctionNumber(std::uint8_t n, bool sendReport);
  void SetDoubleFeedSelection(std::uint8_t v);
  void SendReport(const Bytes& report);  // raw, 0..16 bytes
  std::size_t PendingEventWaits() const;

  // Job options.
  void SetTransferMode(int mode, std::uint32_t linesPerChunk);  // -1: the model's default
  void SetColourOrder(ColourOrder o);
  // Bulk-in data the drain must swallow: n stale 1024-byte chunks; -1 = never empties.
  void SetStaleBulkIn(int chunks);

  // Observation.
  Bytes Nvm() const;
  void ResetNvm();
  std::optional<Window> CurrentWindow() const;
  Bytes Gamma(int channel) const;
  Bytes Matrix() const;
  JpegTables Tables() const;
  std::map<std::uint16_t, Bytes> SentBlocks() const;  // last send per data type (AA)
  std::map<std::uint16_t, std::string> DisplayStrings() const;
  std::map<std::uint16_t, Bytes> Screens() const;
  Imprinter ImprinterState() const;
  std::uint8_t FunctionNumber() const;
  std::uint16_t TrayHeight() const;
  std::string FirmwareRevision() const;
  Bytes FirmwareImage() const;
  std::string StateText() const;

 private:
  enum class Xfer { kIdle, kDataOut, kDataIn, kStatus };
  struct InUnit {
    enum Kind { kData, kStatus, kStale } kind = kData;
    Bytes data;
    std::function<void()> onDelivered;
    std::chrono::steady_clock::time_point readyAt{};
    bool never = false;
    std::uint32_t failWith = 0;
  };
  struct PendingIn {
    usbdev::PendingRequest req;
    std::uint32_t max = 0;
  };
  struct Result {
    Bytes data;  // data-in
    bool check = false;
    Sense sense;
    std::string note;
    std::function<void()> onDataDelivered;  // image reads commit here
    std::chrono::steady_clock::time_point readyAt{};
  };
  struct Command {
    Bytes block;
    usbdev::ConnectionId conn = 0;
    CommandKey key;
    bool dataIn = false, dataOut = false;
    bool unitAttention = false;
    std::uint32_t length = 0;
    std::optional<FaultRule> senseRule, dataRule, statusRule;
  };

  // Transport (Engine.cpp).
  void OnControl(usbdev::ConnectionId conn, const usbdev::Request& req, usbdev::PendingRequest p);
  void OnBulkOut(usbdev::ConnectionId conn, const usbdev::Request& req, usbdev::PendingRequest p);
  void OnBulkIn(usbdev::ConnectionId conn, const usbdev::Request& req, usbdev::PendingRequest p);
  void OnEventWait(usbdev::ConnectionId conn, usbdev::PendingRequest p);
  void OnResetPipe(usbdev::ConnectionId conn, const usbdev::Request& req, usbdev::PendingRequest p);
  void StartCommand(usbdev::ConnectionId conn, const Bytes& block, std::optional<FaultRule> senseRule = std::nullopt);
  void Finish(Result r);
  void QueueStatus(bool check, const Sense& sense, const std::string& note);
  void AbortCommand(const std::string& why);
  void Serve();
  void DeliverReport(const Bytes& report);
  void RequestUnplug();
  bool ApplyCommandRule(const FaultRule& r, usbdev::PendingRequest& p, std::uint32_t count);

  // New command set (EngineNewSet.cpp).
  void DescribeNew(const Bytes& blk, Command& c) const;
  Result ExecuteNew(const Bytes& blk, const Bytes& dataOut);
  Result ReadTyped(std::uint16_t type, std::uint32_t length);
  Result SendTyped(std::uint16_t type, std::uint32_t length, const Bytes& d);
  Result ReserveUnit(std::uint8_t mode);
  Result ReleaseUnit(std::uint8_t mode);
  Result Poll();
  Result FirmwareSend(const Bytes& d, std::size_t headerSize);

  // Old command set (EngineOldSet.cpp).
  void DescribeOld(const Bytes& blk, Command& c) const;
  Result ExecuteOld(const Bytes& blk, const Bytes& dataOut);

  // The sets' tables of handlers, one per opcode and data type (defined where the set is).
  struct NewSet;
  struct OldSet;

  // Scan job (EngineScan.cpp).
  Result StartPage();
  PageOptions CurrentPageOptions() const;
  std::unique_ptr<ScanPage> TakeAheadPage(const Sheet& s, const PageOptions& o);
  void WorkAhead(const PageOptions& o);
  Result ImageRead(std::uint32_t length);
  Bytes TakeReadAhead(const ScanPage::ReadPlan& plan);
  void MakeReadsAhead(std::uint32_t length);
  void DropReadsAhead(std::size_t from = 0);
  void DropPage();
  void CountSheet();
  void DropJobState();
  void BumpNvm32(std::size_t offset);
  std::uint32_t CurrentBytesPerLine() const;

  // Records.
  void LoadState();
  void SaveState();

  mutable std::mutex mu_;
  Profile profile_;
  std::string statePath_;
  BufferPool buffers_{6};  // image reads' buffers (before log_, which hands them back)
  CommandLog log_;
  FaultRules faults_;
  Scheduler scheduler_;
  std::function<void()> unplugRequest_;

  // Transport state: one per device.
  Xfer phase_ = Xfer::kIdle;
  Command cmd_;
  std::deque<InUnit> in_;
  std::deque<PendingIn> reads_;
  std::vector<usbdev::PendingRequest> held_;  // requests a rule keeps from completing
  std::map<usbdev::ConnectionId, std::vector<usbdev::PendingRequest>> waits_;
  std::deque<Bytes> reports_;
  int staleChunks_ = 0;
  bool serveScheduled_ = false;
  // The host's drain at an exclusive open: the bulk-out pipe reset, then the bulk-in pipe, with no
  // command since. An idle read then ends with 0 bytes at once, as a device with nothing pending
  // answers it, instead of running into the host's time-out.
  std::uint32_t lastReset_ = 0;
  bool drainWindow_ = false;

  // Records and unit.
  Bytes nvm_;
  std::string revision_;
  Bytes firmware_, pendingFirmware_;
  UnitState unit_;
  std::optional<Sense> lastSense_;
  std::optional<Window> window_;
  Bytes gamma_[3];
  Bytes matrix_;
  JpegTables tables_;
  std::map<std::uint16_t, Bytes> sent_;
  std::map<std::uint16_t, std::string> displayStrings_;
  std::map<std::uint16_t, Bytes> screens_;
  Imprinter imprinter_;
  std::uint8_t functionNumber_ = 1;
  std::uint8_t dfSelection_ = 0;
  std::uint16_t trayHeight_ = 0;
  bool calibrating_ = false;
  std::uint16_t calibrationDone_ = 0;

  // Job.
  std::deque<Sheet> tray_;
  std::uint32_t nextSheet_ = 1;
  bool reserved_ = false;
  bool pageOpen_ = false;
  bool pageFailed_ = false;
  Sheet sheet_;
  std::shared_ptr<ScanPage> page_;
  // The bytes of the page's next reads, made on a worker while the host handles the last one
  // (as a real engine's buffer fills ahead): the reads of the same length that follow the one
  // delivered, at most kReadsAhead of them. A read takes them only when it plans just that;
  // every other read is made where it is asked for, once the worker has let go of the page.
  struct ReadAhead {
    std::shared_ptr<ScanPage> page;
    ScanPage::ReadPlan plan;
    std::future<Bytes> data;
  };
  std::deque<ReadAhead> readsAhead_;
  static constexpr std::size_t kReadsAhead = 2;
  Scheduler prefill_;  // the one thread that makes them (after readsAhead_: it stops first)
  // JPEG pages of the next sheets in the tray, encoded while the host reads the current one (a real
  // engine's buffer works ahead). A page start takes its sheet's page only when it was made from
  // the same sheet, window, options and tables; anything else is dropped.
  struct AheadPage {
    Sheet sheet;
    Window window;
    PageOptions options;
    JpegTables tables;
    std::unique_ptr<ScanPage> page;
  };
  std::deque<AheadPage> ahead_;
  static constexpr std::size_t kPagesAhead = 2;
  std::chrono::steady_clock::time_point pageReadyAt_{};
  int feedDelayMs_ = 0;
  int forcedMode_ = -1;
  std::uint32_t forcedLines_ = 16;
  int reportedMode_ = 0;
  std::uint32_t reportedLines_ = 16;
  ColourOrder colourOrder_ = ColourOrder::kPlanes;
  int backgroundReads_ = 0;
  Deferred deferred_ = Deferred::kNone;
  bool oldScanStarted_ = false;
};

}  // namespace enginesim
