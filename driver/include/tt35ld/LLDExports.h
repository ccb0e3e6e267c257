// The two exports of the driver library, bound by name ("Control", "Read") by their callers.
#pragma once

#include "platform/base.h"
#include "platform/oleauto.h"

using LLD_CONTROL_PROC = platform::BOOL (*)(void* pvDevHandle, platform::DWORD dwControlCode,
                                            platform::LPCWSTR strIn, platform::BSTR* pstrOut, void* pvBufIn,
                                            platform::ULONGLONG stBufInSize, void* pvBufOut,
                                            platform::ULONGLONG* pstBufOutSize, platform::BSTR* pstrError);
using LLD_READ_PROC = platform::BOOL (*)(void* pvDevHandle, platform::BYTE* pbyBufferOut,
                                         platform::ULONGLONG* pstActualSizeOut, platform::BSTR* pstrMetaOut,
                                         platform::DWORD* pdwBoundary);
