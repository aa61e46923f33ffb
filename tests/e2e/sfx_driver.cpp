// A test driver for Windows programs with dialogs: finds top-level windows by
// caption or class, reads and sets control texts, presses buttons, answers
// message boxes and starts programs, one command at a time or from a file of
// steps, so that a scenario pays the start-up of Wine only once.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs one command from the command line, or a file of them, against windows and programs of the
// same session. main turns its arguments into words, or run_steps splits each line into words, and
// run_command carries them out and returns an empty string on success or the reason for the
// failure. Windows are looked up afresh for each command, so no window handle outlives its step;
// only the started programs and the default wait are shared between steps. Waiting is done by
// polling a check until it holds or its time is up. When the run fails, the programs it started
// that still run are ended before main returns.
const char USAGE[] =
    "usage: sfx_driver COMMAND ARGS...   or   sfx_driver steps FILE|-\n"
    "A step file holds one command per line; blank lines and lines starting with '#'\n"
    "are skipped; \"quoted words\" may hold blanks and \"\" stands for a quote inside them.\n"
    "The first failing step ends the run with exit code 1; programs it started and\n"
    "that still run are then ended.\n"
    "\n"
    "WIN is a window caption, or #CLASS, or #CLASS:CAPTION (dialogs: ##32770:CAPTION).\n"
    "ID is a control id (decimal or 0x hex); message box text is control 65535.\n"
    "Times are in milliseconds. PROGRAM is a Windows path (Z:/... reaches the host's\n"
    "files under Wine) or a name found next to the driver or on the search path.\n"
    "\n"
    "  wait-window WIN [TIME]         wait until the window is visible (default 15000,\n"
    "                                 or SFX_DRIVER_WAIT when it is set)\n"
    "  wait-gone WIN [TIME]           wait until no such window is visible\n"
    "  text WIN ID                    print the control's text (waits up to 5000 ms for\n"
    "                                 one that is not empty)\n"
    "  expect-text WIN ID TEXT [TIME] fail unless the text is exactly TEXT within TIME\n"
    "                                 (default as for wait-window)\n"
    "  wait-text WIN ID PART [TIME]   wait until the text contains PART\n"
    "  set-text WIN ID TEXT           set the control's text\n"
    "  click WIN ID                   press a visible, enabled button; waits up to 500 ms\n"
    "                                 for the program to handle it\n"
    "  press WIN LABEL [TIME]         wait for WIN, press its button labelled LABEL ('&' ignored)\n"
    "  answer-box CAPTION LABEL [TIME]  the same for a message box or dialog (##32770)\n"
    "  state WIN ID                   print visible|hidden enabled|disabled\n"
    "  rect WIN ID                    print the control's left top right bottom in pixels\n"
    "                                 of its parent's client area\n"
    "  screen-rect WIN ID             the same on the screen (a mirrored dialog swaps sides)\n"
    "  window WIN                     print the client width and height, and ltr or rtl\n"
    "  expect-state WIN ID WORD...    fail unless every WORD (visible, hidden, enabled,\n"
    "                                 disabled, checked, unchecked) holds\n"
    "  list WIN                       print every child window: id class state \"text\"\n"
    "  start PROGRAM ARGS...          start a program and go on\n"
    "  wait-exit [TIME]               wait for the last started program, print its exit code\n"
    "  expect-exit CODE [TIME]        the same, and fail unless it is CODE (default 60000)\n"
    "  run PROGRAM ARGS...            start a program, wait, print its exit code\n"
    "  sleep TIME\n"
    "  echo TEXT...                   print the words\n";

using Args = std::vector<std::string>;

// How long a press waits for the program to handle it.
constexpr UINT CLICK_WAIT_MS = 500;

struct Started {
  std::string program;
  // Owned by this entry: opened by CreateProcessA in start_program and closed in
  // end_started_programs. While it is open the exit code stays readable after the program has
  // ended.
  HANDLE process;
};
// In order of starting. wait_for_exit looks at the last entry only and leaves it in place, so the
// same program can be waited for again in a later step.
std::vector<Started> g_started;

// ---- helpers ----------------------------------------------------------------------

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Output to a pipe or file is buffered by the C runtime; flushing makes a line reach the reader
  // before the next step starts, which may wait for a long time.
  std::fflush(stdout);
}

// Used for class names, which Windows itself compares without regard to case, and for button
// labels.
bool equal_no_case(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// Button texts mark their access key with '&', so "&Next" and "Next" have to compare equal.
std::string without_ampersands(const std::string& text) {
  std::string result;
  for (char c : text)
    if (c != '&') result += c;
  return result;
}

// Line breaks shown as \r and \n, so that every control takes one line.
std::string one_line(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\r')
      result += "\\r";
    else if (c == '\n')
      result += "\\n";
    else
      result += c;
  }
  return result;
}

// Base 0 lets the prefix decide: "0x10" gives 16 and "16" gives 16 too. The whole text must be a
// number, so "12x" and an empty text return false.
bool parse_number(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtol(text.c_str(), &end, 0);
  return *end == 0;
}

using Clock = std::chrono::steady_clock;

// Polls until done() holds or the time is up.
template <typename Check>
bool poll(long timeout_ms, Check done) {
  // The steady clock is not moved by changes to the system time, so the wait keeps its length.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Checked before the deadline is, so even a time of 0 gives one try. A check that blocks, such
    // as a text request of up to 5 s, can carry the wait past its deadline.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// ---- windows ----------------------------------------------------------------------

struct WindowSpec {
  // Here and in caption, text is compared in different ways by matches(): the class without regard
  // to case, the caption exactly.
  std::string class_name;  // empty: any class
  std::string caption;
  // Kept apart from an empty caption, which is a real condition: "#Edit" accepts any caption,
  // "#Edit:" only an empty one.
  bool any_caption = false;
};

// Splits at the first ':' after the leading '#', so a caption may hold further colons. A text
// without '#' is a caption as a whole, colons included.
WindowSpec parse_spec(const std::string& text) {
  WindowSpec spec;
  if (!text.empty() && text[0] == '#') {
    size_t colon = text.find(':', 1);
    // The count is colon - 1 because the leading '#' is dropped. For "##32770:Setup" the colon is
    // at 7, so 6 characters from index 1 give "#32770", the class name of dialogs, and the caption
    // is "Setup".
    spec.class_name = text.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    if (colon == std::string::npos)
      spec.any_caption = true;
    else
      spec.caption = text.substr(colon + 1);
  } else {
    spec.caption = text;
  }
  return spec;
}

std::string class_of(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof(name));
  return name;
}

// Works across processes: the system carries WM_GETTEXT over.
// The window's text; empty, with *answered false, when the window does not
// answer in time.
std::string text_of(HWND window, bool* answered = nullptr) {
  if (answered) *answered = false;
  DWORD_PTR length = 0;
  // The time limit keeps a hung program from hanging the driver; SMTO_ABORTIFHUNG gives up at once
  // on a window the system already counts as hung.
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return "";
  // One character more than the reported length, since WM_GETTEXT counts the terminating null in
  // the buffer size it is given.
  std::string text(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                           SMTO_ABORTIFHUNG, 5000, &copied))
    return "";
  // The count returned leaves out the null, and the text may have become shorter since its length
  // was asked, so the string is cut to what was really copied.
  text.resize(copied);
  if (answered) *answered = true;
  return text;
}

// The class is tested first and the caption only if that passes. An empty class name in the spec
// lets every class through.
bool matches(HWND window, const WindowSpec& spec) {
  if (!spec.class_name.empty() && !equal_no_case(class_of(window), spec.class_name)) return false;
  if (spec.any_caption) return true;
  char caption[1024] = "";
  // For a window of another process this reads the caption the system keeps and sends no message,
  // so a busy program cannot block the search. It does not read the text of controls in other
  // processes, which is why text_of sends WM_GETTEXT instead.
  GetWindowTextA(window, caption, sizeof(caption));
  return spec.caption == caption;
}

// Carries the spec into the EnumWindows callback and the matches back out. The spec is only
// pointed to and must outlive the enumeration.
struct Search {
  const WindowSpec* spec;
  HWND visible = nullptr;
  HWND any = nullptr;
};

BOOL CALLBACK search_window(HWND window, LPARAM data) {
  Search* search = reinterpret_cast<Search*>(data);
  if (!matches(window, *search->spec)) return TRUE;
  // Only the first match is kept here, while the search goes on for a visible one.
  if (!search->any) search->any = window;
  if (IsWindowVisible(window)) {
    search->visible = window;
    // FALSE ends the enumeration: a visible match cannot be improved on.
    return FALSE;
  }
  return TRUE;
}

// A visible match is preferred; a hidden one serves when visible is not required.
HWND find_window(const std::string& text, bool visible_only) {
  WindowSpec spec = parse_spec(text);
  Search search;
  search.spec = &spec;
  // The callbacks run before this returns, so pointers to the local spec and search are valid
  // throughout. The return value says nothing useful here, as it is also FALSE when the callback
  // stops early.
  EnumWindows(search_window, reinterpret_cast<LPARAM>(&search));
  if (search.visible) return search.visible;
  return visible_only ? nullptr : search.any;
}

// The outcome of one step: empty when it succeeded, else why it failed.
using Result = std::string;

// Sets *control only after the window and the id have been accepted; callers may use it only when
// the result is empty.
Result find_control(const std::string& window_text, const std::string& id_text, HWND* control) {
  // Hidden windows are accepted, so that the state or text of a control can be read before its
  // window is shown.
  HWND window = find_window(window_text, false);
  if (!window) return "no window " + window_text;
  long id = 0;
  if (!parse_number(id_text, &id)) return "bad control id " + id_text;
  *control = GetDlgItem(window, static_cast<int>(id));
  // GetDlgItem looks at direct children only, so a control inside a nested dialog is found by
  // naming that dialog's own top-level window only if it is its immediate child.
  if (!*control) return "no control " + id_text + " in " + window_text;
  return "";
}

Result click_control(HWND control, const std::string& what) {
  // What a user could not press, the driver does not press either.
  if (!IsWindowVisible(control)) return what + " is hidden";
  if (!IsWindowEnabled(control)) return what + " is disabled";
  HWND top = GetAncestor(control, GA_ROOT);
  // A modal dialog disables its owner window but not the controls in it, so the control's own
  // enabled flag is not enough and the top-level window is asked as well.
  if (top && !IsWindowEnabled(top)) return what + ": its window is disabled (a modal window is open)";
  // Sent, so that the next step sees what the press did; a press that opens a
  // modal window does not return until that closes, so the wait is limited.
  DWORD_PTR ignored = 0;
  // Running out of time counts as success. A button that opens a message box keeps BM_CLICK from
  // returning, so after 500 ms the step ends and a following answer-box can close the box. Other
  // errors, such as a denied message, are reported.
  if (!SendMessageTimeoutA(control, BM_CLICK, 0, 0, SMTO_NORMAL, CLICK_WAIT_MS, &ignored) &&
      GetLastError() != ERROR_TIMEOUT && GetLastError() != 0)
    return "cannot press " + what + " (error " + std::to_string(GetLastError()) + ")";
  return "";
}

// The label goes into the EnumChildWindows callback and the first matching button comes out; found
// stays null when there is none.
struct ButtonSearch {
  std::string label;
  HWND found = nullptr;
};

// EnumChildWindows also visits children of children, so buttons on nested pages are found. Check
// boxes and radio buttons have the class "Button" too and can be pressed by their label.
BOOL CALLBACK search_button(HWND window, LPARAM data) {
  ButtonSearch* search = reinterpret_cast<ButtonSearch*>(data);
  if (!equal_no_case(class_of(window), "Button")) return TRUE;
  if (!equal_no_case(without_ampersands(text_of(window)), without_ampersands(search->label)))
    return TRUE;
  search->found = window;
  return FALSE;
}

std::string state_words(HWND control) {
  std::string words = IsWindowVisible(control) ? "visible" : "hidden";
  words += IsWindowEnabled(control) ? " enabled" : " disabled";
  return words;
}

// *known tells a word that does not hold from one that is not a state at all; the caller retries
// the first and gives up on the second.
bool state_holds(HWND control, const std::string& word, bool* known) {
  *known = true;
  if (word == "visible") return IsWindowVisible(control);
  if (word == "hidden") return !IsWindowVisible(control);
  if (word == "enabled") return IsWindowEnabled(control);
  if (word == "disabled") return !IsWindowEnabled(control);
  LRESULT check = 0;
  if (word == "checked" || word == "unchecked")
    SendMessageTimeoutA(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000,
                        reinterpret_cast<DWORD_PTR*>(&check));
  if (word == "checked") return check == BST_CHECKED;
  if (word == "unchecked") return check == BST_UNCHECKED;
  *known = false;
  return false;
}

BOOL CALLBACK list_child(HWND window, LPARAM) {
  print_line(std::to_string(GetDlgCtrlID(window)) + " " + class_of(window) + " " +
             state_words(window) + " \"" + one_line(text_of(window)) + "\"");
  // TRUE keeps the enumeration going to the last child.
  return TRUE;
}

// ---- processes --------------------------------------------------------------------

// Quotes an argument the way the C runtime splits it again.
std::string quote_argument(const std::string& argument) {
  // An empty argument must be quoted, or it would vanish from the command line and shift those
  // after it.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      // Held back until the next character is known, because backslashes are special to the C
      // runtime only in front of a quote.
      backslashes++;
      continue;
    }
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// Starts args[first] with the words after it as its arguments and does not wait for it. On success
// the process joins g_started, which makes it the one wait_for_exit looks at.
Result start_program(const Args& args, size_t first) {
  if (first >= args.size()) return "no program given";
  std::string command_line;
  for (size_t i = first; i < args.size(); i++) {
    if (i > first) command_line += ' ';
    command_line += quote_argument(args[i]);
  }
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  // With no application name given, Windows takes the program from the first word of the command
  // line and searches for it. The command line has to be a writable buffer, hence the pointer into
  // the string.
  if (!CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return "cannot start " + args[first] + " (error " + std::to_string(GetLastError()) + ")";
  // Only the process handle is needed; closing the thread handle does not affect the running
  // program.
  CloseHandle(process.hThread);
  g_started.push_back({args[first], process.hProcess});
  return "";
}

// Writes *code only after the program has ended; on a timeout the program is left running and
// *code as it was.
Result wait_for_exit(long timeout_ms, DWORD* code) {
  if (g_started.empty()) return "no program was started";
  HANDLE process = g_started.back().process;
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
    return g_started.back().program + " still runs after " + std::to_string(timeout_ms) + " ms";
  GetExitCodeProcess(process, code);
  return "";
}

void end_started_programs() {
  for (Started& started : g_started) {
    // A wait of 0 ms only asks whether the process still runs. One that has ended by itself is not
    // reported, just closed.
    if (WaitForSingleObject(started.process, 0) == WAIT_TIMEOUT) {
      TerminateProcess(started.process, 1);
      // TerminateProcess returns before the process is gone, so its end is awaited for up to 5 s.
      WaitForSingleObject(started.process, 5000);
      print_line("terminated " + started.program);
    }
    CloseHandle(started.process);
  }
  g_started.clear();
}

// ---- commands ---------------------------------------------------------------------

// How long a wait without a TIME of its own lasts: 15 s, or SFX_DRIVER_WAIT
// milliseconds, for an emulated machine where a program can take longer than
// that to show its first window.
long g_default_wait = 15000;

// TIME is optional in the commands, so a missing word yields the fallback instead of an error.
long time_argument(const Args& args, size_t index, long fallback) {
  long value = fallback;
  if (index < args.size()) parse_number(args[index], &value);
  return value;
}

// count includes the command name itself: need(args, 2) fails for a lone "list" with "needs 1
// argument(s)".
Result need(const Args& args, size_t count) {
  if (args.size() < count) return "needs " + std::to_string(count - 1) + " argument(s)";
  return "";
}

// Expects at least one word, which main and run_steps ensure before calling. Each branch returns
// its own result; falling through all of them means the command is unknown.
Result run_command(const Args& args) {
  const std::string& name = args[0];
  Result result;
  HWND control = nullptr;

  if (name == "wait-window") {
    if (!(result = need(args, 2)).empty()) return result;
    long timeout = time_argument(args, 2, g_default_wait);
    if (!poll(timeout, [&] { return find_window(args[1], true) != nullptr; }))
      return "no visible window " + args[1] + " after " + std::to_string(timeout) + " ms";
    return "";
  }
  if (name == "wait-gone") {
    if (!(result = need(args, 2)).empty()) return result;
    long timeout = time_argument(args, 2, g_default_wait);
    if (!poll(timeout, [&] { return find_window(args[1], true) == nullptr; }))
      return "window " + args[1] + " still there after " + std::to_string(timeout) + " ms";
    return "";
  }
  if (name == "window") {
    // The client area's size and the layout direction of a top-level window.
    if (!(result = need(args, 2)).empty()) return result;
    HWND window = find_window(args[1], true);
    if (!window) return "no visible window " + args[1];
    RECT client;
    GetClientRect(window, &client);
    bool rtl = (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    print_line(std::to_string(client.right) + " " + std::to_string(client.bottom) + (rtl ? " rtl" : " ltr"));
    return "";
  }
  if (name == "text" || name == "expect-text" || name == "set-text" || name == "click" || name == "state" ||
      name == "expect-state" || name == "wait-text" || name == "rect" || name == "screen-rect") {
    // 3 stands for command, WIN and ID; the other commands need one more word, a text or a state.
    size_t count =
        name == "text" || name == "click" || name == "state" || name == "rect" || name == "screen-rect" ? 3 : 4;
    if (!(result = need(args, count)).empty()) return result;
    if (name == "wait-text") {
      long timeout = time_argument(args, 4, g_default_wait);
      std::string last;
      bool found = poll(timeout, [&] {
        // The control is looked up again in each round, so this wait may begin before the window
        // exists. The commands below look it up once and fail at once if it is missing.
        if (!find_control(args[1], args[2], &control).empty()) return false;
        // Kept outside the check so that the failure message can show the last text read.
        last = text_of(control);
        return last.find(args[3]) != std::string::npos;
      });
      if (!found) return "text \"" + one_line(last) + "\" lacks \"" + args[3] + "\"";
      return "";
    }
    if (!(result = find_control(args[1], args[2], &control)).empty()) return result;
    if (name == "text") {
      // A window that is busy right after it appeared, or whose text is not
      // set yet (a message box on a slow machine), is asked again for a while;
      // a text that stays empty is printed empty.
      std::string text;
      bool answered = false, ever_answered = false;
      // The result of the poll is not used, as an empty text is a valid answer. ever_answered
      // alone decides: a control that replied at least once gets its text printed, even if empty.
      poll(5000, [&] {
        text = text_of(control, &answered);
        ever_answered = ever_answered || answered;
        return answered && !text.empty();
      });
      if (!ever_answered) return "the window does not answer";
      print_line(text);
    } else if (name == "expect-text") {
      // A window that is visible may still be busy (a slow machine, an
      // emulated one, a library loading): its text is read again until it
      // answers, and a wrong text is reported only after the wait.
      std::string text;
      bool same = poll(time_argument(args, 4, g_default_wait), [&] {
        text = text_of(control);
        return text == args[3];
      });
      if (!same) return "text is \"" + one_line(text) + "\"";
    } else if (name == "set-text") {
      // A window that has just appeared may count as hung while its program
      // still loads (an emulated machine takes seconds): the text is sent
      // again until the window answers.
      bool answered = poll(g_default_wait, [&] {
        DWORD_PTR ignored = 0;
        return SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[3].c_str()),
                                   SMTO_ABORTIFHUNG, 5000, &ignored) != 0;
      });
      if (!answered) return "the window does not answer";
    } else if (name == "click") {
      return click_control(control, "control " + args[2]);
    } else if (name == "state") {
      print_line(state_words(control));
    } else if (name == "rect" || name == "screen-rect") {
      RECT rect;
      GetWindowRect(control, &rect);
      // A RECT is laid out as two points, so both corners are converted in one call. A null source
      // window means screen coordinates, which is what GetWindowRect delivers.
      if (name == "rect") MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
      print_line(std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) +
                 " " + std::to_string(rect.bottom));
    } else {
      // Asked again for a while, like a text: a busy window does not answer
      // whether a box is checked.
      std::string failed;
      poll(g_default_wait, [&] {
        // Each round starts over with the first word, so the step succeeds only when all words
        // hold in the same pass.
        failed.clear();
        for (size_t i = 3; i < args.size() && failed.empty(); i++) {
          bool known = false;
          bool holds = state_holds(control, args[i], &known);
          if (!known) {
            failed = "unknown state " + args[i];
            // Ends the poll with failed still set, so the message is returned without waiting.
            return true;  // asking again would not help
          }
          if (!holds) failed = "not " + args[i] + " (" + state_words(control) + ")";
        }
        return failed.empty();
      });
      // Empty if the last round found every word to hold, which is the success result.
      return failed;
    }
    return "";
  }
  if (name == "press" || name == "answer-box") {
    if (!(result = need(args, 3)).empty()) return result;
    std::string window_text = args[1];
    if (name == "answer-box" && (window_text.empty() || window_text[0] != '#'))
      window_text = "##32770:" + window_text;
    long timeout = time_argument(args, 3, g_default_wait);
    ButtonSearch search;
    search.label = args[2];
    bool found = poll(timeout, [&] {
      HWND window = find_window(window_text, true);
      // Cleared in each round, because a button found earlier could belong to a window that has
      // since closed.
      search.found = nullptr;
      if (window) EnumChildWindows(window, search_button, reinterpret_cast<LPARAM>(&search));
      return search.found != nullptr;
    });
    if (!found)
      return "no button " + args[2] + " in a visible " + window_text + " after " +
             std::to_string(timeout) + " ms";
    // A button that is found but hidden or disabled fails right away; the wait covers only its
    // appearance.
    return click_control(search.found, "button " + args[2]);
  }
  if (name == "list") {
    if (!(result = need(args, 2)).empty()) return result;
    HWND window = find_window(args[1], false);
    if (!window) return "no window " + args[1];
    EnumChildWindows(window, list_child, 0);
    return "";
  }
  if (name == "start") return start_program(args, 1);
  if (name == "run" || name == "wait-exit" || name == "expect-exit") {
    DWORD code = 0;
    if (name == "run") {
      if (!(result = start_program(args, 1)).empty()) return result;
      // INFINITE becomes -1 as a long and turns back into INFINITE when wait_for_exit casts it to
      // DWORD, so run has no time limit.
      result = wait_for_exit(INFINITE, &code);
    } else if (name == "wait-exit") {
      result = wait_for_exit(time_argument(args, 1, 60000), &code);
    } else {
      if (!(result = need(args, 2)).empty()) return result;
      result = wait_for_exit(time_argument(args, 2, 60000), &code);
    }
    if (!result.empty()) return result;
    // Printed before the comparison, so the real code is in the output even when expect-exit
    // fails.
    print_line("exit " + std::to_string(code));
    long expected = 0;
    if (name == "expect-exit" && (!parse_number(args[1], &expected) ||
                                  static_cast<DWORD>(expected) != code))
      return "exit code " + std::to_string(code) + ", expected " + args[1];
    return "";
  }
  if (name == "sleep") {
    if (!(result = need(args, 2)).empty()) return result;
    Sleep(static_cast<DWORD>(time_argument(args, 1, 0)));
    return "";
  }
  if (name == "echo") {
    std::string line;
    for (size_t i = 1; i < args.size(); i++) line += (i > 1 ? " " : "") + args[i];
    print_line(line);
    return "";
  }
  return "unknown command " + name;
}

// ---- step files -------------------------------------------------------------------

// Splits a line at blanks; "quoted words" keep their blanks, "" is a quote.
bool split_line(const std::string& line, Args* args) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '"') {
        // Only inside quotes does a pair stand for one quote. Outside, the first quote opens and
        // the second closes, so "" on its own gives an empty word.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        // Quotes may open and close in the middle of a word: a"b c"d is the single word ab cd.
        quoted = !quoted;
        i++;
        continue;
      }
      word += line[i++];
    }
    if (quoted) return false;
    // Reached for an empty quoted word as well, so a step can pass an empty text, for example to
    // set-text.
    args->push_back(word);
  }
  return true;
}

// Returns 0 when all steps passed, 1 at the first failing one and 2 when the input cannot be
// opened. The input is read to its end before the first step runs, so steps piped in do not act
// until the pipe closes.
int run_steps(const std::string& path) {
  FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) {
    print_line("FAIL: cannot open " + path);
    return 2;
  }
  std::string content;
  char block[4096];
  size_t count;
  while ((count = std::fread(block, 1, sizeof(block), file)) > 0) content.append(block, count);
  if (file != stdin) std::fclose(file);

  int line_number = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // The last line may lack a line feed; it then ends with the content, and start moves past the
    // end and stops the loop.
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    // Counts blank and comment lines too, so that the number in a FAIL message matches the line in
    // an editor.
    line_number++;
    // The file is read in binary mode, so the carriage return of a Windows line ending is still
    // there and would otherwise stick to the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Args args;
    if (!split_line(line, &args)) {
      print_line("FAIL line " + std::to_string(line_number) + ": unbalanced quote");
      return 1;
    }
    if (args.empty() || args[0][0] == '#') continue;
    Result result = run_command(args);
    if (!result.empty()) {
      print_line("FAIL line " + std::to_string(line_number) + " (" + args[0] + "): " + result);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Plain line feeds: the output is read by scripts on the host.
  _setmode(_fileno(stdout), _O_BINARY);
  if (const char* wait = std::getenv("SFX_DRIVER_WAIT")) {
    long value = std::atol(wait);
    // Zero, negative or non-numeric values leave the 15 s in place. This has to come before any
    // command runs, since the commands read the value as their default.
    if (value > 0) g_default_wait = value;
  }
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(USAGE, argc < 2 ? stderr : stdout);
    // Asking for help succeeds and prints to stdout; a call without a command is a usage error
    // with code 2, apart from the 1 of a failed step.
    return argc < 2 ? 2 : 0;
  }
  int status;
  if (std::strcmp(argv[1], "steps") == 0) {
    if (argc != 3) {
      std::fputs(USAGE, stderr);
      return 2;
    }
    status = run_steps(argv[2]);
  } else {
    // Leaves out the driver's own name, so args[0] is the command, just as in a split line of a
    // step file.
    Args args(argv + 1, argv + argc);
    Result result = run_command(args);
    if (!result.empty()) print_line("FAIL (" + args[0] + "): " + result);
    status = result.empty() ? 0 : 1;
  }
  // A program left running would keep the Wine session, and the test, alive.
  if (status != 0) end_started_programs();
  return status;
}
