// The model's counter reset is the engine family's.
#include "CScannerLLD.h"

LLDError CScannerLLD::ResetScannerCounter(const void* inBuffer, ULONGLONG inSize, LPCWSTR counterPath) {
  return CQSNCorvexLLD::ResetScannerCounter(inBuffer, inSize, counterPath);
}
