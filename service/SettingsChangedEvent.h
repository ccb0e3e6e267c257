// The service's settings-changed event, "Global\Zendrel Tolvin T35QSNUserSettingsChanged": auto reset,
// open to every user's processes for waiting and setting. Nothing in the system sets or waits on it;
// it exists for outside waiters while the service runs.
#pragma once

#include "platform/base.h"

inline constexpr char16_t kSettingsChangedEventName[] = u"Global\\Zendrel Tolvin T35QSNUserSettingsChanged";

// Creates (or opens) the event; the caller owns the handle. Null when creation fails.
platform::HANDLE CreateSettingsChangedEvent();
