#include "SettingsAnswers.h"

#include <cstdlib>
#include <optional>

#include "platform/text.h"

namespace frontend {
namespace {

constexpr std::size_t npos = std::u16string::npos;

// Where the item of ID `id` starts: a setting looked for from there is the first of its name
// after it, which is the item's own (every item holds the settings the callers look for).
std::size_t ItemStart(const std::u16string& doc, const std::u16string& id) {
  return doc.find(u"ID=\"" + id + u"\"");
}

// The element `name` first found from `from` on, whole ("" when there is none).
std::u16string Element(const std::u16string& doc, std::size_t from, const std::u16string& name) {
  if (from == npos) return u"";
  std::size_t at = from;
  for (;;) {
    at = doc.find(u"<" + name, at);
    if (at == npos) return u"";
    const char16_t after = at + name.size() + 1 < doc.size() ? doc[at + name.size() + 1] : u'>';
    if (after == u'>' || after == u' ' || after == u'/') break;
    at += name.size() + 1;
  }
  const std::size_t end = doc.find(u"</" + name + u">", at);
  return end == npos ? u"" : doc.substr(at, end - at);
}

// Each Value's text in `element`, with whether it is marked current.
struct Value {
  std::u16string text;
  bool current = false;
};
std::vector<Value> Values(const std::u16string& element) {
  std::vector<Value> values;
  for (std::size_t at = element.find(u"<Value"); at != npos; at = element.find(u"<Value", at + 1)) {
    const std::size_t open = element.find(u'>', at);
    if (open == npos) break;
    const std::size_t close = element.find(u'<', open);
    const std::u16string tag = element.substr(at, open - at);
    Value v;
    v.text = element.substr(open + 1, close == npos ? npos : close - open - 1);
    // IsCurrent="true" in either quote style, with or without blanks around "=".
    std::u16string compact;
    for (const char16_t c : tag)
      if (c != u' ') compact += c == u'\'' ? u'"' : c;
    v.current = compact.find(u"IsCurrent=\"true\"") != npos;
    values.push_back(v);
  }
  return values;
}

// The current value of a setting: the marked Value of an Enum, the one Value of a Range.
std::optional<std::u16string> CurrentOf(const std::u16string& element) {
  const std::vector<Value> values = Values(element);
  if (element.find(u"<Range") != npos && values.size() == 1) return values.front().text;
  for (const Value& v : values)
    if (v.current) return v.text;
  return std::nullopt;
}

std::u16string StreamId(ColourMode mode) {
  return mode == ColourMode::kColour ? u"Color1" : mode == ColourMode::kGray ? u"Gray1" : u"Mono1";
}

// A tone setting of the Main channel in the stream that starts at `stream`.
std::u16string MainTone(const std::u16string& doc, std::size_t stream, const std::u16string& name) {
  if (stream == npos) return u"";
  for (std::size_t at = doc.find(u"<" + name + u" ", stream); at != npos; at = doc.find(u"<" + name + u" ", at + 1)) {
    const std::size_t open = doc.find(u'>', at);
    if (open == npos) return u"";
    if (doc.substr(at, open - at).find(u"\"Main\"") != npos) return Element(doc, at, name);
  }
  return u"";
}

bool SameNumber(const std::u16string& a, const std::u16string& b) {
  const std::string x = platform::ToUtf8(a), y = platform::ToUtf8(b);
  char *endX = nullptr, *endY = nullptr;
  const double u = std::strtod(x.c_str(), &endX), v = std::strtod(y.c_str(), &endY);
  if (*endX != '\0' || *endY != '\0' || x.empty() || y.empty()) return a == b;
  return u == v;
}

}  // namespace

std::vector<std::string> OfferedResolutions(const std::u16string& supported, ColourMode mode) {
  std::vector<std::string> offered;
  for (const Value& v : Values(Element(supported, ItemStart(supported, StreamId(mode)), u"Resolutions")))
    offered.push_back(platform::ToUtf8(v.text));
  return offered;
}

std::vector<std::string> Adjustments(const ScanSettings& asked, const std::u16string& current) {
  std::vector<std::string> lines;
  const std::size_t front = ItemStart(current, u"Front1");
  const std::size_t stream = ItemStart(current, StreamId(asked.mode));
  auto compare = [&](const char* what, const std::u16string& element, const std::u16string& wanted,
                     const char* unit = "") {
    const std::optional<std::u16string> now = CurrentOf(element);
    if (!now || SameNumber(*now, wanted)) return;
    lines.push_back(std::string(what) + " " + platform::ToUtf8(wanted) + unit + " became " + platform::ToUtf8(*now) +
                    unit);
  };
  const std::u16string dpi = platform::FromUtf8(std::to_string(asked.dpi));
  compare("resolution", Element(current, stream, u"Resolutions"), dpi, " dpi");
  const bool automatic = asked.paper == PaperSize::kAutomatic;
  compare("automatic size (crop)", Element(current, front, u"AutoCrop"), automatic ? u"On" : u"Off");
  compare("automatic size (straighten)", Element(current, front, u"Straighten"), automatic ? u"On" : u"Off");
  compare("rotation", Element(current, front, u"Rotations"), asked.rotation);
  if (asked.mode != ColourMode::kBlackAndWhite)
    compare("JPEG transfer", Element(current, stream, u"JPEGTransfer"), asked.jpeg ? u"On" : u"Off");
  if (!asked.brightness.empty()) compare("brightness", MainTone(current, stream, u"Brightness"), asked.brightness);
  if (!asked.contrast.empty()) compare("contrast", MainTone(current, stream, u"Contrast"), asked.contrast);
  if (!asked.gamma.empty()) compare("gamma", MainTone(current, stream, u"GammaCorrection"), asked.gamma);
  const std::size_t sensor = ItemStart(current, u"Ultrasonic");
  const bool detect = asked.doubleFeed != DoubleFeedCheck::kOff;
  compare("double-feed detection", Element(current, sensor, u"IsEnabled"), detect ? u"On" : u"Off");
  return lines;
}

}  // namespace frontend
