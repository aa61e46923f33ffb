// Reading the module's command line: the tail that is passed on to Setup and
// Presetup programs, and the silent switch.
#pragma once

// Copies the command-line tail into switches (1024 bytes): from the first blank
// or '/' after the program name, empty when it holds nothing but blanks.
// Returns whether the silent switch (-s or /s outside quotes) is present.
bool parse_command_line(const char* command_line, char* switches_1024);
