// Command lines and the environment handed to child processes.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/text.h"
#include "process_launch.h"
#include "token_identity.h"

// Turns a Windows command line into words and into a program on the host's disk, and packs text
// and variables for a child's environment. A command line goes through SplitCommandLine first;
// ResolveCommandLineProgram then hands one candidate name, or several in turn, to ResolveProgram,
// which maps the name to a host path and checks that a regular file is there. The two escape
// functions are a pair, so that UTF-16 text survives as plain ASCII in a variable. No state is
// kept between calls; only the process's own environment is read.
extern char** environ;

namespace platform::detail {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

// Traced example: for p a\\"b c" the first word is p; in the second, two backslashes before the
// quote give one backslash, the quote opens quoting, and the blank is kept, so the word is a\b c.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> words;
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // A line that is empty or all blanks gives no words at all, so callers must not take words[0]
  // for granted.
  if (i >= line.size()) return words;
  // The program name: quotes only.
  std::u16string first;
  if (line[i] == u'"') {
    ++i;
    while (i < line.size() && line[i] != u'"') first += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) first += line[i++];
  }
  words.push_back(std::move(first));
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string word;
    bool quoted = false;
    // A blank ends the word only outside quotes; an unclosed quote runs to the end of the line.
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        std::size_t n = 0;
        // The whole run of backslashes is counted first, because its meaning depends on whether a
        // quote follows it.
        while (i < line.size() && line[i] == u'\\') {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          word.append(n / 2, u'\\');
          // An odd run consumes the quote here as a literal; an even run leaves it for the next
          // pass, where it toggles quoting.
          if (n % 2 == 1) {
            word += u'"';
            ++i;
          }
        } else {
          word.append(n, u'\\');
        }
      } else if (line[i] == u'"') {
        // The doubled quote adds one quote character and leaves quoting switched on.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          word += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word += line[i++];
      }
    }
    // Pushed even when empty, so a bare "" argument still counts as a word.
    words.push_back(std::move(word));
  }
  return words;
}

bool ResolveProgram(std::u16string_view name, std::u16string* windowsPath, std::string* hostPath,
                    DWORD* error) {
  if (name.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  std::u16string candidate(name);
  std::size_t slash = candidate.find_last_of(u"\\/");
  std::u16string file = slash == std::u16string::npos ? candidate : candidate.substr(slash + 1);
  // Only the part after the last slash is searched for a dot: C:\v1.2\run still becomes
  // C:\v1.2\run.exe.
  if (file.find(u'.') == std::u16string::npos) candidate += u".exe";
  if (!GetFullWindowsPath(candidate, windowsPath, error)) return false;
  if (!MapWindowsPath(*windowsPath, hostPath, error)) {
    // A missing directory is reported like a missing file, so callers see one error for both.
    if (*error == ERROR_PATH_NOT_FOUND) *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted while a directory is
  // refused.
  if (::stat(hostPath->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  return true;
}

bool ResolveCommandLineProgram(std::u16string_view line, std::u16string* windowsPath, std::string* hostPath,
                               DWORD* error) {
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  std::vector<std::u16string> words = SplitCommandLine(line);
  // The test for no words comes first: with an all-blank line, start equals line.size() and
  // line[start] must not be read.
  if (words.empty() || line[start] == u'"') return ResolveProgram(words.empty() ? u"" : words[0], windowsPath, hostPath, error);
  // Unquoted: the text up to each blank in turn, then the whole line; the first that names a
  // program is it. The first attempt's error answers when none does.
  DWORD firstError = 0;
  for (std::size_t end = start; end <= line.size(); ++end) {
    // Stops only at blanks and at the end of the line, where end equals line.size() and is not
    // used as an index.
    if (end < line.size() && !IsBlank(line[end])) continue;
    // In a run of blanks only the first one ends a candidate, so the same text is not tried again
    // with trailing blanks.
    if (end > start && !IsBlank(line[end - 1])) {
      DWORD e = 0;
      if (ResolveProgram(line.substr(start, end - start), windowsPath, hostPath, &e)) return true;
      if (firstError == 0) firstError = e;
    }
  }
  *error = firstError ? firstError : ERROR_FILE_NOT_FOUND;
  return false;
}

std::string EscapeForEnvironment(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on UTF-8 bytes, not UTF-16 units: U+00E9 becomes C3 A9 and is written as %C3%A9.
  for (char ch : ToUtf8(text)) {
    // The unsigned value is needed for the range test and the shift, since plain char may be
    // signed.
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7E || b == '%' || b == '=') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool UnescapeFromEnvironment(std::string_view text, std::u16string* out) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // Both hex digits must be present: in "%4" i + 2 is 2, which reaches the size, so the text is
    // refused and *out stays untouched.
    if (i + 2 >= text.size()) return false;
    unsigned v = 0;
    for (int k = 1; k <= 2; ++k) {
      char c = text[i + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else return false;
    }
    bytes += static_cast<char>(v);
    i += 2;
  }
  *out = FromUtf8(bytes);
  return true;
}

// The extra entries go last and are not matched against inherited variables of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!IsPlatformChildVariable(*e)) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace platform::detail
