// The launcher stand-in's entry point for the programs and tests that link it.
#pragma once

#define LAUNCHER_API __attribute__((visibility("default")))

namespace launcher {

// Puts the launcher's class object into this process's class table (no COM needed on the calling
// thread), so the console-session moniker finds it. Idempotent.
LAUNCHER_API void RegisterClassInProcess();
LAUNCHER_API void UnregisterClassInProcess();

}  // namespace launcher
