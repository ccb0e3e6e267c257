/*
 * Supplies the process's one log object holder, built on the first call, so it is ready even
 * during static initialization.
 */
#include "common/LogInterfacePtr.h"

CLogInterfacePtr* GetProcessLogObjectPtr() {
  static CLogInterfacePtr holder;
  return &holder;
}
