// The one record of state that every part of the module's shell shares: what
// start-up found, what the script set, and how far the run has got.
#pragma once
#include <windows.h>

#include "sfx/text_view.h"

struct ExtractOptions;

enum RunState : int {
  STATE_RUNNING = 0,
  STATE_CANCELLED = 1,  // the user cancelled; extraction stops at its next check
  STATE_CLOSED = 2,     // the start dialog was closed
};

struct SfxSettings {
  char module_path[1024];
  char switches[1024];  // tail of the command line, passed on to Setup and Presetup
  HINSTANCE instance;
  HICON app_icon;
  HBITMAP side_bitmap;
  char* script;  // the archive comment, NUL-terminated; none without a comment
  int script_length;
  int silent_mode;  // 0 dialogs shown, 1 nothing shown, 2 extraction starts by itself
  bool silent_switch;
  bool temp_mode;
  bool temp_declined;
  bool save_path;
  char* start_text;
  char* license_text;
  char script_destination[1024];
  // The extraction run's one record of choices, for the whole process: the
  // script's Overwrite command sets its policy, the header and file password
  // prompts fill its password, and Install hands it to the extraction.
  ExtractOptions* run;
  RunState state;
  int error_count;
  bool operation_ended;
  bool extracting;
  bool fatal_stop;
  bool log_started;
  bool extracted;  // Install got as far as the extraction
  HWND main_window;
  HWND message_owner;
  HtmlView text_view;
  HtmlView license_view;
};

// Zero-initialised before the entry point runs.
extern SfxSettings g_sfx;

// Prefix of the temporary folders made by TempMode.
constexpr char TEMP_PREFIX[] = "TuvSFX";
constexpr int TEMP_PREFIX_LENGTH = 6;

// Ends the start or license dialog and keeps it hidden from then on. A dialog
// ended while it initialises (a silent run, a license dialog with nothing to
// accept, a declined question) is never to be seen, but some systems show it
// for a moment before they destroy it because its template asks to be
// visible. Both dialogs hand their messages to keep_ended_dialog_hidden first;
// it takes the showing out of a window move of an ended dialog.
void end_dialog(HWND dialog, INT_PTR result);
bool dialog_ended(HWND dialog);
bool keep_ended_dialog_hidden(HWND dialog, UINT message, LPARAM lparam);

// After the start dialog has returned result: whether the Setup programs run.
// A run that goes on, with no error line, yet never got to the extraction (the
// dialog could not be created, as on a desktop without a window driver) has
// installed nothing: that is a fatal error rather than a success, so that
// whoever started the installer is not told it worked.
bool setup_may_run(INT_PTR result);
