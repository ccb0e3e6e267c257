#include "enginesim/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "enginesim/SheetPicture.h"
#include "usbdev/SocketIo.h"

namespace enginesim {

namespace {
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  std::string t;
  while (in >> t) w.push_back(t);
  return w;
}

bool Num(const std::string& s, long& v, int base = 10) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, base);
  return end && *end == 0;
}

std::map<std::string, std::string> Options(const std::vector<std::string>& w, std::size_t from) {
  std::map<std::string, std::string> o;
  for (std::size_t i = from; i < w.size(); ++i) {
    auto eq = w[i].find('=');
    if (eq == std::string::npos) o[w[i]] = "";
    else o[w[i].substr(0, eq)] = w[i].substr(eq + 1);
  }
  return o;
}
}  // namespace

const std::vector<RequestHelp>& Requests() {
  static const std::vector<RequestHelp> requests = {
      {"help", "", "this list"},
      {"plug", "", "plug the scanner in"},
      {"unplug", "", "pull the scanner's plug"},
      {"replug", "", "unplug, then plug again with the same path"},
      {"state", "", "plugged or not, unit state, job and page"},
      {"quit", "", "end the simulated scanner's program"},
      {"load", "N [length=LINES] [blank=front|back|both] [front=FILE] [back=FILE] [dpi=DPI]",
       "put N sheets into the tray; front=/back= draw the sides from PNG, JPEG or PNM files (no blanks in the "
       "path; a side without a file is white), at the file's own scale or DPI (else 300)"},
      {"", "[doublefeed=read@OFFSET|pageend|deferred] [jam=OFFSET] [misfeed=OFFSET] [staple=OFFSET] [stop=OFFSET]",
       "conditions at byte offsets of the sheet's image data (both sides counted)"},
      {"", "[deferred=doublefeed|key3|jam|misfeed] [crop=BYTES_PER_LINE]",
       "a condition the polls report after the page; automatic-size width after a side's first line"},
      {"clear-tray", "", "take every sheet out of the tray"},
      {"sheets", "", "sheets left in the tray"},
      {"unit", "[cover=0|1] [locked=0|1] [notready=0|1] [jammed=0|1] [busy=N] [lamp=V] [df-polls=0|1] [attention=0|1]",
       "unit conditions, held until changed"},
      {"feed-delay", "MS", "time from a page start until its data is there"},
      {"mode", "M [LINES]", "duplex transfer mode the engine reports (0, 3, 5, 6, 7) and lines per chunk"},
      {"colour", "planes|pixels", "raw colour sample order: R, G, B runs per line or R, G, B per pixel"},
      {"stale", "N", "N stale chunks on bulk-in before it empties (-1: never empties)"},
      {"press", "N[,N...] [long]", "press buttons"},
      {"function", "N [report]", "set the function number, with or without a report"},
      {"df-selection", "V", "double-feed button selection of status page 3 (0 none, 1 ignore, 2 retry, 3 stop)"},
      {"report", "HEX", "send a raw interrupt report (at most 16 bytes)"},
      {"fault add", "RULE",
       "arm a rule of name=value fields: opcode=HEX type=HEX mode=N poll=0|1 phase=command|data|status|reset|event "
       "nth=N times=N action=sense|fail|short|delay|never|stall|status-value|status-length|stale-status|unplug "
       "value=N key=HEX asc=HEX ascq=HEX info=N a=N b=N c=N asbyte=N; answers the rule's id"},
      {"fault remove", "ID", "disarm a rule"},
      {"fault clear", "", "disarm every rule"},
      {"fault list", "", "the armed rules and how often each fired"},
      {"log", "[since=SEQ] [kind=KIND]",
       "the command log (kinds: open close control bulk-out bulk-in data-out result condition reset cancel abort "
       "event event-wait violation)"},
      {"mark", "", "the log's current sequence number"},
      {"clear-log", "", "empty the log"},
      {"wait", "[since=SEQ] [kind=KIND] [timeout=MS] [text=TEXT]", "wait until a matching event is logged"},
      {"nvm", "", "the NVM record, hexadecimal"},
      {"nvm-reset", "", "NVM back to the profile's"},
      {"window", "", "the current scan window, described and hexadecimal"},
      {"gamma", "CH", "the gamma table sent for channel CH"},
      {"matrix", "", "the colour matrix sent"},
      {"tables", "", "the JPEG quantisation tables sent"},
      {"sent", "TYPE", "the last block sent with data type TYPE (hexadecimal)"},
      {"strings", "", "the display strings, one per line with its id"},
      {"screens", "", "the ids of the display screens sent"},
      {"screen", "ID [FILE.png]",
       "the last screen sent with block id ID as BMP, hexadecimal; tt35-engine-simctl writes it to FILE as PNG"},
      {"imprinter", "", "imprinter state and blocks"},
      {"firmware", "", "firmware revision and image size"},
      {"waits", "", "interrupt waits pending"},
  };
  return requests;
}

std::string HelpText() {
  std::ostringstream out;
  for (const RequestHelp& r : Requests()) {
    std::string head = r.name.empty() ? "  " : r.name;
    if (!r.arguments.empty()) head += (r.name.empty() ? "" : " ") + r.arguments;
    out << head << "\n        " << r.what << "\n";
  }
  return out.str();
}

ControlServer::ControlServer(SimulatedScanner& scanner) : scanner_(scanner) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Listen(const std::string& path, std::string* error) {
  fd_ = usbdev::ListenUnix(path, error);
  if (fd_ < 0) return false;
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd_);
    fd_ = -1;
    if (error) *error = "pipe failed";
    return false;
  }
  path_ = path;
  running_ = true;
  accept_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ControlServer::Stop() {
  if (!running_.exchange(false)) return;
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  accept_.join();
  std::vector<std::thread> clients;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
    clients.swap(clients_);
  }
  for (auto& t : clients) t.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

void ControlServer::AcceptLoop() {
  while (true) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard<std::mutex> l(mu_);
    clientFds_.push_back(c);
    clients_.emplace_back([this, c] { Serve(c); });
  }
}

void ControlServer::Serve(int fd) {
  std::string buf;
  char chunk[4096];
  while (true) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    if (buf.size() > (1u << 20)) break;  // no line is that long
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      std::string answer = Handle(line) + ".\n";
      if (!usbdev::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())) break;
      if (line == "quit" && quit_) quit_();
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = clientFds_.begin(); it != clientFds_.end(); ++it)
    if (*it == fd) {
      clientFds_.erase(it);
      break;
    }
  ::close(fd);
}

std::string ControlServer::Handle(const std::string& line) {
  std::vector<std::string> w = Words(line);
  Engine& e = scanner_.GetEngine();
  std::ostringstream out;
  auto err = [](const std::string& m) { return "error " + m + "\n"; };
  if (w.empty()) return err("empty request");
  const std::string& c = w[0];
  // Only what the help lists is served, so the list cannot fall behind the requests.
  const bool listed = std::any_of(Requests().begin(), Requests().end(), [&](const RequestHelp& r) {
    return !r.name.empty() && r.name.substr(0, r.name.find(' ')) == c;
  });
  if (!listed) return err("unknown request: " + line + " (\"help\" lists the requests)");
  long v = 0;
  if (c == "plug" || c == "replug") {
    if (c == "replug") scanner_.Unplug();
    std::string why;
    if (!scanner_.Plug(&why)) return err(why);
    return "ok\n";
  }
  if (c == "unplug") {
    scanner_.Unplug();
    return "ok\n";
  }
  if (c == "quit") return "ok\n";
  if (c == "help") return "ok\n" + HelpText();
  if (c == "state") return "ok\nplugged " + std::to_string(scanner_.Plugged()) + "\n" + e.StateText();
  if (c == "load") {
    if (w.size() < 2 || !Num(w[1], v) || v < 0 || v > 10000) return err("load N");
    auto o = Options(w, 2);
    Sheet s;
    long x;
    double dpi = 0;
    if (o.count("dpi") && (!Num(o["dpi"], x) || x < 10 || x > 10000)) return err("dpi=DPI (10 to 10000)");
    if (o.count("dpi")) dpi = static_cast<double>(x);
    for (int side = 0; side < 2; ++side) {
      const char* key = side ? "back" : "front";
      if (!o.count(key)) continue;
      std::string why;
      s.picture[side] = LoadPicture(o[key], dpi, &why);
      if (!s.picture[side]) return err(why);
    }
    for (auto& [k, val] : o) {
      if (k == "front" || k == "back" || k == "dpi") continue;
      else if (k == "length" && Num(val, x)) s.lengthLines = static_cast<std::uint32_t>(x);
      else if (k == "blank") {
        s.blankFront = val == "front" || val == "both";
        s.blankBack = val == "back" || val == "both";
      } else if (k == "doublefeed") {
        if (val == "pageend") s.doubleFeed = DoubleFeed::kAtPageEnd;
        else if (val == "deferred") s.doubleFeed = DoubleFeed::kDeferred;
        else if (val.rfind("read@", 0) == 0 && Num(val.substr(5), x)) {
          s.doubleFeed = DoubleFeed::kOnRead;
          s.doubleFeedAt = x;
        } else return err("doublefeed=read@OFFSET|pageend|deferred");
      } else if (k == "jam" && Num(val, x)) s.jamAt = x;
      else if (k == "misfeed" && Num(val, x)) s.misfeedAt = x;
      else if (k == "staple" && Num(val, x)) s.stapleAt = x;
      else if (k == "stop" && Num(val, x)) s.stopAt = x;
      else if (k == "crop" && Num(val, x) && x > 0) s.cropBytesPerLine = static_cast<std::uint32_t>(x);
      else if (k == "deferred") {
        if (val == "doublefeed") s.deferred = Deferred::kDoubleFeed;
        else if (val == "key3") s.deferred = Deferred::kKey3;
        else if (val == "jam") s.deferred = Deferred::kJam;
        else if (val == "misfeed") s.deferred = Deferred::kMisfeed;
        else return err("deferred=doublefeed|key3|jam|misfeed");
      } else return err("bad sheet attribute " + k);
    }
    e.LoadSheets(std::vector<Sheet>(static_cast<std::size_t>(v), s));
    return "ok\n" + std::to_string(e.SheetsLeft()) + "\n";
  }
  if (c == "clear-tray") {
    e.ClearTray();
    return "ok\n";
  }
  if (c == "sheets") return "ok\n" + std::to_string(e.SheetsLeft()) + "\n";
  if (c == "unit") {
    auto o = Options(w, 1);
    std::string bad;
    e.SetUnit([&](UnitState& u) {
      long x;
      for (auto& [k, val] : o) {
        if (!Num(val, x)) bad = k;
        else if (k == "cover") u.coverOpen = x;
        else if (k == "locked") u.locked = x;
        else if (k == "notready") u.notReady = x;
        else if (k == "jammed") u.jammed = x;
        else if (k == "busy") u.busyPolls = static_cast<int>(x);
        else if (k == "lamp") u.lamp = static_cast<std::uint8_t>(x);
        else if (k == "df-polls") u.doubleFeedAtPolls = x;
        else if (k == "attention") u.unitAttention = x;
        else bad = k;
      }
    });
    return bad.empty() ? "ok\n" : err("bad unit field " + bad);
  }
  if (c == "feed-delay" && w.size() == 2 && Num(w[1], v)) {
    e.SetFeedDelay(static_cast<int>(v));
    return "ok\n";
  }
  if (c == "mode" && w.size() >= 2 && Num(w[1], v)) {
    long lines = 16;
    if (w.size() > 2 && !Num(w[2], lines)) return err("mode M [LINES]");
    e.SetTransferMode(static_cast<int>(v), static_cast<std::uint32_t>(lines));
    return "ok\n";
  }
  if (c == "colour" && w.size() == 2 && (w[1] == "planes" || w[1] == "pixels")) {
    e.SetColourOrder(w[1] == "planes" ? ColourOrder::kPlanes : ColourOrder::kPixels);
    return "ok\n";
  }
  if (c == "stale" && w.size() == 2 && Num(w[1], v)) {
    e.SetStaleBulkIn(static_cast<int>(v));
    return "ok\n";
  }
  if (c == "press" && w.size() >= 2) {
    std::vector<std::uint8_t> nums;
    std::istringstream in(w[1]);
    std::string t;
    while (std::getline(in, t, ',')) {
      if (!Num(t, v) || v < 0 || v > 255) return err("press N[,N...] [long]");
      nums.push_back(static_cast<std::uint8_t>(v));
    }
    e.PressButtons(nums, w.size() > 2 && w[2] == "long");
    return "ok\n";
  }
  if (c == "function" && w.size() >= 2 && Num(w[1], v)) {
    e.SetFunctionNumber(static_cast<std::uint8_t>(v), w.size() > 2 && w[2] == "report");
    return "ok\n";
  }
  if (c == "df-selection" && w.size() == 2 && Num(w[1], v)) {
    e.SetDoubleFeedSelection(static_cast<std::uint8_t>(v));
    return "ok\n";
  }
  if (c == "report") {
    Bytes b;
    std::string hex = line.substr(line.find("report") + 6);
    if (!ParseHex(hex, b) || b.size() > 16) return err("report HEX (at most 16 bytes)");
    e.SendReport(b);
    return "ok\n";
  }
  if (c == "fault" && w.size() >= 2) {
    if (w[1] == "add") {
      std::string why;
      auto pos = line.find("add");
      auto rule = FaultRules::Parse(line.substr(pos + 3), &why);
      if (!rule) return err(why);
      return "ok\n" + std::to_string(e.Faults().Add(*rule)) + "\n";
    }
    if (w[1] == "remove" && w.size() == 3 && Num(w[2], v)) return e.Faults().Remove(static_cast<int>(v)) ? "ok\n" : err("no such rule");
    if (w[1] == "clear") {
      e.Faults().Clear();
      return "ok\n";
    }
    if (w[1] == "list") {
      out << "ok\n";
      for (auto& r : e.Faults().List()) out << r.Describe() << " fired " << r.fired << "\n";
      return out.str();
    }
    return err("fault add|remove|clear|list");
  }
  if (c == "log") {
    auto o = Options(w, 1);
    long since = 0;
    if (o.count("since") && !Num(o["since"], since)) return err("since=SEQ");
    out << "ok\n";
    for (auto& ev : e.Log().Since(static_cast<std::uint64_t>(since), o.count("kind") ? o["kind"] : ""))
      out << CommandLog::Line(ev) << "\n";
    return out.str();
  }
  if (c == "mark") return "ok\n" + std::to_string(e.Log().Mark()) + "\n";
  if (c == "clear-log") {
    e.Log().Clear();
    return "ok\n";
  }
  if (c == "wait") {
    auto o = Options(w, 1);
    long since = 0, timeout = 5000;
    if (o.count("since") && !Num(o["since"], since)) return err("since=SEQ");
    if (o.count("timeout") && (!Num(o["timeout"], timeout) || timeout < 0 || timeout > 600000)) return err("timeout=MS");
    std::string text;
    auto tp = line.find("text=");
    if (tp != std::string::npos) text = line.substr(tp + 5);
    bool ok = e.Log().WaitFor(static_cast<std::uint64_t>(since), o.count("kind") ? o["kind"] : "", text,
                              static_cast<int>(timeout));
    return ok ? "ok\n" : err("timed out");
  }
  if (c == "nvm") return "ok\n" + Hex(e.Nvm()) + "\n";
  if (c == "nvm-reset") {
    e.ResetNvm();
    return "ok\n";
  }
  if (c == "window") {
    auto win = e.CurrentWindow();
    if (!win) return err("no window");
    return "ok\n" + win->Describe() + "\n" + Hex(win->raw) + "\n";
  }
  if (c == "gamma" && w.size() == 2 && Num(w[1], v)) return "ok\n" + Hex(e.Gamma(static_cast<int>(v))) + "\n";
  if (c == "matrix") return "ok\n" + Hex(e.Matrix()) + "\n";
  if (c == "tables") {
    JpegTables t = e.Tables();
    if (!t.set) return err("no tables");
    return "ok\n" + Hex(t.luminance, 64) + "\n" + Hex(t.chrominance, 64) + "\n";
  }
  if (c == "sent" && w.size() == 2 && Num(w[1], v, 16)) {
    auto m = e.SentBlocks();
    auto it = m.find(static_cast<std::uint16_t>(v));
    if (it == m.end()) return err("nothing sent with that type");
    return "ok\n" + Hex(it->second) + "\n";
  }
  if (c == "strings") {
    out << "ok\n";
    for (auto& [id, text] : e.DisplayStrings()) out << id << " " << text << "\n";
    return out.str();
  }
  if (c == "screens") {
    out << "ok\n";
    for (auto& [id, bytes] : e.Screens()) out << id << "\n";
    return out.str();
  }
  if (c == "screen" && w.size() == 2 && Num(w[1], v)) {
    auto m = e.Screens();
    auto it = m.find(static_cast<std::uint16_t>(v));
    if (it == m.end()) return err("no screen with that id");
    return "ok\n" + Hex(it->second) + "\n";
  }
  if (c == "imprinter") {
    Imprinter im = e.ImprinterState();
    out << "ok\nenabled " << im.enabled << "\nstarted " << im.started << "\nprinted " << im.printed << "\n";
    for (auto& [t, b] : im.blocks) out << std::hex << t << std::dec << " " << Hex(b) << "\n";
    return out.str();
  }
  if (c == "firmware") return "ok\n" + e.FirmwareRevision() + "\n" + std::to_string(e.FirmwareImage().size()) + "\n";
  if (c == "waits") return "ok\n" + std::to_string(e.PendingEventWaits()) + "\n";
  return err("unknown request: " + line);
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool ControlClient::Connect(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = usbdev::ConnectUnix(path);
  return fd_ >= 0;
}

bool ControlClient::Request(const std::string& line, std::vector<std::string>* out, int timeoutMs) {
  if (out) out->clear();
  if (fd_ < 0) return false;
  std::string req = line + "\n";
  if (!usbdev::WriteAll(fd_, reinterpret_cast<const std::uint8_t*>(req.data()), req.size())) return false;
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    std::size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      std::string l = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (l == ".") {
        bool ok = !lines.empty() && lines[0] == "ok";
        if (out) {
          if (ok) out->assign(lines.begin() + 1, lines.end());
          else if (!lines.empty()) out->push_back(lines[0]);
        }
        return ok;
      }
      lines.push_back(l);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace enginesim
