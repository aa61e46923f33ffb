// Formatting on Win32: the system's wvsprintfA, which writes at most 1024 bytes.
#include <windows.h>
#include "platform/runtime.h"

// The length is taken from the result: when the output is cut at the limit the
// call's own count is not the length of what it stored.
int format_text_v(char* dest, const char* format, va_list args) {
  wvsprintfA(dest, format, args);
  return static_cast<int>(text_length(dest));
}
