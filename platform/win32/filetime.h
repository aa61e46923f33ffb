// The FILETIME structure of a file time, for the Win32 backends that hand
// times to the system (times set through an open file and by name).
#pragma once
#include <windows.h>
#include "platform/timestamp.h"

inline FILETIME to_filetime(FileTime time) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(time);
  result.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return result;
}
