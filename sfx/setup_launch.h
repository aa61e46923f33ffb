// Starting the Setup and Presetup programs, and removing the TempMode folder.
#pragma once

// command is modified in place (4096-byte buffer). A Setup program that cannot
// be started is named in a message box and makes the exit code a fatal one; a
// Presetup program that cannot is skipped. The exit code of a Setup program
// that is waited for (TempMode) becomes the run's when the run has none.
void launch_program(char* command, bool is_presetup);
// Deletes the current folder when it is one that TempMode made.
void remove_temp_folder();
