// The script interpreter: called at eight points of a run, each call scans the
// whole script and carries out the commands of that phase.
#pragma once
#include <windows.h>

#include "platform/runtime.h"

enum ScriptPhase : int {
  PHASE_INIT = 0,
  PHASE_TEMP = 1,
  PHASE_DELETE = 2,
  PHASE_LICENSE = 3,
  PHASE_SETUP = 4,
  PHASE_PRESETUP = 5,
  PHASE_SHORTCUTS = 6,
  PHASE_PRESCAN = 7,
};

// Does nothing when script is none. dialog is none in PHASE_SETUP.
void run_script(HWND dialog, const char* script, ScriptPhase phase);

// Appends '\' unless the path already ends with one; "" becomes "\".
void add_path_separator(char* path_1024);
// Appends as much of text as fits into a 1024-byte path, cut between
// characters; false when not all of it did.
bool append_path(char* path_1024, const char* text);
// The registry value name of a default destination: ':', '\' and '/' become '%'.
void destination_value_name(const char* destination, char* name_1024);
// Remembers the destination confirmed by Install (only with SavePath).
void save_destination(const char* destination);
// Replaces destination by the saved value, if any (only with SavePath).
void load_saved_destination(char* destination_1024);
// The first free temporary-folder name: the system's temporary folder, the
// TuvSFX prefix and the lowest number for which nothing of that name exists.
void choose_temp_folder(char* folder_1024);
// Deletes a folder with all it holds, asking nothing and showing nothing. A
// link or junction, the folder itself or anything in it, is removed as a link
// and never followed. The wide name, when given and not empty, is the one used.
void delete_folder_tree(const char* path, const WideChar* wide = nullptr);
// A drive or share root, or a path too short to lie below one: Delete never
// removes folders by wildcard there.
bool is_root_folder(const char* folder);
