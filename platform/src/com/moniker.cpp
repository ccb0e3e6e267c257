// Class monikers of the console session: "Session:Console!clsid:" or "Session:0!clsid:" and a class
// id. Sessions are not modelled: the moniker binds to the class object made in this process.
#include <string_view>

#include "com_runtime.h"
#include "platform/atl.h"

namespace platform {
namespace {

// Holds no state: MkParseDisplayName and BindToObject only check that a context was given.
class BindCtx final : public atl::ComObject<BindCtx, IBindCtx> {};

class ClassMoniker final : public atl::ComObject<ClassMoniker, IMoniker> {
 public:
  explicit ClassMoniker(REFCLSID clsid) : clsid_(clsid) {}

  // Yields an interface of the class object, not a new instance. A moniker to the left is refused,
  // and the calling thread must have entered an apartment, as CoGetClassObject demands.
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* ctx, IMoniker* toLeft, REFIID iid,
                                         void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!ctx || toLeft) return E_INVALIDARG;
    return CoGetClassObject(clsid_, CLSCTX_INPROC_SERVER, nullptr, iid, object);
  }

 private:
  CLSID clsid_;
};

// Folds ASCII letters only: 'C' (67) plus 32 becomes 'c' (99). Other characters must match
// exactly.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ctx) {
  if (!ctx) return E_INVALIDARG;
  *ctx = nullptr;
  if (reserved) return E_INVALIDARG;
  ComPtr<BindCtx> made = BindCtx::Make();
  if (!made) return E_OUTOFMEMORY;
  *ctx = made.Detach();
  return S_OK;
}

HRESULT MkParseDisplayName(IBindCtx* ctx, LPCOLESTR name, ULONG* eaten, IMoniker** moniker) {
  // Outputs are cleared before the arguments are checked, so a failed call leaves null and 0
  // wherever a pointer was given.
  if (moniker) *moniker = nullptr;
  if (eaten) *eaten = 0;
  if (!ctx || !name || !eaten || !moniker) return E_INVALIDARG;
  std::u16string_view text(name);
  static constexpr std::u16string_view kPrefixes[] = {u"Session:Console!clsid:", u"Session:0!clsid:"};
  for (std::u16string_view prefix : kPrefixes) {
    if (!StartsWithNoCase(text, prefix)) continue;
    CLSID clsid{};
    // With "session:0!CLSID:" the first 16 characters are the prefix and the rest must parse as a
    // class id. Failure is final, since no name can match both prefixes.
    if (!detail::ParseGuidBody(text.substr(prefix.size()), &clsid)) return MK_E_SYNTAX;
    ComPtr<ClassMoniker> made = ClassMoniker::Make(clsid);
    if (!made) return E_OUTOFMEMORY;
    *moniker = made.Detach();
    *eaten = static_cast<ULONG>(text.size());
    // Success means the whole name was consumed; a partial parse is not reported.
    return S_OK;
  }
  return MK_E_SYNTAX;
}

}  // namespace platform
