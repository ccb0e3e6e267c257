/*
 * Passes batches between one filling thread and the writing thread through a ring of kBuffers
 * slots, whose state next_ and submitted_ is kept under lock_. The caller repeats Fill, read,
 * Submit; Run takes the oldest batch, gives its blocks to the assembler and frees the slot. After
 * a failure, later batches are retired unwritten, so that a waiting Fill or Wait still wakes.
 */
#include "BlockWriter.h"

namespace frontend {

BlockWriter::BlockWriter(ImageAssembler* assembler, std::function<void(const Batch&)> afterBatch)
    : assembler_(assembler), afterBatch_(std::move(afterBatch)) {
  for (int i = 0; i < kBuffers; ++i) batches_[i].buffer = i;
  thread_ = std::thread([this] { Run(); });
}

BlockWriter::~BlockWriter() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

BlockWriter::Batch& BlockWriter::Fill() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return submitted_ < kBuffers; });
  // With next_ 1 and one batch submitted, (1 + 1) % 2 gives buffer 0.
  filling_ = (next_ + submitted_) % kBuffers;
  Batch& batch = batches_[filling_];
  batch.count = 0;
  batch.conditions.clear();
  return batch;
}

void BlockWriter::Submit() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++submitted_;
  }
  changed_.notify_all();
}

bool BlockWriter::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return submitted_ == 0; });
  return !failed_;
}

bool BlockWriter::Failed() {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_;
}

void BlockWriter::Run() {
  for (;;) {
    int index = 0;
    bool skip = false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return submitted_ > 0 || ending_; });
      // Tests submitted_, not ending_: batches handed over before destruction are still worked
      // off.
      if (submitted_ == 0) return;
      index = next_;
      skip = failed_;
    }
    // Used without the lock: Fill cannot give this slot out before submitted_ drops below.
    Batch& batch = batches_[index];
    bool ok = true;
    if (!skip) {
      assembler_->SetWholeSideLines(batch.wholeSideLines);
      assembler_->SetBlackAndWhiteThreshold(batch.threshold);
      for (std::size_t i = 0; ok && i < batch.count; ++i) {
        const Block& b = batch.blocks[i];
        ok = assembler_->Add(b.layout, b.data, b.size);
      }
      if (afterBatch_) afterBatch_(batch);
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!ok) failed_ = true;
      next_ = (next_ + 1) % kBuffers;
      --submitted_;
    }
    changed_.notify_all();
  }
}

}  // namespace frontend
