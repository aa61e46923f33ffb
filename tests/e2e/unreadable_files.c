/* Preloaded into a tuv run to make files fail without racing it: the file
 * named by UNREADABLE_VANISH (its last path component) cannot be opened, as
 * if it had been removed after the folder was read, and the one named by
 * UNREADABLE_SHRINK ends after its first 4096 bytes, as a file cut short
 * while it is read does. Only opens through fopen are affected, which is how
 * the C++ streams open files. */
// It defines the plain and the 64-bit names of the calls itself, so the
// build's switch to 64-bit file offsets must not rename the plain ones.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { READABLE_BYTES = 4096 };

static int shrink_fd = -1;
static size_t shrink_read = 0;

static int named(const char* path, const char* variable) {
  const char* name = getenv(variable);
  if (!name || !*name || !path) return 0;
  const char* last = strrchr(path, '/');
  return strcmp(last ? last + 1 : path, name) == 0;
}

static FILE* open_with(const char* symbol, const char* path, const char* mode) {
  if (named(path, "UNREADABLE_VANISH")) {
    errno = ENOENT;
    return NULL;
  }
  FILE* (*real)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, symbol);
  FILE* file = real(path, mode);
  if (file && named(path, "UNREADABLE_SHRINK")) {
    shrink_fd = fileno(file);
    shrink_read = 0;
  }
  return file;
}

FILE* fopen(const char* path, const char* mode) { return open_with("fopen", path, mode); }
FILE* fopen64(const char* path, const char* mode) { return open_with("fopen64", path, mode); }

/* The number may be given to another file once this one is closed. */
int fclose(FILE* file) {
  int (*real)(FILE*) = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
  if (file && fileno(file) == shrink_fd) shrink_fd = -1;
  return real(file);
}

ssize_t read(int fd, void* buffer, size_t count) {
  ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (fd != shrink_fd) return real(fd, buffer, count);
  if (shrink_read >= READABLE_BYTES) return 0;
  if (count > READABLE_BYTES - shrink_read) count = READABLE_BYTES - shrink_read;
  ssize_t got = real(fd, buffer, count);
  if (got > 0) shrink_read += (size_t)got;
  return got;
}
