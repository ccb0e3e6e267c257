// The machine root, Windows-form paths and the shell's well-known folders.
//
// All machine state lives under one host directory, the machine root:
//   - named by the environment variable PLATFORM_ROOT when it is set and not empty;
//   - otherwise $HOME/.local/state/tt35/root; without HOME, the same under the account's home as the
//     password database names it; with neither, /tmp/tt35-root-<euid>, made private.
// A root must be a folder owned by the effective user or the superuser that no other account may
// write; libplatform uses no other (MachineRootIsSafe).
// The root holds drive_c/ (the Windows file system), the registry database and the sockets and logs
// of the other facilities.
//
// Windows paths map onto the host like this:
//   "C:\..." (any letter case), "\\?\C:\..."  -> <root>/drive_c/...
//   "Z:\..."                                  -> the host's "/" (the reserved drive for host files
//                                                outside drive_c, e.g. "Z:\tmp\x" is "/tmp/x")
//   relative, "\..." or "C:..."               -> against the process's current directory
// "\" and "/" both separate and runs of separators count as one; "." and ".." are resolved as Windows
// resolves them. Every existing component is found without regard to case (an exact match wins);
// components that do not exist keep the case given, so a file or folder made through the mapping is
// created in that case. Other drive letters give ERROR_PATH_NOT_FOUND, UNC paths ERROR_BAD_NETPATH.
// Device paths ("\\?\usb#...", "\\.\HCD0", "\\.\" + hub name) are not files: the mapping refuses them
// with ERROR_INVALID_PARAMETER; IsDevicePath() recognises them for the device layers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/base.h"
#include "platform/message.h"

namespace platform {

constexpr DWORD MAX_PATH = 260;

// The machine root as a host path (UTF-8, no trailing "/"). Internal use by platform facilities.
PLATFORM_API std::string MachineRootHostPath();

// True when `root` may hold this process's machine state: an existing folder (or a link to one, both
// owned as follows) owned by the effective user or the superuser that no other account may write
// (no write bit for others; a group's only for this process's group or the superuser's). False with the reason, naming the root, in *why.
PLATFORM_API bool MachineRootIsSafe(const std::string& root, std::string* why);

// Makes the machine root when it is missing (private to the effective user; its parents as usual)
// and checks it with MachineRootIsSafe. The reason a root is refused goes to *why, or, with why
// null, once per process to stderr.
PLATFORM_API bool PrepareMachineRoot(std::string* why);

// The host folder that stands for "C:\".
PLATFORM_API std::string DriveCHostPath();

// Full Windows form of `path` (absolute, "\" separators, "." and ".." resolved, no "\\?\" prefix), as
// GetFullPathNameW would give it; the letter case of the input is kept. False with the error set
// (ERROR_INVALID_PARAMETER for device paths and empty text, ERROR_BAD_NETPATH for UNC paths).
PLATFORM_API bool GetFullWindowsPath(std::u16string_view path, std::u16string* full, DWORD* error);

// The host path of a Windows path (see above). Existing components are matched without regard to case;
// the rest is kept as given. False with *error set as GetFullWindowsPath does, or ERROR_PATH_NOT_FOUND
// for a drive other than C: and Z:.
PLATFORM_API bool MapWindowsPath(std::u16string_view path, std::string* hostPath, DWORD* error);

// The Windows form of a host path: under drive_c "C:\...", anything else under "Z:\...". A relative
// host path is taken against the host's current directory.
PLATFORM_API std::u16string HostPathToWindows(std::string_view hostPath);

// True for the device-path forms that belong to the USB layers ("\\?\" or "\\.\" followed by anything
// but a drive letter and colon).
PLATFORM_API bool IsDevicePath(std::u16string_view path);

// The process's current directory in Windows form. Windows contract: the length without the terminator
// when it fits in nBufferLength characters, else the needed size including the terminator (buffer
// untouched). It follows the host's current directory, so child processes inherit it.
PLATFORM_API DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
// Changes the current directory: missing folder 2 or 3; a file 267 (ERROR_DIRECTORY).
PLATFORM_API BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
constexpr DWORD ERROR_DIRECTORY = 267;

// Shell folders.
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_PROGRAM_FILESX86 = 0x002a;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002b;
constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002c;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Writes the folder (no trailing backslash, at most MAX_PATH characters with the terminator) into
// pszPath. Only the folders above with a null token and SHGFP_TYPE_CURRENT; anything else E_INVALIDARG.
// Never creates the folder. Fails with a chosen error through ShouldFail("SHGetFolderPathW", "<csidl in
// decimal>") (the HRESULT is HRESULT_FROM_WIN32 of the rule's error unless the error is already one).
PLATFORM_API HRESULT SHGetFolderPathW(HWND hwndOwner, int nFolder, HANDLE hToken, DWORD dwFlags,
                                      LPWSTR pszPath);

// "C:\Windows". Windows contract: length without terminator, or the needed size when uSize is too
// small.
PLATFORM_API UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);

namespace detail {
// Grows each time the process changes its machine root; facilities that hold state of a root (an open
// database, a daemon connection) compare it and reopen.
PLATFORM_API unsigned RootGeneration();
// Listeners run, in registration order, just before the process leaves its current root (while the
// old root still exists), so that they can let go of it.
PLATFORM_API void AddRootLeaveListener(void (*listener)());

// Calls `listener` each time this process loses its connection to the root's platformd (the
// daemon ended or was killed; not when the process closed the connection itself), on a thread of
// the platform's own, after every handle on the daemon's objects has become dead. What the process
// held there is gone: named objects, its service and class registrations, its plugged devices; the
// next call that needs a daemon connects to (or starts) a new one. Answers a token for
// RemoveDaemonLossListener.
PLATFORM_API unsigned AddDaemonLossListener(std::function<void()> listener);
// After it returns, the listener is not running and is never called again (do not call it from
// the listener itself).
PLATFORM_API void RemoveDaemonLossListener(unsigned token);
}  // namespace detail

}  // namespace platform
