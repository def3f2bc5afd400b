// Method 6 of the surface routing: implicit water-surface heads.
#include "surface/surfaceroutingclass.h"

void surfaceroutingclass::HeadKernel(int32_t) {
  ThrowFatal(*log_, kInvalidMethod, "\n-----------------error------------\ninvalid method (", flowPathMethod_,
             ") read for ", name_, "\n");
}

void surfaceroutingclass::HeadBalance(double) {}
