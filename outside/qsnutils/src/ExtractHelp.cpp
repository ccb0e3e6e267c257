// The help extractor: copies the help file named by the source path to the destination path. Each
// call is appended to the file that the environment variable TT35_QSNUTILS_RECORD (the process's
// Windows environment block) names, as one UTF-8 line "<source>\t<destination>\t<1 or 0>", so a test
// sees the calls of a caller that loads and releases the library.
#include <string>

#include "outside/HelpExtractor.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"

using namespace platform;

namespace {

void Record(const char16_t* source, const char16_t* destination, BOOL result) {
  WCHAR path[1024];
  DWORD n = GetEnvironmentVariableW(u"TT35_QSNUTILS_RECORD", path, 1024);
  if (n == 0 || n >= 1024) return;
  StreamFile file;
  if (!file.Open(path, u"ab")) return;
  std::string line = ToUtf8(source ? source : u"(null)");
  line += '\t';
  line += ToUtf8(destination ? destination : u"(null)");
  line += result ? "\t1\n" : "\t0\n";
  file.WriteBytes(line.data(), line.size());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL ExtractHELP(const char16_t* source,
                                                                 const char16_t* destination) {
  BOOL result = FALSE;
  std::string bytes;
  if (source && destination && *source && *destination && ReadWholeFile(source, &bytes) &&
      WriteWholeFile(destination, bytes)) {
    result = TRUE;
  }
  Record(source, destination, result);
  return result;
}
