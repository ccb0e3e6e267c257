// The blocks of each read, written to their files on a thread of their own from where the read
// left them, while the next read fills the other of two raster buffers: a batch's bytes are the
// buffer's own, not a copy, so the buffer is filled again only once its batch is written (Fill).
// Batch k is always buffer k's. Two reads' worth at most are held; their room is kept.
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
    const std::uint8_t* data = nullptr;  // in the raster buffer, valid until the batch is filled again
    std::size_t size = 0;
  };
  static constexpr int kBuffers = 2;
  // One read's blocks and what the read said about them.
  struct Batch {
    int buffer = 0;  // the raster buffer whose blocks these are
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

  // The batch to fill next, empty; waits until what its buffer held is written, so the caller may
  // give the buffer's blocks back and read into it again.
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
  Batch batches_[kBuffers];
  std::mutex lock_;
  std::condition_variable changed_;
  int filling_ = 0;   // the batch Fill gave
  int submitted_ = 0; // batches handed over and not yet written (0 to kBuffers), oldest first from next_
  int next_ = 0;      // the oldest batch handed over
  bool failed_ = false, ending_ = false;
  std::thread thread_;
};

}  // namespace frontend
