// The Shortcut command: where the link file goes, how the target is told from
// its arguments, and what the written link holds, read back through the
// system's own shell link object.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/runtime.h"
#include "sfx/script_parser.h"
#include "sfx/shortcuts.h"
#include "unit/platform/fs_test_folder.h"

namespace fs = std::filesystem;

namespace {

// Holds the fields of a saved link as plain strings. The loaded flag stays false unless the file
// was opened and parsed, so tests assert it before they compare the strings, which are empty both
// after a failure and for a field the link lacks.
struct LinkContents {
  bool loaded = false;
  std::string path, arguments, description, working_directory, icon;
  int icon_index = -1;
};

// Nests the COM calls so that a failure at one step skips the later ones, while whatever was
// obtained is still released. The caller sees such a failure only as loaded being false.
LinkContents read_link(const fs::path& file) {
  LinkContents contents;
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      if (SUCCEEDED(persist->Load(file.wstring().c_str(), STGM_READ))) {
        char text[1024];
        contents.loaded = true;
        // One buffer serves all five getters. Emptying it before each call keeps a getter that
        // writes nothing from passing on the previous field's text.
        text[0] = 0;
        // The raw flag asks for the path as stored in the link, without expanding environment
        // variables.
        link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        contents.path = text;
        text[0] = 0;
        link->GetArguments(text, sizeof(text));
        contents.arguments = text;
        text[0] = 0;
        link->GetDescription(text, sizeof(text));
        contents.description = text;
        text[0] = 0;
        link->GetWorkingDirectory(text, sizeof(text));
        contents.working_directory = text;
        text[0] = 0;
        link->GetIconLocation(text, sizeof(text), &contents.icon_index);
        contents.icon = text;
      }
      // Both interfaces must be released before CoUninitialize, which may unload the library
      // behind them.
      persist->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return contents;
}

std::string folder_of(int csidl) {
  char path[1024];
  special_folder_path(csidl, path);
  return path;
}

bool same_path(const std::string& a, const std::string& b) {
  return compare_no_case(a.c_str(), b.c_str()) == 0;
}

class ShortcutTest : public TempFolderTest {
protected:
  // The variable is changed before a test saves its first link, and the old value is kept so that
  // TearDown can put it back.
  void SetUp() override {
    TempFolderTest::SetUp();
    // Wine would turn every saved link into a menu entry of the Linux desktop.
    std::string overrides = environment("WINEDLLOVERRIDES");
    saved_overrides_ = overrides;
    // Entries are separated by semicolons, so one is added only after existing text: "a=n" becomes
    // "a=n;winemenubuilder.exe=d", where an empty right side of "=" or a "d" disables the program.
    overrides += overrides.empty() ? "winemenubuilder.exe=d" : ";winemenubuilder.exe=d";
    SetEnvironmentVariableA("WINEDLLOVERRIDES", overrides.c_str());
    // The desktop and the Start menu are shared: every name here is this run's own.
    tag_ = "tuvtest-" + std::to_string(GetCurrentProcessId());
  }

  void TearDown() override {
    std::error_code ignored;
    // With the error code argument remove_all doesn't throw, and a path that is already gone is no
    // error. This matters when a folder and a link inside it are both listed.
    for (const fs::path& path : created_) fs::remove_all(path, ignored);
    // A null value deletes the variable, so one that was unset before the test is unset again
    // afterwards.
    SetEnvironmentVariableA("WINEDLLOVERRIDES",
                            saved_overrides_.empty() ? nullptr : saved_overrides_.c_str());
    TempFolderTest::TearDown();
  }

  static std::string environment(const char* name) {
    char value[4096];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    // On success the returned length leaves out the terminator; when the buffer is too small it is
    // the size needed, hence the upper check. Zero or a too large length gives an empty string.
    return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
  }

  // Runs Shortcut=params... and remembers what to clean up.
  void shortcut(const std::vector<std::string>& params) {
    auto command = std::make_unique<ScriptCommand>();
    // Fills every parameter slot, with empty text past the end of the list. The tests use the
    // order folder kind, target with arguments, subfolder, description, link name, icon.
    for (int i = 0; i < SCRIPT_PARAMS; i++) {
      const std::string value = i < static_cast<int>(params.size()) ? params[i] : "";
      text_copy(command->params[i], value.c_str());
    }
    run_shortcut_command(*command);
  }

  // Records the path before checking it, so TearDown also covers a link whose check fails. The
  // path is returned even then, and read_link reports it as not loaded.
  fs::path expect_link(int csidl, const std::string& relative) {
    fs::path link = fs::path(folder_of(csidl)) / relative;
    created_.push_back(link);
    EXPECT_TRUE(fs::is_regular_file(link)) << link;
    return link;
  }

  std::string full(const std::string& relative) const {
    return engine_path((folder_ / relative).string());
  }

  std::string tag_;
  std::string saved_overrides_;
  // Paths outside the temporary folder, which the base fixture knows nothing of; an entry may be a
  // whole folder.
  std::vector<fs::path> created_;
};

// With no name given, the link is named after the target. The tag therefore goes into the
// program's own name, to keep the link on the shared desktop unique.
TEST_F(ShortcutTest, DesktopLinkToAnExtractedProgram) {
  const std::string app = tag_ + "-app.exe";
  write_file(folder_ / app, "MZ");
  shortcut({"D", app});

  fs::path link = expect_link(CSIDL_DESKTOPDIRECTORY, app + ".lnk");
  LinkContents contents = read_link(link);
  ASSERT_TRUE(contents.loaded);
  EXPECT_TRUE(same_path(contents.path, full(app))) << contents.path;
  EXPECT_TRUE(same_path(contents.working_directory, engine_path(folder_.string())))
      << contents.working_directory;
  EXPECT_EQ(contents.arguments, "");
  EXPECT_EQ(contents.description, "");
}

TEST_F(ShortcutTest, ProgramsLinkWithSubfolderDescriptionArgumentsAndIcon) {
  fs::create_directories(folder_ / "bin");
  write_file(folder_ / "bin" / "app.exe", "MZ");
  write_file(folder_ / "app.ico", "icon");
  const std::string subfolder = tag_ + " Suite\\Tools";
  shortcut({"p", "bin\\app.exe --fast", subfolder, "Starts the app", "My App", "app.ico"});

  // Records the top subfolder as well, because expect_link records just the link and would leave
  // "Suite" and "Tools" behind in the menu.
  created_.push_back(fs::path(folder_of(CSIDL_PROGRAMS)) / (tag_ + " Suite"));
  fs::path link = expect_link(CSIDL_PROGRAMS, subfolder + "\\My App.lnk");
  LinkContents contents = read_link(link);
  ASSERT_TRUE(contents.loaded);
  EXPECT_TRUE(same_path(contents.path, full("bin\\app.exe"))) << contents.path;
  EXPECT_EQ(contents.arguments, "--fast");
  EXPECT_EQ(contents.description, "Starts the app");
  EXPECT_TRUE(same_path(contents.working_directory, full("bin"))) << contents.working_directory;
  // The icon is expected as written in the command, not turned into a full path like the target.
  // Index 0 differs from the initial -1, so it must have come from the link.
  EXPECT_EQ(contents.icon, "app.ico");
  EXPECT_EQ(contents.icon_index, 0);
}

// Upper and lower case letters both count, and a whole word works like its first letter. Empty or
// unknown kinds fall back to the desktop.
TEST_F(ShortcutTest, FolderKinds) {
  write_file(folder_ / "app.exe", "MZ");
  struct Case {
    const char* kind;
    int csidl;
  };
  const Case cases[] = {
      {"", CSIDL_DESKTOPDIRECTORY}, {"D", CSIDL_DESKTOPDIRECTORY}, {"x", CSIDL_DESKTOPDIRECTORY},
      {"Programs", CSIDL_PROGRAMS}, {"s", CSIDL_STARTMENU},        {"T", CSIDL_STARTUP},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A number per case keeps the three desktop cases from being satisfied by one another's link.
    const std::string name = tag_ + "-kind" + std::to_string(n++);
    shortcut({c.kind, "app.exe", "", "", name});
    expect_link(c.csidl, name + ".lnk");
  }
}

TEST_F(ShortcutTest, TargetIsToldFromItsArguments) {
  write_file(folder_ / "tool.exe", "MZ");
  write_file(folder_ / "my tool.exe", "MZ");
  // A decoy: splitting "my tool.exe -a" at the first blank would find this file and leave
  // "tool.exe -a" as arguments.
  write_file(folder_ / "my", "a file whose name starts the one above");
  write_file(folder_ / "big tool.exe", "MZ");
  write_file(folder_ / "run.exe -x", "a name with a blank");
  // The folder "bin" exists too, so "bin/tool.exe -k" has a possible split at the slash; the later
  // one at the blank must win.
  fs::create_directories(folder_ / "bin");
  write_file(folder_ / "bin" / "tool.exe", "MZ");
  struct Case {
    const char* written;
    const char* target;  // relative to the destination
    const char* arguments;
  };
  const Case cases[] = {
      {"tool.exe -x", "tool.exe", "-x"},
      {"tool.exe   -x -y", "tool.exe", "-x -y"},
      {"tool.exe/s", "tool.exe", "/s"},
      // The last place where the text before it exists wins.
      {"my tool.exe -a", "my tool.exe", "-a"},
      {"big tool.exe -b", "big tool.exe", "-b"},
      {"bin/tool.exe -k", "bin\\tool.exe", "-k"},
      // The whole text names a file: no arguments.
      {"run.exe -x", "run.exe -x", ""},
      // Nothing exists: the whole text is the target.
      {"missing.exe -x", "missing.exe -x", ""},
      // A doubled quote in the script: everything after the closing quote.
      {"\"my tool.exe\" -q", "my tool.exe", " -q"},
      {"\"tool.exe", "tool.exe", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string name = tag_ + "-split" + std::to_string(n++);
    shortcut({"D", c.written, "", "", name});
    LinkContents contents = read_link(expect_link(CSIDL_DESKTOPDIRECTORY, name + ".lnk"));
    ASSERT_TRUE(contents.loaded);
    EXPECT_TRUE(same_path(contents.path, full(c.target))) << contents.path;
    EXPECT_EQ(contents.arguments, c.arguments);
  }
}

TEST_F(ShortcutTest, LinkExtensionIsAddedOnlyWhenMissing) {
  write_file(folder_ / "app.exe", "MZ");
  struct Case {
    std::string name;
    std::string file;
  };
  const Case cases[] = {
      {tag_ + "-a.LNK", tag_ + "-a.LNK"},
      {tag_ + "-b.lnk", tag_ + "-b.lnk"},
      {tag_ + "-c.txt", tag_ + "-c.txt.lnk"},
      {tag_ + "-d", tag_ + "-d.lnk"},
      // Only the name part of the parameter is used.
      {"sub\\" + tag_ + "-e", tag_ + "-e.lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shortcut({"D", "app.exe", "", "", c.name});
    expect_link(CSIDL_DESKTOPDIRECTORY, c.file);
    // Catches a doubled extension, such as "-a.LNK.lnk" beside the expected "-a.LNK".
    EXPECT_FALSE(fs::exists(fs::path(folder_of(CSIDL_DESKTOPDIRECTORY)) / (c.file + ".lnk")));
  }
}

TEST_F(ShortcutTest, CreateShortcutReportsAFailedSave) {
  // The parent folder is absent and must not be created by the call, so the save has to fail.
  const fs::path missing = folder_ / "no such folder" / "x.lnk";
  EXPECT_FALSE(create_shortcut(full("app.exe").c_str(), missing.string().c_str(), nullptr,
                               nullptr, nullptr));
  EXPECT_FALSE(fs::exists(missing));
  // A root target keeps its backslash as the working folder.
  const fs::path link = folder_ / "root.lnk";
  // The target need not exist. Cutting "C:\tool.exe" before its last backslash would leave "C:",
  // which means the current folder of that drive and not its root.
  ASSERT_TRUE(create_shortcut("C:\\tool.exe", link.string().c_str(), "d", nullptr, nullptr));
  EXPECT_EQ(read_link(link).working_directory, "C:\\");
}

}  // namespace
#endif
