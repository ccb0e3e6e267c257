// The words of the scanner interface IQSNHAL: the control codes of Control, the bits of its control
// word, the session levels of Read and the results that are not platform HRESULTs.
//
// The service answers them, the in-process server forwards them, the settings panel and every front
// end send them: they are part of the client contract. The interface's method shapes are beside them
// (IQSNHAL.h); the platform's COM runtime that marshals the calls gives these words no meaning.
#pragma once

#include "platform/base.h"

// The control code: bits 0-7 of the control word.
enum QSNHAL_CC : platform::LONG {
  QSNHAL_CC_GET_SCANNERS = 0,
  QSNHAL_CC_STATUS = 3,
  QSNHAL_CC_INFO = 4,
  QSNHAL_CC_POLL_SENSOR = 5,
  QSNHAL_CC_GET_SUPPORTED = 6,
  QSNHAL_CC_GET_CURRENT = 7,
  QSNHAL_CC_SET_CURRENT = 8,
  QSNHAL_CC_RESET_SETTINGS = 9,
  QSNHAL_CC_RESET_HARDWARE = 10,
  QSNHAL_CC_CANCEL_OPERATION = 11,
  QSNHAL_CC_GET_FIRMWARE_VERSION = 12,
  QSNHAL_CC_WRITE_FIRMWARE = 13,
  QSNHAL_CC_OPEN_SCANNER = 14,
  QSNHAL_CC_CLOSE_SCANNER = 15,
  QSNHAL_CC_ALLOCATE_RBLOCKS = 16,
  QSNHAL_CC_RELEASE_RBLOCKS = 17,
  QSNHAL_CC_CONTROL = 18,
  QSNHAL_CC_RESET_SCANNER_COUNTER = 19,
  QSNHAL_CC_ALLOCATEVBUFF = 20,
  QSNHAL_CC_RELEASEVBUFF = 21,
  QSNHAL_CC_WRITE_DEFAULT_FIRMWARE = 22,
  QSNHAL_CC_START_CALIBRATION = 23,
  QSNHAL_CC_GET_CALIBRATION_STATUS = 24,
  QSNHAL_CC_START_CLEANING = 25,
  QSNHAL_CC_GET_CLEANING_STATUS = 26,
  QSNHAL_CC_LCD_SPLASH = 27,
  QSNHAL_CC_SET_LCD_COLORS = 28,
  QSNHAL_CC_WRITE_TO_LCD = 29,
  QSNHAL_CC_PASS_THROUGH = 30,
  QSNHAL_CC_POLL_BUTTON = 31,
  QSNHAL_CC_POLL_BUTTONS = 32,
  QSNHAL_CC_DISABLE_BUTTON_THREAD = 33,
  QSNHAL_CC_ENABLE_BUTTON_THREAD = 34,
  QSNHAL_CC_SET_PROCESS_ID = 35,
  QSNHAL_CC_EXTRACT_HELP = 36,
  QSNHAL_CC_SET_PAGE_NUMBER = 37,
  QSNHAL_CC_RESERVED_38 = 38,
  QSNHAL_CC_GET_DFD_INFO = 39,
  QSNHAL_CC_SET_TRAY_HEIGHT = 40,
};

// The control word around the code: bits 8-23 a value, 24-30 flags; bit 31 marks a word that is not
// a standard code, which the service refuses and the in-process server passes on unless bit 30 is
// set too.
inline constexpr platform::DWORD QSNHAL_CW_CODE_MASK = 0x000000FFu;
inline constexpr platform::DWORD QSNHAL_CW_RESERVED = 0x40000000u;
inline constexpr platform::DWORD QSNHAL_CW_NOT_STANDARD = 0x80000000u;

// The session levels of Read: the boundary at which a call stops.
enum QSNHAL_SESSION_LEVEL : platform::LONG {
  QSNHAL_SESSION_IMAGE = 1,
  QSNHAL_SESSION_SIDE = 2,
  QSNHAL_SESSION_PAGE = 3,
  QSNHAL_SESSION_JOB = 6,
};

// Results besides the platform's HRESULTs. 12 and 170 are positive, so they count as success to
// SUCCEEDED: callers compare with them.
inline constexpr platform::HRESULT QSNHAL_DRIVER_FAILED = 12;  // the driver refused the command
inline constexpr platform::HRESULT QSNHAL_SCANNER_BUSY = 170;  // another process or session owns the scanner
inline constexpr platform::HRESULT QSNHAL_E_NOT_LOCKED = static_cast<platform::HRESULT>(0xE0010001u);
inline constexpr platform::HRESULT QSNHAL_E_BAD_SESSION_LEVEL = static_cast<platform::HRESULT>(0xE0010007u);
