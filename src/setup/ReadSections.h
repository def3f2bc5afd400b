#pragma once
// The sections of a control file that some reader of the program takes, in
// one configuration or another: a header that none takes would leave its
// lines unread without a word, and a slip in the header of an optional
// section ("[SiltingUpModell]") would switch its sub-model off.
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;

namespace readsections {

// Whether some reader takes the section: one of the program's own, a rule
// table "[abstraction_rule_reservoir_N]" or "[abstraction_rule_abstraction_N]",
// or the section of a meteorological variable named in variables.
bool IsRead(std::string_view header, const std::vector<std::string>& variables);
// The program's own header closest in spelling to one that no reader takes
// (a letter or two apart, case aside); "" when none is close.
std::string Closest(std::string_view header);
// Every header of the control file (its preprocessed copy copyName) that no
// reader takes: the first close to one of the program's own ends the set-up
// with code 17, naming the file, the line and the closest header; each
// other gets one WARNING naming it and its line.
void Check(DiagnosticsLog& log, const std::string& copyName, const std::vector<std::string>& variables);

}  // namespace readsections
