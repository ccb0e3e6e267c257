/*
 * Creates the settings-changed event as an auto-reset event through CreateSharedEvent.
 */
#include "SettingsChangedEvent.h"

#include "SharedEvent.h"

using namespace platform;

HANDLE CreateSettingsChangedEvent() { return CreateSharedEvent(FALSE, kSettingsChangedEventName, u"settings-changed event"); }
