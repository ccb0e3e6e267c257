// The stub of IQSNHAL: unmarshals one call's arguments, runs the method on the object's apartment
// thread, and marshals its result and out values. Out values travel back whatever the HRESULT,
// since a failing Control still hands back its error document.
#include <cstring>

#include "com_local.h"

namespace platform::detail::comlocal {
namespace {

constexpr VARTYPE VT_BYTE_ARRAY = VT_ARRAY | VT_UI1;

// Arguments of one call as the server's side holds them; frees what it owns.
struct CallFrame {
  LONG l1 = 0;
  DWORD d1 = 0;
  bool hasStatus = false;
  LONG status = 0;
  BSTR in1 = nullptr;
  BSTR in2 = nullptr;
  bool hasXmlOut = false;
  BSTR xmlOut = nullptr;
  bool hasBufIn = false;
  VARIANT bufIn{};
  bool hasBufOut = false;
  VARIANT bufOut{};
  // The array the stub made for bufOut, and its data size: a count the method raised beyond it
  // must not make the stub read past the data.
  SAFEARRAY* sentArray = nullptr;
  void* sentData = nullptr;
  std::size_t sentBytes = 0;

  ~CallFrame() {
    SysFreeString(in1);
    SysFreeString(in2);
    SysFreeString(xmlOut);
    VariantClear(&bufIn);
    VariantClear(&bufOut);
  }
};

bool GetFlag(Reader& in, bool* flag) {
  std::uint8_t v = in.U8();
  if (!in.ok() || v > 1) return false;
  *flag = v != 0;
  return true;
}

// Parses the arguments of `method`; false for a malformed request.
bool Unmarshal(Method method, Reader& in, CallFrame* f) {
  switch (method) {
    case Method::kLockScanner:
      f->l1 = in.I32();
      if (!GetFlag(in, &f->hasStatus)) return false;
      f->d1 = in.U32();
      break;
    case Method::kUnlockScanner:
      if (!GetFlag(in, &f->hasStatus)) return false;
      break;
    case Method::kControl:
      f->l1 = in.I32();
      if (!in.ok() || !GetBstr(in, &f->in1) || !GetFlag(in, &f->hasXmlOut)) return false;
      if (!GetVariantPointer(in, &f->hasBufIn, &f->bufIn)) return false;
      if (!GetVariantPointer(in, &f->hasBufOut, &f->bufOut)) return false;
      if (f->bufOut.vt == VT_BYTE_ARRAY && f->bufOut.parray) {
        f->sentArray = f->bufOut.parray;
        f->sentData = f->sentArray->pvData;
        f->sentBytes = f->sentArray->rgsabound[0].cElements;
      }
      break;
    case Method::kRead:
      if (!GetBstr(in, &f->in1) || !GetBstr(in, &f->in2)) return false;
      f->l1 = in.I32();
      break;
    default:
      return false;
  }
  return in.ok() && in.AtEnd();
}

HRESULT Invoke(IQSNHAL* object, Method method, CallFrame* f) {
  switch (method) {
    case Method::kLockScanner:
      return object->LockScanner(f->l1, f->hasStatus ? &f->status : nullptr, f->d1);
    case Method::kUnlockScanner:
      return object->UnlockScanner(f->hasStatus ? &f->status : nullptr);
    case Method::kControl:
      return object->Control(f->l1, f->in1, f->hasXmlOut ? &f->xmlOut : nullptr,
                             f->hasBufIn ? &f->bufIn : nullptr, f->hasBufOut ? &f->bufOut : nullptr);
    case Method::kRead:
      return object->Read(f->in1, f->in2, f->l1);
  }
  return E_NOTIMPL;
}

// The out VARIANT as it may travel: a byte array the stub made whose count now claims more data
// than it holds is refused rather than read past its end.
HRESULT CheckOutArray(const CallFrame& f) {
  const VARIANT& v = f.bufOut;
  if (v.vt != VT_BYTE_ARRAY || !v.parray || v.parray != f.sentArray) return S_OK;
  const SAFEARRAY* a = v.parray;
  if (a->pvData == f.sentData && std::size_t{a->rgsabound[0].cElements} * a->cbElements > f.sentBytes)
    return E_UNEXPECTED;
  return S_OK;
}

void MarshalOuts(Method method, HRESULT hr, CallFrame& f, Buffer* reply) {
  Buffer outs;
  switch (method) {
    case Method::kLockScanner:
    case Method::kUnlockScanner:
      outs.U8(f.hasStatus ? 1 : 0).I32(f.status);
      break;
    case Method::kControl: {
      outs.U8(f.hasXmlOut ? 1 : 0);
      if (f.hasXmlOut) PutBstr(outs, f.xmlOut);
      HRESULT put = CheckOutArray(f);
      if (SUCCEEDED(put)) put = PutVariantPointer(outs, f.hasBufOut ? &f.bufOut : nullptr);
      if (FAILED(put)) {
        // The out value cannot travel: the caller gets an empty one and the reason.
        Buffer fallback;
        fallback.U8(f.hasXmlOut ? 1 : 0);
        if (f.hasXmlOut) PutBstr(fallback, f.xmlOut);
        VARIANT empty{};
        PutVariantPointer(fallback, f.hasBufOut ? &empty : nullptr);
        reply->U32(static_cast<std::uint32_t>(put));
        reply->Raw(fallback.Data().data(), fallback.Data().size());
        return;
      }
      break;
    }
    case Method::kRead:
      break;
  }
  reply->U32(static_cast<std::uint32_t>(hr));
  reply->Raw(outs.Data().data(), outs.Data().size());
}

}  // namespace

void ServeCall(IQSNHAL* object, DWORD thread, const CallerIdentity& caller, Reader& in, int fd,
               OutgoingReply* out) {
  Buffer* reply = &out->payload;
  std::uint16_t number = in.U16();
  auto method = static_cast<Method>(number);
  CallFrame frame;
  HRESULT refused = S_OK;
  if (in.ok() && (number < 1 || number > 4))
    refused = E_NOTIMPL;
  else if (!in.ok() || !Unmarshal(method, in, &frame))
    refused = E_INVALIDARG;
  if (FAILED(refused)) {
    if (FAILED(RunOnApartment(thread, caller, [object] { object->Release(); }))) object->Release();
    reply->U32(static_cast<std::uint32_t>(refused));
    return;
  }
  // The reply leaves from the apartment thread: the client wakes as soon as the call is done,
  // not after the connection's thread has woken too.
  HRESULT run = RunOnApartment(thread, caller, [&] {
    HRESULT hr = Invoke(object, method, &frame);
    object->Release();
    MarshalOuts(method, hr, frame, reply);
    SendReplyNow(fd, out);
  });
  if (FAILED(run)) {
    object->Release();  // the apartment has gone before the call could run there
    reply->U32(static_cast<std::uint32_t>(run));
    return;
  }
}

}  // namespace platform::detail::comlocal
