/*
 * Passes its arguments to the base, then sets the close-event flag, which the base leaves at 0.
 */
#include "CQSNHALScanner.h"

CQSNHALScanner::CQSNHALScanner(IHALScannerParent* parent, const std::u16string& symbolicName,
                               const std::u16string& lldName, const std::u16string& fwUpdater, bool keepOpen)
    : CQSNHALScannerBase(parent, symbolicName, lldName, fwUpdater, keepOpen) {
  m_bSendCloseEvent = 1;
}
