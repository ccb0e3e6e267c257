// tt35-frontend OUT_DIR [options]   (tt35-frontend --help lists them)
//
// Scans the pages in the feeder of the installed scanner as an image-acquisition front end does,
// through the in-process server and the service, into image files in OUT_DIR (made when missing):
// page-NNN-front.EXT and page-NNN-back.EXT.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "FrontendOptions.h"
#include "ScanSession.h"
#include "common/ToolCommandLine.h"
#include "ScanStop.h"
#include "platform/com.h"
#include "platform/text.h"
#include "platform/paths.h"

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr, "tt35-frontend: %s\n(tt35-frontend --help lists the options)\n", why.c_str());
  return static_cast<int>(frontend::Outcome::kRefused);
}

// A run that wrote nothing takes the folders it made away again (the folders that were there
// before stay, and so does anything another program put into them meanwhile).
void RemoveEmptyFolders(const std::filesystem::path& madeFrom, const std::string& outFolder) {
  if (madeFrom.empty()) return;
  std::error_code ec;
  const std::filesystem::path leaf = std::filesystem::absolute(outFolder).lexically_normal();
  if (!std::filesystem::is_empty(leaf, ec) || ec) return;
  for (std::filesystem::path p = leaf;; p = p.parent_path()) {
    if (!std::filesystem::remove(p, ec) || ec || p == madeFrom) break;
  }
  std::fprintf(stderr, "tt35-frontend: nothing was written: the folder %s, which this run made, is removed again\n",
               outFolder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-frontend", frontend::FrontendHelp())) return 0;
  frontend::CommandLine line;
  const std::string refused = frontend::ReadCommandLine(argc, argv, &line);
  if (!refused.empty()) return Usage(refused);
  frontend::ScanOptions options = std::move(line.options);
  const bool startGiven = line.startGiven;

  // A root the platform refuses would read as one with no scanner installed: named as the install
  // step names it, before anything is made.
  if (std::string why; !platform::PrepareMachineRoot(&why)) {
    std::fprintf(stderr, "tt35-frontend: %s\n", why.c_str());
    return 1;
  }

  // A wrong instance is a wrong option: nothing is made for it.
  if (line.instanceGiven && !frontend::InstanceInstalled(options.instance)) {
    std::fprintf(stderr, "tt35-frontend: no scanner is installed as instance %s: install it with tt35-install install "
                         "--instance %s, or leave --instance out for the default 0001\n",
                 platform::ToUtf8(options.instance).c_str(), platform::ToUtf8(options.instance).c_str());
    return static_cast<int>(frontend::Outcome::kRefused);
  }

  // The topmost folder this run makes, so that a run that writes nothing leaves none behind.
  std::filesystem::path madeFrom;
  for (std::filesystem::path p = std::filesystem::absolute(options.outFolder).lexically_normal();
       !p.empty() && !std::filesystem::exists(p) && p != p.parent_path(); p = p.parent_path())
    madeFrom = p;
  std::error_code made;
  std::filesystem::create_directories(options.outFolder, made);
  if (made || !std::filesystem::is_directory(options.outFolder)) {
    std::fprintf(stderr, "tt35-frontend: cannot make the output folder %s%s%s\n", options.outFolder.c_str(),
                 made ? ": " : "", made ? made.message().c_str() : "");
    return 1;
  }

  // Another job's pages in the folder would mix with this one's.
  if (options.naming.pattern.empty() && !startGiven) {
    const std::vector<std::string> earlier = frontend::EarlierPages(options.outFolder);
    if (!earlier.empty()) {
      long next = 1;
      for (const std::string& name : earlier) next = std::max(next, std::strtol(name.c_str() + 5, nullptr, 10) + 1);
      std::fprintf(stderr,
                   "tt35-frontend: %s holds pages of an earlier job (%s%s): scan into another folder, or number\n"
                   "this job's files on with --batch-start %ld, or name them with --batch FORMAT\n",
                   options.outFolder.c_str(), earlier.front().c_str(), earlier.size() > 1 ? ", ..." : "", next);
      return 1;
    }
  }
  frontend::ScanStop stop;
  options.stopRequested = [&stop] { return stop.Requested(); };

  // Progress lines show as they happen, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const platform::HRESULT hrCom = platform::CoInitialize(nullptr);
  if (platform::FAILED(hrCom)) {
    std::fprintf(stderr, "tt35-frontend: the component system cannot start (0x%08X)\n", static_cast<unsigned>(hrCom));
    return 1;
  }
  frontend::Outcome outcome = frontend::Outcome::kDone;
  std::string error;
  {
    frontend::ScanSession session(options);
    session.Run();
    error = session.Error();
    outcome = session.Result();
  }
  platform::CoUninitialize();
  if (!error.empty()) std::fprintf(stderr, "tt35-frontend: %s\n", error.c_str());
  RemoveEmptyFolders(madeFrom, options.outFolder);
  if (outcome == frontend::Outcome::kDoneWithProblems)
    std::fprintf(stderr, "tt35-frontend: the scanner reported a problem with a page (named above): check those "
                         "pages, and scan them again where needed\n");
  if (stop.Signal() != 0) return 128 + stop.Signal();
  return static_cast<int>(outcome);
}
