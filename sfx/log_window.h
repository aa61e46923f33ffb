// The log in the start dialog's text panel: normal lines, and error lines in
// bold dark red.
#pragma once

// While the start dialog is hidden during extraction the lines wait:
// show_pending_log puts them into the panel (the dialog calls it as it is
// being shown) and discard_pending_log drops them.
void log_line(const char* text, bool error);
void show_pending_log();
void discard_pending_log();
void log_info(const char* format, ...);
