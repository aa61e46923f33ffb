// The module's prompt dialogs shown for real and answered by a second thread
// of the same process, which finds each dialog by its caption, reads and sets
// control texts and presses buttons while the main thread waits in the prompt.
// Needs a display (Xvfb under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "sfx/message_table.h"
#include "sfx/prompts.h"
#include "sfx/resource_ids.h"
#include "sfx/sfx_settings.h"

// Checks what the password, overwrite and next-volume prompts show, return and leave behind in
// g_sfx. Each prompt test resets g_sfx, starts a Driver with a script and then calls the prompt,
// which blocks until the script has answered its dialog. The script stores what it reads in the
// test's local variables, so a test calls finish(), which joins the thread, before comparing them.
// Problems met on the driver's thread are collected as text and checked on the main thread, where
// an empty list means the dialogs came and went as scripted.
SfxSettings g_sfx;

// The module's texts from this program's own string table.
const char* load_message(int id) {
  // Eight buffers are used in turn, so a returned text stays valid for the next seven calls and is
  // overwritten by the eighth. An id without a string gives an empty text, because the buffer is
  // cleared first.
  static char buffers[8][256];
  static int next;
  next = (next + 1) % 8;
  buffers[next][0] = 0;
  LoadStringA(GetModuleHandleA(nullptr), id, buffers[next], 256);
  return buffers[next];
}

// The engine's error paths that the platform layer links in; the prompts must
// never reach them.
void log_message(const char* format, ...) { ADD_FAILURE() << "log_message: " << format; }
// A null format is replaced before streaming, since a null char pointer must not be written to a
// stream.
void log_error(const char* format, ...) { ADD_FAILURE() << "log_error: " << (format ? format : ""); }
void fatal_stop_handling() { ADD_FAILURE() << "fatal_stop_handling"; }
bool ask_retry_write(const char* text) {
  ADD_FAILURE() << "ask_retry_write: " << text;
  return false;
}

// Marks a dialog with the template name it was hooked as, but only when the
// hook ran before the dialog procedure filled in its variable text: a hook
// that came later would translate a file name as if it were a template text.
void dialog_hook(HWND dialog, UINT message, const char* template_name) {
  // The variable text is in control 102 of GETPASSWORD1 and in control 101 of the other templates.
  // If it is still empty at WM_INITDIALOG the dialog gets the property that hooked_as() reads. The
  // property holds the pointer itself, not a copy, so the template name must outlive the dialog.
  if (message != WM_INITDIALOG) return;
  char text[16] = "";
  GetDlgItemTextA(dialog, std::string(template_name) == "GETPASSWORD1" ? 102 : 101, text,
                  sizeof text);
  if (!text[0]) SetPropA(dialog, "TuvHookedAs", (HANDLE)template_name);
}

namespace {

using Clock = std::chrono::steady_clock;

// A null window gives an empty text, and longer texts are cut to 2047 characters. For a window of
// the main thread this waits until that thread handles messages, which it does while a prompt is
// open.
std::string window_text(HWND window) {
  char text[2048] = "";
  if (window) GetWindowTextA(window, text, sizeof text);
  return text;
}

// Passed through EnumWindows by address: the caption goes in, and found stays null when nothing
// matches.
struct Search {
  const char* caption;  // or none: any dialog
  HWND found;
};

// Returning TRUE goes on to the next window and FALSE ends the enumeration, so the first match
// wins. "#32770" is the window class of system dialogs. The process check keeps out dialogs of
// other programs, and the visibility check passes over a dialog that is still being set up.
BOOL CALLBACK match_dialog(HWND window, LPARAM parameter) {
  Search* search = reinterpret_cast<Search*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char class_name[16] = "";
  GetClassNameA(window, class_name, sizeof class_name);
  if (process != GetCurrentProcessId() || std::string(class_name) != "#32770" ||
      !IsWindowVisible(window))
    return TRUE;
  // The comparison is exact, which keeps "Next volume" apart from "Next volume is required".
  if (search->caption && window_text(window) != search->caption) return TRUE;
  search->found = window;
  return FALSE;
}

HWND find_dialog(const char* caption) {
  Search search{caption, nullptr};
  EnumWindows(match_dialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Dialogs need a display: under Wine, Xvfb. Without one, or when a Wine
// process without a display started the prefix's desktop first, no window can
// be created; that is said at once instead of after every prompt's time-out.
class DisplayCheck : public ::testing::Environment {
public:
  // Creating the popup is enough for the check, so it is not shown. A fatal failure in a global
  // environment's SetUp makes GoogleTest run none of the tests.
  void SetUp() override {
    HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(probe) << "no window can be created: no display for the dialogs";
    DestroyWindow(probe);
  }
};
::testing::Environment* const g_display_check =
    ::testing::AddGlobalTestEnvironment(new DisplayCheck);

// Runs a script of dialog actions on its own thread. After the script it keeps
// closing any dialog that appears and records it as unexpected, so a prompt
// that should not have shown cannot hang the test.
class Driver {
public:
  // The members are initialised before this body starts the thread, so the script may use them at
  // once. The script captures the test's locals by reference; they must be declared before the
  // Driver, so that they are destroyed only after its destructor has joined the thread.
  explicit Driver(std::function<void(Driver&)> script) {
    thread_ = std::thread([this, script] {
      script(*this);
      watch();
    });
  }
  // Covers a test that is left before its own finish() call; destroying a joinable std::thread
  // would end the process.
  ~Driver() { finish(); }
  // Read problems and captured values only after this.
  void finish() {
    // The flag ends only watch(). A script still in progress runs to its end first, including its
    // time-outs. A second call finds nothing to join and does nothing.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Written by the driver's thread without a lock; the join in finish() makes it readable for the
  // test.
  std::vector<std::string> problems;

  // Polls every 20 ms for up to 15 seconds. A missing dialog is recorded and gives null, which the
  // other helpers accept, so the script runs on and the prompt is not left waiting for it. Unlike
  // in find_dialog(), the caption must not be null.
  HWND wait_for(const char* caption) {
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      if (HWND dialog = find_dialog(caption)) return dialog;
      Sleep(20);
    }
    problems.push_back(std::string("no dialog \"") + caption + "\"");
    return nullptr;
  }
  std::string text(HWND dialog, int id) {
    // The marker for a null dialog keeps a missing dialog apart from an empty control.
    return dialog ? window_text(GetDlgItem(dialog, id)) : std::string("<no dialog>");
  }
  void set_text(HWND dialog, int id, const std::string& text) {
    // The call returns after the control has taken the text, so a button press posted afterwards
    // sees the new text.
    if (dialog) SetDlgItemTextA(dialog, id, text.c_str());
  }
  bool has_icon(HWND dialog, int id) {
    return dialog && SendDlgItemMessageA(dialog, id, STM_GETICON, 0, 0) != 0;
  }
  std::string hooked_as(HWND dialog) {
    const char* name = dialog ? (const char*)GetPropA(dialog, "TuvHookedAs") : nullptr;
    return name ? name : "";
  }
  // Presses a button without waiting (it may open a dialog of its own).
  void click(HWND dialog, int id) {
    // Posted, because a sent click returns only when the button's handler has finished. For Browse
    // that is after the picker has closed, and this same thread has to close the picker.
    if (dialog) PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
  }
  // Presses a button that ends the dialog and waits until it is gone.
  void press(HWND dialog, int id) {
    click(dialog, id);
    wait_closed(dialog);
  }
  // The close box: WM_CLOSE, which the dialog turns into IDCANCEL.
  void close(HWND dialog) {
    if (dialog) PostMessageA(dialog, WM_CLOSE, 0, 0);
    wait_closed(dialog);
  }

private:
  void wait_closed(HWND dialog) {
    if (!dialog) return;
    auto deadline = Clock::now() + std::chrono::seconds(15);
    // The wait lasts until the handle is gone. Without it the next wait_for() with the same
    // caption could find the old dialog again, as in the scripts that answer two equal prompts in
    // a row.
    while (IsWindow(dialog)) {
      if (Clock::now() > deadline) {
        problems.push_back("dialog \"" + window_text(dialog) + "\" did not close");
        return;
      }
      Sleep(10);
    }
  }
  void watch() {
    // An open prompt keeps the main thread from reaching finish(), so stop_ is still false while a
    // stray dialog blocks the test, and the loop gets to close it.
    while (!stop_) {
      if (HWND stray = find_dialog(nullptr)) {
        problems.push_back("unexpected dialog \"" + window_text(stray) + "\"");
        close(stray);
      }
      Sleep(20);
    }
  }

  // Set by the test's thread and read by the driver's, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Comparing this with an empty text makes a failed test print all the problems, one to a line.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

void reset_settings() {
  // Clears what earlier prompts leave for later ones: the remembered password, the lasting
  // overwrite answers and the run state. Without it a test could get an answer with no dialog and
  // its script would time out.
  g_sfx = SfxSettings();
  g_sfx.instance = GetModuleHandleA(nullptr);
}

// A fresh folder under the temporary folder, removed with its files.
class TempFolder {
public:
  TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    // The process id separates programs running at the same time and the counter separates folders
    // within this one, as in "tuv-prompts-4711-0" and "tuv-prompts-4711-1". GetTempPathA ends its
    // result with a backslash.
    path_ = std::string(base) + "tuv-prompts-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::string& file : files_) {
      // A read-only file cannot be deleted, so the attributes are reset first. The list holds
      // files and folders alike; both removals are tried and the unsuitable one simply fails. The
      // outer folder comes last because it must be empty.
      SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(file.c_str());
      RemoveDirectoryA(file.c_str());
    }
    RemoveDirectoryA(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // A file of the given size, last written at the given local time.
  std::string file(const char* name, DWORD size, const SYSTEMTIME& local_time, DWORD attributes) {
    std::string full = path_ + "\\" + name;
    HANDLE handle = CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Moving the end of the file gives it its size without writing data.
    SetFilePointer(handle, LONG(size), nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
    FILETIME local, utc;
    SystemTimeToFileTime(&local_time, &local);
    // This conversion uses the daylight saving setting in force now, not the one of the given
    // date, so the local time comes back unchanged only through the matching
    // FileTimeToLocalFileTime.
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime(handle, nullptr, nullptr, &utc);
    CloseHandle(handle);
    // The attributes come last, after the size and the time have been set through the open handle.
    SetFileAttributesA(full.c_str(), attributes);
    files_.push_back(full);
    return full;
  }
  std::string folder(const char* name) {
    std::string full = path_ + "\\" + name;
    CreateDirectoryA(full.c_str(), nullptr);
    files_.push_back(full);
    return full;
  }

private:
  static inline int counter_;
  std::string path_;
  std::vector<std::string> files_;
};

// What the overwrite dialog should show for a time: "modified on", the date and
// the time without seconds, in the user's formats.
std::string expected_time_text(const SYSTEMTIME& time) {
  char date[64], clock[64];
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof clock);
  return std::string("modified on ") + date + " " + clock;
}

// Digits grouped by threes with the user's thousands separator.
std::string grouped(long long value) {
  // A negative value is put in parentheses instead of getting a minus sign. With a comma as
  // separator 1234567 becomes "1,234,567": commas go in at i = 1 and i = 4, where six and three
  // digits remain. The wide parameter type lets INT32_MIN be negated without overflow.
  char separator[8] = "";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator);
  std::string digits = std::to_string(value < 0 ? -value : value), out;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator[0];
    out += digits[i];
  }
  return value < 0 ? "(" + out + ")" : out;
}

uint32_t dos_time_of(const SYSTEMTIME& t) {
  // Packs a DOS date and time: years since 1980, month and day in the upper 16 bits, hour, minute
  // and two-second units in the lower. For kArchivedTime the date is 39, 12, 31, or 0x4F9F, and
  // the time 23, 58, 29, or 0xBF5D, together 0x4F9FBF5D. An odd second loses one, and years before
  // 1980 do not fit.
  uint32_t date = ((t.wYear - 1980) << 9) | (t.wMonth << 5) | t.wDay;
  uint32_t time = (t.wHour << 11) | (t.wMinute << 5) | (t.wSecond / 2);
  return date << 16 | time;
}

bool read_only(const std::string& name) {
  // For a missing file the attributes come back with all bits set, which counts as read-only here.
  // A false result therefore also shows that the file is still there.
  return (GetFileAttributesA(name.c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
}

// The third field is the day of the week; it is left at 0 because the conversion to a file time
// ignores it.
const SYSTEMTIME kExistingTime = {2020, 7, 0, 14, 9, 30, 16, 0};
// The even second survives the two-second steps of dos_time_of(). So close to the year's end, a
// time shifted forward by an hour would show another date.
const SYSTEMTIME kArchivedTime = {2019, 12, 0, 31, 23, 58, 58, 0};

TEST(FormatNumber, GroupsByThreesWithTheUsersSeparator) {
  // 999 and 1000 lie on both sides of the first separator. INT32_MIN gives the longest text,
  // "(2,147,483,648)" with commas, which takes 16 of the 20 bytes with its terminator.
  for (int32_t value : {0, 7, 999, 1000, 1234567, 2147483647, -5, -1234567, INT32_MIN}) {
    char text[20];
    format_number(value, text);
    EXPECT_EQ(text, grouped(value)) << value;
  }
}

// The typed password goes into the caller's buffer and nowhere else: the
// engine keeps it for the later files of the run, and a second question is
// a new dialog.
TEST(PasswordPrompt, TypedIntoTheCallersBufferEachQuestionADialog) {
  reset_settings();
  std::string shown_name, second_name, hook;
  Driver driver([&](Driver& d) {
    HWND dialog = d.wait_for("Enter password");
    shown_name = d.text(dialog, IDC_PASSWORD_NAME);
    hook = d.hooked_as(dialog);
    d.set_text(dialog, IDC_PASSWORD_EDIT, "secret");
    d.press(dialog, IDOK);
    dialog = d.wait_for("Enter password");
    second_name = d.text(dialog, IDC_PASSWORD_NAME);
    d.set_text(dialog, IDC_PASSWORD_EDIT, "other");
    d.press(dialog, IDOK);
  });
  char first[128] = "", second[128] = "";
  bool first_ok = ask_password("docs\\plan.txt", first);
  bool second_ok = ask_password("docs\\other.txt", second);
  driver.finish();

  EXPECT_EQ(joined(driver.problems), "");
  EXPECT_EQ(shown_name, "docs\\plan.txt");
  EXPECT_EQ(second_name, "docs\\other.txt");
  EXPECT_EQ(hook, "GETPASSWORD1");
  EXPECT_TRUE(first_ok);
  EXPECT_TRUE(second_ok);
  EXPECT_STREQ(first, "secret");
  EXPECT_STREQ(second, "other");
  EXPECT_EQ(g_sfx.state, STATE_RUNNING);
}

TEST(PasswordPrompt, EmptyAsksAgainLongIsCutAndCancelStopsTheRun) {
  reset_settings();
  Driver driver([&](Driver& d) {
    d.press(d.wait_for("Enter password"), IDOK);  // nothing entered
    HWND dialog = d.wait_for("Enter password");
    d.set_text(dialog, IDC_PASSWORD_EDIT, std::string(200, 'k'));
    d.press(dialog, IDOK);
    d.press(d.wait_for("Enter password"), IDCANCEL);
  });
  char password[128] = "";
  bool empty_ok = ask_password("a.bin", password);
  RunState state_after_empty = g_sfx.state;
  bool long_ok = ask_password("a.bin", password);
  std::string long_password = password;

  strcpy(password, "left over");
  bool cancelled_ok = ask_password("a.bin", password);
  driver.finish();

  EXPECT_EQ(joined(driver.problems), "");
  EXPECT_FALSE(empty_ok);
  EXPECT_EQ(state_after_empty, STATE_RUNNING);
  EXPECT_TRUE(long_ok);
  EXPECT_EQ(long_password, std::string(127, 'k'));
  EXPECT_FALSE(cancelled_ok);
  EXPECT_STREQ(password, "");
  EXPECT_EQ(g_sfx.state, STATE_CANCELLED);
}

TEST(OverwritePrompt, ShowsBothFilesAndYesClearsTheAttributes) {
  reset_settings();
  TempFolder folder;
  std::string existing = folder.file("report.doc", 1234567, kExistingTime, FILE_ATTRIBUTE_READONLY);
  std::string shown_name, size_old, size_new, date_old, date_new, hook;
  bool icon_old = false, icon_new = false;
  Driver driver([&](Driver& d) {
    HWND dialog = d.wait_for("Confirm file replace");
    shown_name = d.text(dialog, IDC_REPLACE_NAME);
    size_old = d.text(dialog, IDC_REPLACE_SIZE_OLD);
    size_new = d.text(dialog, IDC_REPLACE_SIZE_NEW);
    date_old = d.text(dialog, IDC_REPLACE_DATE_OLD);
    date_new = d.text(dialog, IDC_REPLACE_DATE_NEW);
    icon_old = d.has_icon(dialog, IDC_REPLACE_ICON_OLD);
    icon_new = d.has_icon(dialog, IDC_REPLACE_ICON_NEW);
    hook = d.hooked_as(dialog);
    d.press(dialog, IDC_REPLACE_YES);
  });
  // The engine may hand over forward slashes; the dialog shows backslashes.
  char name[1024];
  std::string slashed = folder.path() + "/report.doc";
  strcpy(name, slashed.c_str());
  char answer = 0;
  ask_overwrite(&answer, name, 1000, dos_time_of(kArchivedTime));
  driver.finish();

  EXPECT_EQ(joined(driver.problems), "");
  EXPECT_EQ(hook, "REPLACEFILEDLG");
  EXPECT_EQ(shown_name, existing);
  EXPECT_EQ(size_old, grouped(1234567) + " bytes");
  EXPECT_EQ(size_new, grouped(1000) + " bytes");
  EXPECT_EQ(date_old, expected_time_text(kExistingTime));
  EXPECT_EQ(date_new, expected_time_text(kArchivedTime));
  EXPECT_TRUE(icon_old);
  EXPECT_TRUE(icon_new);
  EXPECT_EQ(answer, 'Y');
  EXPECT_FALSE(read_only(existing));
  EXPECT_EQ(g_sfx.state, STATE_RUNNING);
}

// A lasting answer ("to All") is the engine's to keep: the dialog says which
// it was, and the next question is a dialog again.
TEST(OverwritePrompt, EachAnswerAndWhatItLeavesForLaterFiles) {
  struct Case {
    const char* what;
    int button;  // 0: the close box
    char answer;
    bool attributes_cleared;
    RunState state;
  };
  const Case cases[] = {
      {"No", IDC_REPLACE_NO, ANSWER_KEEP, false, STATE_RUNNING},
      {"Yes to All", IDC_REPLACE_YES_ALL, ANSWER_REPLACE_ALL, true, STATE_RUNNING},
      {"No to All", IDC_REPLACE_NO_ALL, ANSWER_KEEP_ALL, false, STATE_RUNNING},
      {"Cancel", IDC_REPLACE_CANCEL, ANSWER_CANCEL, false, STATE_CANCELLED},
      {"close box", 0, ANSWER_CANCEL, false, STATE_CANCELLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_settings();
    TempFolder folder;
    std::string existing = folder.file("a.txt", 10, kExistingTime, FILE_ATTRIBUTE_READONLY);
    const bool lasting = c.answer == ANSWER_REPLACE_ALL || c.answer == ANSWER_KEEP_ALL;
    Driver driver([&](Driver& d) {
      HWND dialog = d.wait_for("Confirm file replace");
      if (c.button)
        d.press(dialog, c.button);
      else
        d.close(dialog);
      if (lasting) d.press(d.wait_for("Confirm file replace"), IDC_REPLACE_NO);
    });
    char name[1024], answer = 0;
    strcpy(name, existing.c_str());
    ask_overwrite(&answer, name, 10, dos_time_of(kArchivedTime));
    bool cleared = !read_only(existing);
    char later = 0;
    if (lasting) ask_overwrite(&later, name, 10, 0);
    driver.finish();

    EXPECT_EQ(joined(driver.problems), "");
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(cleared, c.attributes_cleared);
    EXPECT_EQ(g_sfx.state, c.state);
    if (lasting) EXPECT_EQ(later, ANSWER_KEEP);
    EXPECT_STREQ(name, existing.c_str());
  }
}

// All four dialogs belong to a single ask_overwrite() call. Cancelling Rename leads back to the
// overwrite question instead of stopping the run, and the second Rename ends the call with 'R' and
// the new name in the buffer.
TEST(OverwritePrompt, RenameCancelledAsksAgainAndANewNameKeeps79Characters) {
  reset_settings();
  TempFolder folder;
  std::string existing = folder.file("a.txt", 10, kExistingTime, 0);
  std::string long_name = "renamed-" + std::string(92, 'n');  // 100 characters
  std::string old_shown, new_shown, hook;
  Driver driver([&](Driver& d) {
    // Waits for the overwrite dialog to close, so one that stayed open beneath Rename would be
    // recorded as a problem.
    d.press(d.wait_for("Confirm file replace"), IDC_REPLACE_RENAME);
    HWND rename = d.wait_for("Rename");
    old_shown = d.text(rename, IDC_RENAME_OLD);
    new_shown = d.text(rename, IDC_RENAME_NEW);
    hook = d.hooked_as(rename);
    d.press(rename, IDCANCEL);
    d.press(d.wait_for("Confirm file replace"), IDC_REPLACE_RENAME);
    rename = d.wait_for("Rename");
    d.set_text(rename, IDC_RENAME_NEW, long_name);
    d.press(rename, IDOK);
  });
  char name[1024], answer = 0;
  strcpy(name, existing.c_str());
  ask_overwrite(&answer, name, 10, dos_time_of(kArchivedTime));
  driver.finish();

  EXPECT_EQ(joined(driver.problems), "");
  EXPECT_EQ(hook, "RENAMEDLG");
  EXPECT_EQ(old_shown, existing);
  EXPECT_EQ(new_shown, existing);
  EXPECT_EQ(answer, 'R');
  // The buffer holds just what was typed, with no folder put in front: "renamed-" and 71 of the 92
  // letters, 79 characters in all.
  EXPECT_EQ(std::string(name), long_name.substr(0, 79));
  EXPECT_EQ(g_sfx.state, STATE_RUNNING);
}

TEST(OverwritePrompt, FoldersShowNoSizeAndMissingFilesNothing) {
  reset_settings();
  TempFolder folder;
  std::string existing_folder = folder.folder("sub");
  std::string missing = folder.path() + "\\gone.txt";
  struct Case {
    std::string name;
    uint32_t size;
    std::string size_old, size_new;
    // Whether both dates and the icon of the archived file are expected.
    bool dated;
  };
  // A folder shows no size of its own, and the archived size appears only when it is not 0. For a
  // missing file the sizes, the dates and the archived file's icon all stay empty, even with a
  // size of 5 passed in.
  const Case cases[] = {
      {existing_folder, 0, "", "", true},
      {existing_folder, 5, "", grouped(5) + " bytes", true},
      {missing, 5, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.size));
    std::string size_old, size_new, date_old, date_new;
    bool icon_new = false;
    Driver driver([&](Driver& d) {
      HWND dialog = d.wait_for("Confirm file replace");
      size_old = d.text(dialog, IDC_REPLACE_SIZE_OLD);
      size_new = d.text(dialog, IDC_REPLACE_SIZE_NEW);
      date_old = d.text(dialog, IDC_REPLACE_DATE_OLD);
      date_new = d.text(dialog, IDC_REPLACE_DATE_NEW);
      icon_new = d.has_icon(dialog, IDC_REPLACE_ICON_NEW);
      d.press(dialog, IDC_REPLACE_NO);
    });
    char name[1024], answer = 0;
    strcpy(name, c.name.c_str());
    ask_overwrite(&answer, name, c.size, dos_time_of(kArchivedTime));
    driver.finish();

    EXPECT_EQ(joined(driver.problems), "");
    EXPECT_EQ(answer, 'N');
    EXPECT_EQ(size_old, c.size_old);
    EXPECT_EQ(size_new, c.size_new);
    // Only its presence is compared, because the folder was created just now and its date is not a
    // fixed value.
    EXPECT_EQ(!date_old.empty(), c.dated);
    EXPECT_EQ(date_new, c.dated ? expected_time_text(kArchivedTime) : std::string());
    EXPECT_EQ(icon_new, c.dated);
  }
}

// The buffer carries the suggested name in and the accepted name out. The first call returns 1
// with the edited text; the second returns 0, and the "ignored" typed before Cancel must not reach
// the buffer.
TEST(NextVolumePrompt, OkTakesTheEditedNameCancelKeepsTheBuffer) {
  reset_settings();
  std::string shown, hook;
  Driver driver([&](Driver& d) {
    HWND dialog = d.wait_for("Next volume is required");
    shown = d.text(dialog, IDC_VOLUME_NAME);
    hook = d.hooked_as(dialog);
    d.set_text(dialog, IDC_VOLUME_NAME, "D:\\disk2\\set.part2.tuv");
    d.press(dialog, IDOK);
    dialog = d.wait_for("Next volume is required");
    d.set_text(dialog, IDC_VOLUME_NAME, "ignored");
    d.press(dialog, IDCANCEL);
  });
  char volume[1024] = "set.part2.tuv";
  int confirmed = ask_next_volume(volume);
  std::string after_ok = volume;
  int cancelled = ask_next_volume(volume);
  driver.finish();

  EXPECT_EQ(joined(driver.problems), "");
  EXPECT_EQ(shown, "set.part2.tuv");
  EXPECT_EQ(hook, "ASKNEXTVOL");
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(after_ok, "D:\\disk2\\set.part2.tuv");
  EXPECT_EQ(cancelled, 0);
  EXPECT_STREQ(volume, "D:\\disk2\\set.part2.tuv");
  // Cancel here is reported through the return value alone; the run state stays as it was, unlike
  // with the other two prompts.
  EXPECT_EQ(g_sfx.state, STATE_RUNNING);
}

// The file type list and the file name box of the open-file dialog.
HWND child_of_class(HWND dialog, const char* class_name, int id) {
  // The class is checked as well as the id, because different picker styles use the same id 0x47c
  // for different controls. A missing control leaves the class name empty, so the comparison fails
  // and null is returned.
  HWND child = GetDlgItem(dialog, id);
  char found[32] = "";
  if (child) GetClassNameA(child, found, sizeof found);
  return lstrcmpiA(found, class_name) == 0 ? child : nullptr;
}

std::vector<std::string> file_types(HWND picker) {
  std::vector<std::string> types;
  HWND list = child_of_class(picker, "ComboBox", 0x470);  // cmb1
  int count = list ? int(SendMessageA(list, CB_GETCOUNT, 0, 0)) : 0;
  for (int i = 0; i < count; i++) {
    // CB_GETLBTEXT takes no buffer size, so an entry must fit into these 512 bytes with its
    // terminator.
    char text[512] = "";
    SendMessageA(list, CB_GETLBTEXT, i, (LPARAM)text);
    types.push_back(text);
  }
  return types;
}

void type_file_name(Driver& d, HWND picker, const std::string& name) {
  // cmb13, an extended combo box in the explorer-style picker, else edt1.
  HWND box = child_of_class(picker, "ComboBoxEx32", 0x47c);
  // The extended combo box only wraps the edit control that takes the text. A null answer falls
  // through to the next kind of box.
  if (box) box = (HWND)SendMessageA(box, WM_USER + 7, 0, 0);  // CBEM_GETEDITCONTROL
  if (!box) box = child_of_class(picker, "ComboBox", 0x47c);
  if (!box) box = child_of_class(picker, "Edit", 0x480);
  if (box)
    SetWindowTextA(box, name.c_str());
  else
    d.problems.push_back("no file name box in the picker");
}

TEST(NextVolumePrompt, BrowseOffersTheVolumeNameAsFilterAndTakesTheChosenFile) {
  reset_settings();
  TempFolder folder;
  std::string chosen = folder.file("set.part3.tuv", 1, kExistingTime, 0);
  // 300 letters and the extension, which is longer than the filter list accepts but still fits the
  // 1024-byte name buffer.
  std::string long_volume = folder.path() + "\\" + std::string(300, 'v') + ".tuv";
  std::vector<std::string> types, long_types;
  std::string after_browse, after_cancelled_browse;
  Driver driver([&](Driver& d) {
    HWND dialog = d.wait_for("Next volume is required");
    // click() and not press(), because the volume dialog stays open behind the picker and its
    // handle is used again afterwards.
    d.click(dialog, IDC_VOLUME_BROWSE);
    HWND picker = d.wait_for("Next volume");
    types = file_types(picker);
    type_file_name(d, picker, chosen);
    d.press(picker, IDOK);
    // The chosen path must already stand in the edit field here, before OK copies it into the
    // caller's buffer.
    after_browse = d.text(dialog, IDC_VOLUME_NAME);
    d.press(dialog, IDOK);

    // A name too long for the filter list leaves only "All files".
    dialog = d.wait_for("Next volume is required");
    d.click(dialog, IDC_VOLUME_BROWSE);
    picker = d.wait_for("Next volume");
    long_types = file_types(picker);
    d.press(picker, IDCANCEL);
    after_cancelled_browse = d.text(dialog, IDC_VOLUME_NAME);
    d.press(dialog, IDCANCEL);
  });
  char volume[1024];
  strcpy(volume, (folder.path() + "\\set.part2.tuv").c_str());
  int confirmed = ask_next_volume(volume);
  std::string confirmed_name = volume;
  // The first call left the chosen file's name in the buffer, so the long name is put in for the
  // second round.
  strcpy(volume, long_volume.c_str());
  int cancelled = ask_next_volume(volume);
  driver.finish();

  EXPECT_EQ(joined(driver.problems), "");
  // The filter entry is the bare file name, without the folder that stood in the buffer.
  EXPECT_EQ(types, (std::vector<std::string>{"set.part2.tuv", "All files"}));
  EXPECT_EQ(after_browse, chosen);
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(confirmed_name, chosen);
  EXPECT_EQ(long_types, std::vector<std::string>{"All files"});
  // A cancelled picker must leave the edit field as it was.
  EXPECT_EQ(after_cancelled_browse, long_volume);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(std::string(volume), long_volume);
}

}  // namespace
