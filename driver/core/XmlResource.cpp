#include <cstring>
#include <vector>

#include "ExportLayer.h"
#include "platform/resources.h"

using namespace platform;

namespace {
HMODULE g_hModule = nullptr;
}

HMODULE LLDModule() { return g_hModule; }
void SetLLDModule(HMODULE module) { g_hModule = module; }

BSTR LoadXmlResource(WORD id) {
  HRSRC info = FindResourceW(g_hModule, MAKEINTRESOURCEW(id), u"XML");
  if (info == nullptr) return nullptr;
  HGLOBAL data = LoadResource(g_hModule, info);
  const void* bytes = data ? LockResource(data) : nullptr;
  DWORD size = SizeofResource(g_hModule, info);
  if (bytes == nullptr || size < 2) return nullptr;
  char16_t bom;
  std::memcpy(&bom, bytes, 2);
  if (bom != 0xFEFF) return nullptr;
  // The text after the mark, in a zero-filled buffer of the resource's size so that it ends in a zero.
  std::vector<char16_t> text(size / 2 + 1, u'\0');
  std::memcpy(text.data(), static_cast<const char*>(bytes) + 2, size - 2);
  return SysAllocString(text.data());
}
