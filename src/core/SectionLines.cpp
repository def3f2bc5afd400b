/*
 * Holds one table of limits for the numbers of the control file's sections and turns it into
 * refusals, warnings and descriptive texts. A row can carry two ranges: a value outside the
 * accepted one ends in ThrowFatal, while a value that is accepted but outside the advised one only
 * logs a warning saying what the run makes of it. The Check overloads all end in the one that
 * takes plain strings; the others first work out the place in the file. Rows are found by the
 * section name as the table writes it, so a numbered section or a variable's own section has to go
 * through TableSection before Lookup, Find or RowNumbers. The table is constant and is the only
 * state the functions share.
 */
#include "core/SectionLines.h"

#include <algorithm>
#include <cmath>

#include "core/ControlFileReader.h"
#include "core/ModelError.h"
#include "io/NumberText.h"

namespace sectionlines {

namespace {

using V = Values;

// Doubles in the texts of this file go through here, so a limit and a value taken from the program
// are written in the same form within one message.
std::string NumberText(double value) { return numtext::ExactText(value); }

// A switch or read flag: the sections take any other value as one of these
// (0 off, anything else on; 1 read, anything else not), so another value is
// advice, not a limit.
constexpr V kSwitch = V::OneOf({0, 1});
constexpr V kFraction = V::Between(0, 1);
// 0 itself passes here and fails under kPositive; that is the whole difference between the two, so
// a row picks one by whether its number may be 0.
constexpr V kNotNegative = V::AtLeast(0);
// The limit is open: 0 does not hold and counts as below it. A row that advises kPositive
// therefore gives its "below" text for 0 as well as for negative values, as with Z0, where 0 leads
// to "the cells take 0.01 m".
constexpr V kPositive = V::Above(0);
constexpr V kCount = V::Count(0);
// Where this is only advised, as for max_iterations, a 0 is let through with a warning; where it
// is accepted, as for the sub-steps of [soil_surface_groundwater_substeps], a 0 stops the run.
constexpr V kOneOrMore = V::Count(1);
// Every sub-model section begins with its switch and its time interval.
constexpr V kInterval = kIntervalMinutes;
// A saturated conductivity in m/s: above this it is one of another unit (0.43 m/s typed for 0.43 m/d).
constexpr V kConductivity = V::AtMost(0.01);

// What the run does with an unusual value that has a meaning (none: it computes with the value as written).
// (only mode 0, or a restart whose ponds hold water, saturates a lake's cells)
constexpr std::string_view kModeBelow =
    "the soil model starts cold and leaves the cells of lakes unsaturated, while the channel routing, the surface "
    "routing and the snow model (its glacier storages) read their sections of the storage content file";
// Values below 0 and above 4 have the same effect, so both columns of the row share one text;
// editing kModeBelow changes both warnings.
constexpr std::string_view kModeAbove = kModeBelow;
// (a glacier cell's snow melts by the method of [ice_firn])
constexpr std::string_view kNeverMelts =
    "the snow accumulates and never melts outside glaciers (rain passes through); on glacier cells it melts as "
    "[ice_firn] says";
// GoesOn puts these texts after "the run goes on with it: ", which is why they start in lower case
// and carry no full stop.
constexpr std::string_view kDischargeAs0 =
    "as 0: the discharge in mm per step, the header of its file saying \"(unknown measure)\"";
constexpr std::string_view kCouplingOff = "the section is read, the coupling stays off";
constexpr std::string_view kRadiationAs2 =
    "as 2: the factor is computed and written, but no sub-model takes it";
// Serves both sides of the lake switch, -1 as well as 2: the lakes count as on, yet the parts of
// the soil model that compare with 1 pass the cell by.
constexpr std::string_view kLakesOnWithoutExchange =
    "on, but the soil model takes no macropore infiltration and no river exchange on any cell";
// Belongs to kelsqd and kelsqi, whose advice is kPositive, so it is the text for 0 and for
// negative recession constants alike.
constexpr std::string_view kShortestRecession = "it counts as 0.001 h";
constexpr std::string_view kNothingSolved = "nothing is solved: the heads stay as the soil model sets them";
// a switch or flag that takes another value as one of its own
constexpr std::string_view kAs0 = "as 0";
// How a switch row pairs kAs0 and kAs1 tells how its section reads the switch. kAs1 in both
// columns means that anything but 0 turns it on; kAs0 below and kAs1 above means that only values
// above 0 do; kAs0 in both means that only 1 counts.
constexpr std::string_view kAs1 = "as 1";
// a sub-model whose links and states the program gives only above 0: below 0 it would be half on
constexpr V kSubmodelSwitch = kCount;

// Columns in order: section, line (or the column name in a table section), field, place of the
// number on its line, accepted values, advised values, error code, message of its own, label,
// whether the name is shown even for a lone number, and the effects of a value below and above the
// advice. They are filled by position, so a row that needs a late column must write out the ones
// before it. Lookup takes the first row with a given section and field, so that pair has to stay
// unique; an empty effect makes the warning say "as written".
const std::vector<Number> kNumbers = {
    // ---------------------------------------------------------------- set-up
    {"[output_interval]", "1", "log interval", 1, {}, kOneOrMore, 17, {}, {}, false, "no progress lines"},
    {"[output_interval]", "2", "station warning", 1, {}, kSwitch, 17, {}, {}, false, kAs1, kAs1},
    // the routing writes the routed values as they are but for 1, and names no unit in the header
    {"[output_interval]", "3", "discharge unit", 1, {}, kSwitch, 17, {}, {}, false, kDischargeAs0, kDischargeAs0},
    {"[output_list]", "1", "number of sub-basins listed", 1, {}, kCount, 17, {}, {}, false, "none"},
    {"[coordinates]", "1", "latitude", 1, V::Between(-90, 90)},
    {"[coordinates]", "2", "longitude", 1, V::Between(-180, 180)},
    {"[coordinates]", "3", "reference meridian", 1, V::Between(-180, 180)},
    // the set-up holds it to the hours of daylight of the place too
    {"[coordinates]", "4", "time shift", 1, V::AboveBelow(-24, 24)},
    {"[meteo_data_count]", "1", "number of meteorological variables", 1, kOneOrMore},
    {"[model_time]", "1", "start hour", 1, V::Between(0, 24)},
    {"[model_time]", "2", "start day", 1, {}, V::Between(1, 31)},
    {"[model_time]", "3", "start month", 1, {}, V::Between(1, 12)},
    {"[model_time]", "5", "end hour", 1, V::Between(0, 24)},
    {"[model_time]", "6", "end day", 1, {}, V::Between(1, 31)},
    {"[model_time]", "7", "end month", 1, {}, V::Between(1, 12)},
    {"[standard_grids]", "1", "number of grid lines", 1, V::Between(0, 997), {}, 12,
     "no free grid in memory,(max. 1000)!"},
    {"[variable_grids]", "1", "number of variable grids", 1, {}, kCount, 17, {}, {}, false, "none, as 0"},
    {"[region_transition_distance]", "1", "transition distance", 1, {}, kNotNegative, 17, {}, {}, false,
     "the distance is 0.01 m"},
    {"[soil_surface_groundwater_substeps]", "1", "sub-steps", 1, kOneOrMore},
    // (only 1 repeats the time range)
    {"[SpinUp]", "1", "spin-up", 1, kCount, kSwitch, 17, {}, {}, false, {},
     "spin-up on as with 1, but the time range runs once: only 1 repeats it"},
    {"[SpinUp]", "2", "temperature pre-spin-up", 1, {}, kSwitch, 17, {}, "temperature pre-spin-up", false,
     "no temperature pre-spin-up, as 0", "the temperature pre-spin-up runs, as with 1"},
    // the end of the data is there before the first step
    {"[SpinUp]", "2", "repetitions", 2, {}, kOneOrMore, 17, {}, "repetitions", false, "the run computes no step"},
    {"[SpinUp]", "4 on", "class width", 2, kPositive},
    {"[ExternalCoupling]", "1", "coupling mode", 1, {}, kSwitch, 17, {}, {}, false, kCouplingOff, kCouplingOff},
    {"[ExternalCoupling]", "3", "wait interval", 1, kPositive},
    // handed to the external groundwater table, which leaves it unused
    {"[ExternalCoupling]", "5", "external time step", 1, {}, kPositive, 17, {}, {}, false,
     "no computation uses it: the grids are exchanged at the rhythm of line 4"},
    {"[ExternalCoupling]", "6", "number of grids to read", 1, {}, kCount, 17, {}, {}, false, "none"},
    {"[substance_transport]", "1", "tracers", 1, V::AtMost(9), kCount, 58, {}, {}, false, "no tracer, as 0"},

    // ------------------------------------------- meteorological variables
    {"[<variable>]", "1", "interpolation method", 1, V::Between(1, 12), {}, 53,
     "error! interpolation method has to range from 1..12 (here: %v)\n"},
    // below 0 every value changes its sign before the limit lines (the reader says what that gives)
    {"[<variable>]", "6, 7", "scaling factor", 1, {}, kNotNegative},
    {"[<variable>]", "8, 9", "nodata value", 1, V::AboveBelow(0, 2147483647)},
    {"[<variable>]", "9, 10", "IDW weight", 1, kNotNegative, kPositive, 17, {}, {}, false,
     "every station within the maximum distance weighs the same (their plain mean)"},
    {"[<variable>]", "10, 11", "fraction of IDW", 1, kFraction},
    {"[<variable>]", "11, 12", "maximum distance", 1, kPositive},
    {"[<variable>]", "12, 13", "slope of the anisotropy main axis", 1, V::Between(-90, 90), {}, 54,
     "anisotropy slope has to range from -90 to +90 degree \n"},
    {"[<variable>]", "13, 14", "anisotropy b/a", 1, V::AboveAtMost(0, 1), {}, 54,
     "ratio of anisotropy has to range from +1 to >0 liegen"},
    {"[<variable>]", "18, 19", "SzenUse", 1, {}, kSwitch, 17, {}, {}, false, "no scenario", "no scenario"},
    {"[<variable>]", "19, 20", "SzenMeth", 1, V::Between(0, 6)},
    {"[precipitation_correction]", "1", "switch", 1, {}, kSwitch, 17, {}, {}, false, kAs1, kAs1},
    {"[precipitation_correction]", "3", "rain constant", 1, kPositive, V::Between(1, 1.5)},
    {"[precipitation_correction]", "4", "rain slope", 1, kNotNegative},
    {"[precipitation_correction]", "5", "snow constant", 1, kPositive, V::Between(1, 1.5)},
    {"[precipitation_correction]", "6", "snow slope", 1, kNotNegative},
    {"[RegionalSuperposition]", "1", "switch", 1, {}, kSwitch, 17, {}, {}, false, kAs1, kAs1},
    {"[RegionalSuperposition]", "2", "time interval in minutes", 1, kInterval},
    {"[RegionalSuperposition]", "3", "NumberOfEntities", 1, kCount, {}, 133},

    // ------------------------------------- radiation and evapotranspiration
    // only 1 hands the factor on
    {"[radiation_correction]", "1", "switch", 1, {}, V::OneOf({0, 1, 2}), 17, {}, {}, false, kRadiationAs2,
     kRadiationAs2},
    {"[radiation_correction]", "2", "time interval in minutes", 1, kInterval},
    {"[radiation_correction]", "3", "method", 1, {}, V::Between(1, 4), 17,
     "[radiation_correction]: methode of correction %v is none of 1 to 4; method 2 (shadows and corrected "
     "temperature) is used",
     {}, false, "as 2", "as 2"},
    {"[radiation_correction]", "6", "temperature correction scale", 1, kNotNegative},
    {"[radiation_correction]", "11", "steps between recomputations", 1, {}, kOneOrMore, 17, {}, {}, false,
     "the factor is recomputed every step"},
    {"[radiation_correction]", "12", "sub-intervals per step", 1, kOneOrMore},
    {"[evapotranspiration]", "1", "switch", 1, {}, kSwitch, 17, {}, {}, false, kAs1, kAs1},
    {"[evapotranspiration]", "2", "time interval in minutes", 1, kInterval},
    {"[evapotranspiration]", "3", "method", 1, V::Between(1, 4), {}, 46,
     "\n---------------------- error in evapotranspiration model ------------------- \n\nThe evapotranspiration "
     "method %v in [evapotranspiration] is unknown; allowed are 1 (Penman/Monteith), 2 (HAMON), 3 (WENDLING) and 4 "
     "(HAUDE).\n-----------------------------------------------------------------------\n"},
    {"[evapotranspiration]", "4", "HAMON factor", 1, kNotNegative},
    {"[evapotranspiration]", "5", "HAUDE factor", 1, kNotNegative, V::Between(0.1, 0.4)},
    {"[evapotranspiration]", "6", "coast factor", 1, kNotNegative, V::Between(0.6, 1)},
    {"[evapotranspiration]", "26", "RC0", 1, V::Between(0.05, 0.5), {}, 10, {}, {}, true},
    {"[evapotranspiration]", "28", "mean", 1, kFraction, V::Between(0.6, 0.8), 17, {}, {}, true},
    {"[evapotranspiration]", "29", "scale height of the temperature amplitude", 1, kPositive},
    {"[evapotranspiration]", "30", "daily temperature amplitude", 1, kNotNegative, V::Between(0, 15)},
    {"[evapotranspiration]", "31", "day share", 1, kFraction, {}, 10,
     "\n---------------------------- error in control file --------------------\n\nThe splitting of the "
     "temperature amplitude between day and night\nhas to be done in a way that the fraction for the bright day is "
     "between 0..1\nread: amplitude_fraction_day: %v\n\n"
     "-----------------------------------------------------------------------\n",
     {}, true},
    // the soil model's columns know the mode 1 alone
    {"[lake_model]", "1", "switch", 1, {}, kSwitch, 17, {}, {}, false, kLakesOnWithoutExchange,
     kLakesOnWithoutExchange},
    {"[lake_model]", "2", "initialization method", 1, V::OneOf({1, 2}), {}, 215,
     "Error in initialization method for [lake_model].\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, "
     "SLOPE, DRAIN).\nIn either case, theta_soil will be set to saturation,\nif the cell is marked as lake and POND is "
     "> 0. Also, the groudwater level\nwill be set to 0.\n"},
    {"[lake_model]", "3", "albedo of open water", 1, kFraction},
    {"[lake_model]", "4", "roughness of open water", 1, kPositive},
    {"[lake_model]", "5", "readgrids", 1, {}, kSwitch, 17, {}, {}, false, kAs1, kAs1},

    // --------------------------------------------- snow, glaciers, interception
    {"[snow_model]", "1", "switch", 1, kSubmodelSwitch, kSwitch, 17, {}, {}, false, {}, kAs1},
    {"[snow_model]", "2", "time interval in minutes", 1, kInterval},
    {"[snow_model]", "3", "method", 1, {}, V::Between(1, 14), 17, {}, {}, false, kNeverMelts, kNeverMelts},
    {"[snow_model]", "4", "transition zone of rain and snow", 1, kNotNegative},
    {"[snow_model]", "7", "CWH", 1, kFraction, V::Between(0, 0.2)},
    {"[snow_model]", "8", "CRFR", 1, kNotNegative, kFraction},
    {"[snow_model]", "9", "C0", 1, kNotNegative, V::Between(1, 8)},
    {"[snow_model]", "10", "C1", 1, kNotNegative, V::Between(1, 8)},
    {"[snow_model]", "11", "C2", 1, kNotNegative, V::Between(0, 2)},
    {"[snow_model]", "13", "RMFMIN", 1, kNotNegative, V::Between(0.5, 3)},
    {"[snow_model]", "14", "RMFMAX", 1, kNotNegative, V::Between(0.5, 6)},
    {"[snow_model]", "15", "ALBsnow_min", 1, kFraction, V::Between(0.4, 0.6)},
    {"[snow_model]", "16", "ALBsnow_max", 1, kFraction, V::Between(0.8, 0.95)},
    {"[snow_model]", "43", "initial snow storages", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},
    {"[snow_model]", "59", "maxDepositionSlope", 1, V::Between(0, 90), {}, 405,
     "maxDepositionSlope not within parameter bounds of [0...90] Here: %v"},
    {"[snow_model]", "60", "maxDepositionFactor", 1, kPositive, {}, 406,
     "maxDepositionFactor not within parameter bounds of (0...inf). Here: %v"},
    {"[snow_model]", "61", "minSlideSlope", 1, V::Between(0, 90), {}, 407,
     "minSlideSlope not within parameter bounds of [0...90]. Here: %v"},
    {"[snow_model]", "62", "slideMassFrac", 1, V::AboveAtMost(0, 1), {}, 408,
     "slideMassFrac not within parameter bounds of (0...1.0]. Here: %v"},
    {"[snow_model]", "63", "LWINcorr", 1, V::AboveAtMost(0, 3), {}, 408,
     "incoming long wave radiation correction factor LWINcorr not within parameter bounds of (0...3.0]. Here: %v"},
    {"[snow_model]", "64", "LWOUTcorr", 1, V::AboveAtMost(0, 3), {}, 408,
     "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of (0...3.0]. Here: %v"},
    {"[snow_model]", "65", "EnBalScaling", 1, kPositive},
    {"[ice_firn]", "1", "method", 1, V::OneOf({1, 2, 11, 12, 13}), {}, 80,
     "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic model; "
     "t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 (dynamic "
     "glaciers with T-Index for ice and firn and the melt method used for snow as in the snow model)"},
    {"[ice_firn]", "2", "DDFice", 1, kNotNegative, V::Between(4, 12), 80},
    {"[ice_firn]", "3", "DDFfirn", 1, kNotNegative, V::Between(3, 8), 80},
    {"[ice_firn]", "4", "DDFsnow", 1, kNotNegative, V::Between(2, 6), 80},
    {"[ice_firn]", "5", "MF", 1, kNotNegative, V::Between(1, 3), 80},
    {"[ice_firn]", "10", "kice_els", 1, kNotNegative, {}, 80},
    {"[ice_firn]", "11", "kfirn_els", 1, kNotNegative, {}, 80},
    {"[ice_firn]", "12", "ksnow_els", 1, kNotNegative, {}, 80},
    {"[ice_firn]", "13", "initial Qice_els", 1, kNotNegative, {}, 80},
    {"[ice_firn]", "14", "initial Qfirn_els", 1, kNotNegative, {}, 80},
    {"[ice_firn]", "15", "initial Qsnow_els", 1, kNotNegative, {}, 80},
    {"[ice_firn]", "24", "read grid", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},
    {"[ice_firn]", "25", "firn_levels", 1, kOneOrMore, {}, 80, {}, {}, true},
    {"[ice_firn]", "26", "GMBEvalMonth", 2, V::Between(1, 12), {}, 80, {}, {}, true},
    {"[ice_firn]", "27", "VAscaling", 1, kPositive, {}, 80},
    {"[ice_firn]", "27", "VAexponent", 2, kPositive, {}, 80},
    {"[ice_firn]", "27", "numElevBands", 3, kOneOrMore, {}, 80},
    {"[ice_firn]", "27", "extraWeightFactorBand0", 4, kNotNegative, {}, 80},
    {"[ice_firn]", "37", "debris scaling factor", 1, kNotNegative, {}, 80},
    {"[ice_firn]", "53", "maxSnowPackToCreateGlacier", 1, kNotNegative, {}, 80},
    {"[ice_firn]", "53", "relSizeNewGlacier", 2, V::AboveAtMost(0, 1), {}, 80},
    {"[permafrost]", "1", "method", 1, V::OneOf({1}), {}, 80, "method for permafrost melt must be 1 (alpha*sqrt(time))"},
    {"[permafrost]", "2", "Min_Snow_Age_Refreeze", 1, kNotNegative, {}, 80},
    {"[permafrost]", "3", "Max_SWE_SnowFree", 1, kNotNegative, {}, 80},
    {"[permafrost]", "5", "reduced k_sat", 1, kPositive, kConductivity, 80},
    {"[interception_model]", "1", "switch", 1, kSubmodelSwitch, kSwitch, 17, {}, {}, false, {}, kAs1},
    {"[interception_model]", "2", "time interval in minutes", 1, kInterval},
    {"[interception_model]", "3", "method", 1, {}, V::OneOf({1, 2, 11, 12}), 17, {}, {}, false,
     "no evaporation from the leaves", "no evaporation from the leaves"},
    {"[interception_model]", "13", "storage per unit of leaf area", 1, kNotNegative, V::Between(0.1, 0.5)},
    {"[interception_model]", "14", "initial storage", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},

    // ------------------------------------------------ silting-up and soil
    {"[SiltingUpModel]", "1", "switch", 1, kSubmodelSwitch, kSwitch, 17, {}, {}, false, {}, kAs1},
    {"[SiltingUpModel]", "2", "time interval in minutes", 1, kInterval},
    {"[SiltingUpModel]", "3", "method", 1, {}, V::OneOf({1, 2, 3}), 17, {}, {}, false, kAs1, kAs1},
    {"[SiltingUpModel]", "17", "minimum rain pause", 1, kNotNegative, {}, 10},
    {"[SiltingUpModel]", "18", "storage grids", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},
    {"[unsatzon_model]", "1", "switch", 1, kSubmodelSwitch, kSwitch, 17, {}, {}, false, {}, kAs1},
    {"[unsatzon_model]", "2", "time interval in minutes", 1, kInterval},
    {"[unsatzon_model]", "3", "method", 1, V::OneOf({2, 3}), {}, 91,
     "in modul unsatzon_model:\ninvalid method (%v)\npossible values are:\n 2 for Finite Differences with fixed "
     "timestep\n 3 for Finite Differences with dynamically calculated timestep\n"},
    {"[unsatzon_model]", "4", "surface water interaction", 1, {}, V::OneOf({0, 1, 2}), 17, {}, {}, false, kAs0,
     "as 2"},
    {"[unsatzon_model]", "5", "ponding", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},
    {"[unsatzon_model]", "6", "drainage", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},
    {"[unsatzon_model]", "7", "clay layer", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},
    {"[unsatzon_model]", "8", "k_sat of the clay layer", 1, kPositive, kConductivity},
    {"[unsatzon_model]", "9", "ini_gw_level", 1, kPositive},
    {"[unsatzon_model]", "82", "kelsqd", 1, {}, kPositive, 17, {}, {}, false, kShortestRecession},
    {"[unsatzon_model]", "83", "kelsqi", 1, {}, kPositive, 17, {}, {}, false, kShortestRecession},
    {"[unsatzon_model]", "84", "drainage density", 1, kNotNegative, {}, 10},
    {"[unsatzon_model]", "86", "maximum baseflow", 1, kNotNegative, V::AtMost(100), 10},
    {"[unsatzon_model]", "87", "surface-runoff fraction of snowmelt", 1, kFraction, {}, 10},
    {"[unsatzon_model]", "88", "storage read mode", 1, {}, V::Between(0, 4), 17, {}, {}, false, kModeBelow, kModeAbove},
    {"[unsatzon_model]", "90", "shortest time step of method 3", 1, kPositive},
    {"[heat_transfer]", "1", "switch", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs1},
    // the outputs of the temperatures ask for a method above 0
    {"[heat_transfer]", "2", "method", 1, {}, V::Between(1, 12), 17, {}, {}, false,
     "explicit heat sub-steps, as 10 or less, but the soil temperatures and the thaw depth are left out of the "
     "outputs of each step (their statistics rows, grids and stacks, and the control point's rows)",
     "implicit, with the heat carried by the moving water, as 12"},
    {"[heat_transfer]", "7", "dTModCDrySoil", 1, kPositive, V::Between(700, 1000)},
    {"[heat_transfer]", "8", "dTModRhoDrySoil", 1, kPositive, V::Between(1000, 2000)},
    {"[heat_transfer]", "9", "dTModLamDrySoil", 1, kPositive, V::Between(0.2, 2)},
    {"[heat_transfer]", "11", "dTModLamWat", 1, kPositive},
    {"[heat_transfer]", "12", "dTModLamIce", 1, kPositive},
    {"[heat_transfer]", "13", "dTModCWater", 1, kPositive},
    {"[heat_transfer]", "14", "dTModCIce20", 1, kPositive},
    {"[heat_transfer]", "15", "dTModCIce0", 1, kPositive},
    {"[heat_transfer]", "16", "dTModLatHeat", 1, kPositive},
    {"[heat_transfer]", "17", "dTModRhoWater", 1, kPositive},
    {"[heat_transfer]", "18", "dTModFactor", 1, kPositive},
    {"[heat_transfer]", "19", "dTModSEForStat", 1, kFraction},
    {"[heat_transfer]", "20", "dTModShortestStep", 1, kPositive},
    {"[heat_transfer]", "21", "dTModLongestStep", 1, kPositive},
    {"[heat_transfer]", "22", "dTModNFactorFreezing", 1, kNotNegative, V::Between(0.3, 1)},
    {"[heat_transfer]", "23", "dTModNFactorThawing", 1, kNotNegative, V::Between(0.8, 1.5)},
    {"[unsatzon_tuning]", "1 on", "max_error", 1, kNotNegative},
    {"[unsatzon_tuning]", "1 on", "max_iterations", 1, {}, kOneOrMore, 17, {}, {}, false,
     "the column solver runs once in each water sub-step"},
    {"[groundwater_tuning]", "1 on", "frozenDepthScaling", 1, kNotNegative},
    {"[LayeredSnowModel]", "1", "switch", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs1},
    {"[LayeredSnowModel]", "6", "dDrainageDensitiySnow", 1, kNotNegative},
    {"[LayeredSnowModel]", "7", "dWaterHoldingCapacity", 1, kFraction},
    {"[LayeredSnowModel]", "8", "dSEeffectiveness", 1, kFraction},
    {"[LayeredSnowModel]", "9", "dSEeffectivenessSoil", 1, kFraction},
    {"[irrigation]", "1", "switch", 1, {}, kSwitch, 17, {}, {}, false, kAs1, kAs1},
    {"[irrigation]", "2", "time interval in minutes", 1, kInterval},

    // ------------------------------ surface routing, groundwater, routing
    {"[SurfaceRoutingModel]", "1", "switch", 1, kSubmodelSwitch, kSwitch, 17, {}, {}, false, {}, kAs1},
    {"[SurfaceRoutingModel]", "2", "time interval in minutes", 1, kInterval},
    {"[SurfaceRoutingModel]", "3", "flow paths", 1, V::Between(1, 6), {}, 10,
     "\n-----------------error------------\ninvalid method (%v) read for SurfaceRoutingModel\n"},
    {"[SurfaceRoutingModel]", "12", "maximum iteration error of the drag", 1, kNotNegative},
    {"[SurfaceRoutingModel]", "13", "iteration steps of the drag", 1, {}, kOneOrMore, 17, {}, {}, false,
     "no iteration: the drag of the stems takes its length at 50 stem diameters and its factor at 0.4"},
    {"[SurfaceRoutingModel]", "14", "maximum iteration error of the velocity", 1, kNotNegative},
    {"[SurfaceRoutingModel]", "15", "iteration steps of the velocity", 1, kOneOrMore},
    {"[SurfaceRoutingModel]", "18", "smallest depth with crop roughness", 1, kNotNegative},
    {"[SurfaceRoutingModel]", "19", "concentration factor", 1, {}, V::AtLeast(1), 17, {}, {}, false,
     "no concentration into rills, as 1"},
    {"[SurfaceRoutingModel]", "20", "start state", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},
    {"[groundwater_flow]", "1", "switch", 1, {}, V::OneOf({0, 1, 3}), 17, {}, {}, false, kAs1, kAs1},
    {"[groundwater_flow]", "2", "time interval in minutes", 1, kInterval},
    {"[groundwater_flow]", "3", "method", 1, {}, V::OneOf({1, 2}), 17, {}, {}, false, kNothingSolved, kNothingSolved},
    {"[groundwater_flow]", "4", "maximum iterations", 1, {}, kOneOrMore, 17, {}, {}, false,
     "one sweep of the heads in each sub-step, as 1"},
    {"[groundwater_flow]", "5", "maximum error", 1, kNotNegative},
    {"[groundwater_flow]", "6", "alpha", 1, kFraction, V::Between(0.5, 1)},
    {"[groundwater_flow]", "7", "SOR parameter", 1, V::Below(2)},
    {"[groundwater_flow]", "8", "heads", 1, {}, kSwitch, 17, {}, {}, false, kAs0, kAs0},
    {"[groundwater_flow]", "9", "layers", 1, {}, kOneOrMore, 17, {}, {}, false, "no layer, nothing computed"},
    {"[routing_model]", "1", "switch", 1, kSubmodelSwitch, V::OneOf({0, 1, 2}), 17, {}, {}, false, {}, kAs1},
    {"[routing_model]", "2", "time interval in minutes", 1, kInterval},
    {"[routing_model]", "3", "qMin", 1, kPositive},
    {"[routing_model]", "3", "qMax", 2, kPositive},
    {"[routing_model]", "3", "discharge intervals", 3, V::Between(1, 100000)},
    {"[routing_model]", "3", "time splitting", 4, V::Between(1, 10000)},
    {"[routing_model]", "6", "observed columns", 1, {}, kCount, 17, {}, {}, false, "none"},
    {"[routing_model]", "7 on", "goodness-of-fit offset", 1, {}, kCount, 17, {}, "goodness-of-fit offset", false,
     "from the first step"},
    {"[abstraction_rule_reservoir_N]", "1", "rows", 1, {}, kCount, 17, {}, {}, false, kAs0},
    {"[abstraction_rule_abstraction_N]", "1", "rows", 1, {}, kCount, 17, {}, {}, false,
     "no table, nothing is taken"},
    {"[special_output]", "1", "switch", 1, {}, kSwitch, 17, {}, {}, false, kAs1, kAs1},
    {"[special_output]", "2", "time interval in minutes", 1, kInterval},
    {"[special_output]", "3", "numfiles", 1, kCount, {}, 104},

    // ------------------------------------------------------------ tables
    {"[landuse_table]", "Albedo", "Albedo", 1, kFraction, {}, 29},
    {"[landuse_table]", "VCF", "VCF", 1, {}, kFraction, 29, {}, {}, false, "the cells take 0", "the cells take 1"},
    {"[landuse_table]", "SR_ResidCovrg", "SR_ResidCovrg", 1, kFraction, {}, 29},
    {"[landuse_table]", "TReduWet", "TReduWet", 1, kFraction, {}, 29},
    {"[landuse_table]", "LimitReduWet", "LimitReduWet", 1, kFraction, {}, 29},
    {"[landuse_table]", "LAI", "LAI", 1, {}, kNotNegative, 29, {}, {}, false, "the cells take 0"},
    {"[landuse_table]", "Z0", "Z0", 1, {}, kPositive, 29, {}, {}, false, "the cells take 0.01 m"},
    {"[landuse_table]", "RootDepth", "RootDepth", 1, {}, V::Between(0, 10), 29, {}, {}, false,
     "the cells take 0.01 m",
     "the cells take it: the roots reach every layer of a shallower soil profile and spread the uptake over its "
     "layers more evenly, as the top of a root zone that deep"},
    {"[landuse_table]", "SR_StemDiameter", "SR_StemDiameter", 1, kNotNegative, {}, 29},
    {"[landuse_table]", "SR_C_WR", "SR_C_WR", 1, kNotNegative, {}, 29},
    {"[landuse_table]", "SR_K_ST", "SR_K_ST", 1, kPositive, {}, 29},
    {"[landuse_table]", "SR_CropDistX", "SR_CropDistX", 1, kPositive, {}, 29},
    {"[landuse_table]", "SR_CropDistY", "SR_CropDistY", 1, kPositive, {}, 29},
    // the type lines of the irrigation table, by the number's place on its line
    // another method has no rule: the type gives its cells no water, or keeps the amount a state gave them
    {"[irrigation_table]", "3", "method", 3, {}, V::OneOf({1, 2, 3, 4}), 29, {}, {}, false,
     "its cells are never irrigated",
     "its cells keep the irrigation amount they start with (0 from a cold start): they are never irrigated"},
    {"[irrigation_table]", "4", "water source", 4, V::OneOf({1, 2}), {}, 29},
    {"[irrigation_table]", "5", "psi_dry", 5, kNotNegative, {}, 29, {}, "psi_dry"},
    {"[irrigation_table]", "5", "min ETR/ETP", 5, kFraction, {}, 29, {}, "min ETR/ETP"},
    {"[irrigation_table]", "6", "psi_wet", 6, kNotNegative, {}, 29},
    {"[irrigation_table]", "10", "amount", 10, kNotNegative, {}, 29},
    {"[soil_table]", "ksat", "ksat", 1, kPositive, kConductivity, 29},
    {"[soil_table]", "thickness", "thickness", 1, kPositive, V::AtMost(2), 29},
    {"[soil_table]", "alpha", "alpha", 1, kPositive, {}, 29},
    {"[soil_table]", "theta_res", "theta_res", 1, kNotNegative, {}, 29},
    {"[soil_table]", "Par_n", "Par_n", 1, V::Above(1), {}, 29},
    {"[soil_table]", "Par_m", "Par_m", 1, kPositive, {}, 29},
    {"[soil_table]", "k_recession", "k_recession", 1, kPositive, {}, 29},
    {"[soil_table]", "ThicknessScaling", "ThicknessScaling", 1, kPositive, {}, 29},
    {"[soil_table]", "ksat_topmodel", "ksat_topmodel", 1, kPositive, {}, 29},
    {"[soil_table]", "PMacroThresh", "PMacroThresh", 1, kNotNegative, {}, 29},
    {"[soil_table]", "MacroCapacity", "MacroCapacity", 1, kNotNegative, {}, 29},
    {"[soil_table]", "CapacityRedu", "CapacityRedu", 1, kNotNegative, {}, 29},
    {"[soil_table]", "MacroDepth", "MacroDepth", 1, kNotNegative, {}, 29},
    {"[soil_table]", "EvapMaxDepth", "EvapMaxDepth", 1, kNotNegative, {}, 29},
};

// The value as the message shows it: as written, else as the program has it.
std::string Shown(std::string_view shown, double value) {
  while (!shown.empty() && (shown.back() == ';' || shown.back() == ',')) shown.remove_suffix(1);
  // A word that was empty, or nothing but separators such as ";", has no text left to quote, so
  // the number itself is shown. Longer words are cut to 60 characters to keep a damaged line from
  // flooding the message.
  return shown.empty() ? NumberText(value) : std::string(shown.substr(0, 60));
}

// Fills in a row's own message. Only the first %v is replaced, and a message without one comes
// back unchanged, so a message that is to name the value needs exactly one.
std::string WithValue(std::string_view message, const std::string& value) {
  std::string text(message);
  if (const size_t at = text.find("%v"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

// Tells whether a value lies in the list or, without a list, between the limits. A list takes
// precedence: once count_ is above 0 the limits are not looked at.
bool Values::Holds(double value) const {
  // Only the first count_ entries of list_ are in use, so the search must stop there; going on
  // would also match the unused rest. The comparison is exact: 1.5 is not in a list of 1 and 2.
  if (count_ > 0) return std::find(list_.begin(), list_.begin() + count_, value) != list_.begin() + count_;
  // Each limit is written as a negated "holds" test because NaN fails every comparison: !(NaN >=
  // 0) is true and refuses it, whereas NaN < 0 would let it go on to the next test.
  if (low_ == kClosed && !(value >= lowValue_)) return false;
  if (low_ == kOpen && !(value > lowValue_)) return false;
  if (high_ == kClosed && !(value <= highValue_)) return false;
  if (high_ == kOpen && !(value < highValue_)) return false;
  // An infinity can satisfy a one-sided limit, since +inf >= 0 is true, so it has to be refused
  // here. With neither list nor limits this is the only test left, and callers that want no limit
  // at all ask Any() as well.
  return std::isfinite(value);
}

// Says on which side a value missed the range, which decides between a row's two effect texts. It
// does not test whether the value holds; Effect has settled that before it asks.
bool Values::IsBelow(double value) const {
  // Only a value under the smallest entry is below a list. With 1, 2, 11, 12 a 0 is below, but a
  // 5, lying in the gap, is not and so gets the "above" text, just as a 13 does.
  if (count_ > 0) return value < *std::min_element(list_.begin(), list_.begin() + count_);
  if (low_ == kClosed) return value < lowValue_;
  // An open limit is itself outside the range, so it must count as below: for Above(0) the value 0
  // is below, and a plain < would wrongly pick the "above" text for it.
  if (low_ == kOpen) return value <= lowValue_;
  // Without a lower limit there is nothing to be below, so a value that misses such a range is
  // treated as above it.
  return false;
}

// Gives the broken rule as a clause to be put straight after a name or value, hence the leading
// space: 95 against Between(-90, 90) gives " is above 90". A value that breaks nothing gives an
// empty string, which callers can use as the test.
std::string Values::Violation(double value) const {
  if (Any() || Holds(value)) return {};
  if (count_ > 0) return " is none of " + Text();
  // These tests repeat the form and order of those in Holds, so the limit named is the first one
  // that made Holds fail. Change both together.
  if (low_ == kClosed && !(value >= lowValue_)) return " is below " + NumberText(lowValue_);
  if (low_ == kOpen && !(value > lowValue_)) return " is not above " + NumberText(lowValue_);
  if (high_ == kClosed && !(value <= highValue_)) return " is above " + NumberText(highValue_);
  // Left for an open upper limit: 24 against AboveBelow(-24, 24) passes the lower test and ends
  // here as " is not below 24".
  return " is not below " + NumberText(highValue_);
}

// Describes the range in words that fit after "it must be" and "outside the advised", so the
// pieces carry neither a capital letter nor a full stop.
std::string Values::Text() const {
  if (count_ > 0) {
    std::string text;
    for (int i = 0; i < count_; ++i) text += (i > 0 ? ", " : "") + NumberText(list_[static_cast<size_t>(i)]);
    return text;
  }
  // Both ends are turned into text up front, even one the range does not use; the returns below
  // pick only ends whose limit is set.
  const std::string low = NumberText(lowValue_), high = NumberText(highValue_);
  // Ranges with two limits have to be tested before those with one. The single tests further down
  // look at one end only and would drop the other: AboveBelow(-24, 24) would read "above -24"
  // instead of "above -24, below 24".
  if (low_ == kClosed && high_ == kClosed) return low + " to " + high;
  if (low_ == kOpen && high_ == kClosed) return "above " + low + ", at most " + high;
  if (low_ == kOpen && high_ == kOpen) return "above " + low + ", below " + high;
  if (low_ == kOpen) return "above " + low;
  // whole_ changes nothing but the wording here, "or more" for counts and "or above" for measured
  // quantities.
  if (low_ == kClosed) return low + (whole_ ? " or more" : " or above");
  if (high_ == kOpen) return "below " + high;
  if (high_ == kClosed) return "at most " + high;
  // No list and no limits give an empty text, and ValuesText relies on that to leave out the
  // accepted part of a row.
  return {};
}

// The vector is built while the program's static objects are initialized, so it must not be read
// from a static initializer in another source file: the order between files is not fixed and the
// vector could still be unbuilt.
const std::vector<Number>& Numbers() { return kNumbers; }

// Maps a section name as it stands in the control file to the name the table uses. The order of
// the tries matters: an exact name wins first, then a trailing number becomes N, and whatever is
// left counts as the section of a meteorological variable.
std::string TableSection(std::string_view section) {
  for (const Number& n : kNumbers)
    if (n.section == section) return std::string(section);
  // a numbered section: "[abstraction_rule_reservoir_2]"
  if (section.size() > 2 && section.back() == ']') {
    // Starts at the closing bracket and walks left over the digits, so that it ends on the first
    // digit of the number. In "[abstraction_rule_reservoir_2]" it goes from 29 to 28; a number
    // with several digits, as in "_12]", is passed over whole.
    size_t digits = section.size() - 1;
    while (digits > 0 && section[digits - 1] >= '0' && section[digits - 1] <= '9') --digits;
    // The three conditions ask for at least one digit and for an underscore right before it. With
    // the 2 at position 28 the first 28 characters, up to and including the underscore, are kept
    // and "N]" is added, giving "[abstraction_rule_reservoir_N]".
    if (digits < section.size() - 1 && digits > 0 && section[digits - 1] == '_')
      return std::string(section.substr(0, digits)) + "N]";
  }
  // Variable sections cannot be listed by name, so an unknown name is not reported here; it simply
  // gets the variables' rows.
  return "[<variable>]";
}

// Both names must match the table's spelling exactly. The result points into the constant table,
// so callers may keep it but do not own it; it is null when no row fits, which makes this the form
// for asking whether a number has a row at all.
const Number* Lookup(std::string_view section, std::string_view field) {
  for (const Number& n : kNumbers)
    if (n.section == section && n.field == field) return &n;
  return nullptr;
}

const Number& Find(std::string_view section, std::string_view field) {
  if (const Number* n = Lookup(section, field)) return *n;
  // A missing row means that the calling code names a section or field the table does not have,
  // not that the user's file is wrong, so this throws instead of returning something that would
  // skip the check.
  throw ModelError(errc::kConstructor);
}

// Sums up one row for display: first the accepted values with the code of the refusal, then the
// advised ones. For the HAUDE factor the second part reads "; advised 0.1 to 0.4". A row with no
// limits and no advice gives an empty string.
std::string ValuesText(const Number& number) {
  std::string text = number.accepted.Text();
  // The code is shown only next to accepted values, since without them nothing can be refused, and
  // kValueMissing is left out.
  if (!text.empty() && number.code != errc::kValueMissing) text += " (code " + std::to_string(number.code) + ")";
  if (!number.advised.Any()) text += (text.empty() ? "advised " : "; advised ") + number.advised.Text();
  return text;
}

// Describes the numbers that share a line, as RowNumbers collects them. The pointers must not be
// null; an empty list gives an empty string.
std::string ValuesText(const std::vector<const Number*>& numbers) {
  // A lone number needs no name in front of its values unless its row asks for one with the named
  // flag, as RC0 and firn_levels do. With several numbers each one gets its field name, or the
  // reader could not tell them apart.
  if (numbers.size() == 1 && !numbers[0]->named) return ValuesText(*numbers[0]);
  std::string text;
  for (const Number* n : numbers) text += (text.empty() ? "" : "; ") + std::string(n->field) + ": " + ValuesText(*n);
  return text;
}

std::vector<const Number*> RowNumbers(std::string_view section, std::string_view line, std::string_view label) {
  std::vector<const Number*> row;
  for (const Number& n : kNumbers)
    if (n.section == section && n.line == line && (n.label.empty() || n.label == label)) row.push_back(&n);
  return row;
}

// Gives the text for what the run does with a value outside the advice. Empty can mean that there
// is no advice, that the value keeps to it, or that the row has no text for that side; GoesOn
// treats an empty text as "as written".
std::string_view Effect(const Number& number, double value) {
  if (number.advised.Any() || number.advised.Holds(value)) return {};
  return number.advised.IsBelow(value) ? number.below : number.above;
}

// Forms the end of a warning. For the value -1 of a switch whose "below" text is kAs1 it reads ";
// the run goes on with it: as 1".
std::string GoesOn(std::string_view effect) {
  return effect.empty() ? std::string("; the run goes on with it as written")
                        : "; the run goes on with it: " + std::string(effect);
}

// Builds the general refusal from the accepted range, apart from any message the row has of its
// own. For an SOR parameter of 2 it ends in "SOR parameter is 2; it must be below 2".
std::string RefusalText(const Number& number, double value, const Place& place) {
  return "error in control file " + place.where + ": " + place.section + " " + std::string(number.field) + " is " +
         Shown(place.shown, value) + "; it must be " + number.accepted.Text();
}

// Every other check ends here. Example: method 7 in [radiation_correction] has no accepted limit
// but is advised to be 1 to 4. The row's own message is written first with 7 in place of %v, then
// "method is 7, outside the advised 1 to 4", and since 7 is not below 1 the "above" text closes
// it: "the run goes on with it: as 2".
void Check(DiagnosticsLog& log, const Number& number, double value, std::string_view section,
           const std::string& where, std::string_view shown, std::string_view given, std::string_view of) {
  // Any() is asked too because Holds refuses NaN and infinities even for a range without limits. A
  // row without accepted limits must never stop the run, whatever the value.
  const bool accepted = number.accepted.Holds(value) || number.accepted.Any();
  // Advice counts only once the value is accepted; a refused value goes on to the error even if
  // the row advises nothing.
  if (accepted && (number.advised.Any() || number.advised.Holds(value))) return;
  const std::string text = Shown(shown, value);
  std::string own;
  if (!number.message.empty()) {
    own = WithValue(number.message, text);
    // The general text follows directly, so the row's message has to end its line; messages in the
    // table that already end in a line break do not get a second one.
    if (own.back() != '\n') own += '\n';
  }
  // The warning below is for accepted values only, so this call must not return. The row's message
  // and the general refusal are handed over separately, and the shortened text goes in as the
  // shown value so that both quote the same thing.
  if (!accepted) ThrowFatal(log, number.code, own, RefusalText(number, value, {std::string(section), where, text}));
  // A caller that knows better what happens to the value can pass its own effect, which then
  // replaces the row's text; an empty one falls back to the table.
  const std::string_view effect = given.empty() ? Effect(number, value) : given;
  log << "WARNING: " << own << "control file " << where << ": " << section << " " << number.field << of << " is " << text
      << ", outside the advised " << number.advised.Text() << GoesOn(effect) << DiagnosticsLog::kEndMarker;
}

// Works out where a number stands, for use in messages. The text in where carries the line number,
// so a message reads "control file", then the origin, then ", line" and the number.
Place PlaceOf(const ControlFileReader& file, size_t at) {
  // npos stands for "the number read last", so a caller that has just read a value need not keep
  // track of its position.
  if (at == std::string_view::npos) at = file.LastNumber();
  int64_t line = file.LineOf(at);
  const std::string origin = ControlFileReader::OriginOf(file.Name(), line);
  // The word is taken as it stands in the file, not from the converted number, so that the user
  // finds in the message what was typed.
  return {file.Section(), origin + ", line " + std::to_string(line), std::string(file.WordAt(at))};
}

// For callers that already hold a Place, for example one kept from the time of reading; nothing is
// read from the file again.
void Check(DiagnosticsLog& log, const Number& number, double value, const Place& place, std::string_view effect) {
  Check(log, number, value, place.section, place.where, place.shown, effect, place.of);
}

// Tests a number while it is still a word, and only against the accepted values: it can stop the
// run but gives no advice. A word that is no number is passed over without a message.
void CheckWritten(DiagnosticsLog& log, const Number& number, std::string_view word, Place place) {
  double value = 0.0;
  // The word must be parsed first, since the tests after it use the value that this fills in. Past
  // this line the value is known to be outside the accepted range, so the Check below ends in the
  // refusal.
  if (!numtext::ParseDouble(word, value) || number.accepted.Any() || number.accepted.Holds(value)) return;
  // Place is taken by value so that its shown word can be replaced here without touching the
  // caller's copy; the refusal then quotes the word that was tested.
  place.shown = std::string(word);
  Check(log, number, value, place);
}

// For checks made while the file is being read. The place comes from the position at, or from the
// last number when at is npos.
void Check(DiagnosticsLog& log, const Number& number, double value, const ControlFileReader& file,
           std::string_view section, size_t at) {
  Place place = PlaceOf(file, at);
  // An empty section keeps the one the reader is in. A name passed here changes only what the
  // message prints; the limits come from number in either case.
  if (!section.empty()) place.section = section;
  Check(log, number, value, place);
}

}  // namespace sectionlines
