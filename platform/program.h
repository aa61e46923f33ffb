// Where the running program's own file is.
#pragma once

// The full path of the running program in a 1024-byte buffer; false when it
// cannot be told or does not fit.
bool own_program_path(char* path_1024);
