// Transfer faults that tests inject per device and operation kind.
#include <mutex>
#include <vector>

#include "platform/test/usb.h"
#include "usb_device_file.h"

namespace platform {
namespace {

// Holds injected faults in one process-wide ordered list guarded by a mutex. Tests append rules or
// clear them all, and TakeUsbFault searches from the oldest rule, using up its counters as it
// goes.
struct FaultTable {
  std::mutex lock;
  std::vector<test::UsbFault> rules;
};

FaultTable& Faults() {
  static FaultTable* table = new FaultTable;
  return *table;
}

}  // namespace

namespace test {

void InjectUsbFault(const UsbFault& fault) {
  std::lock_guard<std::mutex> guard(Faults().lock);
  Faults().rules.push_back(fault);
}

void ClearUsbFaults() {
  std::lock_guard<std::mutex> guard(Faults().lock);
  Faults().rules.clear();
}

}  // namespace test

namespace detail {

std::optional<test::UsbFault> TakeUsbFault(const std::u16string& path, test::UsbOperation operation) {
  FaultTable& table = Faults();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto it = table.rules.begin(); it != table.rules.end(); ++it) {
    if (it->operation != operation) continue;
    if (!it->device.empty() && !EqualsIgnoreAsciiCase(it->device, path)) continue;
    // A skipped call ends the search, so later rules do not see it. With skip 1 and count 2, the
    // first matching call passes, the next two take the fault and the rule is erased; count 0
    // lasts until cleared.
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    test::UsbFault hit = *it;
    if (it->count > 0 && --it->count == 0) table.rules.erase(it);
    return hit;
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace platform
