// The emitter library: receives every log record of a process through its export "Emit" and, when
// the environment variable TT35_EMITTER_CAPTURE names a file (Windows path), appends each record to it
// as one flushed UTF-8 line. "#load\t<library path>" and "#unload\t<library path>" mark the library's
// load and unload, so a swap of emitters can be followed in the file.
#include <mutex>
#include <string>

#include "CaptureLine.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/loader.h"
#include "platform/text.h"

using namespace platform;

extern "C" __attribute__((visibility("default"))) HRESULT Emit(LPCWSTR maker, DWORD level,
                                                               DWORD processId, DWORD threadId,
                                                               LPCWSTR timeText,
                                                               LPCWSTR applicationFeature,
                                                               LPCWSTR text);

namespace {

class Capture {
 public:
  Capture() {
    WCHAR path[1024];
    DWORD length = GetEnvironmentVariableW(u"TT35_EMITTER_CAPTURE", path, 1024);
    if (length == 0 || length >= 1024) return;
    if (!file_.Open(std::u16string_view(path, length), u"ab")) return;
    self_ = OwnPath();
    Append("#load\t" + emitter::EscapeField(self_.c_str()) + "\n");
  }

  ~Capture() {
    if (!file_.IsOpen()) return;
    Append("#unload\t" + emitter::EscapeField(self_.c_str()) + "\n");
    file_.Close();
  }

  void Append(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_.IsOpen()) return;
    file_.WriteBytes(line.data(), line.size());
    file_.Flush();
  }

 private:
  static std::u16string OwnPath() {
    HMODULE self = detail::ModuleFromAddress(reinterpret_cast<const void*>(&Emit));
    WCHAR path[1024];
    DWORD length = self != nullptr ? GetModuleFileNameW(self, path, 1024) : 0;
    if (length == 0 || length >= 1024) return {};
    return std::u16string(path, length);
  }

  std::mutex lock_;
  StreamFile file_;
  std::u16string self_;
};

Capture g_capture;

}  // namespace

extern "C" HRESULT Emit(LPCWSTR maker, DWORD level, DWORD processId, DWORD threadId,
                        LPCWSTR timeText, LPCWSTR applicationFeature, LPCWSTR text) {
  try {
    g_capture.Append(emitter::RecordLine(maker, level, processId, threadId, timeText,
                                         applicationFeature, text));
  } catch (...) {
    // A record that cannot be captured is dropped; the logging process goes on.
  }
  return S_OK;
}
