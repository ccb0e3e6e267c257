// Control of a simulated scanner from another process: a Unix-domain socket taking one text
// request per line. Every answer is "ok" or "error <reason>", then any result lines, then ".".
//
// The requests, their arguments and what they do: Requests() below (the "help" request).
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

struct RequestHelp {
  std::string name, arguments, what;  // an empty name continues the request above
};
const std::vector<RequestHelp>& Requests();
// Requests() as text, two lines per entry.
std::string HelpText();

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
