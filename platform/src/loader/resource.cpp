// Resources: per-module tables filled by the build helpers' generated registrations.

#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "loader_internal.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace platform {
namespace {

// Keeps, for each loaded module, the resources and strings registered from it, and answers the
// Windows resource calls from those tables. RegisterResource and RegisterString find the owning
// module from an address inside it and add to that module's lists; strings are also packed into
// RT_STRING blocks, so LoadStringW finds them through the same search as any other resource.
// FindResourceW and FindResourceExW go through Find, whose HRSRC is the address of an Entry, and
// LoadResource and SizeofResource turn it back into that Entry. One mutex in the table guards all
// modules, and the functions that read or change entries take it themselves.
struct ResourceKey {
  std::u16string typeName;  // upper case; empty: typeId
  WORD typeId = 0;
  std::u16string name;  // upper case; empty: id
  WORD id = 0;
};

// One resource in one language. For a registered resource, data points at the registration's own
// bytes, which are not copied and must outlive the entry; for a string block it points into block.
struct Entry {
  ResourceKey key;
  WORD language = 0;
  const void* data = nullptr;
  DWORD size = 0;
  const void* source = nullptr;  // the registration it came from (NULL: a string block)
  std::vector<WCHAR> block;      // string blocks own their data
};

// Holds the text by pointer. The characters are copied only when a block is built, so the text
// must stay in place until it is unregistered.
struct StringEntry {
  UINT id;
  WORD language;
  const char16_t* text;
};

// The strings list is the source and the string blocks among the entries are derived from it, so a
// change to strings must be followed by RebuildStringBlocks.
struct ModuleResources {
  std::list<Entry> entries;  // stable addresses: an HRSRC is an Entry*
  std::vector<StringEntry> strings;
};

struct ResourceTable {
  std::mutex lock;
  std::map<HMODULE, ModuleResources> modules;
};

ResourceTable& Table() {
  static ResourceTable* table = new ResourceTable;  // never destroyed: modules unregister at exit
  return *table;
}

std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

std::u16string UpperAscii(const char* text) { return Upper(FromUtf8(text)); }

bool Matches(LPCWSTR wanted, const std::u16string& name, WORD id) {
  // A pointer value below 65536 is an integer id, not text, and must not be dereferenced. An id
  // matches only entries without a name, and a name only entries that have one.
  if (IS_INTRESOURCE(wanted)) return name.empty() && id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(wanted));
  return !name.empty() && Upper(wanted) == name;
}

// A null handle stands for the module of the main program, as in the Windows calls.
HMODULE ModuleOf(HMODULE module) { return module ? module : GetModuleHandleW(nullptr); }

// Rebuilds the RT_STRING blocks of a module from its strings. Table lock held.
void RebuildStringBlocks(ModuleResources& m) {
  // A null source marks the string blocks, so only they are dropped. Registered resources keep
  // their list nodes, and with them their HRSRC values.
  m.entries.remove_if([](const Entry& e) { return e.source == nullptr; });
  std::map<std::pair<WORD, UINT>, std::vector<const StringEntry*>> blocks;  // (language, block id)
  // A block holds 16 consecutive ids of one language. String 37 goes to block 37 / 16 + 1 = 3,
  // slot 37 % 16 = 5; LoadStringW does the same sum backwards.
  for (const auto& s : m.strings) blocks[{s.language, s.id / 16 + 1}].push_back(&s);
  for (const auto& [where, strings] : blocks) {
    const std::u16string_view* texts[16] = {};
    std::u16string_view views[16];
    for (const StringEntry* s : strings) {
      // When an id is registered twice in one language, the later one overwrites the slot and
      // wins.
      views[s->id % 16] = s->text;
      texts[s->id % 16] = &views[s->id % 16];
    }
    Entry e;
    // 6 is the value of RT_STRING, the type LoadStringW asks for.
    e.key.typeId = 6;
    e.key.id = static_cast<WORD>(where.second);
    e.language = where.first;
    for (int i = 0; i < 16; ++i) {
      // The length is stored in one 16-bit unit, so a longer text is cut at 65535 units.
      size_t n = texts[i] ? std::min<size_t>(texts[i]->size(), 0xFFFF) : 0;
      // Every slot gets a length, 0 for a missing string, because readers reach a slot by stepping
      // over those before it. A block with only "Hi" in slot 5 has 16 lengths and 2 characters: 18
      // units, 36 bytes.
      e.block.push_back(static_cast<WCHAR>(n));
      if (n) e.block.insert(e.block.end(), texts[i]->begin(), texts[i]->begin() + n);
    }
    e.data = e.block.data();
    e.size = static_cast<DWORD>(e.block.size() * sizeof(WCHAR));
    m.entries.push_back(std::move(e));
    // Set again after the move, so that data refers to the buffer the stored entry owns and not to
    // the local one.
    m.entries.back().data = m.entries.back().block.data();
  }
}

HRSRC Find(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, bool anyLanguage, WORD language) {
  if (!lpType) {  // a null name is the integer id 0
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMODULE module = ModuleOf(hModule);
  // A handle is accepted only if looking it up as an address gives the same handle back.
  if (!module || detail::ModuleFromAddress(module) != module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ResourceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.modules.find(module);
  std::vector<Entry*> named;
  // Kept apart from the list of matches so that a missing type and a missing name give different
  // errors.
  bool typeFound = false;
  if (it != t.modules.end()) {
    for (Entry& e : it->second.entries) {
      if (!Matches(lpType, e.key.typeName, e.key.typeId)) continue;
      typeFound = true;
      if (Matches(lpName, e.key.name, e.key.id)) named.push_back(&e);
    }
  }
  if (!typeFound) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (named.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // A specific language must match exactly; there is no fallback to a related one.
  if (!anyLanguage) {
    for (Entry* e : named)
      if (e->language == language) return reinterpret_cast<HRSRC>(e);
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  // Without a wanted language, the neutral entry (0) wins, then US English (0x0409), then
  // whichever comes first in the list. With 0x0407 and 0x0409 present, 0x0409 is returned.
  for (WORD preferred : {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)})
    for (Entry* e : named)
      if (e->language == preferred) return reinterpret_cast<HRSRC>(e);
  return reinterpret_cast<HRSRC>(named.front());
}

}  // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return Find(hModule, lpType, lpName, true, 0);
}

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
  // Language 0 asks for any language and so gives the same result as FindResourceW. Note that the
  // type comes before the name here, the reverse of FindResourceW.
  return Find(hModule, lpType, lpName, wLanguage == 0, wLanguage);
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  if (!hResInfo) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(Table().lock);
  return const_cast<void*>(reinterpret_cast<const Entry*>(hResInfo)->data);
}

// LoadResource already returns the address of the data, so there is nothing to lock or to release.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  if (!hResInfo) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> guard(Table().lock);
  return reinterpret_cast<const Entry*>(hResInfo)->size;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  // The buffer is required even when its size is 0, because the address of the text is then stored
  // in it.
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HRSRC found = FindResourceW(hInstance, MAKEINTRESOURCEW(static_cast<WORD>(uID / 16 + 1)), RT_STRING);
  if (!found) {
    if (cchBufferMax > 0) lpBuffer[0] = u'\0';
    return 0;
  }
  // Taken only after FindResourceW has returned: that call locks the same mutex, which is not
  // recursive.
  std::lock_guard<std::mutex> guard(Table().lock);
  const Entry* e = reinterpret_cast<const Entry*>(found);
  const WCHAR* p = static_cast<const WCHAR*>(e->data);
  const WCHAR* end = p + e->size / sizeof(WCHAR);
  // Each step skips one length unit and as many characters as it counts, so string 37 is reached
  // after five steps.
  for (UINT i = 0; i < uID % 16 && p < end; ++i) p += 1 + *p;
  // A length of 0 means the slot is empty, so a string registered as empty is reported as not
  // found too.
  if (p >= end || *p == 0 || p + 1 + *p > end) {
    if (cchBufferMax > 0) lpBuffer[0] = u'\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  int length = *p;
  // With size 0 the buffer is used as a pointer variable and receives the address of the text
  // inside the block. That text has no terminator; the next slot's length follows it, so the
  // caller must use the returned length.
  if (cchBufferMax == 0) {
    *reinterpret_cast<const WCHAR**>(lpBuffer) = p + 1;
    return length;
  }
  // Leaves room for the terminator: a 10-character string in a buffer of 4 gives 3 characters and
  // returns 3.
  int copied = std::min(length, cchBufferMax - 1);
  std::memcpy(lpBuffer, p + 1, copied * sizeof(WCHAR));
  lpBuffer[copied] = u'\0';
  return copied;
}

namespace detail {

void RegisterResource(const EmbeddedResource& resource) {
  HMODULE module = ModuleFromAddress(resource.anchor);
  // A registration whose anchor lies in no known module is dropped without an error.
  if (!module) return;
  Entry e;
  if (resource.typeName) e.key.typeName = UpperAscii(resource.typeName);
  e.key.typeId = resource.typeId;
  if (resource.name) e.key.name = UpperAscii(resource.name);
  e.key.id = resource.id;
  e.language = resource.language;
  e.data = resource.data;
  e.size = resource.size;
  // The address of the registration is its identity: UnregisterResource must be given the same
  // object, not an equal copy.
  e.source = &resource;
  ResourceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.modules[module].entries.push_back(std::move(e));
}

void UnregisterResource(const EmbeddedResource& resource) {
  HMODULE module = ModuleFromAddress(resource.anchor);
  ResourceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.modules.find(module);
  // Also taken when the anchor gave no module, since nothing is ever stored under a null handle.
  if (it == t.modules.end()) return;
  it->second.entries.remove_if([&](const Entry& e) { return e.source == &resource; });
  if (it->second.entries.empty() && it->second.strings.empty()) t.modules.erase(it);
}

void RegisterString(const EmbeddedString& entry) {
  HMODULE module = ModuleFromAddress(entry.anchor);
  if (!module || !entry.text) return;
  ResourceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  ModuleResources& m = t.modules[module];
  m.strings.push_back({entry.id, entry.language, entry.text});
  // Done on each registration, so the blocks are current whenever the lock is free.
  RebuildStringBlocks(m);
}

void UnregisterString(const EmbeddedString& entry) {
  HMODULE module = ModuleFromAddress(entry.anchor);
  ResourceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.modules.find(module);
  if (it == t.modules.end()) return;
  // The text is compared by address, not by content. Another string with the same id and language
  // but a different text stays, and takes the slot in the rebuild below.
  std::erase_if(it->second.strings,
                [&](const StringEntry& s) { return s.id == entry.id && s.language == entry.language && s.text == entry.text; });
  RebuildStringBlocks(it->second);
  // Tested after the rebuild, which has removed the old string blocks; before it they would still
  // make the entries look non-empty.
  if (it->second.entries.empty() && it->second.strings.empty()) t.modules.erase(it);
}

}  // namespace detail
}  // namespace platform
