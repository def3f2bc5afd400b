// Land-use parameter grids through the year.
#include "setup/defaultini.h"

void defaultini::generateMultiLayerParameterGrids(int32_t) {}
