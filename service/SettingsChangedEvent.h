// The service's settings-changed event, "Global\Zendrel Tolvin T35QSNUserSettingsChanged": auto reset,
// open to every user's processes for waiting and setting. Nothing in the system sets or waits on it;
// it exists for outside waiters while the service runs.
#pragma once

#include "platform/base.h"

inline constexpr char16_t kSettingsChangedEventName[] = u"Global\\Zendrel Tolvin T35QSNUserSettingsChanged";

// Creates the event once per process and keeps its one handle open until the process ends; later
// calls return that handle. Null while creation fails (the next call tries again).
platform::HANDLE EnsureSettingsChangedEvent();
