// Help texts of the tuv tool: the overview and one text per command.
#pragma once
#include <string>

// topic "" gives the overview; an unknown topic says so and gives it too.
std::string help_text(const std::string& topic);
