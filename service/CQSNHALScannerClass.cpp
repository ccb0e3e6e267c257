/*
 * Picks the class-object function for one of the ten scanner identities from a constant table in
 * digit order. The digit is used directly as the index, so callers must pass 0 to 9.
 */
#include "CQSNHALScannerClass.h"

QSNHALClassObjectProc ClassObjectProcOf(int digit) {
  static const QSNHALClassObjectProc kProcs[10] = {
      &platform::atl::ClassObjectOf<CQSNHALScanner_0>, &platform::atl::ClassObjectOf<CQSNHALScanner_1>,
      &platform::atl::ClassObjectOf<CQSNHALScanner_2>, &platform::atl::ClassObjectOf<CQSNHALScanner_3>,
      &platform::atl::ClassObjectOf<CQSNHALScanner_4>, &platform::atl::ClassObjectOf<CQSNHALScanner_5>,
      &platform::atl::ClassObjectOf<CQSNHALScanner_6>, &platform::atl::ClassObjectOf<CQSNHALScanner_7>,
      &platform::atl::ClassObjectOf<CQSNHALScanner_8>, &platform::atl::ClassObjectOf<CQSNHALScanner_9>};
  return kProcs[digit];
}
