#include "CorvexProcessState.h"

CorvexProcessState& ProcessCorvexState() {
  static CorvexProcessState state;
  return state;
}
