// Stand-in until the column solver arrives: the columns keep their state.
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::SolveCellColumns(const StepDate& date) { (void)date; }
