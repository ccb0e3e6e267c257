// Gathers the raster blocks of a scan into images, one per page side, each in a file of its own:
// raster lines go to their PNM or PNG file as they come; a JPEG stream, whose frame height is set
// to the lines the side carries, is written once its side has ended. A file takes its name only
// when whole, and never the name of a file already there.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "RasterFiles.h"

namespace frontend {

enum class RasterFileFormat { kPnm, kPng };

// How the files are named: page-NNN-front.EXT and page-NNN-back.EXT with NNN the sheet's number
// from `start` on; or, with a pattern, the pattern with its one number conversion (%d, %03d, ...)
// the side's own number, counting every side written from `start` on.
struct FileNaming {
  std::string pattern;
  long start = 1;
};

// False with `error` when `pattern` is not a file name holding exactly one number conversion.
bool CheckNamePattern(const std::string& pattern, std::string* error);
// The files of an earlier job in `folder` (default names, and this program's unfinished ones).
std::vector<std::string> EarlierPages(const std::string& folder);

// One side written: where, which, how many bytes came from the scanner and how fast.
struct SideWritten {
  std::string path;
  long page = 0;
  int side = 0;  // 0 front, 1 back
  std::size_t bytes = 0;
  double seconds = 0;
  long width = 0, height = 0;
  // The scanner ended the side without sending any of its lines (a double feed stopped the sheet
  // first): no file is written for it.
  bool empty = false;
};

// A side given up: the file it was for is not written, and why.
struct SideGivenUp {
  long page = 0;
  int side = 0;
  std::string why;
};

// A side under way: the bytes it got so far of the ones a whole side has (0: not known).
struct SideUnderWay {
  long page = 0;
  int side = 0;
  std::size_t bytes = 0, wholeBytes = 0;
  double seconds = 0;
};

class ImageAssembler {
 public:
  // Opens `outFolder` at once: every file of the job is made in the folder it names now.
  explicit ImageAssembler(std::string outFolder, RasterFileFormat rasterFormat = RasterFileFormat::kPnm,
                          FileNaming naming = {});
  // The output folder as opened (not open: OutputFolderError() says why).
  const newfiles::Folder& OutputFolder() const { return folder_; }
  int OutputFolderError() const { return folderError_; }

  // Adds one block's bytes; writes the images the block finishes. False with Error() when a file
  // cannot be made or written; the side it was for is given up.
  bool Add(const BlockLayout& layout, const std::uint8_t* data, std::size_t size);
  // The lines each side of a whole page has (the window's), 0 when not known: one stream of both
  // sides that ends with all of them has the same lines of each side in its last, short pair of
  // runs; a stream cut short (a double feed) ends where it stopped, in the runs' order.
  void SetWholeSideLines(long lines) { wholeSideLines_ = lines; }
  // The lines of the paper the sides are scanned from (0: every line that comes is written): the
  // scanner rounds its window up to whole runs of lines, so the last lines of a side may lie past
  // the paper's edge. They are left out of raster sides, and of a JPEG side's frame where its last
  // row of blocks holds them.
  void SetPaperLines(long lines) { paperLines_ = lines; }
  // Gray sides become black and white: a sample below the threshold is black (0: left gray).
  void SetBlackAndWhiteThreshold(int threshold) { threshold_ = threshold; }
  // Writes what is left of an image whose end the job did not mark.
  bool Flush();
  // Gives up the sides under way: nothing of them stays. What they were, for the user.
  std::vector<SideUnderWay> Abandon();

  // The names the sides of sheet `page` will take (`sides` of them, front first), their files
  // written as `extension`.
  std::vector<std::string> NextNames(long page, int sides, const char* extension) const;

  std::vector<SideUnderWay> UnderWay() const;
  const std::vector<SideGivenUp>& GivenUp() const { return givenUp_; }
  const std::vector<std::string>& Files() const { return files_; }
  const std::vector<SideWritten>& Sides() const { return sides_written_; }
  const std::string& Error() const { return error_; }

 private:
  struct SideImage {
    BlockLayout layout;
    bool started = false;
    std::chrono::steady_clock::time_point since{};
    // JPEG streams and lines that come bottom up are gathered whole; other lines go to the file,
    // and `bytes` holds the start of a line whose end is in the next block.
    bool gathered = false;
    std::vector<std::uint8_t> bytes;
    LineToRow rows;
    ImageFile file;
    std::vector<std::uint8_t> converted;  // rows on their way to the file
    std::size_t received = 0;
  };
  bool Append(int side, const BlockLayout& layout, const std::uint8_t* data, std::size_t size);
  bool StartSide(int side, const BlockLayout& layout);
  bool WriteLines(SideImage& image, const std::uint8_t* lines, std::size_t count);
  bool Finish(int side);
  bool FinishGathered(SideImage& image, SideWritten* written, std::string* why);
  bool WritePixels(SideImage& image, const Pixels& pixels, std::string* why);
  void CutToPaper(Pixels* pixels) const;
  bool OpenFile(SideImage& image, const char* extension, long width, int bitsPerPixel, long lines, std::string* why);
  bool Fail(int side, const std::string& why);
  void Reset(SideImage& image);
  // A side ended with nothing of it sent.
  void EndEmpty(int side, long page);
  // Interleaved duplex blocks: the bytes go in turn to runs of LinesPerSide lines of each side.
  bool AddBothSides(const BlockLayout& layout, const std::uint8_t* data, std::size_t size);
  bool EndPairs(const BlockLayout& layout);
  std::string Name(const SideImage& image, int side, const char* extension);
  std::string NameOf(long page, int side, long number, const char* extension) const;

  std::string outFolder_;
  newfiles::Folder folder_;
  int folderError_ = 0;
  RasterFileFormat rasterFormat_;
  FileNaming naming_;
  long named_ = 0;  // sides given a name from the pattern
  SideImage sides_[2];
  // The interleaved stream's pair of runs (one of each side) that a block ended inside. The
  // stream's last pair may be short: it then holds the same number of lines of each side, so a
  // pair is held until it is whole or the stream ends.
  std::vector<std::uint8_t> heldPair_;
  BlockLayout pairLayout_;
  long wholeSideLines_ = 0;
  long paperLines_ = 0;
  int threshold_ = 0;
  // When the previous side ended: a side's time runs from there, so that waiting for the sheet counts.
  std::chrono::steady_clock::time_point lastEnd_{};
  std::vector<std::string> files_;
  std::vector<SideWritten> sides_written_;
  std::vector<SideGivenUp> givenUp_;
  std::string error_;
};

}  // namespace frontend
