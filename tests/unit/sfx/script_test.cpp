// The script interpreter on a real system: which commands act in which phase,
// the settings they leave, the destination with its registry memory, the
// temporary-folder name and question, and Delete in a scratch folder. Tests
// that need windows are skipped when there is no display.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "extract/options.h"
#include "platform/error_state.h"
#include "platform/runtime.h"
#include "sfx/resource_ids.h"
#include "sfx/script.h"
#include "sfx/sfx_settings.h"
#include "support/test_host.h"
#include "unit/platform/fs_test_folder.h"

namespace fs = std::filesystem;

namespace {

// The Silent and Overwrite tests go through these phases one at a time and expect the same result
// in each. The tests for commands tied to one phase write out their own lists instead.
const ScriptPhase ALL_PHASES[] = {PHASE_PRESCAN, PHASE_INIT,     PHASE_LICENSE,   PHASE_TEMP,
                                  PHASE_PRESETUP, PHASE_DELETE, PHASE_SHORTCUTS, PHASE_SETUP};
// Lies under HKEY_CURRENT_USER. SavedDestinationTest reads and deletes its value here directly, so
// this has to stay the key that save_destination writes to.
const char SAVED_KEY[] = "Software\\Tuv SFX";

// The run's record the Overwrite command writes into, as the module's own.
ExtractOptions g_run;

// The two texts are heap blocks owned by g_sfx, so they are freed before the memset wipes the
// pointers to them. The memset also clears g_sfx.run, which is why the record is attached again
// last: Overwrite reaches g_run through that pointer.
void reset_settings() {
  heap_free(g_sfx.start_text);
  heap_free(g_sfx.license_text);
  std::memset(&g_sfx, 0, sizeof(g_sfx));
  g_run.overwrite = OVERWRITE_ASK;
  g_sfx.run = &g_run;
}

// Each phase is a separate pass over the whole script, in the order given, and the settings of one
// pass are still there in the next. That is how a SavePath line below a Path line can take effect:
// the prescan has read it before PHASE_INIT gets to Path.
void run(const std::string& script, std::initializer_list<ScriptPhase> phases, HWND dialog = nullptr) {
  for (ScriptPhase phase : phases) run_script(dialog, script.c_str(), phase);
}

// Building a std::string from a null pointer is undefined. The marker also keeps a text that was
// never set apart from one that is set but empty.
std::string text_or_none(const char* text) { return text ? text : "<none>"; }

// A top-level window with the destination combo box as child 101: enough for
// the commands that set a caption or the destination.
struct TestWindow {
  HWND window = nullptr;
  HWND combo = nullptr;

  TestWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // STATIC is a class the system predefines, so nothing has to be registered. Without WS_VISIBLE
    // the window stays hidden, yet its caption and its child can be used as usual.
    window = CreateWindowExA(0, "STATIC", "start", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200, nullptr,
                             nullptr, instance, nullptr);
    // Without a parent the combo box is not tried and stays null, so ready() reports either
    // failure. The box has no CBS_SORT style, which lets combo_items() show the order in which
    // entries were added.
    if (window)
      combo = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 0, 0, 300, 100,
                              window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_START_DESTINATION)),
                              instance, nullptr);
  }
  // Destroying the parent destroys the combo box with it.
  ~TestWindow() {
    if (window) DestroyWindow(window);
  }
  bool ready() const { return window && combo; }

  std::string caption() const {
    char text[1024];
    GetWindowTextA(window, text, sizeof(text));
    return text;
  }
  std::string combo_text() const {
    char text[1024];
    GetWindowTextA(combo, text, sizeof(text));
    return text;
  }
  // CB_GETLBTEXT is not told the size of the buffer, so entries must stay below 1024 characters.
  // If the count fails it is CB_ERR, which is negative, and the loop does not run.
  std::vector<std::string> combo_items() const {
    std::vector<std::string> items;
    LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      char text[1024];
      SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      items.push_back(text);
    }
    return items;
  }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// leave the test body itself, before the missing window is used.
#define REQUIRE_WINDOW(w)  \
  if (!(w).ready())        \
  GTEST_SKIP() << "no display for windows: run under xvfb-run"

// Answers every message box of this thread that shows up while it lives, and
// records its question and caption.
class BoxAnswerer {
public:
  struct Box {
    std::string question, caption;
  };
  // A message box blocks the test, but its own modal loop dispatches messages for the thread. A
  // timer without a window is therefore still served while the box is open, and on_timer can
  // answer from inside. The timer callback carries no object pointer, so current_ holds the
  // instance, and one instance at a time may be alive.
  explicit BoxAnswerer(int answer) : answer_(answer) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 20, on_timer);
  }
  ~BoxAnswerer() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  const std::vector<Box>& boxes() const { return boxes_; }

private:
  static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
    // KillTimer does not take back a timer message that is already queued, so a late call can
    // arrive after the destructor has cleared current_.
    if (current_) EnumThreadWindows(GetCurrentThreadId(), on_window, 0);
  }
  // Looks at one top-level window of the thread and returns TRUE so that the enumeration goes on
  // to the others. Message boxes have the dialog class "#32770". One that is not visible yet is
  // passed over without being noted, so a later tick finds it again.
  static BOOL CALLBACK on_window(HWND window, LPARAM) {
    char class_name[32];
    GetClassNameA(window, class_name, sizeof(class_name));
    if (std::strcmp(class_name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    // The timer fires every 20 ms and a box can outlive the tick that answered it. Without this
    // list it would be recorded twice, and the tests that expect exactly one box would fail.
    for (HWND seen : current_->answered_)
      if (seen == window) return TRUE;
    current_->answered_.push_back(window);
    char question[1024] = "", caption[1024];
    EnumChildWindows(window, message_text, reinterpret_cast<LPARAM>(question));
    GetWindowTextA(window, caption, sizeof(caption));
    current_->boxes_.push_back({question, caption});
    // Posted, not sent: the box handles this as a click on the button with that id once the
    // callback has returned to its message loop.
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(current_->answer_, BN_CLICKED), 0);
    return TRUE;
  }

  // The message is the text of the box's static control that is not its icon.
  static BOOL CALLBACK message_text(HWND child, LPARAM result) {
    char class_name[32];
    GetClassNameA(child, class_name, sizeof(class_name));
    if (_stricmp(class_name, "Static") != 0) return TRUE;
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return TRUE;
    // The size has to match the question buffer in on_window, whose address arrives as a bare
    // LPARAM. Returning FALSE afterwards ends the enumeration at the first matching control.
    GetWindowTextA(child, reinterpret_cast<char*>(result), 1024);
    return FALSE;
  }

  static inline BoxAnswerer* current_ = nullptr;
  int answer_;
  UINT_PTR timer_;
  std::vector<HWND> answered_;
  std::vector<Box> boxes_;
};

// Fixture for tests that run scripts against g_sfx in a scratch folder. Settings are reset on both
// sides of a test, so it starts from zeroed settings and leaves no heap text behind. The base
// class is set up first and torn down last.
class ScriptTest : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    reset_settings();
  }
  void TearDown() override {
    reset_settings();
    TempFolderTest::TearDown();
  }
};

// ---- Silent, Overwrite, TempMode in the prescan, SavePath ----------------------

TEST_F(ScriptTest, SilentRules) {
  // The value of silent_mode before and after one script. No value, an empty one or a non-digit
  // gives 2. Of several digits the first counts, so "SILENT=45" turns 3 into 4. The value 1
  // sticks, while 2 can still be set back to 0 by a later line.
  struct Case {
    int before;
    const char* script;
    int after;
  };
  const Case cases[] = {
      {0, "Silent=1\nSilent=0", 1},  // 1 cannot be undone
      {1, "Silent=0", 1},            // neither can the switch
      {0, "Silent=2\nSilent=0", 0},
      {0, "Silent", 2},
      {0, "Silent=", 2},
      {0, "Silent=x", 2},
      {0, "Silent=7", 7},
      {3, "SILENT=45", 4},
      {2, "Silent = 0", 2},  // the name "Silent " is no command
      {0, "TempMode", 2},    // prescan only: see below
  };
  for (const Case& c : cases) {
    for (ScriptPhase phase : ALL_PHASES) {
      if (std::strcmp(c.script, "TempMode") == 0 && phase != PHASE_PRESCAN) continue;
      // Reset for each phase as well as each case, so that a result left by one phase cannot make
      // the next one pass.
      reset_settings();
      g_sfx.silent_mode = c.before;
      run(c.script, {phase});
      EXPECT_EQ(g_sfx.silent_mode, c.after) << c.script << " in phase " << phase;
    }
  }
}

TEST_F(ScriptTest, OverwriteRules) {
  // Every case starts from a policy that no command produces.
  const OverwritePolicy untouched = static_cast<OverwritePolicy>(0x7F);
  // Without a value the policy is OVERWRITE_ALL, and a value that is not recognised leaves the
  // policy alone. In the last case the second line wins over the 2 before it: the command name may
  // be in any case and "1x" is read as 1.
  struct Case {
    const char* script;
    OverwritePolicy policy;
  };
  const Case cases[] = {
      {"Overwrite", OVERWRITE_ALL},    {"Overwrite=", OVERWRITE_ALL},
      {"Overwrite=0", OVERWRITE_ASK},  {"Overwrite=1", OVERWRITE_ALL},
      {"Overwrite=2", OVERWRITE_NONE}, {"Overwrite=3", untouched},
      {"Overwrite=x", untouched},      {"Overwrite=2\noverwrite=1x", OVERWRITE_ALL},
  };
  for (const Case& c : cases) {
    for (ScriptPhase phase : ALL_PHASES) {
      g_run.overwrite = untouched;
      run(c.script, {phase});
      EXPECT_EQ(int(g_run.overwrite), int(c.policy)) << c.script << " in phase " << phase;
    }
  }
}

TEST_F(ScriptTest, PrescanSettings) {
  run("TempMode\nSavePath", {PHASE_INIT, PHASE_TEMP, PHASE_LICENSE, PHASE_DELETE, PHASE_SHORTCUTS});
  EXPECT_FALSE(g_sfx.temp_mode);
  EXPECT_FALSE(g_sfx.save_path);
  EXPECT_EQ(g_sfx.silent_mode, 0);

  // In the prescan TempMode raises silent_mode from 0 to 2. The later parts of this test show the
  // limits: a Silent=0 on a following line sets it back to 0, and a mode that is already 3 is not
  // replaced by 2.
  run("SavePath\nTempMode", {PHASE_PRESCAN});
  EXPECT_TRUE(g_sfx.temp_mode);
  EXPECT_TRUE(g_sfx.save_path);
  EXPECT_EQ(g_sfx.silent_mode, 2);  // extraction starts by itself

  reset_settings();
  run("TempMode\nSilent=0", {PHASE_PRESCAN});  // lines act in their order
  EXPECT_TRUE(g_sfx.temp_mode);
  EXPECT_EQ(g_sfx.silent_mode, 0);

  reset_settings();
  g_sfx.silent_mode = 3;
  run("TempMode", {PHASE_PRESCAN});
  EXPECT_EQ(g_sfx.silent_mode, 3);
}

// ---- Text and License -------------------------------------------------------------

TEST_F(ScriptTest, TextJoinsValuesAndBlocks) {
  SetEnvironmentVariableA("TUV_SCRIPT_TEST", "abc");
  // A Text line with a value adds that value, with variables expanded and any '=' or ',' kept. One
  // without a value adds the block of lines below it, unexpanded, each ending in CR LF. Pieces are
  // joined with "<br>", but not after an empty start: "Text=" and then "Text=b" gives "b", not
  // "<br>b".
  struct Case {
    const char* script;
    const char* start_text;
  };
  const Case cases[] = {
      {"Text=a\nText=b", "a<br>b"},
      {"Text\n{\na  \nb\n}\nText=c", "a\r\nb\r\n<br>c"},
      {"Text=%TUV_SCRIPT_TEST%", "abc"},
      {"Text\n%TUV_SCRIPT_TEST%", "%TUV_SCRIPT_TEST%\r\n"},
      {"Text=\nText=b", "b"},  // nothing to join to yet
      {"Text=a=b,c", "a=b,c"},
      {"Title=x", "<none>"},
  };
  for (const Case& c : cases) {
    reset_settings();
    // These passes must leave start_text null, so that what the PHASE_INIT pass yields comes from
    // that pass alone.
    run(c.script, {PHASE_PRESCAN, PHASE_TEMP, PHASE_LICENSE, PHASE_DELETE});
    EXPECT_EQ(g_sfx.start_text, nullptr) << c.script << ": Text acts only in PHASE_INIT";
    run(c.script, {PHASE_INIT});
    EXPECT_EQ(text_or_none(g_sfx.start_text), c.start_text) << c.script;
  }
}

TEST_F(ScriptTest, LicenseTakesTheBlockOfTheLastCommand) {
  // The first License takes "first" up to the '}'. The second takes "second" and replaces the
  // earlier block, where Text would have joined the two. The value "Terms" is meant for the
  // caption and never becomes part of the text.
  const std::string script = "License=Terms\n{\nfirst  \n}\nText=t\nLicense\nsecond\n}";
  run(script, {PHASE_PRESCAN, PHASE_INIT, PHASE_TEMP});
  EXPECT_EQ(g_sfx.license_text, nullptr);
  run(script, {PHASE_LICENSE});
  EXPECT_EQ(text_or_none(g_sfx.license_text), "second\r\n");
  reset_settings();
  run("License=a=b\nline", {PHASE_LICENSE});  // a '=' changes nothing
  EXPECT_EQ(text_or_none(g_sfx.license_text), "line\r\n");
}

TEST_F(ScriptTest, CaptionsOfTitleAndLicense) {
  TestWindow window;
  REQUIRE_WINDOW(window);
  SetEnvironmentVariableA("TUV_SCRIPT_TEST", "abc");
  run("Title=Setup of %TUV_SCRIPT_TEST%", {PHASE_PRESCAN, PHASE_TEMP, PHASE_LICENSE}, window.window);
  EXPECT_EQ(window.caption(), "start");
  run("Title=Setup of %TUV_SCRIPT_TEST%", {PHASE_INIT}, window.window);
  EXPECT_EQ(window.caption(), "Setup of abc");
  // Title without a value still acts and empties the caption. License, below, leaves the caption
  // as it is when its value is missing or empty.
  run("Title", {PHASE_INIT}, window.window);
  EXPECT_EQ(window.caption(), "");

  run("License=Terms of use\n}", {PHASE_LICENSE}, window.window);
  EXPECT_EQ(window.caption(), "Terms of use");
  run("License\n}\nLicense=\n}", {PHASE_LICENSE}, window.window);  // an empty value keeps it
  EXPECT_EQ(window.caption(), "Terms of use");
}

// ---- Path and the saved destination -------------------------------------------------

std::string program_files() {
  char folder[MAX_PATH];
  // An empty result stands for failure. PathForms asserts against it first, since its expected
  // paths would otherwise begin with a bare backslash.
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder))) return "";
  return folder;
}

TEST_F(ScriptTest, PathForms) {
  const std::string programs = program_files();
  ASSERT_FALSE(programs.empty());
  struct Case {
    std::string value, destination;
  };
  // Quotes go first, each end by itself, so a single leading or trailing one is removed too. Then
  // a leading ".\" is dropped, a drive or a leading backslash keeps the path as it is, and
  // anything else is put under the program files folder. For example, "\".\\q\"" loses its quotes,
  // becomes ".\q" and ends as "q".
  const Case cases[] = {
      {".\\sub", "sub"},
      {"C:\\x", "C:\\x"},
      {"\\x", "\\x"},
      {"d:", "d:"},
      {"App", programs + "\\App"},
      {"App\\Sub Dir", programs + "\\App\\Sub Dir"},
      {"\"C:\\a b\"", "C:\\a b"},
      {"\"C:\\a b", "C:\\a b"},
      {"C:\\a b\"", "C:\\a b"},
      {"\".\\q\"", "q"},
      {"\"App\"", programs + "\\App"},
      {"./x", programs + "\\./x"},  // only ".\" is relative
  };
  for (const Case& c : cases) {
    reset_settings();
    run("Path=" + c.value, {PHASE_PRESCAN, PHASE_TEMP, PHASE_LICENSE});
    EXPECT_STREQ(g_sfx.script_destination, "") << c.value;
    run("Path=" + c.value, {PHASE_INIT});
    EXPECT_EQ(g_sfx.script_destination, c.destination) << c.value;
  }
  reset_settings();
  run("Path", {PHASE_INIT});
  EXPECT_EQ(g_sfx.script_destination, programs + "\\");
}

TEST_F(ScriptTest, OverlongPathIsCut) {
  run("Path=C:\\" + std::string(3000, 'p'), {PHASE_INIT});
  // The destination holds 1023 characters and a terminator: 3 for "C:\" leave room for 1020 of the
  // 3000. In the second half the program files prefix counts towards the same 1023.
  EXPECT_EQ(std::string(g_sfx.script_destination), "C:\\" + std::string(1020, 'p'));
  run("Path=" + std::string(3000, 'r'), {PHASE_INIT});
  std::string expected = program_files() + "\\" + std::string(3000, 'r');
  EXPECT_EQ(std::string(g_sfx.script_destination), expected.substr(0, 1023));
}

TEST_F(ScriptTest, PathFillsTheDestinationBox) {
  TestWindow window;
  REQUIRE_WINDOW(window);
  run("Path=C:\\Target", {PHASE_PRESCAN, PHASE_INIT}, window.window);
  EXPECT_EQ(window.combo_text(), "C:\\Target");
  EXPECT_EQ(window.combo_items(), std::vector<std::string>{"C:\\Target"});
}

// Fixture for the destination remembered in the registry. The process id in the path gives each
// test process a value name of its own, and the value is deleted before and after every test, so a
// stored folder cannot leak from one test into the next.
class SavedDestinationTest : public ScriptTest {
protected:
  void SetUp() override {
    ScriptTest::SetUp();
    default_destination_ =
        "C:\\TuvScriptTest\\" + std::to_string(GetCurrentProcessId()) + "/App";
    // The value name is the default path with ':', '\' and '/' each turned into '%'. The default
    // above mixes both slashes on purpose of the check: for process 12, "C:\TuvScriptTest\12/App"
    // becomes "C%%TuvScriptTest%12%App".
    value_name_ = "C%%TuvScriptTest%" + std::to_string(GetCurrentProcessId()) + "%App";
    delete_value();
  }
  void TearDown() override {
    delete_value();
    ScriptTest::TearDown();
  }

  // A missing key or value is not an error here: opening does not create the key, and the result
  // of the deletion is not looked at. The key itself stays.
  void delete_value() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SAVED_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, value_name_.c_str());
      RegCloseKey(key);
    }
  }
  // The saved value read straight from the registry; "<none>" when absent.
  std::string saved_value() {
    char data[1024];
    DWORD size = sizeof(data), type = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SAVED_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
      return "<none>";
    LONG result = RegQueryValueExA(key, value_name_.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return "<none>";
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_GT(size, 0u);
    EXPECT_EQ(data[size - 1], 0) << "the terminator is stored";
    // The size reported for the value includes the stored terminator, which is left out of the
    // string.
    return std::string(data, size - 1);
  }

  std::string default_destination_, value_name_;
};

TEST_F(SavedDestinationTest, ValueName) {
  char name[1024];
  destination_value_name("C:\\Program Files\\App", name);
  EXPECT_STREQ(name, "C%%Program Files%App");
  destination_value_name(default_destination_.c_str(), name);
  EXPECT_EQ(name, value_name_);
  destination_value_name(std::string(2000, ':').c_str(), name);
  EXPECT_EQ(std::string(name), std::string(1023, '%'));
}

TEST_F(SavedDestinationTest, RememberedOnlyWithSavePath) {
  run("Path=" + default_destination_, {PHASE_PRESCAN, PHASE_INIT});
  EXPECT_EQ(g_sfx.script_destination, default_destination_);
  save_destination("D:\\Elsewhere");
  EXPECT_EQ(saved_value(), "<none>");

  // SavePath after Path still counts: the prescan comes first.
  reset_settings();
  run("Path=" + default_destination_ + "\nSavePath", {PHASE_PRESCAN, PHASE_INIT});
  ASSERT_TRUE(g_sfx.save_path);
  save_destination("D:\\Elsewhere");
  EXPECT_EQ(saved_value(), "D:\\Elsewhere");

  char destination[1024];
  std::strcpy(destination, default_destination_.c_str());
  // The buffer is both input and output: it goes in holding the default and comes back holding the
  // saved folder. With save_path off, further down, it comes back unchanged.
  load_saved_destination(destination);
  EXPECT_EQ(std::string(destination), "D:\\Elsewhere");

  // The next run starts from the saved folder; the default stays the script's.
  reset_settings();
  run("SavePath\nPath=" + default_destination_, {PHASE_PRESCAN, PHASE_INIT});
  // The default has to survive because the registry value is named after it. With the saved folder
  // in its place, the next save would go under a different name.
  EXPECT_EQ(g_sfx.script_destination, default_destination_);

  g_sfx.save_path = false;
  std::strcpy(destination, default_destination_.c_str());
  load_saved_destination(destination);
  EXPECT_EQ(destination, default_destination_);

  // Without a default destination nothing is written.
  reset_settings();
  g_sfx.save_path = true;
  // Saving is switched on, but the reset has emptied script_destination, so there is no default to
  // name a value after. The earlier value must still be there.
  save_destination("D:\\Third");
  EXPECT_EQ(saved_value(), "D:\\Elsewhere");
}

TEST_F(SavedDestinationTest, BoxShowsTheSavedFolderAndListsBoth) {
  TestWindow window;
  REQUIRE_WINDOW(window);
  // Set by hand so that a saved value exists before the script first runs. The reset after the
  // save then ensures that "D:\Saved" can reach the box only by way of the registry.
  g_sfx.save_path = true;
  std::strcpy(g_sfx.script_destination, default_destination_.c_str());
  save_destination("D:\\Saved");
  reset_settings();

  const std::string script = "SavePath\nPath=" + default_destination_;
  run(script, {PHASE_PRESCAN, PHASE_INIT}, window.window);
  EXPECT_EQ(window.combo_text(), "D:\\Saved");
  EXPECT_EQ(window.combo_items(), (std::vector<std::string>{default_destination_, "D:\\Saved"}));

  // A saved folder equal to the default is listed once.
  std::strcpy(g_sfx.script_destination, default_destination_.c_str());
  save_destination(default_destination_.c_str());
  // A new window, because the first combo box already holds two entries. PHASE_INIT is enough for
  // this pass: save_path is still on from the prescan above.
  TestWindow second;
  REQUIRE_WINDOW(second);
  run(script, {PHASE_INIT}, second.window);
  EXPECT_EQ(second.combo_text(), default_destination_);
  EXPECT_EQ(second.combo_items(), std::vector<std::string>{default_destination_});
}

// ---- TempMode ------------------------------------------------------------------

class TempModeTest : public ScriptTest {
protected:
  void SetUp() override {
    ScriptTest::SetUp();
    char old[1024];
    DWORD length = GetEnvironmentVariableA("TMP", old, sizeof(old));
    // For a buffer that is too small the call returns the size it needs and not a copied length,
    // so a length below the buffer size means that old holds the value. Zero means there is
    // nothing to put back, and TearDown then removes the variable by passing null.
    had_tmp_ = length > 0 && length < sizeof(old);
    if (had_tmp_) old_tmp_ = old;
    // The system's temporary folder is the scratch folder while the test runs.
    SetEnvironmentVariableA("TMP", (folder_.string() + "\\").c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("TMP", had_tmp_ ? old_tmp_.c_str() : nullptr);
    ScriptTest::TearDown();
  }
  // The temporary folder name, checked to lie in the scratch folder.
  std::string chosen_name() {
    char name[1024];
    choose_temp_folder(name);
    fs::path path(name);
    // Compared as folders and not as text, since the system may spell the same path differently,
    // for instance with short names.
    EXPECT_TRUE(fs::equivalent(path.parent_path(), folder_)) << name;
    return path.filename().string();
  }

  bool had_tmp_ = false;
  std::string old_tmp_;
};

TEST_F(TempModeTest, FirstFreeNumber) {
  EXPECT_EQ(chosen_name(), "TuvSFX0");
  fs::create_directory("TuvSFX0");
  write_file("TuvSFX1", "a file counts too");
  EXPECT_EQ(chosen_name(), "TuvSFX2");
  fs::create_directory("TuvSFX3");
  // TuvSFX3 is taken but 2 is still free: the lowest free number is chosen, not the one after the
  // highest.
  EXPECT_EQ(chosen_name(), "TuvSFX2");
}

TEST_F(TempModeTest, NoQuestionWithoutValueOrWithTheSwitch) {
  // Answers No, so a question asked by mistake would be recorded and would also set temp_declined.
  BoxAnswerer answerer(IDNO);
  run("TempMode", {PHASE_TEMP});
  run("TempMode=", {PHASE_TEMP});
  g_sfx.silent_switch = true;
  run("TempMode=Go on?@Setup", {PHASE_TEMP});
  EXPECT_TRUE(answerer.boxes().empty());
  // Without a window a message box fails at once, which would count as No.
  EXPECT_FALSE(g_sfx.temp_declined);
  EXPECT_EQ(g_sfx.state, STATE_RUNNING);
  EXPECT_FALSE(g_sfx.temp_mode) << "set by the prescan only";
}

TEST_F(TempModeTest, NameGoesToTheDestinationBox) {
  TestWindow window;
  REQUIRE_WINDOW(window);
  fs::create_directory("TuvSFX0");
  char expected[1024];
  // Choosing a name creates nothing, so the script run below arrives at the same one. TuvSFX0 is
  // taken, which makes it TuvSFX1 both times.
  choose_temp_folder(expected);
  run("TempMode\nPath=C:\\Other", {PHASE_PRESCAN}, window.window);
  EXPECT_EQ(window.combo_text(), "");
  run("TempMode", {PHASE_TEMP}, window.window);
  EXPECT_EQ(window.combo_text(), expected);
  EXPECT_FALSE(fs::exists(expected)) << "the folder is made later, when extraction begins";
}

// Each message box takes a while to appear under some systems: few cases.
TEST_F(TempModeTest, QuestionAndCaption) {
  TestWindow window;
  REQUIRE_WINDOW(window);
  struct Case {
    const char* value;
    const char* question;
    const char* caption;
  };
  // With text after an '@' and no comma, the '@' separates question and caption. Otherwise the
  // comma-separated fields are used. Escapes are resolved in the question alone: in the last case
  // "\n" becomes a line break and "\\n" becomes a backslash followed by n, while the caption keeps
  // its "\n".
  const Case cases[] = {
      {"Install now?@Setup", "Install now?", "Setup"},
      {"Go on?,Setup", "Go on?", "Setup"},
      {"Go on?@", "Go on?@", ""},          // nothing after '@': the comma form
      {"a@b,c", "a@b", "c"},               // a comma: the comma form
      {"One\\nTwo \\\\n@Cap\\n", "One\nTwo \\n", "Cap\\n"},  // the caption stays as written
  };
  for (const Case& c : cases) {
    reset_settings();
    BoxAnswerer answerer(IDYES);
    run(std::string("TempMode=") + c.value, {PHASE_TEMP}, window.window);
    // ASSERT, because boxes()[0] is read next and must not be touched when no box came up.
    ASSERT_EQ(answerer.boxes().size(), 1u) << c.value;
    EXPECT_EQ(answerer.boxes()[0].question, c.question) << c.value;
    EXPECT_EQ(answerer.boxes()[0].caption, c.caption) << c.value;
    EXPECT_FALSE(g_sfx.temp_declined);
    EXPECT_EQ(g_sfx.state, STATE_RUNNING);
  }
}

TEST_F(TempModeTest, NoEndsTheRunAndTheScanGoesOn) {
  TestWindow window;
  REQUIRE_WINDOW(window);
  BoxAnswerer answerer(IDNO);
  // Silent=5 stands after the declined question. Finding 5 in silent_mode shows that the rest of
  // the script was still read.
  run("TempMode=Install?@Setup\nSilent=5", {PHASE_TEMP}, window.window);
  EXPECT_EQ(answerer.boxes().size(), 1u);
  EXPECT_TRUE(g_sfx.temp_declined);
  EXPECT_EQ(g_sfx.state, STATE_CANCELLED);
  EXPECT_EQ(g_sfx.silent_mode, 5);
}

// ---- Delete ----------------------------------------------------------------------

TEST_F(ScriptTest, DeleteRemovesMatchesOfTheCurrentFolder) {
  write_file("a.tmp", "a");
  write_file("b.TMP", "b");
  write_file("ro.tmp", "r");
  SetFileAttributesA("ro.tmp", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  write_file("keep.txt", "k");
  fs::create_directories("sub.tmp/deeper");
  write_file("sub.tmp/deeper/inner.txt", "i");
  fs::create_directory("other");
  write_file("other/x.tmp", "x");

  run("Delete=*.tmp", {PHASE_PRESCAN, PHASE_INIT, PHASE_LICENSE, PHASE_TEMP, PHASE_PRESETUP,
                       PHASE_SHORTCUTS, PHASE_SETUP});
  for (const char* name : {"a.tmp", "b.TMP", "ro.tmp", "sub.tmp", "keep.txt", "other/x.tmp"})
    EXPECT_TRUE(fs::exists(name)) << name << ": Delete acts only in PHASE_DELETE";

  // The mask takes files in any letter case, read-only and hidden ones, and folders with all they
  // contain. It does not reach down into folders that do not match, so other/x.tmp stays.
  run("Delete=*.tmp", {PHASE_DELETE});
  for (const char* name : {"a.tmp", "b.TMP", "ro.tmp", "sub.tmp"})
    EXPECT_FALSE(fs::exists(name)) << name;
  for (const char* name : {"keep.txt", "other", "other/x.tmp"}) EXPECT_TRUE(fs::exists(name)) << name;

  run("Delete=other\\x.tmp\nDelete=keep.txt\nDelete=missing*", {PHASE_DELETE});
  EXPECT_FALSE(fs::exists("other/x.tmp"));
  EXPECT_FALSE(fs::exists("keep.txt"));
  // The full listing also shows that nothing was merely renamed, as happens to entries that cannot
  // be deleted, and that "missing*" passed without effect.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(".")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"other"});
}

TEST_F(ScriptTest, DeleteRefusesAMaskThatDoesNotFit) {
  write_file("a", "a");
  fs::create_directory("d");
  // The system drops trailing blanks from a search name: cut short, this mask
  // would match everything.
  run("Delete=*" + std::string(1100, ' '), {PHASE_DELETE});
  // Cut at whatever length, a row of '*' still matches everything, so this too must be refused
  // whole and not shortened.
  run("Delete=" + std::string(3000, '*'), {PHASE_DELETE});
  EXPECT_TRUE(fs::exists("a"));
  EXPECT_TRUE(fs::exists("d"));
}

// The destination is the current folder: masks that lead out of it delete
// nothing, are each logged and make the run's code a warning, while a mask
// inside it still acts.
TEST_F(ScriptTest, DeleteStaysInsideTheCurrentFolder) {
  write_file("outside.txt", "o");
  fs::create_directories("dest/sub");
  write_file("dest/old.txt", "x");
  const std::string absolute = engine_path((folder_ / "outside.txt").string());
  // Each mask leaves dest by a different road. From dest, "sub\..\..\outside.txt" goes down one
  // folder and up two. Dropping two characters from the absolute path removes the drive and leaves
  // a path from the root, and ".. " is the parent with a trailing blank.
  const std::string masks[] = {"..\\outside.txt", "sub\\..\\..\\outside.txt", "sub/../../*.txt", absolute,
                               absolute.substr(2), ".. \\outside.txt"};
  std::string script;
  for (const std::string& mask : masks) script += "Delete=" + mask + "\n";
  reset_test_host();
  reset_error_state();
  fs::current_path("dest");
  // The last mask climbs too, but "sub\..\old.txt" comes back to dest itself, so old.txt must go
  // even after six refused masks.
  run(script + "Delete=sub\\..\\old.txt", {PHASE_DELETE});
  fs::current_path(folder_);
  EXPECT_EQ(read_file("outside.txt"), "o");
  EXPECT_FALSE(fs::exists("dest/old.txt"));
  EXPECT_TRUE(fs::exists("dest/sub"));
  std::vector<std::string> expected;
  for (const std::string& mask : masks) expected.push_back("Skipping " + mask);
  EXPECT_EQ(test_host().errors(), expected);
  EXPECT_EQ(g_error_state.exit_code, EXIT_WARNING);
}

TEST(ScriptRoot, RootFolders) {
  // A drive counts as a root with or without its backslash, and so does a network share. One more
  // name after either makes it an ordinary folder. Empty text and a bare "\\" count as roots too.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\", true},          {"c:\\", true},           {"C:", true},
      {"C:\\x", false},        {"C:\\Program Files", false},
      {"\\\\srv\\share", true}, {"\\\\srv\\share\\", true}, {"\\\\s\\a", true},
      {"\\\\srv\\share\\x", false}, {"\\\\srv\\share\\dir\\sub", false},
      {"\\\\", true},          {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_root_folder(c.first), c.second) << c.first;
}

// A file that cannot be deleted is moved to the first free name.N.tmp and
// deleted at the next restart. Here a file held open inside a folder keeps the
// folder from going, so the folder takes that road.
TEST_F(ScriptTest, DeleteMovesWhatItCannotDelete) {
  fs::create_directory("locked");
  write_file("locked/in_use", "i");
  write_file("locked/free", "f");
  write_file("locked.0.tmp", "taken");
  // The handle shares reading but not deletion, so the file cannot be deleted until it is closed.
  // With locked.0.tmp already taken, the folder is expected to end up as locked.1.tmp.
  HANDLE held = CreateFileA("locked\\in_use", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const char* session_key = "System\\CurrentControlSet\\Control\\Session Manager";
  run("Delete=locked", {PHASE_DELETE});
  CloseHandle(held);

  EXPECT_FALSE(fs::exists("locked"));
  EXPECT_TRUE(fs::exists("locked.1.tmp/in_use"));
  EXPECT_EQ(read_file("locked.0.tmp"), "taken");

  // The restart list names the moved folder; take our entries out again.
  HKEY key;
  // Opening this key for writing needs administrator rights, so the test fails here without them.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, session_key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  std::vector<char> data(65536);
  DWORD size = static_cast<DWORD>(data.size()), type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                             reinterpret_cast<BYTE*>(data.data()), &size),
            ERROR_SUCCESS);
  // Pairs of source and target; an empty target means deletion.
  const std::string moved = (folder_ / "locked.1.tmp").string();
  std::string kept;
  bool found = false;
  // The list is a run of terminated strings ended by an empty one. Each step takes a source and
  // its target and moves past both terminators. An empty target therefore advances by one, and an
  // empty source ends the loop.
  for (size_t pos = 0; pos < size && data[pos];) {
    std::string source = data.data() + pos;
    pos += source.size() + 1;
    std::string target = pos < size ? data.data() + pos : "";
    pos += target.size() + 1;
    // Compared at the end of the string and without regard to case, because the system stores the
    // source with a prefix in front of the path.
    bool ours = source.size() >= moved.size() &&
                _stricmp(source.substr(source.size() - moved.size()).c_str(), moved.c_str()) == 0;
    if (ours) {
      found = true;
      EXPECT_EQ(target, "") << "deleted, not renamed, at the restart";
    } else {
      kept += source + '\0' + target + '\0';
    }
  }
  EXPECT_TRUE(found) << "no restart entry for " << moved;
  // Entries of other programs are written back unchanged. The size of kept plus one takes in the
  // string's own terminator, which serves as the empty string that closes the list. If nothing is
  // left, the value is removed altogether.
  if (kept.empty())
    RegDeleteValueA(key, "PendingFileRenameOperations");
  else
    RegSetValueExA(key, "PendingFileRenameOperations", 0, REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(kept.c_str()), static_cast<DWORD>(kept.size() + 1));
  RegCloseKey(key);
}

}  // namespace
#endif  // _WIN32
