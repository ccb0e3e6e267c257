// The TWAIN data source file of the installation. The data source itself lies outside the driver
// set; what the driver set reads of it is its file version (the version block built into this file),
// and the clean-up on arrival keeps it while a device key names it.
extern "C" __attribute__((visibility("default"))) unsigned TwainDataSourceRevision() { return 1; }
