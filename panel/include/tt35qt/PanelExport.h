// Marks what TT35QT.dll exports; everything else in the library stays hidden.
#pragma once

#define TT35QT_API __attribute__((visibility("default")))
