// The maker's folders under the shell's well-known folders. None of these creates a folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/base.h"

inline constexpr char16_t kMakerFolderName[] = u"Zendrel";

// <common application data>\<maker>\<subfolder>\ (one leading and one trailing backslash of the
// subfolder dropped). False when the shell cannot give the folder.
bool GetCommonAppDataFolder(std::u16string_view maker, std::u16string_view subfolder, std::u16string& out);

// <common program files>\Zendrel\ ; false when the shell cannot give the folder.
bool GetCommonFilesFolder(std::u16string& out);

// The same from the 32-bit common program-files folder, falling back to the native one.
bool GetCommonFilesX86Folder(std::u16string& out);

// <program files>\Zendrel\<subfolder>\ ; false when the shell cannot give the folder.
bool GetProgramFilesFolder(std::u16string_view subfolder, std::u16string& out);

// On 64-bit Windows the same from the 32-bit program-files folder; otherwise GetProgramFilesFolder.
bool GetProgramFilesX86Folder(std::u16string_view subfolder, std::u16string& out);
