// The Windows-style environment block of the process, and how it travels to child processes.
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/env.h"
#include "platform/text.h"

namespace platform {
namespace {

std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  // Each key of the block passes through here, which makes lookups ignore case: "Path" and "PATH"
  // both give the key "PATH".
  for (auto& c : out) c = towupper(c);
  return out;
}

using Block = std::map<std::u16string, std::pair<std::u16string, std::u16string>>;  // by upper name

Block DefaultBlock() {
  static constexpr std::pair<const char16_t*, const char16_t*> kDefaults[] = {
      {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
      {u"CommonProgramFiles", u"C:\\Program Files\\Common Files"},
      {u"CommonProgramFiles(x86)", u"C:\\Program Files (x86)\\Common Files"},
      {u"Path", u"C:\\Windows\\system32;C:\\Windows"},
      {u"ProgramData", u"C:\\ProgramData"},
      {u"ProgramFiles", u"C:\\Program Files"},
      {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
      {u"SystemDrive", u"C:"},
      {u"SystemRoot", u"C:\\Windows"},
      {u"windir", u"C:\\Windows"},
  };
  Block block;
  // Only the key is upper-cased; the pair keeps the spelling above, so looking up "WINDIR" finds
  // the entry that still reports its name as "windir".
  for (const auto& [name, value] : kDefaults) block[Upper(name)] = {name, value};
  return block;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the text with "%", "=" and bytes outside 0x20 to 0x7E written as "%" and two hex digits.
// An encoded name or value thus holds neither a newline nor "=", the two separators Decode splits
// at. "é" is the bytes C3 A9 and becomes "%C3%A9".
void Escape(std::string_view utf8, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : utf8) {
    // Where char is signed, byte 0xC3 would be negative and its shift would index before the start
    // of kHex.
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7E || b == '%' || b == '=') {
      *out += '%';
      *out += kHex[b >> 4];
      *out += kHex[b & 15];
    } else {
      *out += ch;
    }
  }
}

// Appends the decoded bytes to out. On false, out may already hold the part before the bad escape,
// so the caller must discard it.
bool Unescape(std::string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      *out += c;
      continue;
    }
    // Both digits must lie inside the text: for "%41" at i = 0 the test is 2 >= 3 and decoding
    // goes on, for "%4" it is 2 >= 2 and the text is refused.
    if (i + 2 >= text.size()) return false;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Parses lines of name=value into a local block and moves it out only at the end, so a malformed
// line leaves the caller's block as it was. Names that differ only in case share a key, and the
// last one wins.
bool Decode(std::string_view encoded, Block* block) {
  Block result;
  size_t start = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find('\n', start);
    if (end == std::string_view::npos) end = encoded.size();
    std::string_view line = encoded.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // The first "=" is the separator, since Escape writes one inside a name as "%3D". A line
    // without a name is refused.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string name, value;
    if (!Unescape(line.substr(0, eq), &name) || !Unescape(line.substr(eq + 1), &value)) return false;
    std::u16string wideName = FromUtf8(name);
    result[Upper(wideName)] = {wideName, FromUtf8(value)};
  }
  *block = std::move(result);
  return true;
}

struct EnvState {
  std::mutex lock;
  bool loaded = false;
  Block block;
};

EnvState& State() {
  static EnvState* state = new EnvState;  // never destroyed: used from threads at exit
  return *state;
}

// The block, loaded at first use from the launcher's variable or the default. Caller holds the lock.
Block& Current(EnvState& s) {
  if (!s.loaded) {
    const char* inherited = std::getenv(kEnvironmentBlockVariable);
    // A malformed variable falls back to the defaults as a whole; no part of it is kept.
    if (!inherited || !Decode(inherited, &s.block)) s.block = DefaultBlock();
    s.loaded = true;
  }
  return s.block;
}

bool ValidName(std::u16string_view name) {
  // The search starts at index 1, so a leading "=" is allowed: "=C:" is a valid name, "A=B" is
  // not.
  return !name.empty() && name.find(u'=', 1) == std::u16string_view::npos;
}

}  // namespace

// Returns the length without the terminator when the value was copied, or the size needed with it
// when the buffer is null or too small. For "C:" that is 2 with nSize 3 or more, and 3 with nSize
// 2.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The value is copied out so that the lock is not held while the caller's buffer is written.
  std::u16string value;
  {
    EnvState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    Block& block = Current(s);
    auto it = block.find(Upper(lpName));
    if (it == block.end()) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    value = it->second.second;
  }
  if (!lpBuffer || value.size() + 1 > nSize) return static_cast<DWORD>(value.size() + 1);
  value.copy(lpBuffer, value.size());
  lpBuffer[value.size()] = 0;
  // An empty value returns 0, as a failure does; clearing the last error lets the caller tell the
  // two apart.
  if (value.empty()) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  if (!lpName || !ValidName(lpName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EnvState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Block& block = Current(s);
  std::u16string key = Upper(lpName);
  // A null value removes the variable; removing one that does not exist succeeds too.
  if (!lpValue) {
    block.erase(key);
    return TRUE;
  }
  auto it = block.find(key);
  if (it != block.end()) {
    // Only the value is replaced: setting "PATH" over "Path" keeps the spelling "Path".
    it->second.second = lpValue;
  } else {
    block[key] = {lpName, lpValue};
  }
  return TRUE;
}

// Replaces each %name% that is set and keeps other text as it stands. Inserted values are not
// scanned again, so a "%" inside a value is left alone. Returns the size needed with the
// terminator, whether or not it fitted.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view src(lpSrc);
  std::u16string out;
  {
    EnvState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    Block& block = Current(s);
    size_t i = 0;
    while (i < src.size()) {
      size_t open = src.find(u'%', i);
      if (open == std::u16string_view::npos) {
        out += src.substr(i);
        break;
      }
      out += src.substr(i, open - i);
      size_t close = src.find(u'%', open + 1);
      if (close == std::u16string_view::npos) {
        out += src.substr(open);
        break;
      }
      std::u16string_view name = src.substr(open + 1, close - open - 1);
      auto it = name.empty() ? block.end() : block.find(Upper(name));
      if (it != block.end()) {
        out += it->second.second;
        i = close + 1;
      } else {
        // Not a variable: the first "%" stays and the second may open one.
        out += u'%';
        // Going on from just after the first "%" lets the second act as an opener: in
        // "100%%windir%" the empty name between the first two signs is no variable, so one "%" is
        // kept and "%windir%" is then expanded.
        i = open + 1;
      }
    }
  }
  // When the result does not fit, the buffer is left untouched; the return value exceeding nSize
  // tells the caller.
  if (lpDst && out.size() + 1 <= nSize) {
    out.copy(lpDst, out.size());
    lpDst[out.size()] = 0;
  }
  return static_cast<DWORD>(out.size() + 1);
}

std::vector<std::pair<std::u16string, std::u16string>> GetEnvironmentEntries() {
  EnvState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  for (const auto& [key, entry] : Current(s)) entries.push_back(entry);
  return entries;
}

// Produces the form Decode reads, with the names in their original spelling rather than as
// upper-case keys.
std::string EncodeEnvironmentBlock() {
  EnvState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  std::string out;
  for (const auto& [key, entry] : Current(s)) {
    if (!out.empty()) out += '\n';
    Escape(ToUtf8(entry.first), &out);
    out += '=';
    Escape(ToUtf8(entry.second), &out);
  }
  return out;
}

bool LoadEnvironmentBlock(std::string_view encoded) {
  Block block;
  // Decoding comes before the lock and into a local block, so bad input leaves the present
  // environment in force.
  if (!Decode(encoded, &block)) return false;
  EnvState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.block = std::move(block);
  // Without this mark, the next call of Current would load the inherited block over the one just
  // set.
  s.loaded = true;
  return true;
}

void ResetEnvironmentBlock() {
  EnvState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.block = DefaultBlock();
  s.loaded = true;
}

}  // namespace platform
