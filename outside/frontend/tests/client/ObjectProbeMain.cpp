// A process that tries to open other processes' named objects and a user's hive, and prints
// what each attempt met: one line per name, "<error> <name>" (0: opened). Names of mappings start
// with "m:", of events with "e:", of hives (under HKEY_USERS) with "k:". "S:" makes a semaphore
// nobody can take (count 0), "E:" a manual-reset event left unset, "M:" a mapping of 4096 bytes; with "hold" last, it then keeps
// what it made until its standard input closes. The identity it announces is whatever its
// environment gives it.
//
//   frontend_object_probe m:<name> e:<name> k:<SID> S:<name> E:<name> M:<name> ... [hold]
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/mapping.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  using namespace platform;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "hold") {
      std::fflush(stdout);
      char c;
      while (::read(0, &c, 1) > 0) {
      }
      return 0;
    }
    if (arg.size() < 2 || arg[1] != ':') return 2;
    const std::u16string name = FromUtf8(arg.substr(2));
    DWORD error = 0;
    if (arg[0] == 'm' || arg[0] == 'e') {
      HANDLE h = arg[0] == 'm' ? OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str())
                               : OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
      error = h ? 0 : GetLastError();
      if (h) CloseHandle(h);
    } else if (arg[0] == 'S' || arg[0] == 'E' || arg[0] == 'M') {
      [[maybe_unused]] HANDLE h = arg[0] == 'S'   ? CreateSemaphoreW(nullptr, 0, 1, name.c_str())
                 : arg[0] == 'E' ? CreateEventW(nullptr, TRUE, FALSE, name.c_str())
                                 : CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
      error = GetLastError();  // kept open: 0 when made, 183 when found
    } else if (arg[0] == 'k') {
      HKEY key = nullptr;
      error = static_cast<DWORD>(RegOpenKeyExW(HKEY_USERS, name.c_str(), 0, KEY_READ, &key));
      if (key) RegCloseKey(key);
    } else {
      return 2;
    }
    std::printf("%u %s\n", static_cast<unsigned>(error), arg.c_str());
  }
  return 0;
}
