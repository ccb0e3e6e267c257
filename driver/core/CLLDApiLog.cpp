/*
 * Builds the log channel on first use and hands out that same object.
 */
#include "CLLDApiLog.h"

CLLDApiLog& LLDApiLog() {
  static CLLDApiLog channel;
  return channel;
}
