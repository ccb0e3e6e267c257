// A hardware-abstraction object for the page tests: answers each control code with a canned result
// and document, answers LockScanner and UnlockScanner with chosen results, and records every call in
// order (code, XML in, the input buffer's 32-bit value).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/atl.h"
#include "platform/oleauto.h"
#include "tt35sdk/IQSNHAL.h"

namespace paneltest {

struct HalCall {
  std::u16string what;  // "Lock", "Unlock" or "Control"
  long code = -1;       // control code; -1 for lock and unlock
  std::u16string xmlIn;
  platform::VARTYPE bufferType = platform::VT_EMPTY;
  unsigned long bufferValue = 0;
};

struct HalAnswer {
  platform::HRESULT result = platform::S_OK;
  std::u16string xmlOut;
  bool hasXml = false;
};

class FakeScannerHal final
    : public platform::atl::ComObject<FakeScannerHal, platform::atl::DispatchImpl<platform::IQSNHAL>> {
 public:
  static constexpr bool kLocksModule = false;

  // Answers a code with a result and, when given, a document.
  void Answer(long code, platform::HRESULT result, const std::u16string* xml = nullptr) {
    HalAnswer& a = answers_[code];
    a.result = result;
    a.hasXml = xml != nullptr;
    if (xml) a.xmlOut = *xml;
  }
  void AnswerXml(long code, const std::u16string& xml) { Answer(code, platform::S_OK, &xml); }
  // Code 8 keeps the document it was sent, so a later code 7 answers the written state.
  void KeepWrites(bool keep) { keepWrites_ = keep; }

  platform::HRESULT lockResult = platform::S_OK;
  platform::HRESULT unlockResult = platform::S_OK;
  std::vector<HalCall> calls;

  std::vector<long> Codes() const {
    std::vector<long> out;
    for (const HalCall& c : calls) out.push_back(c.what == u"Control" ? c.code : (c.what == u"Lock" ? -1 : -2));
    return out;
  }
  // The XML of the last call with that code; empty when none.
  std::u16string LastXml(long code) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->what == u"Control" && it->code == code) return it->xmlIn;
    return {};
  }
  int Count(long code) const {
    int n = 0;
    for (const HalCall& c : calls) n += (c.what == u"Control" && c.code == code) ? 1 : 0;
    return n;
  }

  platform::HRESULT STDMETHODCALLTYPE LockScanner(platform::LONG, platform::LONG* status,
                                                  platform::DWORD) override {
    calls.push_back({u"Lock", -1, {}, platform::VT_EMPTY, 0});
    if (status) *status = 0;
    return lockResult;
  }
  platform::HRESULT STDMETHODCALLTYPE UnlockScanner(platform::LONG* status) override {
    calls.push_back({u"Unlock", -1, {}, platform::VT_EMPTY, 0});
    if (status) *status = 0;
    return unlockResult;
  }
  platform::HRESULT STDMETHODCALLTYPE Control(platform::LONG code, platform::BSTR xmlIn, platform::BSTR* xmlOut,
                                              platform::VARIANT* bufIn, platform::VARIANT*) override {
    HalCall call{u"Control", code, xmlIn ? std::u16string(xmlIn, platform::SysStringLen(xmlIn)) : u"",
                 bufIn ? bufIn->vt : platform::VT_EMPTY, 0};
    if (bufIn && bufIn->vt == platform::VT_UI4) call.bufferValue = bufIn->ulVal;
    calls.push_back(call);
    if (keepWrites_ && code == 8 && xmlIn) answers_[7] = HalAnswer{platform::S_OK, call.xmlIn, true};
    auto it = answers_.find(code);
    if (it == answers_.end()) return platform::S_OK;
    if (xmlOut && it->second.hasXml) *xmlOut = platform::SysAllocString(it->second.xmlOut.c_str());
    return it->second.result;
  }
  platform::HRESULT STDMETHODCALLTYPE Read(platform::BSTR, platform::BSTR, platform::LONG) override {
    return platform::E_NOTIMPL;
  }

 private:
  std::map<long, HalAnswer> answers_;
  bool keepWrites_ = false;
};

}  // namespace paneltest
