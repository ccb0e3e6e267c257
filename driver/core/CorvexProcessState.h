// State of the engine family that every driver object of the process shares: the number of open
// objects (the button-table lock and the display-string data live while it is above 0), the
// "held" mark of the old-driver event, and the display-string data read at the first open.
#pragma once

#include <mutex>
#include <vector>

#include "platform/base.h"

struct CorvexProcessState {
  std::mutex lock;  // guards openObjects and the display-string data
  int openObjects = 0;
  bool oldDriverEventHeld = false;
  bool displayStringsRead = false;
  std::vector<platform::BYTE> displayStrings;
  platform::DWORD displayStringsId = 0;
};

CorvexProcessState& ProcessCorvexState();
