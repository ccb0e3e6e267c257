// The product's driver objects: the model's driver object for every opened scanner.
#include "CScannerLLD.h"
#include "IScannerLLD.h"

IScannerLLD* CreateScannerLLD(const std::u16string& devicePath) { return new CScannerLLD(devicePath); }
