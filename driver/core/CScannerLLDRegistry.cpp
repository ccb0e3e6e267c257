// The model's registry functions: installed versions of the maker's companion products, and the
// "DRIVERPATH" value of the scanner's Image-class key.
#include "CLLDApiLog.h"
#include "CScannerLLD.h"
#include "RegistryText.h"
#include "common/FuncTraceHolder.h"
#include "platform/registry.h"
#include "tt35sdk/ImageClassKey.h"

using namespace platform;

namespace {

constexpr char16_t kNotInstalled[] = u"Not installed";

// The braced form of a packed installer code: groups of 8, 4 and 4 reversed, then the last 16
// characters pair by pair, each pair reversed.
std::u16string UnpackCode(const std::u16string& packed) {
  // Needs 32 characters. For example, 5A1C0E3B7D2F4A6980B1C2D3E4F50617 becomes
  // {B3E0C1A5-F2D7-96A4-081B-2C3D4E5F6071}; the dash after the second pair splits the last 16
  // characters into 4 and 12.
  std::u16string out = u"{";
  auto reversed = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(packed[from + count - 1 - i]);
  };
  reversed(0, 8);
  out += u'-';
  reversed(8, 4);
  out += u'-';
  reversed(12, 4);
  out += u'-';
  for (std::size_t pair = 0; pair < 8; ++pair) {
    reversed(16 + 2 * pair, 2);
    if (pair == 1) out += u'-';
  }
  out += u'}';
  return out;
}

}  // namespace

std::u16string CScannerLLD::GetInstalledProductVersion(const std::u16string& packedUpgradeCode) {
  RegKey upgrade;
  if (upgrade.Open(HKEY_LOCAL_MACHINE,
                   u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\" + packedUpgradeCode,
                   KEY_READ) != ERROR_SUCCESS)
    return kNotInstalled;
  // Room for a 32-character code and its terminator. A longer value name makes the enumeration
  // fail, which counts as not installed.
  char16_t name[33] = {};
  DWORD nameLength = 33;
  // The product code is the name of a value under the key, not its data, and only the first value
  // is looked at.
  if (RegEnumValueW(upgrade.get(), 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return kNotInstalled;
  const std::u16string productCode(name, nameLength);
  // Guards UnpackCode, which indexes up to character 31 without checking.
  if (productCode.size() != 32) return kNotInstalled;

  RegKey uninstall;
  // Reads the 32-bit registry view on 64-bit Windows, so a product listed only in the 64-bit view
  // is reported as not installed.
  if (uninstall.Open(HKEY_LOCAL_MACHINE,
                     u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + UnpackCode(productCode),
                     KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS)
    return kNotInstalled;
  std::u16string version;
  // 32 characters and the terminator.
  if (!QueryRegistryText(uninstall.get(), u"DisplayVersion", 33 * sizeof(char16_t), &version))
    return kNotInstalled;
  return version;
}

bool CScannerLLD::SetCXLLDPath() {
  CFuncTraceHolder trace(LLDApiLog().Trace(u"SetCXLLDPath"));
  RegKey classKey;
  if (classKey.Open(HKEY_LOCAL_MACHINE, kImageClassKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
  for (DWORD index = 0;; ++index) {
    char16_t name[1025] = {};
    // Set again on each pass, because the enumeration overwrites it with the length of the name it
    // found.
    DWORD nameLength = 1025;
    if (RegEnumKeyExW(classKey.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    RegKey device;
    if (device.Open(HKEY_LOCAL_MACHINE,
                    std::u16string(kImageClassKey) + u"\\" + std::u16string(name, nameLength) + u"\\",
                    KEY_ALL_ACCESS) != ERROR_SUCCESS)
      continue;
    std::u16string friendly;
    if (!QueryRegistryText(device.get(), u"FriendlyName", 1024, &friendly) || friendly != u"Zendrel Tolvin T35")
      continue;
    // Stops at the first matching key that takes the value; if the write fails, the search moves
    // on to the next key.
    if (device.SetString(u"DRIVERPATH", u"C:\\Windows\\System32\\TolvinT35.dll") == ERROR_SUCCESS) break;
  }
  // Reached whether or not a value was written, so callers cannot tell success from this answer.
  return false;
}
