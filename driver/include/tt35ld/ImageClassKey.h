// Where the driver library finds the installed scanners: the Image-class key under HKLM, one subkey
// per scanner with its SymbolicName, FriendlyName and HAL_MODEL values, as the install step writes
// them. Whatever stands in for the install step (a test's machine root) writes them here.
#pragma once

inline constexpr char16_t kImageClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
