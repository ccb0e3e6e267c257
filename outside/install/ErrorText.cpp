/*
 * Turns numeric error codes into text for messages, adding words when a code is in one of two
 * fixed tables. HresultText looks in the HRESULT table first and falls back to the Win32 table for
 * wrapped system errors, while Win32ErrorText uses the Win32 table directly. ExitCodeText picks
 * the form by the code's top bit. An unlisted code still yields its number.
 */
#include "ErrorText.h"

#include <cstdio>
#include <iterator>

namespace install {
namespace {

// The words are string literals, so pointers to them stay valid for the whole run.
struct Known {
  platform::DWORD code;
  const char* words;
};

// The codes the install's calls answer; others show as their number alone.
constexpr Known kWin32[] = {
    {2, "the file was not found"},
    {3, "the path was not found"},
    {5, "access denied"},
    {6, "the handle is not valid"},
    {21, "the device is not ready"},
    {87, "a parameter is not valid"},
    {1056, "the service is already running"},
    {1060, "the service is not installed"},
    {1061, "the service cannot take controls now"},
    {1062, "the service has not been started"},
    {1072, "the service is marked for deletion"},
    {1167, "the device is not connected"},
    {1460, "the wait timed out"},
};

constexpr Known kHresults[] = {
    {0x80004001u, "not implemented"},
    {0x80004002u, "no such interface"},
    {0x80004003u, "invalid pointer"},
    {0x80004004u, "operation aborted"},
    {0x80004005u, "unspecified failure"},
    {0x8000FFFFu, "unexpected failure"},
    {0x80070005u, "access denied"},
    {0x8007000Eu, "out of memory"},
    {0x80070057u, "a parameter is not valid"},
    {0x80040154u, "class not registered"},
    {0x800401F0u, "COM is not initialised"},
    {0x80080005u, "the server program failed to start"},
    {0x80010108u, "the server is disconnected"},
};

// Linear search; nullptr means the code is not listed, and callers must test for it before
// printing.
const char* Words(const Known* table, std::size_t count, platform::DWORD code) {
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].code == code) return table[i].words;
  return nullptr;
}

}  // namespace

std::string HresultText(platform::HRESULT hr) {
  const auto code = static_cast<platform::DWORD>(hr);
  char text[80];
  const char* words = Words(kHresults, std::size(kHresults), code);
  // For example, 0x80070002 is not in the first table; its upper half is 0x8007, so the low half,
  // 2, is looked up and the result is "0x80070002 (the file was not found)".
  if (words == nullptr && (code & 0xFFFF0000u) == 0x80070000u) {
    // A system error carried as an HRESULT.
    words = Words(kWin32, std::size(kWin32), code & 0xFFFFu);
  }
  // The longest entry has 36 characters and gives 49 with the code and brackets, well within the
  // 80 of the buffer; snprintf would cut a longer one short.
  if (words != nullptr) std::snprintf(text, sizeof text, "0x%08X (%s)", code, words);
  else std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

std::string Win32ErrorText(platform::DWORD error) {
  const char* words = Words(kWin32, std::size(kWin32), error);
  return "error " + std::to_string(error) + (words != nullptr ? std::string(": ") + words : std::string());
}

// Bit 31 decides: 0x80004005 is shown as an HRESULT with its words, 7 as "exit code 7".
std::string ExitCodeText(platform::DWORD code) {
  if ((code & 0x80000000u) != 0) return HresultText(static_cast<platform::HRESULT>(code));
  return "exit code " + std::to_string(code);
}

}  // namespace install
