// The front end's command line read from its option table: each spelling sets what the help says,
// a wrong argument is refused naming what is wrong, and the help lines its descriptions up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FrontendOptions.h"

namespace frontend {
namespace {

// Reads "OUT " + arguments (split at blanks); the refusal, empty when all were taken.
std::string Read(const std::string& arguments, CommandLine* line) {
  // The first word stands in for the program's own name and OUT for the folder that has to come
  // before the options, so a case lists options only. The last test steps of the refusals build
  // their own argv, since a line without a folder cannot be made here.
  std::vector<std::string> words{"tt35-frontend", "OUT"};
  std::istringstream in(arguments);
  // Splitting at blanks gives two words for "--dpi 300" and one for "--resolution=600", which is
  // how both ways of giving a value are reached. An empty argument cannot be made this way; an
  // empty value is written as "--contrast=".
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> argv;
  // Pointers are taken only once the list is complete: a later push_back could move the strings
  // and leave them dangling. The loop variable must be a reference, or each pointer would lead
  // into a copy that is gone after its turn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The count leaves out the closing null, as main's does: "--dpi 300" gives a count of 4 and an
  // argv of five entries.
  return ReadCommandLine(static_cast<int>(words.size()), argv.data(), line);
}

// Each row is read into a fresh CommandLine, so no setting carries over from the row before. Rows
// that give one setting twice pin that the last one wins: "--mode lineart --mode colour" ends as
// colour.
TEST(FrontendCommandLineTest, EachSpellingSetsWhatTheHelpSays) {
  struct Case {
    const char* arguments;
    // Looks only at the fields its row is about; the other defaults are pinned once, by the row
    // without arguments.
    std::function<bool(const ScanOptions&)> holds;
  };
  const Case cases[] = {
      {"", [](const ScanOptions& o) {
         // These defaults give later rows their meaning: "--simplex" shows something only because
         // duplex starts out true. The file format is spread over two fields, so "--format png"
         // has to clear jpeg as well as set rasterFormat, and a later "--format jpg" has to put
         // both back.
         return o.outFolder == "OUT" && o.settings.dpi == 150 && o.settings.duplex && o.settings.jpeg &&
                o.settings.mode == ColourMode::kColour && o.settings.paper == PaperSize::kAutomatic &&
                o.rasterFormat == RasterFileFormat::kPnm && o.instance == u"0001" && !o.progress && !o.verbose;
       }},
      {"--dpi 300", [](const ScanOptions& o) { return o.settings.dpi == 300; }},
      {"--resolution=600", [](const ScanOptions& o) { return o.settings.dpi == 600; }},
      {"--mode GREY", [](const ScanOptions& o) { return o.settings.mode == ColourMode::kGray; }},
      {"--mode=Black-And-White", [](const ScanOptions& o) { return o.settings.mode == ColourMode::kBlackAndWhite; }},
      {"--mode lineart --mode colour", [](const ScanOptions& o) { return o.settings.mode == ColourMode::kColour; }},
      {"--paper A4", [](const ScanOptions& o) { return o.settings.paper == PaperSize::kA4; }},
      {"--paper=legal", [](const ScanOptions& o) { return o.settings.paper == PaperSize::kLegal; }},
      {"--paper letter --paper Automatic",
       [](const ScanOptions& o) { return o.settings.paper == PaperSize::kAutomatic; }},
      {"--simplex", [](const ScanOptions& o) { return !o.settings.duplex; }},
      {"--simplex --duplex", [](const ScanOptions& o) { return o.settings.duplex; }},
      {"--format PNG",
       [](const ScanOptions& o) { return !o.settings.jpeg && o.rasterFormat == RasterFileFormat::kPng; }},
      {"--format png --format jpg",
       [](const ScanOptions& o) { return o.settings.jpeg && o.rasterFormat == RasterFileFormat::kPnm; }},
      {"--format=pnm", [](const ScanOptions& o) { return !o.settings.jpeg; }},
      {"--format png --raster",
       [](const ScanOptions& o) { return !o.settings.jpeg && o.rasterFormat == RasterFileFormat::kPnm; }},
      {"--double-feed Stop", [](const ScanOptions& o) { return o.settings.doubleFeed == DoubleFeedCheck::kStop; }},
      {"--double-feed=continue",
       [](const ScanOptions& o) { return o.settings.doubleFeed == DoubleFeedCheck::kContinue; }},
      {"--rotation AUTO", [](const ScanOptions& o) { return o.settings.rotation == u"Auto"; }},
      {"--rotation=270", [](const ScanOptions& o) { return o.settings.rotation == u"270"; }},
      {"--brightness 40 --contrast=200", [](const ScanOptions& o) {
         // Both values are kept as UTF-16 text and not as numbers, so they are compared as
         // strings.
         return o.settings.brightness == u"40" && o.settings.contrast == u"200";
       }},
      {"--gamma 2.2", [](const ScanOptions& o) { return o.settings.gamma == u"2.2"; }},
      {"--batch Scan-%03d.JPG", [](const ScanOptions& o) { return o.naming.pattern == "Scan-%03d.JPG"; }},
      {"--batch-start=0", [](const ScanOptions& o) { return o.naming.start == 0; }},
      {"-p --verbose", [](const ScanOptions& o) { return o.progress && o.verbose; }},
      {"--progress", [](const ScanOptions& o) { return o.progress; }},
      {"--instance AbC2", [](const ScanOptions& o) { return o.instance == u"AbC2"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    CommandLine line;
    // A refusal here ends the whole test, because the options of a refused line say nothing about
    // the row.
    ASSERT_EQ(Read(c.arguments, &line), "");
    EXPECT_TRUE(c.holds(line.options));
    // Asked of each row, so that the flag is also seen to stay false. "--batch-start=0" must set
    // it although the number is 0, and "--batch Scan-%03d.JPG" must not, though its spelling
    // begins alike.
    EXPECT_EQ(line.startGiven, std::string(c.arguments).find("--batch-start") != std::string::npos);
  }
}

TEST(FrontendCommandLineTest, AWrongArgumentIsRefusedNamingWhatIsWrong) {
  struct Case {
    const char* arguments;
    // Compared whole, so a change of wording in the reader has to be made here too.
    const char* refusal;
  };
  // Numbers are tried just outside their range, as 256 for 1 to 255 and 0.4 for 0.5 to 4.0. Option
  // names are case-sensitive ("--DPI" is unknown) while named values are not ("--mode GREY" is
  // taken). A refused value is repeated as typed, so the empty one of "--contrast=" leaves two
  // blanks in its message.
  const Case cases[] = {
      {"--colour", "unknown option: --colour"},
      // An option that does not exist is unknown, whatever value it is given.
      {"--colour=red", "unknown option: --colour"},
      {"--DPI 300", "unknown option: --DPI"},
      {"--dpi 150 stray", "unknown option: stray"},
      {"--mode", "the option --mode needs a value"},
      {"--simplex=yes", "the option --simplex takes no value"},
      {"--dpi 0", "no resolution: 0"},
      {"--resolution=10001", "no resolution: 10001"},
      {"--mode=Purple", "no colour mode: Purple (color, gray or lineart)"},
      {"--paper A3", "no paper size: A3 (letter, a4, legal or auto)"},
      {"--format=TIFF", "no file format: TIFF (jpeg, png or pnm)"},
      {"--double-feed maybe", "no double-feed action: maybe (off, stop or continue)"},
      {"--rotation 45", "no rotation: 45 (0, 90, 180, 270 or auto)"},
      {"--brightness 256", "no brightness: 256 (1 to 255)"},
      {"--contrast=", "no contrast:  (1 to 255)"},
      {"--gamma 0.4", "no gamma: 0.4 (0.5 to 4.0)"},
      {"--batch %d-%d",
       "no name pattern: %d-%d (a name pattern holds one number, as %d or %03d (a percent sign itself is %%))"},
      {"--batch-start -1", "no start number: -1"},
      {"--instance 00001", "an instance is four characters, as 0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    CommandLine line;
    EXPECT_EQ(Read(c.arguments, &line), c.refusal);
  }
  CommandLine line;
  // Arrays and not literals, because argv holds pointers to writable characters.
  char program[] = "tt35-frontend";
  char option[] = "--dpi";
  char* optionFirst[] = {program, option, nullptr};
  EXPECT_EQ(ReadCommandLine(2, optionFirst, &line), "the first argument is the output folder");
  // The same array with a count of 1 is a call without any argument: the count decides where the
  // arguments end, and "--dpi" lies beyond it.
  EXPECT_EQ(ReadCommandLine(1, optionFirst, &line), "the first argument is the output folder");
}

// A batch pattern names the files, extension and all: without --format the extension chooses the
// format, and an extension that contradicts --format or --mode is refused with the way out.
TEST(FrontendCommandLineTest, ABatchPatternsExtensionAndTheFileFormatAgree) {
  enum Written { kJpeg, kPng, kPnm, kRefused };
  struct Case {
    const char* arguments;
    Written written;
    // The default lets an accepted row give just its arguments and format.
    const char* refusal = "";  // the whole refusal, for the refused rows
  };
  // The order of the options must not matter: PNG against a .jpeg or .jpg name is refused whether
  // --format comes before or after --batch. "--raster" counts as a format asked for, so it
  // contradicts a .png name just as "--format pnm" would.
  const Case cases[] = {
      {"--batch out%d.png", kPng},
      {"--batch out%d.PNG --mode gray", kPng},
      {"--batch out%d.pnm", kPnm},
      {"--batch out%d.ppm", kPnm},
      {"--batch out%d.pgm --mode gray", kPnm},
      {"--batch out%d.pbm --mode lineart", kPnm},
      {"--batch out%d.png --mode lineart", kPng},
      {"--format png --batch out%d.jpeg", kRefused,
       "--batch out%d.jpeg: the name says JPEG, but the files are written as PNG (leave --format out, or name the "
       "files .png)"},
      {"--batch out%d.jpg", kJpeg},
      {"--batch out%d.jpg --format jpeg", kJpeg},
      {"--batch out%d.png --format=PNG", kPng},
      {"--batch out%d.pnm --raster", kPnm},
      {"--batch out%d.png --raster", kRefused,
       "--batch out%d.png: the name says PNG, but the files are written as a colour PNM (leave --format out, or name "
       "the files .pnm)"},
      {"--batch out%d.jpg --format png", kRefused,
       "--batch out%d.jpg: the name says JPEG, but the files are written as PNG (leave --format out, or name the "
       "files .png)"},
      {"--format jpeg --batch out%d.pnm", kRefused,
       "--batch out%d.pnm: the name says PNM, but the files are written as JPEG (leave --format out, or name the "
       "files .jpg)"},
      {"--batch out%d.pgm", kRefused,
       "--batch out%d.pgm: the name says a gray PNM, but the files are written as a colour PNM (give --mode gray, or "
       "name the files .ppm)"},
      {"--batch out%d.ppm --mode bw", kRefused,
       "--batch out%d.ppm: the name says a colour PNM, but the files are written as a black-and-white PNM (give "
       "--mode color, or name the files .pbm)"},
      {"--batch out%d.pbm --mode lineart --format png", kRefused,
       "--batch out%d.pbm: the name says a black-and-white PNM, but the files are written as PNG (leave --format "
       "out, or name the files .png)"},
      {"--batch out%d.jpg --mode bw", kRefused,
       "--batch out%d.jpg: the name says JPEG, but black and white is written as a 1-bit image (name the files "
       ".pbm, or .png with --format png)"},
      {"--batch scan%d.tif", kRefused,
       "--batch scan%d.tif: the front end writes no .tif files (name them .jpg, .png or .pnm)"},
      // A name without an extension a viewer goes by keeps the format asked for.
      {"--batch scan-%d", kJpeg},
      {"--batch scan-%d.raw --format png", kPng},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    CommandLine line;
    const std::string refusal = Read(c.arguments, &line);
    if (c.written == kRefused) {
      EXPECT_EQ(refusal, c.refusal);
      continue;
    }
    ASSERT_EQ(refusal, "");
    const ScanOptions& o = line.options;
    // The jpeg flag alone does not tell what is written: a black-and-white page is a 1-bit image
    // and no JPEG, so in that mode rasterFormat decides whatever the flag says. "--batch out%d.pbm
    // --mode lineart" thus counts as PNM.
    const Written written = o.settings.jpeg && o.settings.mode != ColourMode::kBlackAndWhite ? kJpeg
                            : o.rasterFormat == RasterFileFormat::kPng                       ? kPng
                                                                                              : kPnm;
    EXPECT_EQ(written, c.written);
  }
}

// Every line of the option rows has its description at one column: a row's first line after its
// spellings (at least one blank between), the lines after it indented to the same column.
TEST(FrontendCommandLineTest, TheHelpLinesUpEveryOptionsDescription) {
  std::istringstream help(FrontendHelp());
  std::string line;
  // Skips the text before the option rows. The blank line that ends it is consumed too, so the
  // next loop starts at the first row and runs to the next blank line. Without such a block no
  // labels are gathered and the searches below fail.
  while (std::getline(help, line) && !line.empty()) {
  }
  std::vector<std::string> labels;
  // Counted from 0. With two blanks before the spellings and one after, they have columns 2 to 26,
  // at most 25 characters.
  constexpr std::size_t kColumn = 28;
  while (std::getline(help, line) && !line.empty()) {
    SCOPED_TRACE(line);
    // Has to stop the test, since a shorter line would be read past its end below.
    ASSERT_GT(line.size(), kColumn);
    EXPECT_NE(line[kColumn], ' ');
    EXPECT_EQ(line[kColumn - 1], ' ');
    // A label ends at the first double blank, so the single blanks within it stay. "--dpi N,
    // --resolution N" fills columns 2 to 24, the double blank is found at 25, and 23 characters
    // are taken.
    if (line.rfind("  -", 0) == 0) labels.push_back(line.substr(2, line.find("  ", 2) - 2));
    else EXPECT_EQ(line.find_first_not_of(' '), kColumn);
  }
  // Two spellings share a row, each with its value's name.
  for (const char* label : {"--dpi N, --resolution N", "--duplex, --simplex", "-p, --progress", "--instance NNNN"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
  EXPECT_NE(std::string(FrontendHelp()).find("\nExit status:\n"), std::string::npos);
}

}  // namespace
}  // namespace frontend
