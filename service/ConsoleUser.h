// Who sits at the console: the console user's SID (to find that user's profiles under HKEY_USERS)
// and whether the configured Windows shell runs.
#pragma once

#include <string>

// The SID text of the console user: the one the button application recorded, else the one the
// program launcher in the console session answers while the shell runs; empty when neither is known.
// The calling thread has COM initialised.
std::u16string GetConsoleUserSid();

// True when a process of the configured shell program runs, and when no shell is configured.
bool IsShellRunning();
