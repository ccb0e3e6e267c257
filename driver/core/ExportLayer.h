// The commands the export layer answers itself, and its shared pieces.
#pragma once

#include <string>

#include "platform/loader.h"
#include "platform/oleauto.h"
#include "tt35ld/DriverErrorCodes.h"

// The library's module handle, kept at process attach (the XML resources are loaded through it).
platform::HMODULE LLDModule();
void SetLLDModule(platform::HMODULE module);

// The device-ready test: the device-online event of the path exists and is set.
bool IsScannerOn(platform::LPCWSTR devicePath);

// The DeviceList document of the present scanners of the model (GetDeviceList).
std::u16string BuildDeviceList();
// The NamespaceList document (GetNamespaceList).
std::u16string BuildNamespaceList();
// GetNamespaceSchema: 0x8005 for an unknown namespace, 0x8002 when its resource is missing.
LLDError GetNamespaceSchema(platform::LPCWSTR ns, platform::BSTR* textResult);

// An "XML" resource of the library (UTF-16 behind 0xFEFF) as a new BSTR; null when it is missing
// or has no byte-order mark.
platform::BSTR LoadXmlResource(platform::WORD id);
