// The product's driver objects. The model's driver object is not part of this library yet, so no
// object can be made and every open fails with "cannot connect".
#include "IScannerLLD.h"

IScannerLLD* CreateScannerLLD(const std::u16string&) { return nullptr; }
