// The front end's command line: one table of its options, from which the --help text, the reading
// of the arguments and the refusals of wrong ones all come.
#pragma once

#include <string>

#include "ScanSession.h"

namespace frontend {

// What the command line asks for.
struct CommandLine {
  ScanOptions options;
  bool startGiven = false;   // --batch-start was given
  bool formatGiven = false;  // --format or --raster was given
  bool instanceGiven = false;  // --instance was given
};

// The usage text that --help prints.
const char* FrontendHelp();

// Reads the output folder (argv[1]) and the options after it into *line. Empty when every argument
// was taken; else the refusal, naming what is wrong.
std::string ReadCommandLine(int argc, char** argv, CommandLine* line);

}  // namespace frontend
