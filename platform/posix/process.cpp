// Ending the process on POSIX, and where its program file is.
#include <stdio.h>
#include <unistd.h>
#include "platform/error_state.h"

void platform_exit_process(int code) {
  fflush(nullptr);
  _exit(code);
}

#include "platform/program.h"

bool own_program_path(char* path_1024) {
  ssize_t length = readlink("/proc/self/exe", path_1024, 1023);
  if (length <= 0 || length >= 1023) {
    path_1024[0] = 0;
    return false;
  }
  path_1024[length] = 0;
  return true;
}
