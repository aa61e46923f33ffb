// The operations through which the engine reaches the user. The engine never
// talks to the user itself: it reports, asks and checks for a user break only
// through these. Exactly one host implements them in each program, chosen at
// link time: the module's dialogs, the console of the tuv tool, or the
// recording host of the tests.
#pragma once
#include <stdint.h>

// Text of a message id, at most 255 characters; an id without text gives "".
// The text stays valid until eight further calls (eight rotating buffers).
const char* load_message(int id);

// An error line, counted in the error count. Nothing happens when the format
// is empty or the run has been cancelled. Keeps the thread's last-error value.
void log_message(const char* format, ...);
// With a format: an error line, counted; with nullptr: only counted.
void log_error(const char* format, ...);
// An informational line, not counted.
void log_text(const char* text);

// "Extracting %s" or "Skipping %s" and one turn of the message loop; false once
// the user has cancelled (the caller then stops).
bool report_file(const char* name, bool skipping);
void update_progress(uint64_t total, uint64_t done);
// Nothing during the first 100 ms after its first call; later it ends the
// process through user_break if the run was cancelled, else gives the message
// loop one turn.
void pump_if_due();

// Asks for a password; the engine asks only while the run has none, and keeps
// the answer for the rest of the run. True when a non-empty password is in
// the 128-byte buffer; on Cancel the buffer is empty, the result false and the
// run cancelled.
bool ask_password(const char* name, char* password_128);
// 1: the 1024-byte buffer holds the volume name the user confirmed; 0: gave up.
int ask_next_volume(char* volume_name_1024);

enum OverwriteAnswer : char {
  ANSWER_REPLACE = 'Y',
  ANSWER_KEEP = 'N',
  ANSWER_REPLACE_ALL = 'A',  // this one and every later one without a question
  ANSWER_KEEP_ALL = 'E',     // ... kept, this one and every later one
  ANSWER_RENAME = 'R',       // the name buffer holds the new name
  ANSWER_CANCEL = 'C',
};
// Asked only when the run's policy is to ask. Sets *answer to one of the
// answers; when no answer could be obtained it keeps the value the caller set.
// The name is relative to the run's destination. dos_time: DOS date high, DOS
// time low.
void ask_overwrite(char* answer, char* name_1024, uint32_t size, uint32_t dos_time);

// Called by fatal_exit after the code is recorded and files are closed, just
// before the process ends; may keep the user interface up until it is closed.
void fatal_stop_handling();

// The write-error question ("Write error in the file %s...", Retry or Cancel).
// The module shows it as a message box owned by its main window; other hosts
// ask in their own way. True for Retry.
bool ask_retry_write(const char* text);
