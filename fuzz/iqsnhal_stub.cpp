// Fuzz target: one IQSNHAL call request (u16 method, then its arguments) through the stub's
// unmarshalling, a call on an object that answers in several ways, and the marshalling of the
// reply. The reply must read back with the same codecs, every argument the stub made must be freed,
// and the object must get back exactly the reference the call took over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "com_local.h"
#include "platform/oleauto.h"

namespace platform::detail::comlocal {

// The call runs right here, as for the multithreaded apartment.
HRESULT RunOnApartment(DWORD, const CallerIdentity&, const std::function<void()>& work) {
  work();
  return S_OK;
}

}  // namespace platform::detail::comlocal

namespace {

using namespace platform;
using namespace platform::detail::comlocal;

constexpr VARTYPE VT_BYTE_ARRAY = VT_ARRAY | VT_UI1;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Answers by lCC: echoes the request document, writes into the buffer it was given, hands back a
// new buffer, or claims more bytes in the given buffer than it holds.
class Hal : public IQSNHAL {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE LockScanner(LONG pid, LONG* status, DWORD) override {
    if (status) *status = pid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* status) override {
    if (status) *status = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Control(LONG code, BSTR xmlIn, BSTR* xmlOut, VARIANT* bufIn, VARIANT* bufOut) override {
    if (xmlOut) *xmlOut = xmlIn ? SysAllocStringLen(xmlIn, SysStringLen(xmlIn)) : nullptr;
    if (bufIn && bufIn->vt == VT_BYTE_ARRAY && bufIn->parray) Touch(bufIn->parray);
    if (!bufOut) return S_OK;
    switch (code & 3) {
      case 1:
        if (bufOut->vt == VT_BYTE_ARRAY && bufOut->parray) Touch(bufOut->parray);
        break;
      case 2:
        VariantClear(bufOut);
        bufOut->vt = VT_BYTE_ARRAY;
        bufOut->parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(code >> 2) & 0xFFF);
        break;
      case 3:
        if (bufOut->vt == VT_BYTE_ARRAY && bufOut->parray) bufOut->parray->rgsabound[0].cElements += 1;
        break;
    }
    return code < 0 ? E_FAIL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Read(BSTR, BSTR, LONG) override { return S_OK; }

  long refs = 1;

 private:
  static void Touch(SAFEARRAY* a) {
    auto* p = static_cast<std::uint8_t*>(a->pvData);
    for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) p[i] ^= 0x5A;
  }
};

// Reads the reply the stub wrote; the payload must be exactly what the method's outs take.
void ReadReply(std::uint16_t method, const std::vector<char>& bytes) {
  Reader in(bytes.data(), bytes.size());
  HRESULT hr = static_cast<HRESULT>(in.U32());
  Check(in.ok());
  if (in.AtEnd()) return;  // refused before the call, or a call without outs
  Check(method >= 1 && method <= 3);
  if (method != 3) {
    std::uint8_t has = in.U8();
    in.I32();
    Check(in.ok() && has <= 1 && in.AtEnd());
    return;
  }
  std::uint8_t hasXml = in.U8();
  Check(in.ok() && hasXml <= 1);
  if (hasXml) {
    BSTR xml = nullptr;
    Check(GetBstr(in, &xml));
    SysFreeString(xml);
  }
  bool present = false;
  VARIANT out;
  Check(GetVariantPointer(in, &present, &out));
  VariantClear(&out);
  Check(in.AtEnd());
  (void)hr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> request(data, data + size);
  Reader in(request.data(), request.size());
  std::uint16_t method = 0;
  if (size >= 2) std::memcpy(&method, data, 2);
  Hal hal;
  hal.AddRef();  // the reference the call takes over
  // No connection: the reply stays in its payload for the checks below.
  OutgoingReply reply;
  ServeCall(&hal, 0, CallerIdentity{}, in, -1, &reply);
  Check(hal.refs == 1);
  ReadReply(method, reply.payload.Data());
  return 0;
}
