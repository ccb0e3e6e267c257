// The blocks of each read, copied out of the framework's buffer so that the scanner can fill it
// again at once, and written to their files on a thread of their own meanwhile. Two reads' worth
// at most are held; their room is kept from read to read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ImageAssembler.h"

namespace frontend {

class BlockWriter {
 public:
  struct Block {
    BlockLayout layout;
    std::vector<std::uint8_t> bytes;
  };
  // One read's blocks and what the read said about them.
  struct Batch {
    long wholeSideLines = 0;
    int threshold = 0;
    std::vector<std::string> conditions;  // the scanner's reports with the read's pages
    std::vector<Block> blocks;
    std::size_t count = 0;  // blocks[0, count) are this batch's
    Block& Add() {
      if (count == blocks.size()) blocks.emplace_back();
      return blocks[count++];
    }
  };

  // `afterBatch` runs on the writing thread once a batch is written or failed.
  BlockWriter(ImageAssembler* assembler, std::function<void(const Batch&)> afterBatch);
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // The batch to fill next, empty; waits while both are still to be written.
  Batch& Fill();
  // Hands the batch Fill gave to the writing thread.
  void Submit();
  // Waits until every batch handed over is written. False once the assembler failed (its Error()
  // says why); no batch is written after that.
  bool Wait();
  bool Failed();

 private:
  void Run();

  ImageAssembler* assembler_;
  std::function<void(const Batch&)> afterBatch_;
  Batch batches_[2];
  std::mutex lock_;
  std::condition_variable changed_;
  int filling_ = 0;   // the batch Fill gave
  int submitted_ = 0; // batches handed over and not yet written (0 to 2), oldest first from next_
  int next_ = 0;      // the oldest batch handed over
  bool failed_ = false, ending_ = false;
  std::thread thread_;
};

}  // namespace frontend
