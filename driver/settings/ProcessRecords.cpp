/*
 * Holds the process-wide storage, which starts zero-filled with the loaded flag false.
 */
#include "ProcessRecords.h"

CorvexInq g_CorvexInq{};
CorvexNVMData g_CorvexNVMData{};
bool g_bSettingsLoaded = false;
platform::BYTE g_ImprInquiry[kImprInquirySize]{};
platform::BYTE g_ImprInfo[kImprInfoSize]{};
platform::BYTE g_ImprNVMData[kImprNVMDataSize]{};
