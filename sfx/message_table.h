// The module's texts: the string table with optional translations from a
// message block in front of the archive, the layout direction, and the hook
// through which every dialog is localised.
#pragma once
#include <windows.h>

#include "sfx/message_block.h"

extern MessageTable g_messages;

// A name without a '\' names a file in the running module's folder.
void load_message_block(const char* module_name);
void detect_layout_direction();
// Copies the translation of key_text (or key_text itself) into output, which
// may be the same buffer. prefix is 's' or '$'.
void translate(const char* key_text, char* output, int output_size, const char* context, char prefix);
// Every dialog procedure of the shell passes each message here first.
void dialog_hook(HWND dialog, UINT message, const char* template_name);
