// Error codes as a person reads them: the code in the form its documentation uses, with words.
#pragma once

#include <string>

#include "platform/base.h"

namespace install {

// "0x80004005 (unspecified failure)".
std::string HresultText(platform::HRESULT hr);

// "error 2: the file was not found".
std::string Win32ErrorText(platform::DWORD error);

// A program's exit code: an HRESULT when it has the failure bit, else "exit code N".
std::string ExitCodeText(platform::DWORD code);

}  // namespace install
