// Export marker of the Windows-migration component.
#pragma once

#if defined(QTWINMIGRATE_BUILD)
#define QTWINMIGRATE_API __attribute__((visibility("default")))
#else
#define QTWINMIGRATE_API
#endif
