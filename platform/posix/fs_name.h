// Helpers shared by the POSIX file-system, file and search backends: the name
// handed to the system for a narrow/wide pair, the attribute word of a file
// mode, and conversions between file times and timespec values.
#pragma once
#include <sys/stat.h>
#include <time.h>
#include "platform/runtime.h"
#include "platform/timestamp.h"

// Room for 1023 UTF-16 units written as UTF-8, with the terminator.
constexpr int NATIVE_NAME_BUFFER = 4096;

// The wide name (as UTF-8) when it is given and non-empty, else the narrow
// one, with every '\' turned into '/'. False, leaving out empty, for a name of
// more than 1023 characters or one that cannot be converted.
bool native_name(const char* narrow, const WideChar* wide, char* out);

uint32_t attributes_from_mode(mode_t mode);

FileTime filetime_from_timespec(const struct timespec& time);
struct timespec timespec_from_filetime(FileTime time);
