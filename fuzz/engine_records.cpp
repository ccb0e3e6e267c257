// Fuzz target: engine replies of any length and content through the records' wire-to-host
// conversions (inquiry, non-volatile data, sense, calibration format, button status, scan window)
// of both command sets. The in-place swaps must undo themselves, and a non-volatile reply must come
// back out of the write block exactly as far as the reply held the record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CorvexRecords.h"
#include "WindowRecords.h"

namespace {

using namespace corvex;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The record filled from the front of the input, the rest zero.
template <class T>
T Record(const std::vector<platform::BYTE>& reply) {
  T record{};
  if (!reply.empty()) std::memcpy(&record, reply.data(), std::min(sizeof record, reply.size()));
  return record;
}

template <class T>
bool Same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <std::size_t N>
void Fixed(const std::vector<platform::BYTE>& reply, platform::BYTE (&out)[N]) {
  std::memset(out, 0, N);
  if (!reply.empty()) std::memcpy(out, reply.data(), std::min(N, reply.size()));
}

void NewSet(const std::vector<platform::BYTE>& reply) {
  CorvexInq inq;
  ConvertNewInquiry(reply.data(), reply.size(), inq);
  SenseData sense;
  ConvertNewSense(reply.data(), reply.size(), sense);
  SenseValueA(sense);
  SenseValueB(sense);
  SenseCommandInfo(sense);
  SenseASByte(sense);

  CorvexNVMData nvm;
  ConvertNewNVMReply(reply.data(), reply.size(), nvm);
  if (reply.size() >= 5) {
    NewNVMTotalLength(reply.data());
    const std::size_t header = NewNVMHeaderLength(reply.data());
    platform::BYTE block[kNewNVMWriteSize];
    BuildNewNVMBlock(nvm, block);
    const std::size_t held = std::min(sizeof(CorvexNVMData), reply.size() > header ? reply.size() - header : 0);
    Check(std::memcmp(block + 7, reply.data() + header, held) == 0);
  }

  platform::BYTE calibration[kNewCalibrationFormatSize];
  Fixed(reply, calibration);
  CalibrationFormat format;
  ConvertNewCalibrationFormat(calibration, format);
  platform::BYTE buttons[kNewButtonStatusSize];
  Fixed(reply, buttons);
  ButtonStatus status;
  ConvertNewButtonStatus(buttons, status);

  WindowDescription window = Record<WindowDescription>(reply);
  NewWindowMarks marks;
  marks.doubleFeedOption = !reply.empty() && (reply.back() & 1);
  marks.windowExtension = !reply.empty() && (reply.back() & 2);
  platform::BYTE windowBlock[kNewWindowBlockSize];
  BuildNewWindowBlock(window, marks, windowBlock);
}

void OldSet(const std::vector<platform::BYTE>& reply) {
  const CorvexInq inq = Record<CorvexInq>(reply);
  CorvexInq inqTwice = inq;
  ConvertOldInquiry(inqTwice);
  ConvertOldInquiry(inqTwice);
  Check(Same(inq, inqTwice));

  const SenseData sense = Record<SenseData>(reply);
  SenseData senseTwice = sense;
  ConvertOldSense(senseTwice);
  SenseValueA(senseTwice);
  SenseValueB(senseTwice);
  ConvertOldSense(senseTwice);
  Check(Same(sense, senseTwice));

  const CalibrationFormat format = Record<CalibrationFormat>(reply);
  CalibrationFormat formatTwice = format;
  ConvertOldCalibrationFormat(formatTwice);
  ConvertOldCalibrationFormat(formatTwice);
  Check(Same(format, formatTwice));

  const CorvexNVMData nvm = Record<CorvexNVMData>(reply);
  CorvexNVMData nvmTwice = nvm;
  SwapNVMData(nvmTwice);
  SwapNVMData(nvmTwice);
  Check(Same(nvm, nvmTwice));

  const WindowDescription window = Record<WindowDescription>(reply);
  WindowDescription windowTwice = window;
  SwapWindowDescription(windowTwice);
  WindowOptionWord(windowTwice);
  WindowBytesPerLine(windowTwice);
  WindowLineCount(windowTwice);
  SwapWindowDescription(windowTwice);
  Check(Same(window, windowTwice));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy: a converter reading past what the engine sent is seen.
  const std::vector<platform::BYTE> reply(data, data + size);
  NewSet(reply);
  OldSet(reply);
  return 0;
}
