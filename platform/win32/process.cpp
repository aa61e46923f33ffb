// Ending the process on Win32, and where its program file is.
#include <windows.h>
#include <stdio.h>
#include "platform/error_state.h"

void platform_exit_process(int code) {
  fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

#include "platform/program.h"

bool own_program_path(char* path_1024) {
  DWORD length = GetModuleFileNameA(nullptr, path_1024, 1024);
  if (length == 0 || length >= 1024) {
    path_1024[0] = 0;
    return false;
  }
  return true;
}
