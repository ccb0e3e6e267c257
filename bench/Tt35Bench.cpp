// tt35-bench MODE ...: the throughput figures of the driver set and their anchors, each a median of
// several runs, printed one per line as "figure: median unit (runs: ...)".
//
//   tt35-bench memcpy BYTES RUNS
//       memcpy of BYTES between two touched buffers (GB/s)
//   tt35-bench socket REQUEST REPLY ROUNDS RUNS
//       request/reply of REQUEST and REPLY bytes, each with a u32 length, over a Unix stream socket
//       to a forked echo process (microseconds per round trip)
//   tt35-bench lld CTL SHEETS RUNS [--jpeg] [--dpi N]
//       SHEETS loaded through the engine's control socket CTL, read to the end of the job through
//       TT35LD.dll's exports as the service drives them, into one 0x40000 buffer (MB/s, pages/s)
//   tt35-bench road CTL SHEETS RUNS [--jpeg] [--dpi N] [--control-rounds N] [--settings-rounds N]
//                   [--beside-scanimage] [--sessions]
//       as a front end: the installed instance 0001's in-process server, the service, framework
//       raster blocks; the job's bytes are counted in the blocks, not kept (MB/s, pages/s); then the
//       round trip of Control code 3 on the locked scanner (it asks the engine for its status then)
//       and of a settings request (code 8), the same request again and again and two in turn, and last the cheap Control (code 3) on the open scanner
//       once it is unlocked, where no engine exchange is in it, in turn run for run with a bare
//       socket exchange of its sizes; with --beside-scanimage, each job in turn with
//       `scanimage -d test` writing one page of the job's bytes to /dev/null; with --sessions,
//       then each job again in a session of its own (open, settings, lock, job, unlock, close)
//   tt35-bench files CTL SHEETS RUNS OUT_DIR
//       tt35-frontend, whole process, writing SHEETS to PNM, PNG and JPEG files in OUT_DIR, each in
//       turn with `scanimage -d test` writing PNM and PNG files of the same bytes there (MB/s,
//       pages/s), the front end's time to its first read and from its last side to its end (ms),
//       and each program's peak resident memory; the CPU per MB of each process of the road (the
//       engine, the service, platformd, the front end) beside scanimage's; JPEG files beside
//       `scanimage -d test --format=jpeg` writing as many pages of a side's pixels
//   tt35-bench fixed CTL RUNS OUT_DIR
//       a job's fixed cost: tt35-frontend's whole process on one duplex sheet (PNM files), its steps
//       (start, open, settings, lock, job, close, end) as its verbose lines come, in turn with
//       scanimage writing two pages of the same bytes; each program's CPU and the road's
//
// The engine must be running with its delays off; the road needs the installed, started service.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <functional>
#include <string>
#include <vector>

#include "HalControl.h"
#include "SettingsRequest.h"
#include "XmlAnswer.h"
#include "common/ToolCommandLine.h"
#include "outside/PipelineFramework.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/loader.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"
#include "tt35sdk/IQSNHAL.h"
#include "tt35sdk/ImageClassKey.h"
#include "tt35sdk/LLDError.h"
#include "tt35sdk/QSNHALCodes.h"
#include "tt35sdk/ResultElements.h"

extern char** environ;

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const std::string& figure, const std::vector<double>& runs, const char* unit) {
  std::printf("%s: %.3f %s (runs:", figure.c_str(), Median(runs), unit);
  for (double r : runs) std::printf(" %.3f", r);
  std::printf(")\n");
}

// A figure against its anchor.
void RatioLine(const std::string& what, double figure, double anchor, const char* meaning) {
  if (anchor > 0) std::printf("ratio, %s: %.2f (%s)\n", what.c_str(), figure / anchor, meaning);
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "tt35-bench: %s\n", what.c_str());
  return 1;
}

std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string OwnFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// Loads `sheets` into the engine's feeder through its control tool.
bool LoadSheets(const std::string& control, int sheets) {
  const std::string tool = OwnFolder() + "/tt35-engine-simctl";
  std::string count = std::to_string(sheets);
  std::vector<char*> argv{const_cast<char*>(tool.c_str()), const_cast<char*>("--control"),
                          const_cast<char*>(control.c_str()), const_cast<char*>("load"), count.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program run to its end: how long it took, its exit status and, when its output was read
// here, each line with the seconds from the start to when it came.
struct ProgramRun {
  double seconds = 0;
  int status = -1;
  std::vector<std::pair<double, std::string>> lines;
  std::uint64_t outputBytes = 0;
  long peakKb = 0;     // the program's peak resident memory
  double cpu = 0;      // its user and system CPU, seconds
};

// Where a program's standard error goes: a file of this bench's own, shown when the program fails.
std::string ErrorFile() {
  static const std::string path = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                                  "/tt35-bench-stderr." + std::to_string(::getpid());
  return path;
}

// The last lines the last program run wrote to its standard error, for a failure's message.
std::string ErrorTail() {
  std::string text;
  const int fd = ::open(ErrorFile().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, std::max<off_t>(0, size - static_cast<off_t>(sizeof buffer)), SEEK_SET);
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text.empty() ? text : ":\n" + text;
}

// Runs `args` (searched in PATH) with its standard error to ErrorFile() and its standard output to
// `output`, or, when that is empty, read here.
bool RunProgram(const std::vector<std::string>& args, const std::string& output, ProgramRun* run) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (output.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, ErrorFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (output.empty()) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output.empty()) ::close(pipeFds[1]);
  if (spawned != 0) {
    if (output.empty()) ::close(pipeFds[0]);
    return false;
  }
  if (output.empty()) {
    std::string line;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const double at = Seconds(start);
      run->outputBytes += static_cast<std::uint64_t>(n);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          if (line.size() < 4096) line.push_back(buffer[i]);
          continue;
        }
        run->lines.emplace_back(at, line);
        line.clear();
      }
    }
    ::close(pipeFds[0]);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run->seconds = Seconds(start);
  run->peakKb = usage.ru_maxrss;
  run->cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return true;
}

// ---- CPU of the road's own processes ----

// The processes of this bench's machine root (PLATFORM_ROOT as ours), by what they are.
struct RoadCpu {
  double engine = 0, service = 0, platformd = 0;  // seconds of user and system CPU
  bool found = false;                            // all three were found
};

std::string FileText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20);)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// A process's CPU from its CPU-time clock: every thread's, ended ones too, to the nanosecond.
double ProcessCpu(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

RoadCpu RoadProcessesCpu() {
  RoadCpu cpu;
  const char* root = std::getenv("PLATFORM_ROOT");
  if (root == nullptr) return cpu;
  const std::string own = std::string("PLATFORM_ROOT=") + root;
  int found = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = FileText("/proc/" + name + "/cmdline");
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    const std::string base = program.substr(program.rfind('/') + 1);
    double* slot = base == "tt35-engine-sim" ? &cpu.engine
                   : cmdline.find("TT35HS") != std::string::npos ? &cpu.service
                   : base == "platformd" ? &cpu.platformd
                                         : nullptr;
    if (slot == nullptr) continue;
    const std::string environment = FileText("/proc/" + name + "/environ");
    bool ours = false;
    for (std::size_t from = 0; from < environment.size() && !ours;) {
      const std::size_t to = std::min(environment.find('\0', from), environment.size());
      ours = environment.compare(from, to - from, own) == 0;
      from = to + 1;
    }
    if (!ours) continue;
    *slot += ProcessCpu(static_cast<pid_t>(std::atol(name.c_str())));
    ++found;
  }
  cpu.found = found >= 3;
  return cpu;
}

RoadCpu CpuSince(const RoadCpu& before) {
  RoadCpu now = RoadProcessesCpu();
  now.engine -= before.engine;
  now.service -= before.service;
  now.platformd -= before.platformd;
  now.found = now.found && before.found;
  return now;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    if (::access((dirs.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

// The pixel bytes of a PNM or PNG image file (its header read), 0 for anything else.
std::uint64_t ImageBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char head[512] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n < 32) return 0;
  if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') {
    auto be32 = [&](int at) { return std::uint64_t{head[at]} << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
    const std::uint64_t w = be32(16), h = be32(20);
    const int depth = head[24], colour = head[25];
    const std::uint64_t channels = colour == 2 ? 3 : 1;
    return depth == 1 ? (w + 7) / 8 * h : w * h * channels;
  }
  if (head[0] != 'P' || (head[1] != '4' && head[1] != '5' && head[1] != '6')) return 0;
  // Width, height (and maxval): numbers between white space and comments.
  std::uint64_t numbers[3] = {};
  int found = 0;
  for (ssize_t i = 2; i < n && found < (head[1] == '4' ? 2 : 3);) {
    if (head[i] == '#') {
      while (i < n && head[i] != '\n') ++i;
    } else if (head[i] >= '0' && head[i] <= '9') {
      while (i < n && head[i] >= '0' && head[i] <= '9') numbers[found] = numbers[found] * 10 + (head[i++] - '0');
      ++found;
    } else {
      ++i;
    }
  }
  const std::uint64_t w = numbers[0], h = numbers[1];
  return head[1] == '6' ? w * h * 3 : head[1] == '5' ? w * h : (w + 7) / 8 * h;
}

// Removes the files of `folder` (not the folder); the pixel bytes they held.
std::uint64_t EmptyFolder(const std::string& folder) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    bytes += ImageBytes(entry.path().string());
    std::filesystem::remove_all(entry.path(), ec);
  }
  return bytes;
}

// Letter at 300 dpi, colour: the bytes of one side.
constexpr std::uint64_t kSideBytes = 2552ull * 3312 * 3;
// The test backend's largest window (200 x 200 mm) at `dpi`: the pixels of a side of it.
long TestPagePixels(int dpi) { return std::lround(200.0 / 25.4 * dpi); }

// scanimage -d test: colour pages of 200 x 200 mm at `dpi`.
std::vector<std::string> ScanimageArgs(int dpi, const std::string& format) {
  return {"scanimage", "-d", "test", "--mode", "Color", "--depth", "8", "--resolution", std::to_string(dpi), "-x", "200",
          "-y", "200", "--format=" + format};
}

struct ScanOptions {
  std::string control;
  int sheets = 1;
  int runs = 5;
  bool jpeg = false;
  int dpi = 300;
  int controlRounds = 2000;
  int settingsRounds = 20;
  bool besideScanimage = false;
  bool sessions = false;
};

bool ParseScanOptions(int argc, char** argv, ScanOptions* o) {
  if (argc < 5) return false;
  o->control = argv[2];
  o->sheets = std::atoi(argv[3]);
  o->runs = std::atoi(argv[4]);
  for (int i = 5; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jpeg") o->jpeg = true;
    else if (a == "--dpi" && i + 1 < argc) o->dpi = std::atoi(argv[++i]);
    else if (a == "--control-rounds" && i + 1 < argc) o->controlRounds = std::atoi(argv[++i]);
    else if (a == "--settings-rounds" && i + 1 < argc) o->settingsRounds = std::atoi(argv[++i]);
    else if (a == "--beside-scanimage") o->besideScanimage = true;
    else if (a == "--sessions") o->sessions = true;
    else return false;
  }
  return o->sheets > 0 && o->runs > 0 && o->dpi > 0;
}

// One job's totals.
struct JobResult {
  double seconds = 0;
  std::uint64_t bytes = 0;
  int pages = 0;
};

void ReportJobs(const std::string& what, const std::vector<JobResult>& jobs) {
  std::vector<double> mbs, pages;
  for (const JobResult& j : jobs) {
    mbs.push_back(static_cast<double>(j.bytes) / j.seconds / 1e6);
    pages.push_back(j.pages / j.seconds);
  }
  Report(what + " MB/s", mbs, "MB/s");
  Report(what + " pages/s", pages, "pages/s");
  std::printf("%s bytes per job: %llu, pages per job: %d\n", what.c_str(),
              static_cast<unsigned long long>(jobs.empty() ? 0 : jobs.front().bytes), jobs.empty() ? 0 : jobs.front().pages);
}

int RunMemcpy(int argc, char** argv) {
  if (argc < 4) return Fail("usage: memcpy BYTES RUNS");
  const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  const int runs = std::atoi(argv[3]);
  std::vector<unsigned char> from(bytes, 1), to(bytes, 2);
  std::vector<double> rates;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    const double s = Seconds(start);
    from[r % bytes] = to[(r * 7) % bytes];  // keeps the copies from being folded away
    rates.push_back(static_cast<double>(bytes) / s / 1e9);
  }
  Report("memcpy " + std::to_string(bytes) + " bytes", rates, "GB/s");
  return 0;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A frame as the local server's wire carries it: u32 length, then the payload, in one write.
bool SendFrame(int fd, std::vector<char>& frame, std::uint32_t payload) {
  std::memcpy(frame.data(), &payload, 4);
  return WriteAll(fd, frame.data(), 4 + payload);
}

bool ReceiveFrame(int fd, std::vector<char>& frame) {
  std::uint32_t length = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&length), 4) || length + 4 > frame.size()) return false;
  return ReadAll(fd, frame.data() + 4, length);
}

// A forked process echoing frames of `reply` bytes to frames of `request` bytes over a Unix stream
// socket pair: the bare round trip a local-server call is compared with.
class EchoPeer {
 public:
  EchoPeer(std::uint32_t request, std::uint32_t reply) : request_(request), frame_(4 + std::max(request, reply), 0) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(fds[0]);
      while (ReceiveFrame(fds[1], frame_) && SendFrame(fds[1], frame_, reply)) {
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    fd_ = child_ > 0 ? fds[0] : -1;
    if (child_ < 0) ::close(fds[0]);
  }
  ~EchoPeer() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  bool Ready() const { return fd_ >= 0; }
  // Microseconds a round trip, over `rounds` of them; negative when the peer is gone.
  double Rounds(int rounds) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
      if (!SendFrame(fd_, frame_, request_) || !ReceiveFrame(fd_, frame_)) return -1;
    return Seconds(start) * 1e6 / rounds;
  }

 private:
  std::uint32_t request_;
  std::vector<char> frame_;
  pid_t child_ = -1;
  int fd_ = -1;
};

int RunSocket(int argc, char** argv) {
  if (argc < 6) return Fail("usage: socket REQUEST REPLY ROUNDS RUNS");
  const std::uint32_t request = static_cast<std::uint32_t>(std::atoi(argv[2]));
  const std::uint32_t reply = static_cast<std::uint32_t>(std::atoi(argv[3]));
  const int rounds = std::atoi(argv[4]), runs = std::atoi(argv[5]);
  EchoPeer peer(request, reply);
  if (!peer.Ready()) return Fail("no echo process");
  std::vector<double> micros;
  for (int r = 0; r < runs; ++r) {
    const double us = peer.Rounds(rounds);
    if (us < 0) return Fail("echo process gone");
    micros.push_back(us);
  }
  Report("bare Unix-socket round trip " + std::to_string(request) + "/" + std::to_string(reply) + " bytes", micros,
         "us");
  return 0;
}

// ---- driver exports alone ----

std::u16string OnlineEventName(const std::u16string& path) {
  std::u16string upper;
  for (char16_t c : path) upper.push_back(towupper(c));
  const std::size_t from = upper.find(u"VID_"), to = upper.find(kImageClassPathMarker);
  if (from == std::u16string::npos || to == std::u16string::npos || to < from) return u"";
  std::u16string name = upper.substr(from, to - from);
  for (char16_t& c : name)
    if (c == u'&') c = u'_';
  return u"Global\\QSN_" + name + u"_ON";
}

int RunLld(int argc, char** argv) {
  ScanOptions o;
  if (!ParseScanOptions(argc, argv, &o)) return Fail("usage: lld CTL SHEETS RUNS [--jpeg] [--dpi N]");
  Library lld(u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll");
  if (!lld) return Fail("cannot load TT35LD.dll");
  auto control = lld.Proc<LLD_CONTROL_PROC>("Control");
  auto read = lld.Proc<LLD_READ_PROC>("Read");
  if (control == nullptr || read == nullptr) return Fail("TT35LD.dll lacks Control or Read");
  std::u16string lastError;
  auto run = [&](void* handle, DWORD word, LPCWSTR text, BSTR* result, const void* in, ULONGLONG inSize, void* out,
                 ULONGLONG* outSize) {
    BSTR error = nullptr;
    const BOOL ok = control(handle, word, text, result, const_cast<void*>(in), inSize, out, outSize, &error);
    lastError = error != nullptr ? std::u16string(error) : std::u16string();
    SysFreeString(error);
    return ok != FALSE;
  };
  BSTR list = nullptr;
  if (!run(nullptr, LLD_CC_GET_SCANNERS, nullptr, &list, nullptr, 0, nullptr, nullptr)) return Fail("no device list");
  const std::u16string devices = list != nullptr ? std::u16string(list) : std::u16string();
  SysFreeString(list);
  // The first device the list names.
  frontend::XmlAnswer deviceList;
  std::u16string path;
  if (deviceList.Read(devices))
    for (const frontend::XmlAnswer::Node element : deviceList.Elements())
      if (frontend::XmlAnswer::Name(element) == u"DeviceID") {
        path = frontend::XmlAnswer::Text(element);
        break;
      }
  if (path.empty()) return Fail("no scanner present");
  UniqueHandle online(CreateEventW(nullptr, TRUE, TRUE, OnlineEventName(path).c_str()));
  unsigned char handleBytes[8] = {};
  ULONGLONG handleSize = sizeof handleBytes;
  if (!run(nullptr, LLD_CC_OPEN, path.c_str(), nullptr, nullptr, 0, handleBytes, &handleSize))
    return Fail("open failed");
  void* handle = nullptr;
  std::memcpy(&handle, handleBytes, sizeof handle);
  const DWORD lockMs = 5000;
  if (!run(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &lockMs, sizeof lockMs, nullptr, nullptr))
    return Fail("lock failed");
  // Settings taken with adjustments answer their code in the error result; any other failure refuses them.
  auto adjusted = [&] {
    frontend::XmlAnswer result;
    return result.Read(lastError) && frontend::LastText(result, resultelements::Name(resultelements::kErrorCode)) ==
                                         FromUtf8(std::to_string(LLDERR_VALUE_ADJUSTED));
  };
  if (!run(handle, LLD_CC_SET_CURRENT, SettingsRequest(o.dpi, o.jpeg).c_str(), nullptr, nullptr, 0, nullptr, nullptr) &&
      !adjusted())
    return Fail("the settings were refused: " + ToUtf8(lastError));
  if (std::getenv("TT35_BENCH_SHOW_META") != nullptr) std::printf("settings: %s\n", ToUtf8(lastError).c_str());

  std::vector<BYTE> buffer(0x40000);
  std::vector<JobResult> jobs;
  for (int r = 0; r < o.runs; ++r) {
    if (!LoadSheets(o.control, o.sheets)) return Fail("cannot load sheets");
    JobResult job;
    job.pages = o.sheets;
    const auto start = Clock::now();
    for (int calls = 0;; ++calls) {
      if (calls > 1000000) return Fail("the job does not end");
      ULONGLONG size = buffer.size();
      BSTR meta = nullptr;
      DWORD boundary = 6;
      const BOOL ok = read(handle, buffer.data(), &size, &meta, &boundary);
      if (std::getenv("TT35_BENCH_SHOW_META") != nullptr && meta != nullptr && (calls == 0 || boundary >= 2))
        std::printf("%s\n", ToUtf8(meta).c_str());
      SysFreeString(meta);
      if (!ok) return Fail("read failed");
      job.bytes += size;
      if (boundary >= 6) break;
    }
    job.seconds = Seconds(start);
    jobs.push_back(job);
  }
  run(handle, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  run(handle, LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  ReportJobs(std::string("driver exports alone, ") + (o.jpeg ? "JPEG" : "raster"), jobs);
  std::printf("peak RSS of the bench (driver in process): %ld kB\n", PeakRssKb());
  return 0;
}

// ---- the whole road, as a front end ----

class Road {
 public:
  explicit Road(const ScanOptions& o) : o_(o) {}
  ~Road() {
    descriptor_ = nullptr;
    blocks_ = nullptr;
    meta_ = nullptr;
    hal_ = nullptr;
  }

  HRESULT Control(LONG code, const std::u16string& in, std::u16string* out) {
    return frontend::ControlWithText(hal_.Get(), code, in, out);
  }

  bool Open(std::string* error) {
    RegKey device;
    std::u16string inprocText, halText;
    const std::u16string key = ImageDeviceKey(u"0001");
    if (device.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS ||
        device.QueryString(u"INPROC_CLSID", &inprocText) != ERROR_SUCCESS ||
        device.QueryString(u"HAL_CLSID", &halText) != ERROR_SUCCESS) {
      *error = "the scanner instance 0001 is not installed";
      return false;
    }
    CLSID inproc{};
    CLSIDFromString(inprocText.c_str(), &inproc);
    HRESULT hr = CoCreateInstance(inproc, nullptr, CLSCTX_ALL, IID_IQSNHAL, reinterpret_cast<void**>(hal_.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return Failed("cannot create the in-process server", hr, error);
    std::u16string answer;
    if ((hr = Control(QSNHAL_CC_GET_SCANNERS, u"", &answer)) != S_OK)
      return Failed("the scanner list failed", hr, error);
    if ((hr = Control(QSNHAL_CC_OPEN_SCANNER, u"<HAL_CLSID>\r\n\t" + halText + u"\r\n</HAL_CLSID>", &answer)) != S_OK)
      return Failed("the open failed", hr, error);
    hr = Control(QSNHAL_CC_SET_CURRENT, SettingsRequest(o_.dpi, o_.jpeg), &answer);
    // The driver-failed result here means the settings were taken with adjustments.
    if (hr != S_OK && hr != QSNHAL_DRIVER_FAILED) return Failed("the settings were refused", hr, error);

    if (FAILED(hr = CreateInstance(outside::CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks_)) ||
        FAILED(hr = blocks_->Allocate(256 * 1024, 16)) || FAILED(hr = blocks_.As(&descriptor_)))
      return Failed("cannot make the raster blocks", hr, error);
    ComPtr<IUnknown> unknown;
    ComPtr<outside::IVBuffer> raster;
    BSTR name = nullptr;
    if (FAILED(hr = blocks_->GetBuffer(unknown.ReleaseAndGetAddressOf())) || FAILED(hr = unknown.As(&raster)) ||
        FAILED(hr = raster->GetName(&name)))
      return Failed("the raster blocks have no buffer", hr, error);
    rasterName_.assign(name, SysStringLen(name));
    SysFreeString(name);
    name = nullptr;
    if (FAILED(hr = CreateInstance(outside::CLSID_VBuffer, CLSCTX_INPROC_SERVER, &meta_)) ||
        FAILED(hr = meta_->Create(0x200000, u"Meta")) || FAILED(hr = meta_->GetName(&name)))
      return Failed("cannot make the metadata buffer", hr, error);
    metaName_.assign(name, SysStringLen(name));
    SysFreeString(name);
    LONG status = 0;
    if ((hr = hal_->LockScanner(static_cast<LONG>(::getpid()), &status, 5000)) != S_OK)
      return Failed("the lock failed", hr, error);
    locked_ = true;
    return true;
  }

  void Unlock() {
    LONG status = 0;
    if (locked_) hal_->UnlockScanner(&status);
    locked_ = false;
  }

  void Close() {
    Unlock();
    Control(QSNHAL_CC_CLOSE_SCANNER, u"", nullptr);
  }

  // One job of the sheets loaded, page by page, each block's bytes counted and freed.
  bool Job(JobResult* job, std::string* error) {
    BSTR raster = SysAllocString(rasterName_.c_str());
    BSTR meta = SysAllocString(metaName_.c_str());
    bool ok = true;
    const auto start = Clock::now();
    for (int reads = 0; ok; ++reads) {
      if (reads > 10000) {
        *error = "the job does not end";
        ok = false;
        break;
      }
      const HRESULT hr = hal_->Read(raster, meta, QSNHAL_SESSION_PAGE);
      if (FAILED(hr)) {
        ok = Failed("Read failed", hr, error);
        break;
      }
      ok = Drain(job, error);
      LONG ended = 0;
      blocks_->GetJobBoundary(&ended);
      if (ended >= outside::kBoundaryJobEnded) break;
    }
    job->seconds = Seconds(start);
    SysFreeString(raster);
    SysFreeString(meta);
    return ok;
  }

  // Round trips of one control code on the open scanner (microseconds each), with each text of `in`
  // in turn.
  std::vector<double> Rounds(LONG code, const std::vector<std::u16string>& in, int rounds, int runs,
                             std::size_t* answerBytes) {
    std::vector<double> micros;
    std::u16string answer;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      for (int i = 0; i < rounds; ++i) Control(code, in[i % in.size()], &answer);
      micros.push_back(Seconds(start) * 1e6 / rounds);
    }
    if (answerBytes != nullptr) *answerBytes = answer.size() * 2;
    return micros;
  }

 private:
  static bool Failed(const std::string& what, HRESULT hr, std::string* error) {
    *error = what + " (" + HrText(hr) + ")";
    return false;
  }

  bool Drain(JobResult* job, std::string* error) {
    for (;;) {
      LONG index = -1;
      HRESULT hr = blocks_->GetOldestFilled(&index);
      if (FAILED(hr)) return Failed("cannot look for filled blocks", hr, error);
      if (hr == S_FALSE) return true;
      LONG used = 0;
      if (FAILED(hr = blocks_->SelectBlock(index)) || FAILED(hr = blocks_->GetUsedBytes(&used)))
        return Failed("cannot read a block", hr, error);
      if (used > 0) {
        BYTE* data = nullptr;
        if (FAILED(hr = blocks_->MapRegion(0, used, &data)) || data == nullptr)
          return Failed("cannot map a block", hr, error);
        sink_ += data[0] + data[used - 1];
        blocks_->UnmapRegion(data);
      }
      job->bytes += static_cast<std::uint64_t>(used);
      if (FAILED(hr = blocks_->FreeBlock(index))) return Failed("cannot free a block", hr, error);
    }
  }

  ScanOptions o_;
  ComPtr<IQSNHAL> hal_;
  ComPtr<outside::IRasterBlocks> blocks_;
  ComPtr<outside::IRasterBlockDescriptor> descriptor_;
  ComPtr<outside::IVBuffer> meta_;
  std::u16string rasterName_, metaName_;
  bool locked_ = false;
  unsigned sink_ = 0;
};

// Each job in a session of its own, as a front end's process has it: the in-process server made,
// the scanner opened, the settings asked for, the buffers made and the scanner locked, the job, then
// unlocked and closed; all of it timed. What a front end's process adds to it is its own start.
int RunSessions(const ScanOptions& o) {
  std::vector<JobResult> sessions;
  for (int r = 0; r < o.runs; ++r) {
    if (!LoadSheets(o.control, o.sheets)) return Fail("cannot load sheets");
    JobResult job;
    job.pages = o.sheets;
    std::string error;
    const auto start = Clock::now();
    {
      Road road(o);
      if (!road.Open(&error) || !road.Job(&job, &error)) return Fail(error);
      road.Close();
    }
    job.seconds = Seconds(start);
    sessions.push_back(job);
  }
  ReportJobs(std::string("whole road, ") + (o.jpeg ? "JPEG" : "raster") +
                 ", each job in its own session (open, settings, lock, job, unlock, close),",
             sessions);
  return 0;
}

int RunRoad(int argc, char** argv) {
  ScanOptions o;
  if (!ParseScanOptions(argc, argv, &o))
    return Fail("usage: road CTL SHEETS RUNS [--jpeg] [--dpi N] [--control-rounds N] [--settings-rounds N]");
  if (FAILED(CoInitialize(nullptr))) return Fail("COM cannot start");
  int status = 0;
  {
    Road road(o);
    std::string error;
    if (!road.Open(&error)) {
      status = Fail(error);
    } else {
      std::vector<JobResult> jobs;
      // scanimage -d test writing one page of the job's byte count to /dev/null, in turn with the jobs.
      std::vector<std::string> anchorArgs;
      std::uint64_t anchorBytes = 0;
      std::vector<double> anchorMbs;
      if (o.besideScanimage && OnPath("scanimage")) {
        const double side = std::sqrt(static_cast<double>(kSideBytes * 2 * static_cast<std::uint64_t>(o.sheets)) / 3);
        anchorArgs = ScanimageArgs(static_cast<int>(std::lround(side * 25.4 / 200)), "pnm");
        ProgramRun counted;
        if (RunProgram(anchorArgs, "", &counted) && counted.status == 0) anchorBytes = counted.outputBytes;
      }
      for (int r = 0; r < o.runs && status == 0; ++r) {
        JobResult job;
        job.pages = o.sheets;
        if (anchorBytes > 0) {
          ProgramRun run;
          if (RunProgram(anchorArgs, "/dev/null", &run) && run.status == 0)
            anchorMbs.push_back(static_cast<double>(anchorBytes) / run.seconds / 1e6);
        }
        if (!LoadSheets(o.control, o.sheets)) status = Fail("cannot load sheets");
        else if (!road.Job(&job, &error)) status = Fail(error);
        else jobs.push_back(job);
      }
      if (status == 0) {
        ReportJobs(std::string("whole road, ") + (o.jpeg ? "JPEG" : "raster"), jobs);
        if (!anchorMbs.empty()) {
          Report("scanimage -d test, one page of " + std::to_string(anchorBytes) + " bytes to /dev/null (the anchor)",
                 anchorMbs, "MB/s");
          std::vector<double> roadMbs;
          for (const JobResult& j : jobs) roadMbs.push_back(static_cast<double>(j.bytes) / j.seconds / 1e6);
          RatioLine("whole road, no consumer, against scanimage to /dev/null", Median(roadMbs), Median(anchorMbs),
                    "higher is better; the goal is at least 0.5");
        }
        if (o.controlRounds > 0) {
          std::size_t answer = 0;
          // While the scanner is locked, the driver's status answer asks the engine (a command
          // and its answer over USB), so this one is more than the local server's round trip.
          Report("IQSNHAL::Control code 3 round trip, scanner locked (with the engine's status exchange)",
                 road.Rounds(QSNHAL_CC_STATUS, {u""}, o.controlRounds, o.runs, &answer), "us");
        }
        if (o.settingsRounds > 0) {
          const std::u16string request = SettingsRequest(o.dpi, o.jpeg);
          Report("settings request (code 8) on the open scanner",
                 road.Rounds(QSNHAL_CC_SET_CURRENT, {request}, o.settingsRounds, o.runs, nullptr), "us");
          // A front end switching between two modes: every request changes the settings. The
          // scan's own request is sent last again, so the scanner is left as the road set it.
          Report("settings request (code 8) on the open scanner, alternating two requests",
                 road.Rounds(QSNHAL_CC_SET_CURRENT, {request, AlternateSettingsRequest(o.dpi, o.jpeg)},
                             o.settingsRounds, o.runs, nullptr),
                 "us");
          road.Control(QSNHAL_CC_SET_CURRENT, request, nullptr);
        }
        if (o.controlRounds > 0) {
          // The cheap call itself: on the open scanner, not locked, the driver answers from what
          // it knows, so this is the road through the in-process server and the local server alone.
          road.Unlock();
          std::size_t answer = 0;
          road.Rounds(QSNHAL_CC_STATUS, {u""}, 1, 1, &answer);
          // The wire of that call: u32 length + op, object, method, code, null text, text wanted,
          // two empty VARIANTs; the reply: hr, the text and an empty VARIANT.
          const int request = 2 + 8 + 2 + 4 + 1 + 1 + 25 + 25;
          const std::size_t reply = 4 + 1 + (answer != 0 ? 5 + answer : 1) + 25;
          std::printf("code 3 wire bytes: request %d, reply %zu\n", request, reply);
          // The bare socket exchange of the same sizes, pair for pair with the call after a round
          // of each to warm up, the one or the other first in turn; the ratio is the median of the
          // pairs' own, so a moment of load falls on both sides of a pair.
          EchoPeer peer(static_cast<std::uint32_t>(request), static_cast<std::uint32_t>(reply));
          std::vector<double> calls, bare, pairs;
          if (peer.Ready()) {
            peer.Rounds(o.controlRounds / 4 + 1);
            road.Rounds(QSNHAL_CC_STATUS, {u""}, o.controlRounds / 4 + 1, 1, nullptr);
          }
          for (int r = 0; r < 2 * o.runs && peer.Ready(); ++r) {
            double call = 0, echo = 0;
            if (r % 2 == 0) echo = peer.Rounds(o.controlRounds);
            call = road.Rounds(QSNHAL_CC_STATUS, {u""}, o.controlRounds, 1, nullptr).front();
            if (r % 2 == 1) echo = peer.Rounds(o.controlRounds);
            if (echo <= 0) break;
            calls.push_back(call);
            bare.push_back(echo);
            pairs.push_back(call / echo);
          }
          Report("IQSNHAL::Control code 3 round trip", calls, "us");
          Report("bare Unix-socket round trip " + std::to_string(request) + "/" + std::to_string(reply) + " bytes", bare,
                 "us");
          if (!pairs.empty())
            std::printf("ratio, IQSNHAL::Control code 3 against the bare socket round trip, pair for pair: %.2f (lower is "
                        "better; the goal is at most 1.5)\n", Median(pairs));
        }
      }
      road.Close();
    }
  }
  if (status == 0 && o.sessions) status = RunSessions(o);
  CoUninitialize();
  std::printf("peak RSS of the front end: %ld kB\n", PeakRssKb());
  return status;
}

// ---- image files, the front end beside scanimage ----

// The resolution at which a test page holds as many pixels as a letter 300-dpi side.
int SideDpi() { return static_cast<int>(std::lround(std::sqrt(kSideBytes / 3.0) * 25.4 / 200)); }

// Milliseconds of CPU per megabyte.
double MsPerMb(double cpuSeconds, std::uint64_t bytes) {
  return bytes > 0 ? cpuSeconds * 1e3 / (static_cast<double>(bytes) / 1e6) : 0;
}

int RunFiles(int argc, char** argv) {
  if (argc < 6) return Fail("usage: files CTL SHEETS RUNS OUT_DIR");
  const std::string control = argv[2], out = argv[5];
  const int sheets = std::atoi(argv[3]), runs = std::atoi(argv[4]);
  if (sheets < 1 || runs < 1) return Fail("usage: files CTL SHEETS RUNS OUT_DIR");
  const std::string frontend = OwnFolder() + "/tt35-frontend";
  const bool scanimage = OnPath("scanimage");
  // As many test pages as hold the job's bytes, at the resolution whose two pages hold two sheets.
  const int dpi = 522;
  const std::uint64_t pageBytes = 3ull * TestPagePixels(dpi) * TestPagePixels(dpi);
  const std::uint64_t jobBytes = kSideBytes * 2 * static_cast<std::uint64_t>(sheets);
  const long pages = std::max<long>(1, std::lround(static_cast<double>(jobBytes) / static_cast<double>(pageBytes)));
  struct Contender {
    std::string what;
    std::vector<std::string> args;
    bool frontEnd;
    std::string format;
    std::vector<double> mbs, pagesPerSecond, peakKb;
    // CPU per MB written, ms: the program's own, and for the front end each process of the road.
    std::vector<double> cpu, engine, service, platformd, road;
  };
  std::vector<Contender> contenders;
  for (const char* format : {"pnm", "png"}) {
    if (scanimage) {
      std::vector<std::string> a = ScanimageArgs(dpi, format);
      a.push_back("--batch=" + out + "/p%d." + format);
      a.push_back("--batch-count=" + std::to_string(pages));
      contenders.push_back({std::string("scanimage -d test, ") + std::to_string(pages) + " pages to " + format +
                                " files (the anchor)",
                            a, false, format, {}, {}, {}, {}, {}, {}, {}, {}});
    }
    contenders.push_back({std::string("tt35-frontend, ") + std::to_string(sheets) + " sheets to " + format + " files",
                          {frontend, out, "--paper", "letter", "--dpi", "300", "--format", format}, true, format,
                          {}, {}, {}, {}, {}, {}, {}, {}});
  }
  // JPEG: as many pages as the front end writes sides, each of a side's pixels.
  const int sides = 2 * sheets;
  if (scanimage) {
    std::vector<std::string> a = ScanimageArgs(SideDpi(), "jpeg");
    a.push_back("--batch=" + out + "/p%d.jpg");
    a.push_back("--batch-count=" + std::to_string(sides));
    contenders.push_back({"scanimage -d test, " + std::to_string(sides) + " pages of a side's pixels to jpeg files (the anchor)",
                          a, false, "jpeg", {}, {}, {}, {}, {}, {}, {}, {}});
  }
  contenders.push_back({"tt35-frontend, " + std::to_string(sheets) + " sheets to jpeg files",
                        {frontend, out, "--paper", "letter", "--dpi", "300", "--format", "jpeg"}, true, "jpeg",
                        {}, {}, {}, {}, {}, {}, {}, {}});
  std::vector<double> startup, teardown, jpegJob;
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  for (int r = 0; r < runs; ++r) {
    for (Contender& c : contenders) {
      EmptyFolder(out);
      if (c.frontEnd && !LoadSheets(control, sheets)) return Fail("cannot load sheets");
      const RoadCpu before = RoadProcessesCpu();
      ProgramRun run;
      if (!RunProgram(c.args, c.frontEnd ? "" : "/dev/null", &run) || run.status != 0)
        return Fail(c.what + " failed (exit " + std::to_string(run.status) + ")" + ErrorTail());
      const RoadCpu used = CpuSince(before);
      const std::uint64_t bytes = EmptyFolder(out);
      c.mbs.push_back(static_cast<double>(bytes) / run.seconds / 1e6);
      c.pagesPerSecond.push_back((c.frontEnd ? sheets : c.format == "jpeg" ? sides : pages) / run.seconds);
      c.peakKb.push_back(static_cast<double>(run.peakKb));
      // Per MB of the pixels written; a JPEG job by the pixels of its sides.
      const std::uint64_t pixels = c.format == "jpeg" ? kSideBytes * static_cast<std::uint64_t>(sides) : bytes;
      c.cpu.push_back(MsPerMb(run.cpu, pixels));
      if (c.frontEnd && used.found) {
        c.engine.push_back(MsPerMb(used.engine, pixels));
        c.service.push_back(MsPerMb(used.service, pixels));
        c.platformd.push_back(MsPerMb(used.platformd, pixels));
        c.road.push_back(MsPerMb(used.engine + used.service + used.platformd + run.cpu, pixels));
      }
      if (!c.frontEnd) continue;
      // From the start to the first read (discovery, activation, open, settings, lock), and from
      // the last side written to the end (unlock, close, release).
      double locked = -1, lastSide = -1;
      for (const auto& [at, line] : run.lines) {
        if (locked < 0 && line.rfind("Locked;", 0) == 0) locked = at;
        if (line.rfind("  sheet ", 0) == 0) lastSide = at;
      }
      if (locked >= 0) startup.push_back(locked * 1e3);
      if (lastSide >= 0) teardown.push_back((run.seconds - lastSide) * 1e3);
      // The JPEG job as the road's jobs are timed: from the first read on the locked scanner to the
      // job's last side, here with its files written.
      if (c.format == "jpeg" && locked >= 0 && lastSide > locked) jpegJob.push_back(sheets / (lastSide - locked));
    }
  }
  const Contender* anchor = nullptr;
  for (const Contender& c : contenders) {
    if (c.format == "jpeg") {
      Report(c.what + ", whole process", c.pagesPerSecond, "pages/s");
      if (!c.frontEnd) anchor = &c;
      else if (anchor != nullptr && anchor->format == "jpeg")
        RatioLine(c.what + " (whole process, sides/s) against " + anchor->what + " (whole process)",
                  Median(c.pagesPerSecond) * 2, Median(anchor->pagesPerSecond),
                  "higher is better; the goal is at least 1");
      continue;
    }
    Report(c.what + ", whole process", c.mbs, "MB/s");
    if (!c.frontEnd) anchor = &c;
    else if (anchor != nullptr)
      RatioLine(c.what + " against " + anchor->what, Median(c.mbs), Median(anchor->mbs),
                "higher is better; the goal is at least 1.0 with cores free, 0.7 with every core busy");
  }
  // CPU per MB of the pixels written: every process of the road beside scanimage's one.
  const Contender* cpuAnchor = nullptr;
  for (const Contender& c : contenders) {
    const std::string unit = c.format == "jpeg" ? " of a side's pixels" : " written";
    if (!c.frontEnd) {
      Report("CPU per MB" + unit + ", " + c.what, c.cpu, "ms");
      cpuAnchor = &c;
      continue;
    }
    Report("CPU per MB" + unit + ", " + c.what + ", the front end", c.cpu, "ms");
    if (c.road.empty()) continue;
    Report("CPU per MB" + unit + ", " + c.what + ", the engine", c.engine, "ms");
    Report("CPU per MB" + unit + ", " + c.what + ", the service", c.service, "ms");
    Report("CPU per MB" + unit + ", " + c.what + ", platformd", c.platformd, "ms");
    Report("CPU per MB" + unit + ", " + c.what + ", the road (engine, service, platformd, front end)", c.road, "ms");
    if (cpuAnchor != nullptr && cpuAnchor->format == c.format)
      RatioLine("CPU per MB" + unit + ", the road of " + c.what + " against " + cpuAnchor->what, Median(c.road),
                Median(cpuAnchor->cpu),
                c.format == "pnm" ? "lower is better; the goal is at most 1.5" : "lower is better");
  }
  for (const Contender& c : contenders) Report("peak resident memory of " + c.what, c.peakKb, "kB");
  std::printf("(a side is %llu kB)\n", static_cast<unsigned long long>(kSideBytes / 1024));
  Report("tt35-frontend, from its start to the first read", startup, "ms");
  Report("tt35-frontend, from the last side written to its end", teardown, "ms");
  if (!jpegJob.empty())
    Report("tt35-frontend, " + std::to_string(sheets) + " sheets to jpeg files, its job (first read to last side written)",
           jpegJob, "pages/s");
  return 0;
}

// ---- a job's fixed cost ----

// The front end's whole process on one duplex sheet, step by step as its verbose lines come, in
// turn with scanimage writing two pages of the same bytes; each program's CPU and the road's.
int RunFixed(int argc, char** argv) {
  if (argc < 5) return Fail("usage: fixed CTL RUNS OUT_DIR");
  const std::string control = argv[2], out = argv[4];
  const int runs = std::atoi(argv[3]);
  if (runs < 1) return Fail("usage: fixed CTL RUNS OUT_DIR");
  const std::string frontend = OwnFolder() + "/tt35-frontend";
  const bool scanimage = OnPath("scanimage");
  std::vector<std::string> anchorArgs = ScanimageArgs(SideDpi(), "pnm");
  anchorArgs.push_back("--batch=" + out + "/p%d.pnm");
  anchorArgs.push_back("--batch-count=2");
  const std::vector<std::string> frontArgs = {frontend, out, "--paper", "letter", "--dpi", "300", "--format", "pnm",
                                              "--verbose"};
  // A step ends with the first line that begins with its mark, in this order.
  const std::vector<std::pair<const char*, const char*>> steps = {
      {"start", "[verbose] scanner list of the in-process server"},
      {"open", "Opened the scanner"},
      {"settings", "[verbose] the settings (code 8) answered"},
      {"lock", "[verbose] the lock answered"},
      {"job", nullptr},  // to the last side written
      {"close", "[verbose] the close (code 15) answered"},
      {"end", ""},  // to the process's end
  };
  std::vector<std::vector<double>> stepMs(steps.size());
  std::vector<double> frontWhole, anchorWhole, ratios, frontCpu, anchorCpu, engine, service, platformd;
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  for (int r = 0; r < runs; ++r) {
    ProgramRun anchor;
    if (scanimage) {
      EmptyFolder(out);
      if (!RunProgram(anchorArgs, "/dev/null", &anchor) || anchor.status != 0) return Fail("scanimage failed" + ErrorTail());
      anchorWhole.push_back(anchor.seconds * 1e3);
      anchorCpu.push_back(anchor.cpu * 1e3);
    }
    EmptyFolder(out);
    if (!LoadSheets(control, 1)) return Fail("cannot load sheets");
    const RoadCpu before = RoadProcessesCpu();
    ProgramRun run;
    if (!RunProgram(frontArgs, "", &run) || run.status != 0)
      return Fail("tt35-frontend failed (exit " + std::to_string(run.status) + ")" + ErrorTail());
    const RoadCpu used = CpuSince(before);
    EmptyFolder(out);
    std::vector<double> at(steps.size(), -1);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].second == nullptr) {
        for (const auto& [when, line] : run.lines)
          if (line.rfind("  sheet ", 0) == 0) at[i] = when;
      } else if (*steps[i].second == 0) {
        at[i] = run.seconds;
      } else {
        for (const auto& [when, line] : run.lines)
          if (line.rfind(steps[i].second, 0) == 0) {
            at[i] = when;
            break;
          }
      }
    }
    bool whole = true;
    for (std::size_t i = 0; i < steps.size(); ++i) whole = whole && at[i] >= (i == 0 ? 0 : at[i - 1]);
    if (!whole) return Fail("tt35-frontend's steps not all seen in its output");
    for (std::size_t i = 0; i < steps.size(); ++i) stepMs[i].push_back((at[i] - (i == 0 ? 0 : at[i - 1])) * 1e3);
    frontWhole.push_back(run.seconds * 1e3);
    frontCpu.push_back(run.cpu * 1e3);
    if (used.found) {
      engine.push_back(used.engine * 1e3);
      service.push_back(used.service * 1e3);
      platformd.push_back(used.platformd * 1e3);
    }
    if (scanimage) ratios.push_back(run.seconds / anchor.seconds);
  }
  for (std::size_t i = 0; i < steps.size(); ++i)
    Report(std::string("fixed cost, tt35-frontend one duplex sheet, step ") + steps[i].first, stepMs[i], "ms");
  Report("fixed cost, tt35-frontend one duplex sheet to pnm files, whole process", frontWhole, "ms");
  Report("fixed cost, the front end's own CPU", frontCpu, "ms");
  if (!engine.empty()) {
    Report("fixed cost, the engine's CPU", engine, "ms");
    Report("fixed cost, the service's CPU", service, "ms");
    Report("fixed cost, platformd's CPU", platformd, "ms");
  }
  if (scanimage) {
    Report("fixed cost, scanimage -d test two pages of a side's bytes to pnm files, whole process (the anchor)",
           anchorWhole, "ms");
    Report("fixed cost, scanimage's CPU", anchorCpu, "ms");
    std::printf("ratio, fixed cost, tt35-frontend one sheet against scanimage two pages, whole process, run for run: "
                "%.2f (lower is better; the goal is at most 2)\n", Median(ratios));
  }
  return 0;
}

constexpr char kHelp[] =
    "usage: tt35-bench MODE ...   the driver set's throughput figures, each a median of several runs\n"
    "  tt35-bench memcpy BYTES RUNS\n"
    "      memcpy between two touched buffers (GB/s)\n"
    "  tt35-bench socket REQUEST REPLY ROUNDS RUNS\n"
    "      request/reply round trips over a Unix stream socket to a forked echo process\n"
    "  tt35-bench lld CTL SHEETS RUNS [--jpeg] [--dpi N]\n"
    "      SHEETS fed through the engine's control socket CTL and read through the driver library\n"
    "  tt35-bench road CTL SHEETS RUNS [--jpeg] [--dpi N] [--control-rounds N] [--settings-rounds N]\n"
    "                  [--beside-scanimage] [--sessions]\n"
    "      as a front end, through the installed service; then the round trips of Control calls\n"
    "  tt35-bench files CTL SHEETS RUNS OUT_DIR\n"
    "      tt35-frontend writing SHEETS to image files, in turn with scanimage writing the same bytes\n"
    "  tt35-bench fixed CTL RUNS OUT_DIR\n"
    "      tt35-frontend's whole process on one sheet, step by step, in turn with scanimage\n"
    "  --help       this text\n"
    "  --version    the version of the build\n";

}  // namespace

int main(int argc, char** argv) {
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-bench", kHelp)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::atexit([] { ::unlink(ErrorFile().c_str()); });
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "memcpy") return RunMemcpy(argc, argv);
  if (mode == "socket") return RunSocket(argc, argv);
  if (mode == "lld") return RunLld(argc, argv);
  if (mode == "road") return RunRoad(argc, argv);
  if (mode == "files") return RunFiles(argc, argv);
  if (mode == "fixed") return RunFixed(argc, argv);
  std::fprintf(stderr, "usage: tt35-bench memcpy|socket|lld|road|files|fixed ... (tt35-bench --help says more)\n");
  return 2;
}
