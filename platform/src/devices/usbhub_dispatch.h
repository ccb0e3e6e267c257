// Hooks by which the device-file calls reach the host-controller and hub nodes.
#pragma once

#include "platform/usb.h"

namespace platform::detail {

// True when the path names a controller or hub ("\\.\HCDn", "\\.\<hub>"); *handle is the outcome.
bool OpenUsbHubNode(std::u16string_view path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                    DWORD disposition, DWORD flags, HANDLE templateFile, HANDLE* handle);
// True when the handle is a node; *result is the call's answer.
bool UsbHubNodeControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned,
                       LPOVERLAPPED ov, BOOL* result);

}  // namespace platform::detail
