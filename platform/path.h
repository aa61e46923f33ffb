// String operations on path names: name part, extension, root, folder, slash
// conversion, version suffix, and the two checks that make names taken from an
// archive safe to create below a destination. Narrow strings in the ANSI code
// page; the walks step over double-byte characters where marked.
#pragma once
#include "platform/runtime.h"

bool is_separator(int c);    // '\' and '/'
bool is_drive_colon(int c);  // ':'

char* name_part(const char* path);
WideChar* name_part_w(const WideChar* path);
char* last_character(const char* path);
char* find_extension(const char* path);  // last '.' at or after name_part, or nullptr
bool extension_equals(const char* path, const char* extension);
bool contains_wildcards(const char* narrow, const WideChar* wide);
void copy_folder_part(const char* path, char* dest);
void cut_to_folder(char* path);
bool starts_with_drive(const char* path);
void path_root(const char* path, char* dest);
// Copies source to dest (when given and different; an over-long source leaves
// dest empty) and turns every '/' into '\'. Returns the converted string.
char* forward_to_backslashes(char* source, char* dest, size_t dest_size);
bool name_is_acceptable(const char* name);
void replace_forbidden_characters(char* name);
// Strips drive letters, network roots, leading separators and parent-folder
// steps so that the name cannot leave the destination it is joined to. Returns
// the position in name where the safe part begins; copies it to dest when given
// (dest may be name itself).
char* sanitize_archived_name(char* name, char* dest);
WideChar* sanitize_archived_name_w(WideChar* name, WideChar* dest);
// What rename_unsafe_components did to a name.
enum ComponentRename : int { NAME_KEPT = 0, NAME_RENAMED = 1, NAME_NO_ROOM = 2 };
// Makes every component of a sanitised name one that names a plain file on
// Windows, in place: each ':' (which would name a stream) becomes '_', and a
// component that Windows takes for a device (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, in any case, with any extension, trailing blanks before it
// ignored) gets a '_' in front. NAME_NO_ROOM: the name would
// grow beyond 1023 characters; it is left partly renamed and must not be used.
int rename_unsafe_components(char* name);
int rename_unsafe_components_w(WideChar* name);
uint32_t take_version_suffix(char* name, WideChar* wide, bool strip);
