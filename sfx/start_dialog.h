// The start dialog (the module's main window) with the license dialog, the
// extraction run, the message pumps and the fatal-stop handling.
#pragma once
#include <windows.h>

INT_PTR CALLBACK start_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK license_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Reads the archive comment of the module's file into script / script_length.
void read_script(const char* module_path);
// Extracts the whole archive into the current folder, with the choices of the
// run's record (g_sfx.run).
void run_extraction(const char* module_path);
// Dispatches one waiting window message, if there is one and the last turn
// was at least 10 ms ago.
void pump_one_message();
void enable_autocomplete(HWND control);
bool browse_for_folder(HWND owner, const char* title, char* result_1024);
