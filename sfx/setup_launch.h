// Starting the Setup and Presetup programs, and removing the TempMode folder.
#pragma once

// command is modified in place (4096-byte buffer). Failures are silent.
void launch_program(char* command, bool is_presetup);
// Deletes the current folder when it is one that TempMode made.
void remove_temp_folder();
