/*
 * Turns configuration text into a list of application blocks and answers lookups in it. The parser
 * goes through the text once, line by line: a bracketed header picks the block, and the
 * assignments after it go into that block until the next header. Lookups are linear scans with
 * exact comparison. There is no locking here, so a result may be shared between threads only while
 * nobody changes it.
 */
#include "DiagConfigData.h"

#include <cstdint>

#include "platform/text.h"

namespace diagconfig {

namespace {

std::string_view Trim(std::string_view s) {
  size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

// Decimal or "0x" hexadecimal, within 32 bits.
bool ParseFlagWord(std::string_view s, platform::ULONG* value) {
  int base = 10;
  // The size test leaves a bare "0x" to the decimal branch, where the x is refused as a digit.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + static_cast<unsigned>(d);
    // Checked after each digit, so v fits 32 bits before the next multiplication and the 64-bit
    // product cannot wrap. 4294967296 fails at its last digit, with *value untouched.
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<platform::ULONG>(v);
  return true;
}

}  // namespace

// A feature configured as 0 and a missing one give the same answer.
platform::ULONG ApplicationData::FlagOf(std::u16string_view feature) const {
  for (const auto& [name, flags] : features)
    if (name == feature) return flags;
  return 0;
}

// The result points into this object's vector, so the caller must keep the ConfigData alive while
// using it.
const ApplicationData* ConfigData::Find(std::u16string_view maker,
                                        std::u16string_view application) const {
  for (const ApplicationData& app : applications)
    if (app.maker == maker && app.application == application) return &app;
  return nullptr;
}

ConfigData ParseConfig(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  ConfigData data;
  ApplicationData* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;

    if (line.front() == '[') {
      // Cleared before the header is checked, so lines under a malformed header are dropped
      // instead of landing in the previous block.
      current = nullptr;
      // This also rejects a lone "[", so size() - 2 below cannot wrap.
      if (line.back() != ']') continue;
      std::string_view inner = Trim(line.substr(1, line.size() - 2));
      size_t gap = inner.find_first_of(" \t");
      if (gap == std::string_view::npos) continue;
      std::u16string maker = platform::FromUtf8(inner.substr(0, gap));
      std::u16string application = platform::FromUtf8(Trim(inner.substr(gap)));
      if (application.find_first_of(u" \t") != std::u16string::npos) continue;
      // A repeated header continues its earlier block.
      for (ApplicationData& app : data.applications)
        if (app.maker == maker && app.application == application) current = &app;
      if (current == nullptr) {
        data.applications.push_back({std::move(maker), std::move(application), {}, {}});
        // Taken after push_back, which may move the elements; current is reset before another
        // block can be added.
        current = &data.applications.back();
      }
      continue;
    }

    // The first equals sign splits the line, so a value may itself contain more of them.
    size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (key.empty()) continue;
    if (key == "@emitter") {
      current->emitterPath = platform::FromUtf8(value);
      continue;
    }
    platform::ULONG flags = 0;
    if (key[0] == '@' || !ParseFlagWord(value, &flags)) continue;
    std::u16string name = platform::FromUtf8(key);
    bool found = false;
    for (auto& [existing, word] : current->features) {
      if (existing == name) {
        word = flags;
        found = true;
      }
    }
    if (!found) current->features.emplace_back(std::move(name), flags);
  }
  return data;
}

}  // namespace diagconfig
