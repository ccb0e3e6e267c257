// File access of a thread that impersonates a client. There are no accounts or file owners here;
// what is modelled is the part of the Windows defaults the service's callers depend on: an
// ordinary user may read the machine's files but may not write below the Windows folder or the
// Program Files folders. LocalSystem may write everywhere.
#include <array>

#include "impersonation_internal.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform::detail {
namespace {

constexpr std::array<std::u16string_view, 3> kSystemFolders = {
    u"C:\\Windows", u"C:\\Program Files", u"C:\\Program Files (x86)"};

bool IsBelow(std::u16string_view path, std::u16string_view folder) {
  if (path.size() < folder.size()) return false;
  if (!EqualsNoCase(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == u'\\';
}

}  // namespace

bool ImpersonationMayWrite(std::u16string_view windowsPath, DWORD* error) {
  std::u16string sid;
  if (!ImpersonatedClientSid(&sid) || sid == u"S-1-5-18") return true;
  std::u16string full;
  DWORD pathError = 0;
  // A path the mapping refuses fails there with its own error.
  if (!GetFullWindowsPath(windowsPath, &full, &pathError)) return true;
  for (std::u16string_view folder : kSystemFolders) {
    if (IsBelow(full, folder)) {
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
  }
  return true;
}

}  // namespace platform::detail
