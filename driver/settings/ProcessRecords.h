// The engine records as the process keeps them: written by every open (and by the settings model's
// Init), read by the settings model and the driver core without a lock. A second scanner opened in
// the same process replaces them.
#pragma once

#include <cstddef>

#include "CorvexRecords.h"
#include "platform/base.h"

inline constexpr std::size_t kImprInquirySize = 71;
inline constexpr std::size_t kImprInfoSize = 71;
inline constexpr std::size_t kImprNVMDataSize = 521;

extern CorvexInq g_CorvexInq;
// The first 167 bytes of the engine's non-volatile record.
extern CorvexNVMData g_CorvexNVMData;
// Set after the first successful settings Init of the process; read by the driver's open.
extern bool g_bSettingsLoaded;
extern platform::BYTE g_ImprInquiry[kImprInquirySize];
extern platform::BYTE g_ImprInfo[kImprInfoSize];
extern platform::BYTE g_ImprNVMData[kImprNVMDataSize];
