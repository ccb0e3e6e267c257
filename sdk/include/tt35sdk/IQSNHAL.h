// The hardware-abstraction interface that clients reach the service through, and its outgoing event
// interface: the client contract's interface. The platform's local-server runtime carries its calls
// between processes (its proxy and stub build on this header); what it tells a running call about its
// caller is the platform's own (platform/caller_identity.h).
//
// Both are dual interfaces on IDispatch; IQSNHAL's own methods follow the IDispatch ones in this
// order. Calls from another process go through the runtime's own proxy and stub, which carry exactly
// these argument shapes.
#pragma once

#include "platform/com.h"

namespace platform {

inline constexpr IID IID_IQSNHAL = MakeGuid("7844D642-12BB-435B-B110-636EBA93D706");
inline constexpr IID IID_IQSNHALEvents = MakeGuid("49297061-DDA0-4B33-B9AE-B39F47EF854D");

struct IQSNHAL : IDispatch {
  // lPID in; *lpStatus out; dwTimeout in (milliseconds).
  virtual HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
  // *lpStatus out.
  virtual HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) = 0;
  // lCC and strXMLIn in; *strXMLOut out; *pvBufIn in; *pvBufOut in and out.
  virtual HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                            VARIANT* pvBufOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;

 protected:
  ~IQSNHAL() = default;
};

// The source interface of the service's classes: dispatch only, nothing is fired on it.
struct IQSNHALEvents : IDispatch {
 protected:
  ~IQSNHALEvents() = default;
};

template <>
struct InterfaceId<IQSNHAL> {
  static constexpr const IID& value = IID_IQSNHAL;
};
template <>
struct InterfaceId<IQSNHALEvents> {
  static constexpr const IID& value = IID_IQSNHALEvents;
};

}  // namespace platform
