// The console of the command-line tool: whether a stream is a terminal,
// writing text, and reading a line with or without echo.
#pragma once

enum ConsoleStream { CONSOLE_IN = 0, CONSOLE_OUT = 1, CONSOLE_ERR = 2 };

bool console_is_terminal(ConsoleStream stream);
// Writes narrow text (ANSI code page) to standard output or error.
void console_write(ConsoleStream stream, const char* text);
// Writes prompt to standard error, then reads one line from standard input
// into buffer (without the line end, cut to size - 1 bytes). Echo off hides
// what is typed on a terminal; it is off before the prompt is out, so that
// nothing typed after the prompt is shown or lost. False at the end of input.
bool console_read_line(const char* prompt, char* buffer, int size, bool echo);
