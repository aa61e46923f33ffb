// Starting Setup and Presetup programs and removing the TempMode folder,
// checked with a recorder program that writes down how it was started, and
// with the folders and windows the system shows afterwards.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/charset.h"
#include "platform/runtime.h"
#include "sfx/script_parser.h"
#include "sfx/setup_launch.h"
#include "sfx/sfx_settings.h"
#include "unit/platform/fs_test_folder.h"

namespace fs = std::filesystem;

namespace {

using Record = std::map<std::string, std::string>;

std::string own_folder() {
  char path[1024];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/"));
}

// The recorder is built next to the test program.
std::string recorder_path() { return own_folder() + "\\record_args.exe"; }

std::string environment(const char* name) {
  char value[4096];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
  return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
}

class LaunchTest : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_TRUE(fs::exists(recorder_path())) << recorder_path();
    output_ = (folder_ / "records.txt").string();
    SetEnvironmentVariableA("RECORD_ARGS_OUTPUT", output_.c_str());
    SetEnvironmentVariableA("RECORD_ARGS_SLEEP", nullptr);
    SetEnvironmentVariableA("RECORD_ARGS_WINDOW", nullptr);
    g_sfx.switches[0] = 0;
    g_sfx.temp_mode = false;
    g_sfx.temp_declined = false;
    g_sfx.main_window = nullptr;
  }

  void TearDown() override {
    SetEnvironmentVariableA("RECORD_ARGS_OUTPUT", nullptr);
    SetEnvironmentVariableA("RECORD_ARGS_SLEEP", nullptr);
    SetEnvironmentVariableA("RECORD_ARGS_WINDOW", nullptr);
    g_sfx.switches[0] = 0;
    g_sfx.temp_mode = false;
    g_sfx.temp_declined = false;
    g_sfx.main_window = nullptr;
    TempFolderTest::TearDown();
  }

  void install_recorder(const fs::path& as) {
    fs::create_directories(as.parent_path());
    fs::copy_file(recorder_path(), as, fs::copy_options::overwrite_existing);
  }

  static void launch(const std::string& command, bool is_presetup) {
    static char buffer[SCRIPT_LINE_BUFFER];
    ASSERT_LT(command.size(), sizeof(buffer));
    text_copy(buffer, command.c_str());
    launch_program(buffer, is_presetup);
  }

  std::vector<Record> records() const {
    std::vector<Record> result;
    Record current;
    std::string text = read_file(output_);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // a record is complete only at "end"
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line == "end") {
        result.push_back(current);
        current.clear();
      } else {
        size_t equals = line.find('=');
        current[line.substr(0, equals)] = line.substr(equals + 1);
      }
    }
    return result;
  }

  // For programs that are not waited for.
  std::vector<Record> await_records(size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<Record> found = records();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      found = records();
    }
    return found;
  }

  static std::vector<std::string> arguments_of(const Record& record) {
    std::vector<std::string> arguments;
    int count = std::stoi(record.at("argc"));
    for (int i = 1; i < count; i++) arguments.push_back(record.at("arg" + std::to_string(i)));
    return arguments;
  }

  std::string full(const std::string& relative) const {
    return engine_path((folder_ / relative).string());
  }

  std::string output_;
};

struct LaunchCase {
  std::string command;
  const char* switches;
  const char* program;  // relative to the destination
  std::vector<std::string> arguments;
  const char* parameters;  // as the program's command line shows them
};

TEST_F(LaunchTest, SetupReceivesItsParametersAndTheModuleSwitches) {
  install_recorder(folder_ / "setup.exe");
  install_recorder(folder_ / "My Files" / "run.exe");
  install_recorder(folder_ / "bin" / "setup.exe");
  const std::string quoted = "\"" + full("My Files\\run.exe") + "\"";
  const std::vector<LaunchCase> cases = {
      {"setup.exe", "/x", "setup.exe", {"/x"}, " /x"},
      {"setup.exe", " /y", "setup.exe", {"/y"}, " /y"},
      {"setup.exe -a \"two words\"", "-s", "setup.exe", {"-a", "two words", "-s"},
       " -a \"two words\" -s"},
      // The blank after the closing quote stays in front of the parameters.
      {quoted + " -a", "", "My Files\\run.exe", {"-a"}, "  -a"},
      {"\"My Files\\run.exe\"", "", "My Files\\run.exe", {}, ""},
      // A switch written straight after the name of an existing program.
      {"setup.exe/s", "", "setup.exe", {"/s"}, " /s"},
      {"setup.exe/s -v", "/x", "setup.exe", {"/s", "-v", "/x"}, " /s -v /x"},
      // '/' between folder names stays a path separator.
      {"bin/setup.exe -k", "", "bin\\setup.exe", {"-k"}, " -k"},
  };
  g_sfx.temp_mode = true;  // Setup is waited for
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.command + " + " + c.switches);
    fs::remove(output_);
    text_copy(g_sfx.switches, c.switches);
    launch(c.command, false);
    std::vector<Record> found = records();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(compare_no_case(found[0]["arg0"].c_str(), full(c.program).c_str()), 0)
        << found[0]["arg0"];
    EXPECT_EQ(arguments_of(found[0]), c.arguments);
    // The shell quotes the program's path and adds one blank before the parameters.
    const std::string& line = found[0]["command_line"];
    EXPECT_EQ(line.substr(line.find('"', 1) + 1), c.parameters) << line;
    EXPECT_EQ(compare_no_case(found[0]["folder"].c_str(), engine_path(folder_.string()).c_str()),
              0);
  }
}

TEST_F(LaunchTest, PresetupIsWaitedForWithTheStartDialogHidden) {
  install_recorder(folder_ / "tool.exe");
  const std::string caption = "Start dialog of " + std::to_string(GetCurrentProcessId());
  // Without a display (Wine outside Xvfb) no window can be made; the wait is
  // checked all the same.
  HWND window = CreateWindowExA(0, "STATIC", caption.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  g_sfx.main_window = window;
  SetEnvironmentVariableA("RECORD_ARGS_SLEEP", "700");
  SetEnvironmentVariableA("RECORD_ARGS_WINDOW", caption.c_str());
  text_copy(g_sfx.switches, "/s");

  // "tool" stands for tool.exe in the destination.
  launch("tool", true);
  std::vector<Record> found = records();
  ASSERT_EQ(found.size(), 1u) << "returned before the program ended";
  EXPECT_EQ(arguments_of(found[0]), std::vector<std::string>{"/s"});
  if (window) {
    EXPECT_EQ(found[0]["window"], "hidden");
    EXPECT_TRUE(IsWindowVisible(window));
    DestroyWindow(window);
  }
}

TEST_F(LaunchTest, SetupOutsideTempModeIsNotWaitedFor) {
  install_recorder(folder_ / "setup.exe");
  SetEnvironmentVariableA("RECORD_ARGS_SLEEP", "1500");
  launch("setup.exe", false);
  EXPECT_TRUE(records().empty()) << "waited for the program";
  EXPECT_EQ(await_records(1).size(), 1u);
}

TEST_F(LaunchTest, PresetupOfAMissingToolStartsNothing) {
  // tool.exe can be found on the search path, but not in the destination.
  install_recorder(folder_ / "elsewhere" / "tool.exe");
  const std::string saved_path = environment("PATH");
  const std::string path = engine_path((folder_ / "elsewhere").string()) + ";" + saved_path;
  SetEnvironmentVariableA("PATH", path.c_str());
  launch("tool", true);
  launch("tool.exe /q", true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(records().empty());
  // The same command as Setup leaves the search to the shell, which finds it.
  launch("tool.exe", false);
  SetEnvironmentVariableA("PATH", saved_path.c_str());
  EXPECT_EQ(await_records(1).size(), 1u);
}

// Documents are opened through the file associations: the recorder is
// registered for a test extension. An .inf file is installed by the system's
// own handler, which here adds a registry value.
class DocumentLaunchTest : public LaunchTest {
protected:
  static constexpr const char* CLASSES = "Software\\Classes\\";
  static constexpr const char* INSTALLED_KEY = "Software\\TuvSfxLaunchTest";

  void SetUp() override {
    LaunchTest::SetUp();
    const std::string recorder = "\"" + recorder_path() + "\"";
    set_default(".tuvdoc", "TuvTest.Document");
    set_default("TuvTest.Document\\shell\\open\\command", recorder + " open \"%1\"");
    RegDeleteTreeA(HKEY_CURRENT_USER, INSTALLED_KEY);
  }

  void TearDown() override {
    for (const char* key : {".tuvdoc", "TuvTest.Document"})
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(CLASSES) + key).c_str());
    RegDeleteTreeA(HKEY_CURRENT_USER, INSTALLED_KEY);
    LaunchTest::TearDown();
  }

  static void set_default(const std::string& key, const std::string& value) {
    ASSERT_EQ(RegSetValueA(HKEY_LOCAL_MACHINE, (CLASSES + key).c_str(), REG_SZ, value.c_str(),
                           static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
  }

  static std::string installed_value() {
    char value[64] = "";
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_CURRENT_USER, INSTALLED_KEY, "Installed", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
      return "";
    return value;
  }
};

TEST_F(DocumentLaunchTest, InfFilesAreInstalledAndDocumentsOpened) {
  write_file(folder_ / "setup.inf",
             "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n"
             "[DefaultInstall]\r\nAddReg=TestReg\r\n\r\n"
             "[TestReg]\r\nHKCU,Software\\TuvSfxLaunchTest,Installed,,\"yes\"\r\n");
  write_file(folder_ / "readme.tuvdoc", "text");

  // Presetup waits until the installation has ended.
  launch("setup.inf", true);
  EXPECT_EQ(installed_value(), "yes");

  // A document gets a second before the run goes on: the program that opens
  // it may still be reading it.
  auto start = std::chrono::steady_clock::now();
  launch("readme.tuvdoc", false);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  std::vector<Record> found = await_records(1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(arguments_of(found[0]), (std::vector<std::string>{"open", full("readme.tuvdoc")}));
}

class RemoveTempFolderTest : public TempFolderTest {
protected:
  void TearDown() override {
    g_sfx.temp_declined = false;
    TempFolderTest::TearDown();
  }
};

TEST_F(RemoveTempFolderTest, RemovesOnlyAFolderThatTempModeMade) {
  struct Case {
    const char* folder;
    bool declined;
    bool removed;
  };
  const Case cases[] = {
      {"TuvSFX3", false, true},
      {"tuvsfx12", false, true},
      {"TuvSFXwork", false, true},
      {"TuvSFX0", true, false},  // the user declined: nothing was extracted
      {"TuvSF", false, false},
      {"MyTuvSFX1", false, false},
      {"TuvSFX5\\inner", false, false},  // only the current folder's own name counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::path folder = folder_ / "parent" / c.folder;
    fs::create_directories(folder / "sub");
    write_file(folder / "a.txt", "a");
    write_file(folder / "sub" / "b.txt", "b");
    fs::current_path(folder);
    g_sfx.temp_declined = c.declined;
    remove_temp_folder();
    EXPECT_EQ(!fs::exists(folder), c.removed);
    EXPECT_EQ(fs::equivalent(fs::current_path(), folder.parent_path()), c.removed);
    fs::current_path(folder_);
    std::error_code ignored;
    fs::remove_all(folder_ / "parent", ignored);
  }
}

}  // namespace
#endif
