// Expansion of %NAME% references to environment variables in a text, as the
// system's own expansion does it: known names are replaced by their values,
// unknown or unterminated references stay as written.
#pragma once

// Expands source into dest, a buffer of capacity characters (capacity > 0).
// A result that does not fit is cut to capacity - 1 characters; dest is always
// terminated. Returns the length written.
int expand_environment(const char* source, char* dest, int capacity);
