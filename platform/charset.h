// Character sets and wide names: conversions between the narrow (ANSI code
// page), OEM and wide (UTF-16) forms, the multi-byte aware walks that narrow
// path code relies on, case-insensitive comparison, and wide-string helpers.
// On Win32 the system's conversion calls do the work. On POSIX the narrow form
// is UTF-8, the OEM code page is code page 437 (a table of our own), and
// UTF-8/UTF-16 conversion is our own code.
#pragma once
#include "platform/runtime.h"

// ---- multi-byte walking -----------------------------------------------------
// True for lead bytes of a double-byte ANSI code page. UTF-8 needs none: its
// continuation bytes never equal an ASCII separator, dot or colon, so byte-wise
// walks are exact there.
extern bool lead_byte_table[256];
extern bool multi_byte_code_page;

void init_lead_bytes();
// For tests of double-byte walks: installs a lead-byte table of the caller's.
void set_lead_bytes(const bool table[256], bool multi_byte);

inline bool is_lead_byte(unsigned char c) { return lead_byte_table[c]; }
// Position plus 2 on a lead byte (never past a terminator), else plus 1.
const char* next_char(const char* position);
char* next_char(char* position);
// The step the narrow walks of paths use: next_char on a multi-byte code page,
// one byte otherwise.
const char* step_char(const char* position);
char* step_char(char* position);
char* find_char_mb(const char* s, int byte);       // or nullptr
char* find_last_char_mb(const char* s, int byte);  // or nullptr
// Length of the longest start of s that has at most limit bytes (units) and
// does not end inside a character: a double-byte pair, a UTF-8 sequence of the
// POSIX narrow form, or a UTF-16 surrogate pair. For cutting over-long names.
size_t narrow_fit_length(const char* s, size_t limit);
size_t wide_fit_length(const WideChar* s, size_t limit);

// ---- conversions ------------------------------------------------------------
// All include the terminator and write at most capacity units/bytes; a result
// that does not fit fails (false) and leaves an empty, terminated string.
bool ansi_to_wide(const char* narrow, WideChar* wide, int capacity);
bool wide_to_ansi(const WideChar* wide, char* narrow, int capacity);
// Little-endian UTF-16 bytes, up to count units; stops after a zero unit.
void wide_to_utf16le(const WideChar* wide, unsigned char* bytes, int count);
void utf16le_to_wide(const unsigned char* bytes, WideChar* wide, int count);
// OEM <-> ANSI. The destination holds capacity bytes (on POSIX one OEM byte
// can become three UTF-8 bytes); source and destination may be the same.
bool oem_to_ansi(const char* source, char* dest, int capacity);
bool ansi_to_oem(const char* source, char* dest, int capacity);
// Into one process-wide 1024-byte buffer, valid until the next call.
const char* oem_to_ansi_shared(const char* source);
// Upper case of one OEM character (used to recognise drive letters).
int upper_char_oem(int c);
// Upper case of one ANSI character (a single byte).
int upper_char_ansi(int c);

// ---- comparison and tests ----------------------------------------------------
// 0 when equal ignoring case, negative when a sorts first, positive when b does.
int compare_no_case(const char* a, const char* b);
int compare_no_case_n(const char* a, const char* b, int n);
bool is_plain_ascii(const char* narrow);     // every byte in 0x20..0x7F
bool is_plain_ascii_w(const WideChar* wide);  // every unit in 0x20..0x7F

// ---- wide strings -------------------------------------------------------------
size_t wide_length(const WideChar* s);
WideChar* wide_copy(WideChar* dest, const WideChar* src);
// Copies until a zero unit has been copied or n units; no terminator when the
// source is longer than n.
void wide_copy_n(WideChar* dest, const WideChar* src, size_t n);
WideChar* wide_append(WideChar* dest, const WideChar* src);
WideChar* wide_find(const WideChar* s, WideChar unit);
WideChar* wide_find_last(const WideChar* s, WideChar unit);
WideChar* wide_find_any(const WideChar* s, const WideChar* set);
uint32_t wide_to_number(const WideChar* s);
const WideChar* empty_if_missing_w(const WideChar* s);
