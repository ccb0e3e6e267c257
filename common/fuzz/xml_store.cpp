// Fuzz target: any bytes, read as UTF-16 and as UTF-8 document text, go through the store's parse,
// navigation and typed reads; a document that parsed must serialise to text that parses again to
// the same markup.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/MSXML6StoreSTL.h"
#include "platform/text.h"

namespace {

void Exercise(const std::u16string& text) {
  MSXML6StoreSTL store;
  if (!store.ParseXML(text.c_str())) {
    store.SetContext(u"//*");
    return;
  }
  std::u16string value;
  store.SeekRootNode();
  store.GetCurrentNodeName(value);
  for (int i = 0; i < 32 && store.SeekNextSibling(); ++i) store.GetCurrentNodeTextLength();
  if (store.SetContext(u"//*")) {
    StoreContext* saved = store.SaveContext();
    for (int i = 0; i < 64; ++i) {
      store.GetCurrentNodeName(value);
      store.GetCurrentNodeText(value);
      store.GetAttributeInt(u"ID", -1);
      store.GetAttribute(u"Name", value);
      store.GetInt(u"Value", 0);
      store.GetString(u".//*[@IsSet='true']", value);
      store.GetContextXML(value);
      if (store.SeekFirstChild()) store.SeekParent();
      if (!store.SeekNext()) break;
    }
    store.RestoreContext(saved);
    store.RemoveCurrentNode();
    store.RestoreContext(saved);
    store.GetContextXML(value);
    store.FreeContext(saved);
  }
  store.SetContext(u"/.//@*");
  store.SetContext(u"..");

  std::u16string first, second;
  if (!store.GetXML(first)) return;
  MSXML6StoreSTL again;
  if (!again.ParseXML(first.c_str()) || !again.GetXML(second) || first != second) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string wide(size / 2, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  // The store takes zero-terminated texts.
  wide = wide.substr(0, wide.find(u'\0'));
  Exercise(wide);
  std::u16string narrow = platform::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  narrow = narrow.substr(0, narrow.find(u'\0'));
  Exercise(narrow);
  return 0;
}
