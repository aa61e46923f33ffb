// Ending the process on Win32.
#include <windows.h>
#include <stdio.h>
#include "platform/error_state.h"

void platform_exit_process(int code) {
  fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}
