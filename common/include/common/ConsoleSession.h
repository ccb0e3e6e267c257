// The console session: COM objects created in it and its user's name.
#pragma once

#include <string>

#include "platform/base.h"
#include "platform/guid.h"

// Creates the class's object in the console session through the session moniker ("Session:Console!clsid:"
// or, on version 5.0, "Session:0!clsid:") and asks it for iid. Answers the HRESULT of the last step.
platform::HRESULT CreateInstanceInConsoleSession(platform::REFCLSID clsid, platform::REFIID iid, void** out);

// The console session's user name, else the calling thread's user name, else "USER".
std::u16string GetConsoleUserName();
