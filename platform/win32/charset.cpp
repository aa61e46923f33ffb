// Character sets on Win32: the ANSI and OEM code pages of the running system,
// converted and compared by the system's own calls. Lengths are always passed
// explicitly so that no call writes beyond the caller's buffer.
#include <windows.h>

#include "platform/charset.h"

void init_lead_bytes() {
  CPINFO info;
  multi_byte_code_page = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  for (int i = 0; i < 256; i++) lead_byte_table[i] = IsDBCSLeadByte(static_cast<BYTE>(i)) != 0;
  lead_byte_table[0] = false;
}

size_t narrow_fit_length(const char* s, size_t limit) {
  // Walk whole characters; a double-byte pair that would cross the limit is
  // left out entirely.
  size_t n = 0;
  while (s[n]) {
    size_t next = static_cast<size_t>(step_char(s + n) - s);
    if (next > limit) break;
    n = next;
  }
  return n;
}

bool ansi_to_wide(const char* narrow, WideChar* wide, int capacity) {
  if (capacity <= 0) return false;
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, reinterpret_cast<LPWSTR>(wide), capacity) != 0)
    return true;
  wide[0] = 0;
  return false;
}

bool wide_to_ansi(const WideChar* wide, char* narrow, int capacity) {
  if (capacity <= 0) return false;
  if (WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide), -1, narrow, capacity, nullptr,
                          nullptr) != 0)
    return true;
  narrow[0] = 0;
  return false;
}

// OEM and ANSI code pages give one byte per byte (both are single-byte, or
// the same double-byte page), so the source length bounds the result.
bool oem_to_ansi(const char* source, char* dest, int capacity) {
  if (capacity <= 0) return false;
  size_t length = text_length(source) + 1;
  if (length > static_cast<size_t>(capacity) || length > 0x7FFFFFFF) {
    dest[0] = 0;
    return false;
  }
  if (OemToCharBuffA(source, dest, static_cast<DWORD>(length))) return true;
  dest[0] = 0;
  return false;
}

bool ansi_to_oem(const char* source, char* dest, int capacity) {
  if (capacity <= 0) return false;
  size_t length = text_length(source) + 1;
  if (length > static_cast<size_t>(capacity) || length > 0x7FFFFFFF) {
    dest[0] = 0;
    return false;
  }
  if (CharToOemBuffA(source, dest, static_cast<DWORD>(length))) return true;
  dest[0] = 0;
  return false;
}

int upper_char_oem(int c) {
  char one = static_cast<char>(c);
  OemToCharBuffA(&one, &one, 1);
  // CharUpperA takes a single character in the low word of its argument.
  ULONG_PTR upper = reinterpret_cast<ULONG_PTR>(
      CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<unsigned char>(one)))));
  one = static_cast<char>(upper & 0xFF);
  CharToOemBuffA(&one, &one, 1);
  return static_cast<unsigned char>(one);
}

int upper_char_ansi(int c) {
  ULONG_PTR upper = reinterpret_cast<ULONG_PTR>(
      CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<unsigned char>(c)))));
  return static_cast<int>(upper & 0xFF);
}

namespace {

const LCID USER_DEFAULT_LOCALE = 0x400;
const DWORD IGNORE_CASE_STRING_SORT = NORM_IGNORECASE | SORT_STRINGSORT;  // 0x1001

int bounded_length(const char* s, int limit) {
  int n = 0;
  while (n < limit && s[n]) n++;
  return n;
}

}  // namespace

int compare_no_case(const char* a, const char* b) {
  return CompareStringA(USER_DEFAULT_LOCALE, IGNORE_CASE_STRING_SORT, a, -1, b, -1) - 2;
}

int compare_no_case_n(const char* a, const char* b, int n) {
  // A string shorter than n ends at its terminator: the call must not read on
  // past it.
  return CompareStringA(USER_DEFAULT_LOCALE, IGNORE_CASE_STRING_SORT, a, bounded_length(a, n), b,
                        bounded_length(b, n)) -
         2;
}
