// The prompt dialogs the engine asks through while it extracts: password, next
// volume, overwrite and rename.
#pragma once
#include <windows.h>
#include <stdint.h>

// 1 when the user confirmed a new name in the 1024-byte buffer.
int ask_new_name(char* name_1024);
// A file picker for the next volume; true when a file was chosen.
bool browse_for_volume(HWND owner, const char* title, char* name_1024, const char* pattern);
// The number with the user's thousands separator, at most 19 characters.
void format_number(int32_t number, char* dest_20);
