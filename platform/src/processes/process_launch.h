// Starting programs (private to libplatform): command lines, program lookup and the Linux
// environment of a child.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"

namespace platform::detail {

// The words of a Windows command line as the C runtime splits them: blanks separate words outside
// quotes; 2n backslashes before a quote give n and the quote toggles quoting, 2n+1 give n and a
// literal quote; "" inside quotes is a literal quote. The first word (the program) ends at the
// next quote when it starts with one, else at the first blank, and takes backslashes literally.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// The program a Windows name stands for: the full Windows path (".exe" added when the file name
// has no extension) and its host path. A missing file: false and ERROR_FILE_NOT_FOUND.
bool ResolveProgram(std::u16string_view name, std::u16string* windowsPath, std::string* hostPath,
                    DWORD* error);

// The program of a command line given without an application name. A quoted first word names it
// as it stands; an unquoted one is read as Windows reads it: the line's text up to each blank in
// turn, then the whole line, the first that names a program ("C:\Program Files\A\B.exe -x" is
// tried as "C:\Program", "C:\Program Files\A\B.exe", ...).
bool ResolveCommandLineProgram(std::u16string_view commandLine, std::u16string* windowsPath, std::string* hostPath,
                               DWORD* error);

// "%XX" escapes for "%", "=", and bytes outside 0x20-0x7E, of UTF-8 text; and back.
std::string EscapeForEnvironment(std::u16string_view text);
bool UnescapeFromEnvironment(std::string_view text, std::u16string* out);

// The Linux environment of a child: this process's own, without the platform's child variables,
// plus `extra` ("NAME=value" entries).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);

// The variable that carries the Windows command line to a child.
inline constexpr char kCommandLineVariable[] = "PLATFORM_COMMAND_LINE";
// The variable that names the service a process was started as by the service manager.
inline constexpr char kServiceNameVariable[] = "PLATFORM_SERVICE_NAME";

}  // namespace platform::detail
