// The imprinter parameters of the engine family: the imprinter settings of the master document as
// the driver core's imprinter set-up, page end and cancel read them.
#pragma once

#include <string>

#include "common/MSXML6StoreBSTR.h"
#include "platform/base.h"

struct ImprinterParameters {
  bool m_bImprinterOn = false;
  float m_fTopOffset = 0;              // inches; the set-up converts it to 1/1200 inch
  platform::LONGLONG m_llCounterStart = 0;
  bool m_bPages = false;               // the Pages value is 1
  bool m_bCleaning = false;
  platform::LONG m_lRotation = 0;      // degrees
  platform::BYTE m_byStyle = 0;        // font style of the set-up
  platform::BYTE m_byDateTimeFormat = 0;
  bool m_bFixedPitch = false;
  platform::BYTE m_byCounterDigits = 0;
  bool m_bCounterPresent = false;
  bool m_bDatePresent = false;
  bool m_bTimePresent = false;
  std::u16string m_strPrintText;       // without its escapes, text fields filled
  std::u16string m_strDateSeparator;   // empty or one character
  std::u16string m_strTimeSeparator;
  std::string m_strDeviceName;         // friendly name in the thread's ANSI code page; fills "{FN}"

  // Reads the first imprinter item of the master document (absolute paths; the store's position
  // moves). An absent or switched-off imprinter answers true with only the on flag changed; else
  // the answer is whether the item has a CounterDigits value. A missing element leaves its member.
  bool ReadFrom(MSXML6StoreBSTR& store);

 private:
  void ReadPrintString(const std::u16string& text);
  void FillTextFields();
  void ComputeDateTimeFormat();
};
