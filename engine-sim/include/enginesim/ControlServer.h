// Control of a simulated scanner from another process: a Unix-domain socket taking one text
// request per line. Every answer is "ok" or "error <reason>", then any result lines, then ".".
//
// Requests (numbers decimal unless noted; byte values and data types hexadecimal):
//   plug | unplug | replug | state | quit
//   load N [length=L] [blank=front|back|both] [doublefeed=read@OFFSET|pageend|deferred]
//          [jam=OFFSET] [misfeed=OFFSET] [staple=OFFSET] [stop=OFFSET]
//          [deferred=doublefeed|key3|jam|misfeed] [crop=BYTES_PER_LINE]
//          offsets in image bytes of the sheet; crop: automatic-size width after the first line
//   clear-tray | sheets
//   unit [cover=0|1] [locked=0|1] [notready=0|1] [jammed=0|1] [busy=N] [lamp=V] [df-polls=0|1]
//        [attention=0|1]
//   feed-delay MS | mode M [LINES] | colour planes|pixels | stale N (-1: never empties)
//   press N[,N...] [long] | function N [report] | df-selection V | report HEX
//   fault add <rule> | fault remove ID | fault clear | fault list     (rule: FaultRules::Parse)
//   log [since=SEQ] [kind=KIND] | mark | clear-log | wait [since=SEQ] [kind=KIND] [timeout=MS] [text=...]
//   nvm | nvm-reset | window | gamma CH | matrix | tables | sent TYPE | strings | screen ID
//   imprinter | firmware | waits
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "enginesim/SimulatedScanner.h"

namespace enginesim {

class ControlServer {
 public:
  explicit ControlServer(SimulatedScanner& scanner);
  ~ControlServer();
  bool Listen(const std::string& path, std::string* error);
  void Stop();
  // Runs one request line; the answer as it goes over the socket (without the final ".").
  std::string Handle(const std::string& line);
  void SetQuitHandler(std::function<void()> f) { quit_ = std::move(f); }

 private:
  void AcceptLoop();
  void Serve(int fd);

  SimulatedScanner& scanner_;
  std::function<void()> quit_;
  std::string path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::thread> clients_;
  std::vector<int> clientFds_;
};

// The client side, for tests and the command-line tool.
class ControlClient {
 public:
  ~ControlClient();
  bool Connect(const std::string& path);
  // Sends one request; true for "ok". The result lines (without "ok"/"."), or the error text.
  bool Request(const std::string& line, std::vector<std::string>* out = nullptr, int timeoutMs = 10000);

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace enginesim
