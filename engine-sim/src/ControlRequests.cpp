// The control requests of a simulated scanner: one table entry per request (its name, arguments and
// help text, its handler). The "help" request lists the same table that Handle serves from, so the
// list cannot fall behind the requests.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "enginesim/ControlServer.h"
#include "enginesim/SheetPicture.h"

namespace enginesim {

namespace {

// Splits at whitespace and drops runs of it, so a word is never empty and cannot hold a blank.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  std::string t;
  while (in >> t) w.push_back(t);
  return w;
}

// The whole text has to be a number: "12x" is refused, though v is then already 12. A number too
// large for long is clamped to its limit and accepted, so callers check the range where it
// matters. With base 16 a leading 0x is allowed.
bool Num(const std::string& s, long& v, int base = 10) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, base);
  return end && *end == 0;
}

// Splits each word at its first '=': "front=a=b.png" gives front the value "a=b.png", and a bare
// "fit" gets an empty value. A key given twice keeps the last value. The map is sorted, so callers
// meet the keys in alphabetical order, not in the order typed.
std::map<std::string, std::string> Options(const std::vector<std::string>& w, std::size_t from) {
  std::map<std::string, std::string> o;
  for (std::size_t i = from; i < w.size(); ++i) {
    auto eq = w[i].find('=');
    if (eq == std::string::npos) o[w[i]] = "";
    else o[w[i].substr(0, eq)] = w[i].substr(eq + 1);
  }
  return o;
}

// One request line as its handler sees it.
struct Call {
  // The members are references, so a Call is good only while Handle runs and no handler may keep
  // it. The raw line is passed beside its words for the requests whose argument may hold blanks:
  // report, fault add and the text= of wait.
  SimulatedScanner& scanner;
  Engine& e;
  const std::string& line;
  const std::vector<std::string>& w;
};

// Answers begin with a status word, "ok" or "error", and end with a newline; a handler's data
// follows the "ok" on lines of its own.
std::string Err(const std::string& m) { return "error " + m + "\n"; }
// A listed request whose arguments do not fit it is answered like a request nobody serves.
std::string Unknown(const Call& c) { return Err("unknown request: " + c.line); }

namespace request {

std::string Help(const Call&) { return "ok\n" + HelpText(); }

std::string Plug(const Call& c) {
  std::string why;
  if (!c.scanner.Plug(&why)) return Err(why);
  return "ok\n";
}

std::string Unplug(const Call& c) {
  c.scanner.Unplug();
  return "ok\n";
}

// Goes on to Plug whatever the state was before, and the answer is Plug's, so a failure to plug in
// leaves the scanner unplugged.
std::string Replug(const Call& c) {
  c.scanner.Unplug();
  return Plug(c);
}

std::string State(const Call& c) {
  return "ok\nplugged " + std::to_string(c.scanner.Plugged()) + "\n" + c.e.StateText();
}

// The program ends after the answer went out (ControlServer::Serve).
std::string Quit(const Call&) { return "ok\n"; }

// Builds one Sheet from the attributes and hands the engine N copies of it. Each check comes
// before LoadSheets, so a refused request leaves the tray as it was. N may be 0 to 10000.
std::string Load(const Call& c) {
  long v = 0;
  if (c.w.size() < 2 || !Num(c.w[1], v) || v < 0 || v > 10000) return Err("load N");
  auto o = Options(c.w, 2);
  Sheet s;
  long x;
  double dpi = 0;
  // Num fills x as a side effect of this check, and the next line relies on it. Without dpi= the
  // value stays 0, and LoadPicture is given that.
  if (o.count("dpi") && (!Num(o["dpi"], x) || x < 10 || x > 10000)) return Err("dpi=DPI (10 to 10000)");
  if (o.count("dpi")) dpi = static_cast<double>(x);
  const bool fit = o.count("fit") != 0;
  if (fit && !o["fit"].empty()) return Err("fit takes no value");
  std::string warnings;
  // The pictures are read ahead of the other attributes because LoadPicture needs dpi and fit,
  // wherever these stand on the line. Side 0 is the front, side 1 the back.
  for (int side = 0; side < 2; ++side) {
    const char* key = side ? "back" : "front";
    if (!o.count(key)) continue;
    std::string why;
    s.picture[side] = LoadPicture(o[key], dpi, &why, fit);
    if (!s.picture[side]) return Err(why);
    // The sheets are loaded all the same: a cut picture may be what was meant.
    if (const std::string cut = PictureCut(*s.picture[side]); !cut.empty())
      warnings += "warning " + cut + " (fit scales it down to that sheet, dpi=DPI gives its scale)\n";
  }
  // Goes through the keys alphabetically, so of several bad attributes the alphabetically first is
  // the one reported. A known key whose value is no number falls through the chain to "bad sheet
  // attribute" as well.
  for (auto& [k, val] : o) {
    // These four were used above; without this line they would end up as bad attributes.
    if (k == "front" || k == "back" || k == "dpi" || k == "fit") continue;
    else if (k == "length" && Num(val, x)) s.lengthLines = static_cast<std::uint32_t>(x);
    else if (k == "blank") {
      // "front" sets only the first flag, "back" only the second and "both" the two of them;
      // another value sets neither and is no error.
      s.blankFront = val == "front" || val == "both";
      s.blankBack = val == "back" || val == "both";
    } else if (k == "doublefeed") {
      if (val == "pageend") s.doubleFeed = DoubleFeed::kAtPageEnd;
      else if (val == "deferred") s.doubleFeed = DoubleFeed::kDeferred;
      else if (val.rfind("read@", 0) == 0 && Num(val.substr(5), x)) {
        // "read@4096" gets here: the prefix matched at position 0 and the text from position 5,
        // "4096", was a number.
        s.doubleFeed = DoubleFeed::kOnRead;
        s.doubleFeedAt = x;
      } else return Err("doublefeed=read@OFFSET|pageend|deferred");
    } else if (k == "jam" && Num(val, x)) s.jamAt = x;
    else if (k == "misfeed" && Num(val, x)) s.misfeedAt = x;
    else if (k == "staple" && Num(val, x)) s.stapleAt = x;
    else if (k == "stop" && Num(val, x)) s.stopAt = x;
    else if (k == "crop" && Num(val, x) && x > 0) s.cropBytesPerLine = static_cast<std::uint32_t>(x);
    else if (k == "deferred") {
      if (val == "doublefeed") s.deferred = Deferred::kDoubleFeed;
      else if (val == "key3") s.deferred = Deferred::kKey3;
      else if (val == "jam") s.deferred = Deferred::kJam;
      else if (val == "misfeed") s.deferred = Deferred::kMisfeed;
      else return Err("deferred=doublefeed|key3|jam|misfeed");
    } else return Err("bad sheet attribute " + k);
  }
  // The sheets differ in nothing: a jam or double feed given for the request applies to each of
  // the N.
  c.e.LoadSheets(std::vector<Sheet>(static_cast<std::size_t>(v), s));
  // Reports what the tray holds after loading, asked of the engine, and not simply N. Warnings
  // follow the count, so the count is always the second line.
  return "ok\n" + std::to_string(c.e.SheetsLeft()) + "\n" + warnings;
}

std::string ClearTray(const Call& c) {
  c.e.ClearTray();
  return "ok\n";
}

std::string Sheets(const Call& c) { return "ok\n" + std::to_string(c.e.SheetsLeft()) + "\n"; }

// Changes only the fields named. The fields are set as they are read, so an error about one field
// does not undo the others: "cover=1 foo=2" opens the cover and answers with an error.
std::string Unit(const Call& c) {
  auto o = Options(c.w, 1);
  std::string bad;
  // The callback writes to bad and reads o, both local, so SetUnit has to run it before returning.
  // Of several bad fields the last in key order is named.
  c.e.SetUnit([&](UnitState& u) {
    long x;
    for (auto& [k, val] : o) {
      // A bare field such as "cover" has an empty value, which Num refuses. For the yes-or-no
      // fields any number but 0 means yes.
      if (!Num(val, x)) bad = k;
      else if (k == "cover") u.coverOpen = x;
      else if (k == "locked") u.locked = x;
      else if (k == "notready") u.notReady = x;
      else if (k == "jammed") u.jammed = x;
      else if (k == "busy") u.busyPolls = static_cast<int>(x);
      else if (k == "lamp") u.lamp = static_cast<std::uint8_t>(x);
      else if (k == "df-polls") u.doubleFeedAtPolls = x;
      else if (k == "attention") u.unitAttention = x;
      else bad = k;
    }
  });
  return bad.empty() ? "ok\n" : Err("bad unit field " + bad);
}

std::string FeedDelay(const Call& c) {
  long v = 0;
  if (c.w.size() != 2 || !Num(c.w[1], v)) return Unknown(c);
  c.e.SetFeedDelay(static_cast<int>(v));
  return "ok\n";
}

std::string Mode(const Call& c) {
  long v = 0;
  if (c.w.size() < 2 || !Num(c.w[1], v)) return Unknown(c);
  // The lines per chunk when the request gives none: "mode 3" is the same as "mode 3 16".
  long lines = 16;
  if (c.w.size() > 2 && !Num(c.w[2], lines)) return Err("mode M [LINES]");
  c.e.SetTransferMode(static_cast<int>(v), static_cast<std::uint32_t>(lines));
  return "ok\n";
}

std::string Colour(const Call& c) {
  // Both spellings are checked here, so below whatever is not "planes" can only be "pixels".
  if (c.w.size() != 2 || (c.w[1] != "planes" && c.w[1] != "pixels")) return Unknown(c);
  c.e.SetColourOrder(c.w[1] == "planes" ? ColourOrder::kPlanes : ColourOrder::kPixels);
  return "ok\n";
}

std::string Stale(const Call& c) {
  long v = 0;
  if (c.w.size() != 2 || !Num(c.w[1], v)) return Unknown(c);
  c.e.SetStaleBulkIn(static_cast<int>(v));
  return "ok\n";
}

std::string Press(const Call& c) {
  if (c.w.size() < 2) return Unknown(c);
  std::vector<std::uint8_t> nums;
  std::istringstream in(c.w[1]);
  std::string t;
  long v = 0;
  // "3,5" gives the buttons 3 and 5 in that order. An empty piece in the middle, as in "3,,5", is
  // refused by Num; a comma at the end adds no piece, so "3," is just button 3.
  while (std::getline(in, t, ',')) {
    // The range check comes before the narrowing to a byte; without it 256 would press button 0.
    if (!Num(t, v) || v < 0 || v > 255) return Err("press N[,N...] [long]");
    nums.push_back(static_cast<std::uint8_t>(v));
  }
  // A third word other than "long" is not an error, it just means a short press.
  c.e.PressButtons(nums, c.w.size() > 2 && c.w[2] == "long");
  return "ok\n";
}

std::string Function(const Call& c) {
  long v = 0;
  if (c.w.size() < 2 || !Num(c.w[1], v)) return Unknown(c);
  // The number is stored as one byte, so 257 becomes 1. Only the word "report" in third place asks
  // for a report.
  c.e.SetFunctionNumber(static_cast<std::uint8_t>(v), c.w.size() > 2 && c.w[2] == "report");
  return "ok\n";
}

std::string DfSelection(const Call& c) {
  long v = 0;
  if (c.w.size() != 2 || !Num(c.w[1], v)) return Unknown(c);
  c.e.SetDoubleFeedSelection(static_cast<std::uint8_t>(v));
  return "ok\n";
}

std::string Report(const Call& c) {
  Bytes b;
  // Takes the raw line after the name, 6 being the length of "report", so the bytes may be run
  // together or parted: "report 0102" and "report 01 02" are the same.
  std::string hex = c.line.substr(c.line.find("report") + 6);
  // No digits at all parse to zero bytes, so a bare "report" passes an empty block on.
  if (!ParseHex(hex, b) || b.size() > 16) return Err("report HEX (at most 16 bytes)");
  c.e.SendReport(b);
  return "ok\n";
}

std::string FaultAdd(const Call& c) {
  std::string why;
  // The handler runs only for a line whose first two words are "fault add". "fault" does not
  // contain "add", so this finds the second word, and the rule is everything after it.
  auto pos = c.line.find("add");
  auto rule = FaultRules::Parse(c.line.substr(pos + 3), &why);
  if (!rule) return Err(why);
  // The id answered is the one that "fault remove" takes.
  return "ok\n" + std::to_string(c.e.Faults().Add(*rule)) + "\n";
}

std::string FaultRemove(const Call& c) {
  long v = 0;
  if (c.w.size() != 3 || !Num(c.w[2], v)) return Err("fault add|remove|clear|list");
  return c.e.Faults().Remove(static_cast<int>(v)) ? "ok\n" : Err("no such rule");
}

std::string FaultClear(const Call& c) {
  c.e.Faults().Clear();
  return "ok\n";
}

std::string FaultList(const Call& c) {
  std::ostringstream out;
  out << "ok\n";
  for (auto& r : c.e.Faults().List()) out << r.Describe() << " fired " << r.fired << "\n";
  return out.str();
}

std::string Log(const Call& c) {
  auto o = Options(c.w, 1);
  // Events are numbered from 1, so the default of 0 lists everything still held. The event with
  // the number since itself is left out, which makes the answer of "mark" fit as since=.
  long since = 0;
  if (o.count("since") && !Num(o["since"], since)) return Err("since=SEQ");
  std::ostringstream out;
  out << "ok\n";
  // Without kind= an empty text is passed, which the log takes as any kind.
  for (auto& ev : c.e.Log().Since(static_cast<std::uint64_t>(since), o.count("kind") ? o["kind"] : ""))
    out << CommandLog::Line(ev) << "\n";
  return out.str();
}

std::string Mark(const Call& c) { return "ok\n" + std::to_string(c.e.Log().Mark()) + "\n"; }

std::string ClearLog(const Call& c) {
  c.e.Log().Clear();
  return "ok\n";
}

// Blocks this request until the log has a match or the time is up. With since left at 0 an event
// logged long ago counts as a match, so to wait for something new, take a "mark" first and pass it
// as since=.
std::string Wait(const Call& c) {
  auto o = Options(c.w, 1);
  // Milliseconds: 5 seconds by default, and at most 600000, ten minutes.
  long since = 0, timeout = 5000;
  if (o.count("since") && !Num(o["since"], since)) return Err("since=SEQ");
  if (o.count("timeout") && (!Num(o["timeout"], timeout) || timeout < 0 || timeout > 600000)) return Err("timeout=MS");
  std::string text;
  auto tp = c.line.find("text=");
  // The text runs to the end of the line, blanks included, so text= belongs last: "wait
  // kind=result text=a b" looks for "a b". Without text= the empty text matches any event of the
  // kind.
  if (tp != std::string::npos) text = c.line.substr(tp + 5);
  bool ok = c.e.Log().WaitFor(static_cast<std::uint64_t>(since), o.count("kind") ? o["kind"] : "", text,
                              static_cast<int>(timeout));
  return ok ? "ok\n" : Err("timed out");
}

std::string Nvm(const Call& c) { return "ok\n" + Hex(c.e.Nvm()) + "\n"; }

std::string NvmReset(const Call& c) {
  c.e.ResetNvm();
  return "ok\n";
}

std::string Window(const Call& c) {
  auto win = c.e.CurrentWindow();
  if (!win) return Err("no window");
  // The description comes first and the raw bytes on a line of their own, so a caller can use
  // either without parsing the other.
  return "ok\n" + win->Describe() + "\n" + Hex(win->raw) + "\n";
}

std::string Gamma(const Call& c) {
  long v = 0;
  if (c.w.size() != 2 || !Num(c.w[1], v)) return Unknown(c);
  return "ok\n" + Hex(c.e.Gamma(static_cast<int>(v))) + "\n";
}

std::string Matrix(const Call& c) { return "ok\n" + Hex(c.e.Matrix()) + "\n"; }

std::string Tables(const Call& c) {
  // One snapshot serves both the check and the answer, so the flag and the two tables belong
  // together.
  JpegTables t = c.e.Tables();
  if (!t.set) return Err("no tables");
  return "ok\n" + Hex(t.luminance, 64) + "\n" + Hex(t.chrominance, 64) + "\n";
}

std::string Sent(const Call& c) {
  long v = 0;
  // The type is read as hexadecimal without needing a prefix: "sent 84" looks for type 132.
  if (c.w.size() != 2 || !Num(c.w[1], v, 16)) return Unknown(c);
  // m is a copy of the map, so the iterator stays good even if the engine's own blocks change
  // meanwhile.
  auto m = c.e.SentBlocks();
  auto it = m.find(static_cast<std::uint16_t>(v));
  if (it == m.end()) return Err("nothing sent with that type");
  return "ok\n" + Hex(it->second) + "\n";
}

std::string Strings(const Call& c) {
  std::ostringstream out;
  out << "ok\n";
  for (auto& [id, text] : c.e.DisplayStrings()) out << id << " " << text << "\n";
  return out.str();
}

std::string Screens(const Call& c) {
  std::ostringstream out;
  out << "ok\n";
  // Only the ids are listed, in decimal; "screen" then takes one of them and answers with its
  // bytes.
  for (auto& [id, bytes] : c.e.Screens()) out << id << "\n";
  return out.str();
}

std::string Screen(const Call& c) {
  long v = 0;
  // The id is decimal here, unlike the type of "sent". Only the id is accepted: the FILE of the
  // help text is for tt35-engine-simctl, and a line that still carries it is unknown here.
  if (c.w.size() != 2 || !Num(c.w[1], v)) return Unknown(c);
  auto m = c.e.Screens();
  auto it = m.find(static_cast<std::uint16_t>(v));
  if (it == m.end()) return Err("no screen with that id");
  return "ok\n" + Hex(it->second) + "\n";
}

std::string Imprinter(const Call& c) {
  // The namespace has to be written out, since inside request the plain name means this function.
  enginesim::Imprinter im = c.e.ImprinterState();
  std::ostringstream out;
  out << "ok\nenabled " << im.enabled << "\nstarted " << im.started << "\nprinted " << im.printed << "\n";
  // The key is printed in hexadecimal and the stream set back to decimal at once, so that numbers
  // added later are not affected.
  for (auto& [t, b] : im.blocks) out << std::hex << t << std::dec << " " << Hex(b) << "\n";
  return out.str();
}

std::string Firmware(const Call& c) {
  // Gives the size of the image, not its content.
  return "ok\n" + c.e.FirmwareRevision() + "\n" + std::to_string(c.e.FirmwareImage().size()) + "\n";
}

std::string Waits(const Call& c) { return "ok\n" + std::to_string(c.e.PendingEventWaits()) + "\n"; }

}  // namespace request

// A row of the table. To add a request, write its handler above and add one row: help and dispatch
// both follow from it.
struct ControlRequest {
  const char* name;  // one or two words; empty: more help for the request above
  const char* arguments;
  const char* what;
  // Null on the rows that only continue the help of the request above; code that dispatches has to
  // skip those.
  std::string (*handler)(const Call&);
};

// clang-format off
const ControlRequest kRequests[] = {
    {"help", "", "this list", request::Help},
    {"plug", "", "plug the scanner in", request::Plug},
    {"unplug", "", "pull the scanner's plug", request::Unplug},
    {"replug", "", "unplug, then plug again with the same path", request::Replug},
    {"state", "", "plugged or not, unit state, job and page", request::State},
    {"quit", "", "end the simulated scanner's program", request::Quit},
    {"load", "N [length=LINES] [blank=front|back|both] [front=FILE] [back=FILE] [dpi=DPI] [fit]",
     "put N sheets into the tray; front=/back= draw the sides from PNG, JPEG or PNM files (no blanks in the "
     "path; a side without a file is white), at the file's own scale or DPI (else 300); a picture larger "
     "than the largest sheet (8.5 x 14 in) is answered with a warning line of what a scan cuts, fit scales it "
     "down to that sheet", request::Load},
    {"", "[doublefeed=read@OFFSET|pageend|deferred] [jam=OFFSET] [misfeed=OFFSET] [staple=OFFSET] [stop=OFFSET]",
     "conditions at byte offsets of the sheet's image data (both sides counted)", nullptr},
    {"", "[deferred=doublefeed|key3|jam|misfeed] [crop=BYTES_PER_LINE]",
     "a condition the polls report after the page; automatic-size width after a side's first line", nullptr},
    {"clear-tray", "", "take every sheet out of the tray", request::ClearTray},
    {"sheets", "", "sheets left in the tray", request::Sheets},
    {"unit", "[cover=0|1] [locked=0|1] [notready=0|1] [jammed=0|1] [busy=N] [lamp=V] [df-polls=0|1] [attention=0|1]",
     "unit conditions, held until changed", request::Unit},
    {"feed-delay", "MS", "time from a page start until its data is there", request::FeedDelay},
    {"mode", "M [LINES]", "duplex transfer mode the engine reports (0, 3, 5, 6, 7) and lines per chunk", request::Mode},
    {"colour", "planes|pixels", "raw colour sample order: R, G, B runs per line or R, G, B per pixel", request::Colour},
    {"stale", "N", "N stale chunks on bulk-in before it empties (-1: never empties)", request::Stale},
    {"press", "N[,N...] [long]", "press buttons", request::Press},
    {"function", "N [report]", "set the function number, with or without a report", request::Function},
    {"df-selection", "V", "double-feed button selection of status page 3 (0 none, 1 ignore, 2 retry, 3 stop)",
     request::DfSelection},
    {"report", "HEX", "send a raw interrupt report (at most 16 bytes)", request::Report},
    {"fault add", "RULE",
     "arm a rule of name=value fields: opcode=HEX type=HEX mode=N poll=0|1 phase=command|data|status|reset|event "
     "nth=N times=N action=sense|fail|short|delay|never|stall|status-value|status-length|stale-status|unplug "
     "value=N key=HEX asc=HEX ascq=HEX info=N a=N b=N c=N asbyte=N; answers the rule's id", request::FaultAdd},
    {"fault remove", "ID", "disarm a rule", request::FaultRemove},
    {"fault clear", "", "disarm every rule", request::FaultClear},
    {"fault list", "", "the armed rules and how often each fired", request::FaultList},
    {"log", "[since=SEQ] [kind=KIND]",
     "the command log (kinds: open close control bulk-out bulk-in data-out result condition reset cancel abort "
     "event event-wait violation)", request::Log},
    {"mark", "", "the log's current sequence number", request::Mark},
    {"clear-log", "", "empty the log", request::ClearLog},
    {"wait", "[since=SEQ] [kind=KIND] [timeout=MS] [text=TEXT]", "wait until a matching event is logged", request::Wait},
    {"nvm", "", "the NVM record, hexadecimal", request::Nvm},
    {"nvm-reset", "", "NVM back to the profile's", request::NvmReset},
    {"window", "", "the current scan window, described and hexadecimal", request::Window},
    {"gamma", "CH", "the gamma table sent for channel CH", request::Gamma},
    {"matrix", "", "the colour matrix sent", request::Matrix},
    {"tables", "", "the JPEG quantisation tables sent", request::Tables},
    {"sent", "TYPE", "the last block sent with data type TYPE (hexadecimal)", request::Sent},
    {"strings", "", "the display strings, one per line with its id", request::Strings},
    {"screens", "", "the ids of the display screens sent", request::Screens},
    {"screen", "ID [FILE.png]",
     "the last screen sent with block id ID as BMP, hexadecimal; tt35-engine-simctl writes it to FILE as PNG",
     request::Screen},
    {"imprinter", "", "imprinter state and blocks", request::Imprinter},
    {"firmware", "", "firmware revision and image size", request::Firmware},
    {"waits", "", "interrupt waits pending", request::Waits},
};
// clang-format on

// The request a line names: a two-word name takes the line's first two words, a one-word name the
// first word.
const ControlRequest* FindRequest(const std::vector<std::string>& w) {
  // The first row that fits wins. A one-word "fault" placed ahead of "fault add" would therefore
  // take all of that group's lines.
  for (const ControlRequest& r : kRequests) {
    if (r.handler == nullptr) continue;
    const std::vector<std::string> name = Words(r.name);
    // The size is compared first, so that std::equal does not read past the end of w: the line
    // "fault" alone fits no two-word name. Words after the name are left to the handler.
    if (name.size() <= w.size() && std::equal(name.begin(), name.end(), w.begin())) return &r;
  }
  return nullptr;
}

// The requests whose name begins with `first`, as "first second|second|...".
std::string GroupUsage(const std::string& first) {
  // For "fault" this gives "fault add|remove|clear|list", in table order. It is empty when no
  // two-word name begins with first.
  std::string usage;
  for (const ControlRequest& r : kRequests) {
    const std::vector<std::string> name = Words(r.name);
    if (name.size() != 2 || name[0] != first) continue;
    usage += usage.empty() ? first + " " + name[1] : "|" + name[1];
  }
  return usage;
}

}  // namespace

// The list is built on the first call and kept until the program ends, so the reference may be
// held. Continuation rows are included, with an empty name.
const std::vector<RequestHelp>& Requests() {
  static const std::vector<RequestHelp> requests = [] {
    std::vector<RequestHelp> list;
    for (const ControlRequest& r : kRequests) list.push_back({r.name, r.arguments, r.what});
    return list;
  }();
  return requests;
}

std::string HelpText() {
  std::ostringstream out;
  for (const RequestHelp& r : Requests()) {
    // A row with a name gives "feed-delay MS"; a continuation row gives its arguments indented by
    // two blanks, so they read as part of the request above.
    std::string head = r.name.empty() ? "  " : r.name;
    if (!r.arguments.empty()) head += (r.name.empty() ? "" : " ") + r.arguments;
    out << head << "\n        " << r.what << "\n";
  }
  return out.str();
}

// Answers one request line. The first word is checked against the table, then the full name is
// looked up and its handler run. A known group word without a fitting second word gets the group's
// usage: "fault foo" answers "error fault add|remove|clear|list".
std::string ControlServer::Handle(const std::string& line) {
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return Err("empty request");
  // Only what the table lists is served.
  const bool listed = std::any_of(std::begin(kRequests), std::end(kRequests), [&](const ControlRequest& r) {
    // The null test has to come first: a continuation row has no words, and front() of an empty
    // vector is undefined.
    return r.handler != nullptr && Words(r.name).front() == w[0];
  });
  if (!listed) return Err("unknown request: " + line + " (\"help\" lists the requests)");
  const Call call{scanner_, scanner_.GetEngine(), line, w};
  // FindRequest passes over rows without a handler, so the pointer called here is not null.
  if (const ControlRequest* r = FindRequest(w)) return r->handler(call);
  // The first word of a group of requests without one of the group's second words.
  return w.size() >= 2 ? Err(GroupUsage(w[0])) : Unknown(call);
}

}  // namespace enginesim
