// The hardware-abstraction interface that clients reach the service through, its outgoing event
// interface, and what the local-server runtime tells a running call about its caller.
//
// Both are dual interfaces on IDispatch; IQSNHAL's own methods follow the IDispatch ones in this
// order. Calls from another process go through the runtime's own proxy and stub, which carry exactly
// these argument shapes.
#pragma once

#include <string>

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
  virtual HRESULT STDMETHODCALLTYPE Read(BSTR strMMRasterName, BSTR strMMMetaData,
                                         LONG lSessionBoundary) = 0;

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

// Who made the call that runs on this thread now, as the server's side of the connection knows it:
// the process id from the connection's peer credentials (not from anything the caller wrote), the
// process's session and user SID as platformd holds them (empty when platformd does not know the
// process).
struct CallerIdentity {
  DWORD processId = 0;
  DWORD sessionId = 0;
  std::u16string userSid;
  // The server's end of the caller's connection while the call runs (-1 outside the local-server
  // runtime): what proves to platformd that this process serves that caller right now.
  int connection = -1;
};

// True inside a call that came from another apartment through the local-server runtime (nested
// calls see their own caller); false otherwise (a direct in-process call).
PLATFORM_API bool GetCallerIdentity(CallerIdentity* identity);

}  // namespace platform
