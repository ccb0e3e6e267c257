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
//       as a front end: the installed instance 0001's in-process server, the service, framework
//       raster blocks; the job's bytes are counted in the blocks, not kept (MB/s, pages/s); then the
//       round trip of Control code 3 on the locked scanner (it asks the engine for its status then)
//       and of a settings request (code 8), the same request again and again and two in turn, and last the cheap Control (code 3) on the open scanner
//       once it is unlocked, where no engine exchange is in it
//
// The engine must be running with its delays off; the road needs the installed, started service.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HalControl.h"
#include "LLDExports.h"
#include "LLD_CC.h"
#include "SettingsRequest.h"
#include "outside/PipelineFramework.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/iqsnhal.h"
#include "platform/loader.h"
#include "platform/oleauto.h"
#include "common/ToolCommandLine.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"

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

struct ScanOptions {
  std::string control;
  int sheets = 1;
  int runs = 5;
  bool jpeg = false;
  int dpi = 300;
  int controlRounds = 2000;
  int settingsRounds = 20;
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

int RunSocket(int argc, char** argv) {
  if (argc < 6) return Fail("usage: socket REQUEST REPLY ROUNDS RUNS");
  const std::uint32_t request = static_cast<std::uint32_t>(std::atoi(argv[2]));
  const std::uint32_t reply = static_cast<std::uint32_t>(std::atoi(argv[3]));
  const int rounds = std::atoi(argv[4]), runs = std::atoi(argv[5]);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return Fail("no socket pair");
  std::vector<char> frame(4 + std::max(request, reply), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    while (ReceiveFrame(fds[1], frame) && SendFrame(fds[1], frame, reply)) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<double> micros;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      if (!SendFrame(fds[0], frame, request) || !ReceiveFrame(fds[0], frame)) return Fail("echo process gone");
    }
    micros.push_back(Seconds(start) * 1e6 / rounds);
  }
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  Report("bare Unix-socket round trip " + std::to_string(request) + "/" + std::to_string(reply) + " bytes", micros,
         "us");
  return 0;
}

// ---- driver exports alone ----

std::u16string OnlineEventName(const std::u16string& path) {
  std::u16string upper;
  for (char16_t c : path) upper.push_back(towupper(c));
  const std::size_t from = upper.find(u"VID_"), to = upper.find(u"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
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
  const std::size_t cdata = devices.find(u"<![CDATA[");
  if (cdata == std::u16string::npos) return Fail("no scanner present");
  const std::u16string path = devices.substr(cdata + 9, devices.find(u"]]>", cdata + 9) - cdata - 9);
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
  if (!run(handle, LLD_CC_SET_CURRENT, SettingsRequest(o.dpi, o.jpeg).c_str(), nullptr, nullptr, 0, nullptr, nullptr) &&
      lastError.find(u"<ErrorCode>32780<") == std::u16string::npos)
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
    const std::u16string key =
        u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";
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
    if ((hr = Control(0, u"", &answer)) != S_OK) return Failed("the scanner list failed", hr, error);
    if ((hr = Control(14, u"<HAL_CLSID>\r\n\t" + halText + u"\r\n</HAL_CLSID>", &answer)) != S_OK)
      return Failed("the open failed", hr, error);
    hr = Control(8, SettingsRequest(o_.dpi, o_.jpeg), &answer);
    if (hr != S_OK && hr != 12) return Failed("the settings were refused", hr, error);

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
    Control(15, u"", nullptr);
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
      const HRESULT hr = hal_->Read(raster, meta, 3);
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
      for (int r = 0; r < o.runs && status == 0; ++r) {
        JobResult job;
        job.pages = o.sheets;
        if (!LoadSheets(o.control, o.sheets)) status = Fail("cannot load sheets");
        else if (!road.Job(&job, &error)) status = Fail(error);
        else jobs.push_back(job);
      }
      if (status == 0) {
        ReportJobs(std::string("whole road, ") + (o.jpeg ? "JPEG" : "raster"), jobs);
        if (o.controlRounds > 0) {
          std::size_t answer = 0;
          // While the scanner is locked, the driver's status answer asks the engine (a command
          // and its answer over USB), so this one is more than the local server's round trip.
          Report("IQSNHAL::Control code 3 round trip, scanner locked (with the engine's status exchange)",
                 road.Rounds(3, {u""}, o.controlRounds, o.runs, &answer), "us");
        }
        if (o.settingsRounds > 0) {
          const std::u16string request = SettingsRequest(o.dpi, o.jpeg);
          Report("settings request (code 8) on the open scanner",
                 road.Rounds(8, {request}, o.settingsRounds, o.runs, nullptr), "us");
          // A front end switching between two modes: every request changes the settings. The
          // scan's own request is sent last again, so the scanner is left as the road set it.
          Report("settings request (code 8) on the open scanner, alternating two requests",
                 road.Rounds(8, {request, AlternateSettingsRequest(o.dpi, o.jpeg)}, o.settingsRounds, o.runs,
                             nullptr),
                 "us");
          road.Control(8, request, nullptr);
        }
        if (o.controlRounds > 0) {
          // The cheap call itself: on the open scanner, not locked, the driver answers from what
          // it knows, so this is the road through the in-process server and the local server alone.
          road.Unlock();
          std::size_t answer = 0;
          Report("IQSNHAL::Control code 3 round trip", road.Rounds(3, {u""}, o.controlRounds, o.runs, &answer), "us");
          // The wire of that call: u32 length + op, object, method, code, null text, text wanted,
          // two empty VARIANTs; the reply: hr, the text and an empty VARIANT.
          std::printf("code 3 wire bytes: request %d, reply %zu\n", 2 + 8 + 2 + 4 + 1 + 1 + 25 + 25,
                      4 + 1 + (answer != 0 ? 5 + answer : 1) + 25);
        }
      }
      road.Close();
    }
  }
  CoUninitialize();
  std::printf("peak RSS of the front end: %ld kB\n", PeakRssKb());
  return status;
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
    "      as a front end, through the installed service; then the round trips of Control calls\n"
    "  --help       this text\n"
    "  --version    the version of the build\n";

}  // namespace

int main(int argc, char** argv) {
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-bench", kHelp)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "memcpy") return RunMemcpy(argc, argv);
  if (mode == "socket") return RunSocket(argc, argv);
  if (mode == "lld") return RunLld(argc, argv);
  if (mode == "road") return RunRoad(argc, argv);
  std::fprintf(stderr, "usage: tt35-bench memcpy|socket|lld|road ... (tt35-bench --help says more)\n");
  return 2;
}
