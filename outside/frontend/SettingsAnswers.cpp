#include "SettingsAnswers.h"

#include <cstdlib>
#include <optional>

#include "XmlAnswer.h"
#include "platform/text.h"

namespace frontend {
namespace {

using Node = XmlAnswer::Node;

// The index of the element whose ID is `id` (the first), or of none.
std::size_t ItemIndex(const XmlAnswer& doc, const std::u16string& id) {
  const std::vector<Node>& elements = doc.Elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::u16string value;
    if (XmlAnswer::Attribute(elements[i], u"ID", &value) && value == id) return i;
  }
  return elements.size();
}

// The first element named `name` after the item at `item` in document order: the item's own
// setting (every item holds the settings the callers look for). With `main`, only one that
// depends on the Main channel. The index of none when there is none.
std::size_t SettingAfter(const XmlAnswer& doc, std::size_t item, const char16_t* name, bool main = false) {
  const std::vector<Node>& elements = doc.Elements();
  for (std::size_t i = item + 1; i < elements.size(); ++i) {
    if (XmlAnswer::Name(elements[i]) != name) continue;
    std::u16string depends;
    if (!main || (XmlAnswer::Attribute(elements[i], u"DependsOnValue", &depends) && depends == u"Main")) return i;
  }
  return elements.size();
}

// Each Value's text in the setting at `setting`, with whether it is marked current; whether the
// setting is a Range.
struct Value {
  std::u16string text;
  bool current = false;
};
std::vector<Value> Values(const XmlAnswer& doc, std::size_t setting, bool* range = nullptr) {
  std::vector<Value> values;
  const std::vector<Node>& elements = doc.Elements();
  if (range != nullptr) *range = false;
  if (setting >= elements.size()) return values;
  // An element's descendants follow it in document order, together.
  for (std::size_t i = setting + 1; i < elements.size() && XmlAnswer::Within(elements[i], elements[setting]); ++i) {
    const std::u16string name = XmlAnswer::Name(elements[i]);
    if (name == u"Range" && range != nullptr) *range = true;
    if (name != u"Value") continue;
    std::u16string current;
    values.push_back({XmlAnswer::Text(elements[i]),
                      XmlAnswer::Attribute(elements[i], u"IsCurrent", &current) && current == u"true"});
  }
  return values;
}

// The current value of a setting: the marked Value of an Enum, the one Value of a Range.
std::optional<std::u16string> CurrentOf(const XmlAnswer& doc, std::size_t setting) {
  bool range = false;
  const std::vector<Value> values = Values(doc, setting, &range);
  if (range && values.size() == 1) return values.front().text;
  for (const Value& v : values)
    if (v.current) return v.text;
  return std::nullopt;
}

std::u16string StreamId(ColourMode mode) {
  return mode == ColourMode::kColour ? u"Color1" : mode == ColourMode::kGray ? u"Gray1" : u"Mono1";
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
  XmlAnswer doc;
  if (!doc.Read(supported)) return offered;
  for (const Value& v : Values(doc, SettingAfter(doc, ItemIndex(doc, StreamId(mode)), u"Resolutions")))
    offered.push_back(platform::ToUtf8(v.text));
  return offered;
}

std::vector<std::string> Adjustments(const ScanSettings& asked, const std::u16string& current) {
  std::vector<std::string> lines;
  XmlAnswer doc;
  if (!doc.Read(current)) return lines;
  const std::size_t front = ItemIndex(doc, u"Front1");
  const std::size_t stream = ItemIndex(doc, StreamId(asked.mode));
  auto compare = [&](const char* what, std::size_t setting, const std::u16string& wanted, const char* unit = "") {
    const std::optional<std::u16string> now = CurrentOf(doc, setting);
    if (!now || SameNumber(*now, wanted)) return;
    lines.push_back(std::string(what) + " " + platform::ToUtf8(wanted) + unit + " became " + platform::ToUtf8(*now) +
                    unit);
  };
  const std::u16string dpi = platform::FromUtf8(std::to_string(asked.dpi));
  compare("resolution", SettingAfter(doc, stream, u"Resolutions"), dpi, " dpi");
  const bool automatic = asked.paper == PaperSize::kAutomatic;
  compare("automatic size (crop)", SettingAfter(doc, front, u"AutoCrop"), automatic ? u"On" : u"Off");
  compare("automatic size (straighten)", SettingAfter(doc, front, u"Straighten"), automatic ? u"On" : u"Off");
  compare("rotation", SettingAfter(doc, front, u"Rotations"), asked.rotation);
  if (asked.mode != ColourMode::kBlackAndWhite)
    compare("JPEG transfer", SettingAfter(doc, stream, u"JPEGTransfer"), asked.jpeg ? u"On" : u"Off");
  if (!asked.brightness.empty())
    compare("brightness", SettingAfter(doc, stream, u"Brightness", true), asked.brightness);
  if (!asked.contrast.empty()) compare("contrast", SettingAfter(doc, stream, u"Contrast", true), asked.contrast);
  if (!asked.gamma.empty()) compare("gamma", SettingAfter(doc, stream, u"GammaCorrection", true), asked.gamma);
  const std::size_t sensor = ItemIndex(doc, u"Ultrasonic");
  const bool detect = asked.doubleFeed != DoubleFeedCheck::kOff;
  compare("double-feed detection", SettingAfter(doc, sensor, u"IsEnabled"), detect ? u"On" : u"Off");
  return lines;
}

}  // namespace frontend
