// The Shortcut command: a shell link to an extracted file on the desktop, in
// the Start menu, its Programs folder or the Startup folder.
#pragma once
#include "sfx/script_parser.h"

void run_shortcut_command(const ScriptCommand& command);
// The folder of a CSIDL in a 1024-byte buffer; empty when it is not available.
void special_folder_path(int csidl, char* path_1024);
bool create_shortcut(const char* target, const char* link_path, const char* description,
                     const char* arguments, const char* icon);
