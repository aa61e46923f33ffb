// Ending the process on POSIX.
#include <stdio.h>
#include <unistd.h>
#include "platform/error_state.h"

void platform_exit_process(int code) {
  fflush(nullptr);
  _exit(code);
}
