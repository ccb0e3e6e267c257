// The model's rules on a computed window: black-and-white is scanned as 8-bit JPEG gray (the
// threshold travels with the image's metadata), and the lines of an overscanned page are capped by
// resolution.
#pragma once

#include "CorvexRecords.h"
#include "WindowDescriptorComputation.h"
#include "WindowRecordSet.h"
#include "platform/base.h"

void ApplyTT35WindowRules(platform::BYTE (&descriptor)[kWindowDescriptorSize], const CorvexInq& inquiry,
                          const WindowConstants& constants, platform::LONG& topMargin,
                          platform::LONG& bottomMargin);

// The most lines per side the model scans at a resolution.
platform::DWORD TT35MaxLinesPerSide(platform::DWORD resolution);
