#pragma once
// printf into a string of the length the text needs.
#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
