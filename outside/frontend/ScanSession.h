// One scan as an image-acquisition front end makes it: the in-process server created by the class
// the device key names, the scanner list, the open with the service's class, the settings, the lock,
// page-by-page reads into the front end's own framework buffers, then unlock and close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BlockWriter.h"
#include "ImageAssembler.h"
#include "ScannerWait.h"
#include "SettingsRequest.h"
#include "outside/PipelineFramework.h"
#include "tt35sdk/IQSNHAL.h"

namespace frontend {

class XmlAnswer;

// How a scan ended, as the front end's exit status tells a script: scanimage's numbers where it has
// one (device busy, jammed, no documents, cover open, I/O error).
enum class Outcome {
  kDone = 0,                // every side written, nothing reported
  kFailed = 1,              // any other failure
  kRefused = 2,             // a wrong option, or a setting the scanner does not offer
  kBusy = 3,                // the scanner is in use by another application
  kJammed = 6,              // a jam, a misfeed, or a double feed that stopped the job
  kNoDocuments = 7,         // the feeder is empty
  kCoverOpen = 8,           // the feeder's cover is open
  kUnreachable = 9,         // the scanner is not connected or does not answer
  kDoneWithProblems = 12,   // the job ended, but the scanner reported a problem with a page
};

struct ScanOptions {
  std::string outFolder;             // host folder for the image files
  std::u16string instance = u"0001"; // Image-class device key of the scanner
  ScanSettings settings;
  RasterFileFormat rasterFormat = RasterFileFormat::kPnm;  // how raster sides are written
  FileNaming naming;
  // A line on standard error within each side: how much of it came, how fast.
  bool progress = false;
  // Asked between reads: true ends the job there, the sides under way given up.
  std::function<bool()> stopRequested;
  platform::LONG blockSize = 256 * 1024;
  platform::LONG blockCount = 16;
  platform::DWORD lockTimeoutMs = 5000;
  bool verbose = false;  // also the calls' codes, results and documents
  // Called right before the lock is asked for and right after it was granted (tests time them).
  std::function<void()> beforeLock;
  std::function<void()> afterLock;
};

// Whether the Image-class device key `instance` exists: a scanner is installed as it.
bool InstanceInstalled(const std::u16string& instance);

class ScanSession {
 public:
  explicit ScanSession(ScanOptions options);
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // The whole road; on the way prints what it does. False with Error() at the first failure (the
  // scanner is unlocked and closed again when it got that far).
  bool Run();

  const std::u16string& ScannerList() const { return scannerList_; }
  const std::vector<std::string>& Files() const { return assembler_.Files(); }
  const std::vector<SideWritten>& Sides() const { return assembler_.Sides(); }
  const std::string& Error() const { return error_; }
  // Meaningful once Run() returned: what the exit status should tell.
  Outcome Result() const;
  // Whether the job ended because stopRequested said so.
  bool Interrupted() const { return interrupted_; }

 private:
  bool Fail(const std::string& what, Outcome outcome = Outcome::kFailed);
  bool FailHr(const std::string& what, platform::HRESULT hr, const std::u16string& detail = u"");
  void Verbose(const std::string& line) const;
  bool Open();
  // True when the scanner the device key names is not connected: the failure then says so in words.
  bool FailNotConnected();
  bool ApplySettings();
  // A failed Read's error, named in words with what to do, and its outcome.
  bool FailRead(platform::HRESULT hr, const std::u16string& operation);
  bool MakeBuffers();
  bool ReadJob();
  // What one read brought, for the bound on a job that never ends.
  struct ReadProgress {
    bool delivered = false;  // bytes, or a side's end
    bool sideEnded = false;
    bool pageEnded = false;
    std::size_t bytes = 0;
    long bytesPerLine = 0;
  };
  bool DrainBlocks(BlockWriter::Batch* batch, ReadProgress* progress);
  // Lets go of the views of the blocks a written batch of `buffer` held.
  void GiveBack(int buffer);
  // Before a sheet is fed: its files' names are free and the disk has room for it (the largest
  // sheet so far). False with the failure, the job stopped.
  bool CheckBeforeSheet(long page);
  // Files written since the last look: the largest sheet and side so far.
  void MeasureWritten();
  // The extension the job's sides are written with.
  const char* Extension() const;
  bool StopRequested() const { return options_.stopRequested && options_.stopRequested(); }
  // On the writing thread, once a read's blocks are written.
  void AfterBatch(const BlockWriter::Batch& batch);
  void PrintProgress();
  void PrintWritten(std::size_t from);
  void ClearProgress();
  platform::HRESULT Control(platform::LONG code, const std::u16string& in, std::u16string* out);
  void ClearMetadataRecord();
  std::u16string MetadataText();
  void PrintSides(const std::vector<std::string>& conditions = {});
  // Each error code of a call's results with its description, once.
  // `doc` is `operation` as read (Read answered `readable`).
  static std::vector<std::string> Conditions(const std::u16string& operation, const XmlAnswer& doc, bool readable);
  void PrintSummary();
  // For a job that stopped: every sheet that left the feeder and what became of each of its sides.
  void PrintSheets();

  ScanOptions options_;
  platform::ComPtr<platform::IQSNHAL> hal_;
  // Reads alternate between two raster buffers: one is written from while the next read fills the other.
  platform::ComPtr<outside::IRasterBlocks> blocks_[BlockWriter::kBuffers];
  platform::ComPtr<outside::IRasterBlockDescriptor> descriptor_[BlockWriter::kBuffers];
  std::vector<platform::BYTE*> held_[BlockWriter::kBuffers];  // views of the blocks a batch holds
  platform::ComPtr<outside::IVBuffer> meta_;
  std::u16string rasterName_[BlockWriter::kBuffers];
  std::u16string metaName_;
  std::u16string scannerList_;
  ImageAssembler assembler_;
  std::string error_;
  Outcome outcome_ = Outcome::kDone;
  std::size_t problems_ = 0;  // conditions the scanner reported with pages that came
  std::size_t printed_ = 0;  // sides already shown
  bool progressShown_ = false;
  bool interrupted_ = false;
  std::vector<SideUnderWay> abandoned_;
  long lastPage_ = 0;  // the highest sheet number a block carried
  bool drawnSheet_ = false;  // the job stopped with one more sheet fed than any block carried
  std::size_t measured_ = 0;  // sides looked at by MeasureWritten
  std::uint64_t largestSheet_ = 0, largestSide_ = 0;
  long sheetBytesPage_ = 0;
  std::uint64_t sheetBytes_ = 0;  // of sheet sheetBytesPage_ so far
  int threshold_ = 0;
  std::chrono::steady_clock::time_point started_{};
  ScannerWait wait_;  // for the scanner another client holds open or locked: one lock time-out
};

}  // namespace frontend
