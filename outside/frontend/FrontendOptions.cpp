/*
 * Turns the arguments into a CommandLine by way of one table, kOptions, whose rows hold an
 * option's spellings, help, refusal text and the function that takes its value. ReadCommandLine
 * looks each argument up with Find, lets the row's function check the value and store it, and
 * turns a false answer into a message with Refusal. Once all options are in, AgreeWithPattern
 * settles the file format against the extension of the --batch pattern, which needs the final mode
 * and format. ComposeHelp walks the same table, so a new row shows up in the help and in the
 * parsing together.
 */
#include "FrontendOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "ImageAssembler.h"
#include "common/ToolCommandLine.h"
#include "platform/text.h"

namespace frontend {
namespace {

// One option's value as the command line gave it.
struct Given {
  // The three members refer to strings of ReadCommandLine's current pass, so a take function must
  // copy whatever it keeps.
  const std::string& name;   // the spelling used: "--dpi" or "--resolution"
  const std::string& text;   // as given
  const std::string& lower;  // in lower case: values are matched in any letter case
};

// Takes the value into *line; false refuses it (*why may say why, for the refusal's second "{}").
using Take = bool (*)(const Given& value, CommandLine* line, std::string* why);

// A row may leave `refused` null only if its take function never returns false, as TakeSides and
// TakeProgress do: Refusal reads the text without testing the pointer.
struct Option {
  const char* names[2];  // in the order the help lists them; the second may be missing
  const char* value;     // the value's name in the help; nullptr: the option takes none
  const char* help;      // lines after the first start at the description's column
  const char* refused;   // the refusal of a wrong value: "{}" is the value given, a second "{}" the why
  Take take;             // nullptr: answered before the command line is read
};

// std::tolower is defined only for unsigned char values and EOF, hence the inner cast: a byte of a
// UTF-8 name may be a negative char.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A whole number in [low, high], nothing else.
bool WholeNumber(const std::string& text, long low, long high, long* number) {
  // strtol leaves `end` at the first character it did not use: at the start for "" or "abc", at
  // the "x" for "12x". Both are refused below.
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // A number too large for a long comes back as LONG_MAX or LONG_MIN, which lies outside the
  // ranges the callers here pass, so overflow needs no test of errno. *number is left alone on
  // refusal.
  if (end == text.c_str() || *end != '\0' || v < low || v > high) return false;
  *number = v;
  return true;
}

bool TakeDpi(const Given& v, CommandLine* line, std::string*) {
  long dpi = 0;
  // The upper bound also keeps the cast to int below lossless. Whether the scanner offers the
  // resolution is not tested here.
  if (!WholeNumber(v.lower, 1, 10000, &dpi)) return false;
  line->options.settings.dpi = static_cast<int>(dpi);
  return true;
}

bool TakeMode(const Given& v, CommandLine* line, std::string*) {
  ColourMode& mode = line->options.settings.mode;
  if (v.lower == "colour" || v.lower == "color") mode = ColourMode::kColour;
  else if (v.lower == "gray" || v.lower == "grey") mode = ColourMode::kGray;
  else if (v.lower == "bw" || v.lower == "black-and-white" || v.lower == "lineart") mode = ColourMode::kBlackAndWhite;
  else return false;
  return true;
}

bool TakePaper(const Given& v, CommandLine* line, std::string*) {
  PaperSize& paper = line->options.settings.paper;
  if (v.lower == "letter") paper = PaperSize::kLetter;
  else if (v.lower == "a4") paper = PaperSize::kA4;
  else if (v.lower == "legal") paper = PaperSize::kLegal;
  else if (v.lower == "auto" || v.lower == "automatic") paper = PaperSize::kAutomatic;
  else return false;
  return true;
}

bool TakeSides(const Given& v, CommandLine* line, std::string*) {
  // One table row serves both spellings and has no value, so the spelling itself is the answer:
  // --duplex stores true, --simplex false. The last one given wins.
  line->options.settings.duplex = v.name == "--duplex";
  return true;
}

// JPEG is a transfer of the scanner's; the raster sides it does not cover are written as PNM.
bool TakeFormat(const Given& v, CommandLine* line, std::string*) {
  // JPEG and the raster format are two separate settings. "jpeg" sets both, the transfer to JPEG
  // and the raster format to PNM, so that a later --format leaves nothing of an earlier one
  // behind.
  const bool jpeg = v.lower == "jpeg" || v.lower == "jpg";
  if (v.lower == "png") line->options.rasterFormat = RasterFileFormat::kPng;
  else if (v.lower == "pnm" || jpeg) line->options.rasterFormat = RasterFileFormat::kPnm;
  else return false;
  line->options.settings.jpeg = jpeg;
  // Makes AgreeWithPattern compare the pattern's extension with this choice instead of letting the
  // extension choose.
  line->formatGiven = true;
  return true;
}

// Leaves the same state as TakeFormat does for "pnm"; the two must be changed together.
bool TakeRaster(const Given&, CommandLine* line, std::string*) {
  line->formatGiven = true;
  line->options.settings.jpeg = false;
  line->options.rasterFormat = RasterFileFormat::kPnm;
  return true;
}

bool TakeDoubleFeed(const Given& v, CommandLine* line, std::string*) {
  DoubleFeedCheck& check = line->options.settings.doubleFeed;
  if (v.lower == "off") check = DoubleFeedCheck::kOff;
  else if (v.lower == "stop") check = DoubleFeedCheck::kStop;
  else if (v.lower == "continue") check = DoubleFeedCheck::kContinue;
  else return false;
  return true;
}

bool TakeRotation(const Given& v, CommandLine* line, std::string*) {
  // Compared as text, so "090" and "360" are refused although they are numbers.
  if (v.lower != "0" && v.lower != "90" && v.lower != "180" && v.lower != "270" && v.lower != "auto") return false;
  line->options.settings.rotation = v.lower == "auto" ? u"Auto" : platform::FromUtf8(v.lower);
  return true;
}

// The number serves only as the range check; the setting receives the digits as typed, so "007" is
// stored as "007".
bool TakeLevel(const Given& v, std::u16string* level) {
  long number = 0;
  if (!WholeNumber(v.lower, 1, 255, &number)) return false;
  *level = platform::FromUtf8(v.lower);
  return true;
}
bool TakeBrightness(const Given& v, CommandLine* line, std::string*) {
  return TakeLevel(v, &line->options.settings.brightness);
}
bool TakeContrast(const Given& v, CommandLine* line, std::string*) {
  return TakeLevel(v, &line->options.settings.contrast);
}

bool TakeGamma(const Given& v, CommandLine* line, std::string*) {
  char* end = nullptr;
  const double gamma = std::strtod(v.lower.c_str(), &end);
  // Written as a negated range because strtod also reads "nan", which fails both comparisons and
  // so is refused; "x < 0.5 || x > 4.0" would let it through. The empty text needs its own test,
  // as there `end` already points at the terminator.
  if (v.lower.empty() || *end != '\0' || !(gamma >= 0.5 && gamma <= 4.0)) return false;
  line->options.settings.gamma = platform::FromUtf8(v.lower);
  return true;
}

// A file name keeps its letter case.
bool TakeBatch(const Given& v, CommandLine* line, std::string* why) {
  // The reason CheckNamePattern leaves in *why fills the second "{}" of this row's refusal.
  if (!CheckNamePattern(v.text, why)) return false;
  line->options.naming.pattern = v.text;
  return true;
}

bool TakeBatchStart(const Given& v, CommandLine* line, std::string*) {
  // Zero is a valid first number. The value goes straight into the naming, which keeps its earlier
  // start when the text is refused.
  if (!WholeNumber(v.lower, 0, 99999999, &line->options.naming.start)) return false;
  // main skips its search for an earlier job's pages when this is set.
  line->startGiven = true;
  return true;
}

bool TakeProgress(const Given&, CommandLine* line, std::string*) {
  line->options.progress = true;
  return true;
}

bool TakeInstance(const Given& v, CommandLine* line, std::string*) {
  // Only the length is tested, in bytes; main then asks whether a scanner is installed under that
  // instance.
  if (v.text.size() != 4) return false;
  line->options.instance = platform::FromUtf8(v.text);
  line->instanceGiven = true;
  return true;
}

bool TakeVerbose(const Given&, CommandLine* line, std::string*) {
  line->options.verbose = true;
  return true;
}

// In the order the help lists them.
constexpr Option kOptions[] = {
    {{"--dpi", "--resolution"}, "N",
     "resolution in dots per inch, one the scanner offers (default: 150);\n"
     "another one is refused, naming the ones it offers",
     "no resolution: {}", TakeDpi},
    {{"--mode"}, "MODE",
     "color (default; also colour), gray (also grey), or lineart (also bw:\n"
     "black and white, written as a 1-bit image: PNM, or PNG with\n"
     "--format png)",
     "no colour mode: {} (color, gray or lineart)", TakeMode},
    {{"--paper"}, "SIZE",
     "auto (default: the scanner finds the sheet's edges, up to 300 dpi),\n"
     "letter, a4 or legal",
     "no paper size: {} (letter, a4, legal or auto)", TakePaper},
    {{"--duplex", "--simplex"}, nullptr, "both sides (default) or the front only", nullptr, TakeSides},
    {{"--format"}, "FORMAT",
     "jpeg (default), png or pnm (the scanner sends lines, written\n"
     "losslessly)",
     "no file format: {} (jpeg, png or pnm)", TakeFormat},
    {{"--raster"}, nullptr, "the same as --format pnm", nullptr, TakeRaster},
    {{"--double-feed"}, "ACTION",
     "ultrasonic double-feed detection: off (default), stop (the job ends\n"
     "there) or continue (the page comes with the report, the job goes on)",
     "no double-feed action: {} (off, stop or continue)", TakeDoubleFeed},
    {{"--rotation"}, "DEGREES", "the scanner turns each side: 0 (default), 90, 180, 270 or auto",
     "no rotation: {} (0, 90, 180, 270 or auto)", TakeRotation},
    {{"--brightness"}, "N", "1 to 255 (128 leaves the image as it is)", "no brightness: {} (1 to 255)",
     TakeBrightness},
    {{"--contrast"}, "N", "1 to 255 (128 leaves the image as it is)", "no contrast: {} (1 to 255)", TakeContrast},
    {{"--gamma"}, "X", "gamma correction, 0.5 to 4.0 (1.0 leaves the image as it is)",
     "no gamma: {} (0.5 to 4.0)", TakeGamma},
    {{"--batch"}, "FORMAT",
     "name the files by FORMAT, a file name holding one number (%d, %03d):\n"
     "each side written takes the next number; without --format its\n"
     "extension (.jpg, .png, .pnm, .ppm, .pgm, .pbm) chooses the file format,\n"
     "and one that contradicts --format or --mode is refused",
     "no name pattern: {} ({})", TakeBatch},
    {{"--batch-start"}, "N",
     "the first number (default 1): of the sheets in page-NNN-... names,\n"
     "or of the sides with --batch. A folder holding pages of an earlier\n"
     "job is refused unless one of these two is given; a file already\n"
     "there is never replaced",
     "no start number: {}", TakeBatchStart},
    {{"-p", "--progress"}, nullptr, "a line on standard error within each side: how much came, how fast", nullptr,
     TakeProgress},
    {{"--instance"}, "NNNN", "the scanner's device key instance (default 0001)",
     "an instance is four characters, as 0001", TakeInstance},
    {{"--verbose"}, nullptr, "also the calls to the scanner and their answers", nullptr, TakeVerbose},
    {{"--help"}, nullptr, "this text", nullptr, nullptr},
    {{"--version"}, nullptr, "the version of the build", nullptr, nullptr},
};

constexpr char kHelpHead[] =
    "usage: tt35-frontend OUT_DIR [options]\n"
    "Scans every sheet in the scanner's feeder into image files in OUT_DIR (made when missing),\n"
    "one per side: page-NNN-front.EXT, page-NNN-back.EXT.\n"
    "Options take their value as \"--option value\" or \"--option=value\"; values in any letter case.\n"
    "\n";

// The exit numbers are repeated here by hand: main returns the value of the Outcome, or 128 plus
// the signal, so a change to either must be made in this text too.
constexpr char kHelpTail[] =
    "\n"
    "On SIGINT or SIGTERM the job stops after the read under way: the side under way is given up,\n"
    "the scanner released, and the files written are listed (a second signal ends at once).\n"
    "\n"
    "Exit status:\n"
    "  0   every sheet scanned, nothing reported\n"
    "  1   another failure (the message says which)\n"
    "  2   a wrong option, or a setting the scanner does not offer (nothing was scanned)\n"
    "  3   the scanner is in use by another application\n"
    "  6   paper jammed or misfed, or a double feed stopped the job\n"
    "  7   no documents: the feeder is empty\n"
    "  8   the feeder's cover is open\n"
    "  9   the scanner is not connected or does not answer\n"
    "  12  the job ended, but the scanner reported a problem with a page (named in the output:\n"
    "      a double feed the job went on after, a side that could not be read)\n"
    "  128+N  the job was stopped by signal N\n";

// Where an option's description starts in the help.
constexpr std::size_t kDescriptionColumn = 28;

// Each option gives a label padded to the description column, then its help text.
std::string ComposeHelp() {
  std::string text = kHelpHead;
  for (const Option& o : kOptions) {
    std::string label = "  ";
    for (const char* name : o.names) {
      if (!name) continue;
      // The label starts as two spaces, so a size above 2 means that a name is already in it and a
      // comma is due.
      if (label.size() > 2) label += ", ";
      label += name;
      if (o.value) label += std::string(" ") + o.value;
    }
    // Pads to the column, or by one space when the label reaches it. "  --dpi N, --resolution N"
    // has 25 characters and gets three spaces; a label of 30 would grow to 31, and its description
    // would start there rather than be cut.
    label.resize(std::max(kDescriptionColumn, label.size() + 1), ' ');
    text += label;
    for (const char* c = o.help; *c; ++c) {
      text += *c;
      // Indents the lines after the first, which is why the table's texts hold bare line breaks.
      if (*c == '\n') text.append(kDescriptionColumn, ' ');
    }
    text += '\n';
  }
  return text + kHelpTail;
}

// Matches the whole name in its exact letter case; only values are matched in any case. A row's
// missing second name is null and is stepped over.
const Option* Find(const std::string& name) {
  for (const Option& o : kOptions)
    for (const char* n : o.names)
      if (n && name == n) return &o;
  return nullptr;
}

// The refusal with its "{}" filled in order.
std::string Refusal(const char* refused, const std::string& given, const std::string& why) {
  std::string text;
  int filled = 0;
  for (const char* c = refused; *c; ++c) {
    // Looking one character ahead stays within the text: at its last character c[1] is the
    // terminating zero. The first "{}" takes the value and later ones the reason, so "no name
    // pattern: {} ({})" with "a/b" becomes "no name pattern: a/b (...)".
    if (c[0] == '{' && c[1] == '}') {
      text += filled++ == 0 ? given : why;
      ++c;
    } else {
      text += *c;
    }
  }
  return text;
}

// What the files are written as, in the words of a file name's extension.
std::string WrittenAs(const CommandLine& line) {
  const ScanOptions& o = line.options;
  const bool bw = o.settings.mode == ColourMode::kBlackAndWhite;
  // Black and white comes as gray JPEG and is written as a 1-bit image.
  if (o.settings.jpeg && !bw) return "JPEG";
  // Black and white gets here even with the JPEG transfer on, as the raster format decides its
  // file.
  if (o.rasterFormat == RasterFileFormat::kPng) return "PNG";
  return bw ? "a black-and-white PNM" : o.settings.mode == ColourMode::kGray ? "a gray PNM" : "a colour PNM";
}

// The format a batch pattern's extension names, "" for an extension that names none. A name
// pattern is a file name, so its extension decides what a viewer takes the file for: without
// --format it chooses the format, and a --format it contradicts is refused before anything
// is scanned.
std::string AgreeWithPattern(CommandLine* line) {
  // Returns "" when pattern and settings agree, else the refusal. It may change the JPEG and
  // raster settings of *line, but never the mode.
  const std::string& pattern = line->options.naming.pattern;
  if (pattern.empty()) return "";
  // The last dot counts: "scan.%03d.png" ends in "png".
  const std::size_t dot = pattern.rfind('.');
  if (dot == std::string::npos) return "";
  const std::string extension = Lower(pattern.substr(dot + 1));
  ScanSettings& settings = line->options.settings;
  const ColourMode mode = settings.mode;
  struct Named {
    const char* extension;
    const char* says;         // what the extension names
    bool jpeg, png;           // the format it asks for (neither: PNM)
    // Held as an int rather than a ColourMode so that -1 can stand for no particular mode.
    int mode;                 // the PNM kind's colour mode, -1 any
    const char* otherName;    // the way on when the mode differs
  };
  static const Named kNamed[] = {
      {"jpg", "JPEG", true, false, -1, nullptr},
      {"jpeg", "JPEG", true, false, -1, nullptr},
      {"png", "PNG", false, true, -1, nullptr},
      {"pnm", "PNM", false, false, -1, nullptr},
      {"ppm", "a colour PNM", false, false, static_cast<int>(ColourMode::kColour), "--mode color"},
      {"pgm", "a gray PNM", false, false, static_cast<int>(ColourMode::kGray), "--mode gray"},
      {"pbm", "a black-and-white PNM", false, false, static_cast<int>(ColourMode::kBlackAndWhite), "--mode lineart"},
  };
  const Named* named = nullptr;
  for (const Named& n : kNamed)
    if (extension == n.extension) named = &n;
  const std::string head = "--batch " + pattern + ": ";
  // Well-known image extensions that are not written here are refused; another unknown one, as in
  // "scan%d.dat", is accepted and leaves the format as the options or defaults set it.
  if (!named) {
    for (const char* other : {"tif", "tiff", "bmp", "gif", "webp"})
      if (extension == other)
        return head + "the front end writes no ." + extension + " files (name them .jpg, .png or .pnm)";
    return "";
  }
  // Tested before formatGiven, because no --format value makes this pair agree: in black and white
  // even the JPEG transfer ends as a 1-bit file.
  if (named->jpeg && mode == ColourMode::kBlackAndWhite)
    return head + "the name says JPEG, but black and white is written as a 1-bit image (name the files .pbm, or "
                  ".png with --format png)";
  if (line->formatGiven) {
    // What the files will be, not what the transfer is. With --format jpeg --mode lineart, `jpeg`
    // is false here and "p%d.pbm" is accepted, while settings.jpeg stays true for the transfer.
    const bool jpeg = settings.jpeg && mode != ColourMode::kBlackAndWhite;
    const bool png = !jpeg && line->options.rasterFormat == RasterFileFormat::kPng;
    if (jpeg != named->jpeg || png != named->png)
      return head + "the name says " + named->says + ", but the files are written as " + WrittenAs(*line) +
             " (leave --format out, or name the files ." + (jpeg ? "jpg" : png ? "png" : "pnm") + ")";
  } else {
    // Both settings are written, so "s%d.png" turns off the JPEG transfer as well as choosing PNG.
    settings.jpeg = named->jpeg;
    line->options.rasterFormat = named->png ? RasterFileFormat::kPng : RasterFileFormat::kPnm;
  }
  // Only the ppm, pgm and pbm rows carry a mode, and they ask for neither JPEG nor PNG, so the
  // files are PNM by now and `proper` can be one of those three. "s%d.pgm" in colour is refused
  // with the advice to give --mode gray or to name the files .ppm.
  if (named->mode >= 0 && named->mode != static_cast<int>(mode)) {
    const char* proper = mode == ColourMode::kBlackAndWhite ? "pbm" : mode == ColourMode::kGray ? "pgm" : "ppm";
    return head + "the name says " + named->says + ", but the files are written as " + WrittenAs(*line) + " (give " +
           named->otherName + ", or name the files ." + proper + ")";
  }
  return "";
}

}  // namespace

const char* FrontendHelp() {
  // Composed on the first call and kept until the program ends, so the returned pointer stays
  // valid.
  static const std::string help = ComposeHelp();
  return help.c_str();
}

std::string ReadCommandLine(int argc, char** argv, CommandLine* line) {
  // A leading dash is taken for an option in the folder's place; a folder so named can be given as
  // "./-name". The count is tested first, as argv[1] may be null without arguments.
  if (argc < 2 || argv[1][0] == '-') return "the first argument is the output folder";
  line->options.outFolder = argv[1];
  tt35tool::Arguments arguments(argc, argv, 2);
  while (arguments.Next()) {
    const std::string name = arguments.Name();
    const Option* option = Find(name);
    if (!option) return "unknown option: " + name;
    std::string given;
    // A value is asked for only when the row names one, so the word after a plain switch is not
    // taken as its value; one attached with "=" is refused below.
    if (option->value && !arguments.Value(&given)) return "the option " + name + " needs a value";
    if (!option->value && arguments.HasAttachedValue()) return "the option " + name + " takes no value";
    // --help and --version are answered before the command line is read.
    if (!option->take) return "unknown option: " + name;
    const std::string lower = Lower(given);
    std::string why;
    // A refusal ends the reading at once, with the options before it already stored in *line, so
    // the caller must not use *line then. A repeated option overwrites its earlier value.
    if (!option->take({name, given, lower}, line, &why)) return Refusal(option->refused, given, why);
  }
  // Must follow the loop: --mode or --format may come after --batch.
  return AgreeWithPattern(line);
}

}  // namespace frontend
