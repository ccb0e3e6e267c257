#include "CorvexProcessState.h"

CorvexProcessState& ProcessCorvexState() {
  // Lives for the process: the objects still listed at unload are closed through it after the
  // library's other static objects have ended.
  static CorvexProcessState* state = new CorvexProcessState;
  return *state;
}
