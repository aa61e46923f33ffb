// The log in the start dialog's text panel: normal lines, and error lines in
// bold dark red.
#pragma once

void log_line(const char* text, bool error);
void log_info(const char* format, ...);
