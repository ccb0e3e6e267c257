// One text on the scanner's display under a string id.
#include <cstring>

#include "CQSNCorvexLLD.h"
#include "common/FuncTraceHolder.h"
#include "common/TextUtil.h"

using namespace platform;

LLDError CQSNCorvexLLD::SendLCDString(WORD stringId, LPCWSTR text) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"SendLCDString"));
  if (trace) trace->SetReturnDword(&result);

  BYTE block[265] = {};
  block[5] = static_cast<BYTE>(stringId >> 8);
  block[6] = static_cast<BYTE>(stringId);
  const std::string ansi = ToMultiByte(text != nullptr ? std::u16string(text) : std::u16string());
  // The block holds 254 bytes of text; a longer text is cut and the length names what is sent.
  const std::size_t length = ansi.size() < 254 ? ansi.size() : 254;
  block[8] = static_cast<BYTE>(length);
  std::memcpy(block + 11, ansi.data(), length);
  if (!m_bNewCommandSet) return result = m_CorvexScanner.m_dwLastError;
  if (!m_CorvexScanner.SendLCDSpecifyStringDataNew(block)) result = m_CorvexScanner.m_dwLastError;
  return result;
}
