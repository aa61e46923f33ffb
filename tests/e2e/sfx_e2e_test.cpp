// End-to-end tests of the self-extracting module as a user meets it: `tuv sfx`
// builds an installer from a payload and a script, the window driver starts it
// under Wine and answers its dialogs, and the test then looks on the host at
// what was extracted, what the setup programs (the recorder) were given, and
// the exit code.
//
// Needs TUV_SFX_MODULE (the module), SFX_DRIVER (sfx_driver.exe), RECORD_ARGS
// (record_args.exe) and WINE_RUN (cmake/wine-run); skips without them. Every
// scenario pays one Wine start: all its steps go to one run of the driver.
// SFX_SCREENSHOTS=DIR also takes a picture of every dialog into DIR.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pack/archive_writer.h"
#include "support/media_samples.h"

namespace fs = std::filesystem;

namespace {

const char CAPTION[] = "Tuv self-extracting archive";

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A host path as Wine's programs see it: the whole host file system is drive Z.
std::string win(const fs::path& path) { return "Z:" + replace_all(path.string(), "/", "\\"); }

std::string wine_prefix() {
  std::string prefix = env_value("WINEPREFIX");
  return prefix.empty() ? env_value("HOME") + "/.wine" : prefix;
}

// A Windows path of drive C or Z as a host path.
fs::path host_path(const std::string& windows) {
  std::string rest = replace_all(windows.size() > 2 ? windows.substr(2) : "", "\\", "/");
  if (windows.rfind("Z:", 0) == 0 || windows.rfind("z:", 0) == 0) return rest;
  return fs::path(wine_prefix()) / "drive_c" / rest.substr(rest.empty() ? 0 : 1);
}

// Every file and folder below root with its contents, by relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory())
      files[relative + "/"] = "";
    else
      files[relative] = read_text(entry.path());
  }
  return files;
}

// Both encodings a .lnk file may hold a text in.
bool holds_text(const std::string& bytes, const std::string& text) {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  return contains(bytes, text) || contains(bytes, wide);
}

// The recorder appends one block of key=value lines per start, closed by "end".
using Record = std::map<std::string, std::string>;
std::vector<Record> read_records(const fs::path& path) {
  std::vector<Record> records;
  std::ifstream in(path, std::ios::binary);
  Record record;
  for (std::string line; std::getline(in, line);) {
    if (line == "end") {
      records.push_back(record);
      record.clear();
      continue;
    }
    size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return records;
}

// One virtual screen for the whole run when there is none: the driver, the
// module and the screenshots must share it, and a Wine desktop that started on
// a screen that has gone can create no window afterwards.
class ScreenEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (!env_value("DISPLAY").empty() || std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(pipe_ends[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(pipe_ends[1]);
      // No reset when the last client leaves: Wine's programs come and go.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_ends[1]);
    // The server names its screen in two writes, the line feed last, once it
    // takes connections; a pipe closed before the second makes it fail.
    std::string number;
    char c;
    while (pid > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_ends[0]);
    if (pid <= 0) return;
    if (number.empty()) {
      waitpid(pid, nullptr, 0);
      return;
    }
    xvfb_ = pid;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::printf("virtual screen :%s\n", number.c_str());
  }
  void TearDown() override {
    if (xvfb_ <= 0) return;
    // The Wine desktop of this run holds the screen until its server ends.
    std::string server = fs::exists("/usr/lib/wine/wineserver") ? "/usr/lib/wine/wineserver" : "wineserver";
    std::system(("timeout 30 " + server + " -w >/dev/null 2>&1").c_str());
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
  }

private:
  pid_t xvfb_ = -1;
};

[[maybe_unused]] const auto* const screen_environment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

struct DriverRun {
  int code;
  std::string output;
};

class SfxEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    module = env_value("TUV_SFX_MODULE");
    driver = env_value("SFX_DRIVER");
    recorder = env_value("RECORD_ARGS");
    wine_run = env_value("WINE_RUN");
    if (module.empty() || driver.empty() || recorder.empty() || wine_run.empty())
      GTEST_SKIP() << "set TUV_SFX_MODULE, SFX_DRIVER, RECORD_ARGS and WINE_RUN to run the module";
    with_display = (fs::path(wine_run).parent_path() / "with-display").string();
    if (!fs::exists(with_display)) with_display = TUV_WITH_DISPLAY;

    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c))) c = '-';
    root = fs::temp_directory_path() / ("sfx-e2e-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(root);
    out = root / "out";
    src = root / "src";
    fs::create_directories(out);
    fs::create_directories(src / "app" / "bin");
    std::string text;
    for (int i = 0; i < 800; i++) text += "line " + std::to_string(i) + " of the readme\r\n";
    write_text(src / "app" / "readme.txt", text);
    std::mt19937 random(5);
    std::string noise(30000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    write_text(src / "app" / "bin" / "noise.dat", noise);
    unique = "TuvE2E-" + std::to_string(getpid());
  }

  void TearDown() override {
    if (env_value("SFX_E2E_KEEP").empty() && !root.empty()) fs::remove_all(root);
  }

  // The Program Files folder the module is given: a 32-bit program on 64-bit
  // Windows gets the one for 32-bit programs.
  std::string program_files() const {
    std::string image = read_text(module);
    bool i386 = false;
    if (image.size() > 0x40) {
      uint32_t header = 0;
      std::memcpy(&header, image.data() + 0x3C, 4);
      i386 = header + 6 <= image.size() && image[header + 4] == '\x4C' && image[header + 5] == '\x01';
    }
    bool wow64 = fs::exists(fs::path(wine_prefix()) / "drive_c" / "Program Files (x86)");
    return i386 && wow64 ? "C:\\Program Files (x86)" : "C:\\Program Files";
  }

  // Placeholders of scripts and steps: $ROOT, $OUT, $SETUP (Windows paths),
  // $CAPTION, $DRIVER, $UNIQUE, $PROGRAMFILES.
  std::string fill(const std::string& text) const {
    std::string result = text;
    if (contains(result, "$PROGRAMFILES")) result = replace_all(result, "$PROGRAMFILES", program_files());
    result = replace_all(result, "$ROOT", win(root));
    result = replace_all(result, "$OUT", win(out));
    result = replace_all(result, "$SETUP", win(root / "setup.exe"));
    result = replace_all(result, "$CAPTION", CAPTION);
    result = replace_all(result, "$DRIVER", win(fs::absolute(driver)));
    return replace_all(result, "$UNIQUE", unique);
  }

  // The recorder as part of the payload, so that Setup can start it.
  void add_recorder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(recorder, folder / "record_args.exe", fs::copy_options::overwrite_existing);
  }

  // tuv sfx OUTPUT PATHS... with the script; paths are relative to src. The
  // build is to end with the code given: 1 when its check is to find something.
  void build(const std::string& script, const std::string& options = "", const std::string& output = "setup.exe",
             const std::string& paths = "app", int code = 0) {
    write_text(root / "script.txt", fill(script));
    std::string command = "cd " + quote(src.string()) + " && " + TUV_DEFAULT_COMMAND + " sfx -q -y --seed 1 --module " +
                          quote(module) + " --script " + quote((root / "script.txt").string()) + " " + options +
                          " " + quote((root / output).string()) + " " + paths + " >" +
                          quote((root / "tuv.txt").string()) + " 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == code) << command << "\n" << read_text(root / "tuv.txt");
  }

  // One run of the driver over the steps, in the folder out. A line "echo SHOT
  // NAME" in the steps takes a screenshot NAME.png when SFX_SCREENSHOTS names
  // a folder; the steps then pause so that the picture is taken meanwhile.
  DriverRun drive(const std::string& steps, const std::string& environment = "") {
    if (HasFatalFailure()) return {-1, "(not run: the installer could not be made)"};
    write_text(root / "steps.txt", fill(steps));
    fs::path output = root / "driver.txt";
    // The output of an earlier run must not be read as this one's.
    fs::remove(output);
    std::string command = "cd " + quote(out.string()) + " && exec env RECORD_ARGS_OUTPUT=" +
                          quote(win(root / "record.txt")) + " " + environment + " timeout -s KILL 300 " +
                          quote(with_display) + " " + quote(wine_run) + " " + quote(driver) + " steps " +
                          quote(win(root / "steps.txt")) + " </dev/null >" + quote(output.string()) + " 2>&1";
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    size_t seen = 0;
    std::string shots = env_value("SFX_SCREENSHOTS");
    for (;;) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      std::string text = read_text(output);
      for (size_t end; (end = text.find('\n', seen)) != std::string::npos; seen = end + 1) {
        std::string line = text.substr(seen, end - seen);
        if (line.rfind("SHOT ", 0) == 0 && !shots.empty()) {
          fs::create_directories(shots);
          std::string picture = (fs::path(shots) / (line.substr(5) + ".png")).string();
          std::system(("import -window root " + quote(picture) + " >/dev/null 2>&1").c_str());
        }
      }
      if (done == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    DriverRun run{-1, read_text(output)};
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
  }

  // Starts the installer, presses Install and expects exit code 0.
  DriverRun install_and_wait() {
    return drive(R"(
start $SETUP
wait-window "$CAPTION"
press "$CAPTION" Install
expect-exit 0
)");
  }

  // The records of the recorder. Setup outside TempMode is not waited for, so
  // its record may come after the installer has ended: wait for the count
  // expected, and a while longer when none is expected.
  std::vector<Record> records(size_t expected) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(expected ? 15 : 2);
    for (;;) {
      std::vector<Record> found = read_records(root / "record.txt");
      if ((expected && found.size() >= expected) || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // The Wine user's folders: drive_c/users/NAME, Public excepted.
  std::vector<fs::path> user_folders() const {
    std::vector<fs::path> folders;
    fs::path users = fs::path(wine_prefix()) / "drive_c" / "users";
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(users, ec))
      if (entry.path().filename() != "Public" && entry.is_directory()) folders.push_back(entry.path());
    return folders;
  }

  std::string module, driver, recorder, wine_run, with_display, unique;
  fs::path root, out, src;
};

// The end of a run with errors: the summary box is read ("MESSAGE") and
// answered, then the log ("LOG") is read and the dialog closed.
const char READ_SUMMARY_AND_LOG[] = R"(wait-window "##32770:Error"
echo MESSAGE
text "##32770:Error" 65535
answer-box Error OK
wait-text "$CAPTION" 1 Close
echo LOG
text "$CAPTION" 103
press "$CAPTION" Close
)";

// Install, then Cancel at the first password question: the run ends as the
// user's break, with the summary and the log read as above.
std::string cancel_at_password() {
  return std::string(R"(start $SETUP
wait-window "$CAPTION"
press "$CAPTION" Install
wait-window "Enter password"
press "Enter password" Cancel
)") + READ_SUMMARY_AND_LOG + "expect-exit 255\n";
}

// What the driver printed after the step "echo MARKER". A control's text
// may run over several lines.
std::string shown_after(const std::string& output, const std::string& marker) {
  size_t at = output.find(marker + "\n");
  return at == std::string::npos ? "" : output.substr(at + marker.size() + 1);
}

// ---- the start dialog ------------------------------------------------------------

TEST_F(SfxEndToEnd, WithoutScriptShowsTheDefaultTextAndInstallsIntoTheCurrentFolder) {
  build("");
  DriverRun run = drive(R"(
start $SETUP
wait-window "$CAPTION"
wait-text "$CAPTION" 103 "Press Install button to start extraction."
echo PANEL
text "$CAPTION" 103
expect-text "$CAPTION" 101 "$OUT"
expect-state "$CAPTION" 101 visible enabled
expect-state "$CAPTION" 102 visible enabled
expect-text "$CAPTION" 1 Install
echo PICTURE
rect "$CAPTION" 105
echo PROGRESS
rect "$CAPTION" 104
press "$CAPTION" Install
expect-exit 0
)");
  ASSERT_EQ(run.code, 0) << run.output;
  // The side picture is shown and ends no lower than the progress bar, which
  // ends where the picture's place does: above the line over the buttons.
  int picture[4] = {}, progress[4] = {};
  ASSERT_EQ(std::sscanf(shown_after(run.output, "PICTURE").c_str(), "%d %d %d %d", &picture[0], &picture[1],
                        &picture[2], &picture[3]), 4) << run.output;
  ASSERT_EQ(std::sscanf(shown_after(run.output, "PROGRESS").c_str(), "%d %d %d %d", &progress[0], &progress[1],
                        &progress[2], &progress[3]), 4) << run.output;
  EXPECT_GT(picture[3] - picture[1], 200) << run.output;
  EXPECT_LE(picture[3], progress[3]) << run.output;
  EXPECT_LT(picture[2], progress[0]) << run.output;
  std::string panel = shown_after(run.output, "PANEL");
  for (const char* sentence :
       {"Press Install button to start extraction.",
        "Use Browse button to select the destination folder from the folders tree. It can be also entered manually.",
        "If the destination folder does not exist, it will be created automatically before extraction."})
    EXPECT_TRUE(contains(panel, sentence)) << sentence << "\n" << panel;
  EXPECT_FALSE(contains(panel, "<")) << "markup shown as text: " << panel;
  EXPECT_EQ(tree(out), tree(src));
}

// Where the browser object exists but no HTML engine renders for it (Wine
// without Gecko), the panel waits for a document, gives up after 10 seconds
// and shows the text as plain text in the dialog's own control. (The other
// tests run without the browser object, as on a system that has none.)
TEST_F(SfxEndToEnd, ABrowserWithoutDocumentFallsBackToPlainText) {
  build("Text=Two  blanks and <b>bold</b> in a plain text\n");
  DriverRun run = drive(R"(
start $SETUP
wait-window "$CAPTION" 90000
wait-text "$CAPTION" 103 "bold" 60000
echo PANEL
text "$CAPTION" 103
expect-state "$CAPTION" 103 visible
press "$CAPTION" Cancel
expect-exit 255
)", "WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'");
  ASSERT_EQ(run.code, 0) << run.output;
  std::string panel = shown_after(run.output, "PANEL");
  EXPECT_TRUE(contains(panel, "Two blanks and bold in a plain text")) << panel;
}

TEST_F(SfxEndToEnd, ScriptTitleAndTextThenCancelExtractsNothing) {
  add_recorder(src / "app");
  build(R"(Title=Tuv test installer
Text=Welcome to the <b>test</b> setup
Text
{
Second line of the text
}
Text=Run from %sfxname%
Setup=app\record_args.exe
)");
  DriverRun run = drive(R"(
start $SETUP
wait-window "Tuv test installer"
wait-text "Tuv test installer" 103 "Welcome to the test setup"
echo PANEL
text "Tuv test installer" 103
expect-text "Tuv test installer" 101 "$OUT"
press "Tuv test installer" Cancel
expect-exit 255
)");
  ASSERT_EQ(run.code, 0) << run.output;
  std::string panel = shown_after(run.output, "PANEL");
  EXPECT_TRUE(contains(panel, "Second line of the text")) << panel;
  EXPECT_TRUE(contains(panel, "Run from " + win(root / "setup.exe"))) << "%sfxname% not expanded:\n" << panel;
  EXPECT_FALSE(contains(panel, "Press Install button")) << "the default text was not replaced:\n" << panel;
  EXPECT_TRUE(tree(out).empty());
  EXPECT_TRUE(records(0).empty()) << "Setup ran after Cancel";
}

// ---- silent modes ----------------------------------------------------------------

struct SilentCase {
  const char* name;
  const char* script;
  const char* arguments;  // the module's command line after its name
  const char* setup_argument;  // what Setup then gets, "" for nothing
};

std::ostream& operator<<(std::ostream& out, const SilentCase& c) { return out << c.name; }

class SilentRuns : public SfxEndToEnd, public ::testing::WithParamInterface<SilentCase> {};

// An existing file makes the installer ask halfway: the start dialog must be
// hidden then. A watcher (a second driver) also looks for the start dialog
// from before the installer starts until after it has ended: it must never be
// seen, not even as the dialog is destroyed at the end.
TEST_P(SilentRuns, ExtractWithoutShowingAWindow) {
  const SilentCase& c = GetParam();
  add_recorder(src / "app");
  write_text(out / "app" / "readme.txt", "old");
  build(std::string(c.script) + "Setup=app\\record_args.exe\n");
  write_text(root / "watch.txt", fill(R"(wait-window "$CAPTION" 6000
echo START DIALOG SHOWN
list "$CAPTION"
)"));
  DriverRun run = drive(std::string(R"(
start $DRIVER steps $ROOT\watch.txt
sleep 500
start $SETUP )") + c.arguments + R"(
wait-window "Confirm file replace" 60000
expect-state "$CAPTION" 1 hidden
press "Confirm file replace" Yes
expect-exit 0
)");
  EXPECT_EQ(run.code, 0) << run.output;
  // The watcher outlives the driver and writes its verdict into the same output.
  std::regex verdict(std::string("FAIL line 1 \\(wait-window\\): no visible window ") + CAPTION);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::regex_search(run.output, verdict) && !contains(run.output, "START DIALOG SHOWN") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.output = read_text(root / "driver.txt");
  }
  EXPECT_TRUE(std::regex_search(run.output, verdict)) << run.output;
  EXPECT_FALSE(contains(run.output, "START DIALOG SHOWN")) << run.output;
  EXPECT_EQ(tree(out), tree(src));
  auto started = records(1);
  ASSERT_EQ(started.size(), 1u) << "Setup did not run once";
  if (*c.setup_argument) {
    EXPECT_EQ(started[0]["argc"], "2");
    EXPECT_EQ(started[0]["arg1"], c.setup_argument);
  } else {
    EXPECT_EQ(started[0]["argc"], "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SilentRuns,
                         ::testing::Values(SilentCase{"DashS", "", "-s", "-s"},
                                           SilentCase{"Silent1", "Silent=1\n", "", ""},
                                           SilentCase{"SlashSOutranksSilent0", "Silent=0\n", "/S", "/S"}),
                         [](const auto& info) { return std::string(info.param.name); });

// DLLs named like the system ones the module loads, left in the installer's
// folder and in the current one, are never loaded: libraries come from the
// system folder.
TEST_F(SfxEndToEnd, PlantedLibrariesAreNotLoaded) {
  fs::path planted = fs::path(driver).parent_path() / "planted.dll";
  ASSERT_TRUE(fs::exists(planted)) << planted;
  build("");
  const char* names[] = {"riched32.dll", "riched20.dll", "comctl32.dll"};
  for (const fs::path& folder : {root, out})
    for (const char* name : names) fs::copy_file(planted, folder / name, fs::copy_options::overwrite_existing);
  // Wine takes its own copies of these before any file unless told otherwise.
  DriverRun run = drive(R"(
start $SETUP -s
expect-exit 0
)",
                        "WINEDLLOVERRIDES='mscoree,mshtml,ieframe=;winemenubuilder.exe=d;riched20,riched32,comctl32=n,b'");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(fs::exists(out / "app" / "bin" / "noise.dat"));
  for (const fs::path& folder : {root, out})
    for (auto& entry : fs::directory_iterator(folder))
      EXPECT_NE(entry.path().extension(), ".loaded") << entry.path() << " was loaded";
}

// Silent=2 shows the dialog and starts by itself. An existing file stops the
// extraction at the replace question, while the dialog can be looked at.
TEST_F(SfxEndToEnd, Silent2ShowsTheDialogAndStartsByItself) {
  write_text(out / "app" / "readme.txt", "old");
  build("Silent=2\n");
  DriverRun run = drive(R"(
start $SETUP
wait-window "Confirm file replace" 60000
expect-state "$CAPTION" 1 visible disabled
expect-state "$CAPTION" 101 visible disabled
expect-text "$CAPTION" 101 "$OUT"
press "Confirm file replace" Yes
expect-exit 0
)");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(tree(out), tree(src));
}

// ---- destination -------------------------------------------------------------------

struct PathCase {
  const char* name;
  const char* value;       // the Path value
  const char* shown;       // the combo box text
  const char* extracted;   // where app/ lands, a Windows path
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }

class PathValues : public SfxEndToEnd, public ::testing::WithParamInterface<PathCase> {
protected:
  void TearDown() override {
    // Without a name of its own (a skipped test) there is nothing of ours to
    // remove, and the path would name the whole system folder.
    if (!unique.empty())
      for (const char* folder : {"Program Files", "Program Files (x86)"})
        fs::remove_all(fs::path(wine_prefix()) / "drive_c" / folder / unique);
    SfxEndToEnd::TearDown();
  }
};

TEST_P(PathValues, GiveTheDestination) {
  const PathCase& c = GetParam();
  build(std::string("Path=") + c.value + "\n");
  DriverRun run = drive(std::string(R"(
start $SETUP
wait-window "$CAPTION"
expect-text "$CAPTION" 101 ")") + c.shown + R"("
press "$CAPTION" Install
expect-exit 0
)");
  ASSERT_EQ(run.code, 0) << run.output;
  fs::path destination = host_path(fill(c.extracted));
  EXPECT_EQ(tree(destination / "app"), tree(src / "app")) << destination;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PathValues,
    ::testing::Values(PathCase{"Relative", ".\\sub", "sub", "$OUT\\sub"},
                      PathCase{"Absolute", "$ROOT\\abs", "$ROOT\\abs", "$ROOT\\abs"},
                      PathCase{"QuotedWithBlank", "\"$ROOT\\my folder\"", "$ROOT\\my folder", "$ROOT\\my folder"},
                      PathCase{"UnderProgramFiles", "$UNIQUE\\Program", "$PROGRAMFILES\\$UNIQUE\\Program",
                               "$PROGRAMFILES\\$UNIQUE\\Program"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second run offers the folder confirmed in the first; the default stays
// as it was. The registry value is removed at the end.
TEST_F(SfxEndToEnd, SavePathRemembersTheConfirmedFolder) {
  build("Path=$ROOT\\default\nSavePath\n");
  std::string value_name = win(root / "default");
  for (char& c : value_name)
    if (c == ':' || c == '\\' || c == '/') c = '%';
  DriverRun run = drive(R"(
start $SETUP
wait-window "$CAPTION"
expect-text "$CAPTION" 101 "$ROOT\default"
set-text "$CAPTION" 101 "$ROOT\chosen"
press "$CAPTION" Install
expect-exit 0
start $SETUP
wait-window "$CAPTION"
expect-text "$CAPTION" 101 "$ROOT\chosen"
press "$CAPTION" Cancel
expect-exit 255
echo REGISTRY
run reg.exe delete "HKCU\Software\Tuv SFX" /v ")" + value_name + R"(" /f
)");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(tree(root / "chosen"), tree(src));
  EXPECT_FALSE(fs::exists(root / "default"));
  EXPECT_TRUE(contains(shown_after(run.output, "REGISTRY"), "exit 0"))
      << "no value " << value_name << " under HKCU\\Software\\Tuv SFX:\n" << run.output;
}

// ---- license -------------------------------------------------------------------------

class LicenseAnswers : public SfxEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(LicenseAnswers, DecideTheRun) {
  bool accept = GetParam();
  add_recorder(src / "app");
  build(R"(License=Tuv test license
{
You must accept these terms.
}
Setup=app\record_args.exe
)");
  std::string steps = R"(
start $SETUP
wait-window "Tuv test license"
wait-text "Tuv test license" 101 "You must accept these terms."
expect-state "$CAPTION" 1 hidden
)";
  if (accept)
    steps += R"(
press "Tuv test license" Accept
wait-window "$CAPTION"
press "$CAPTION" Install
expect-exit 0
)";
  else
    steps += R"(
press "Tuv test license" Decline
expect-exit 255
)";
  DriverRun run = drive(steps);
  ASSERT_EQ(run.code, 0) << run.output;
  if (accept) {
    EXPECT_EQ(tree(out), tree(src));
    EXPECT_EQ(records(1).size(), 1u);
  } else {
    EXPECT_TRUE(tree(out).empty());
    EXPECT_TRUE(records(0).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, LicenseAnswers, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Accept" : "Decline"); });

// ---- a browser without an HTML engine ------------------------------------------------

// A prefix as Debian's Wine makes it for a user: the HTML engine's library is
// enabled but Gecko is not installed, so "Shell.Explorer" is created, loads
// the engine, and never gets a document. (The other tests override the
// browser libraries away.) Mono's installer and menu entries stay off here
// too. The prefix is made once for the suite, under the run's screen, and
// keeps a server of its own until the suite ends.
struct HtmlCase {
  const char* name;
  const char* script;
  const char* arguments;  // the installer's command line after its name
  const char* steps;      // after the start: the answers and the exit code
  bool watch;             // also watch for a browser window outside the dialogs
};

std::ostream& operator<<(std::ostream& out, const HtmlCase& c) { return out << c.name; }

class WithoutHtmlEngine : public SfxEndToEnd, public ::testing::WithParamInterface<HtmlCase> {
protected:
  static constexpr const char* OVERRIDES = "WINEDLLOVERRIDES='mscoree=;winemenubuilder.exe=d'";

  void SetUp() override {
    SfxEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure() || !prefix_.empty()) return;
    prefix_ = fs::temp_directory_path() / ("sfx-e2e-" + std::to_string(getpid()) + "-no-gecko-prefix");
    fs::remove_all(prefix_);
    fs::create_directories(prefix_);
    std::system(("WINEPREFIX=" + quote(prefix_.string()) + " " + server() + " -p >/dev/null 2>&1").c_str());
    // The first program of the prefix makes it, under the screen, with the
    // module's bitness.
    DriverRun boot = drive("echo prefix ready\n", environment());
    ASSERT_EQ(boot.code, 0) << boot.output;
  }

  static void TearDownTestSuite() {
    if (prefix_.empty()) return;
    std::system(("WINEPREFIX=" + quote(prefix_.string()) + " timeout 30 " + server() + " -k >/dev/null 2>&1").c_str());
    fs::remove_all(prefix_);
    prefix_.clear();
  }

  static std::string server() {
    return fs::exists("/usr/lib/wine/wineserver") ? "/usr/lib/wine/wineserver" : "wineserver";
  }
  std::string environment() const { return "WINEPREFIX=" + quote(prefix_.string()) + " " + OVERRIDES; }

  static inline fs::path prefix_;
};

// The script's text and license as plain text in the dialogs' own controls,
// and a normal install. A watcher (a second driver) meanwhile looks for the
// browser's window at the top level, where it lands when its site names no
// host window: it must never be seen there.
TEST_P(WithoutHtmlEngine, ShowPlainTextAndInstall) {
  const HtmlCase& c = GetParam();
  build(c.script);
  write_text(root / "watch.txt", "wait-window \"#Shell Embedding\" 40000\necho BROWSER WINDOW AT THE TOP LEVEL\n");
  std::string watcher = c.watch ? "start $DRIVER steps $ROOT\\watch.txt\nsleep 500\n" : "";
  DriverRun run = drive(watcher + "start $SETUP " + c.arguments + "\n" + c.steps, environment());
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(tree(out), tree(src));
  if (!c.watch) return;
  // The watcher outlives the driver and writes its verdict into the same output.
  const std::string verdict = "FAIL line 1 (wait-window): no visible window #Shell Embedding";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!contains(run.output, verdict) && !contains(run.output, "BROWSER WINDOW AT THE TOP LEVEL") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.output = read_text(root / "driver.txt");
  }
  EXPECT_TRUE(contains(run.output, verdict)) << run.output;
}

#define TEXT_SCRIPT "Text=Two  blanks and <b>bold</b> in a plain text\n"
#define LICENSE_SCRIPT "License=Tuv test license\n{\nYou must  accept <b>these</b> terms.\n}\n"
// Each view waits 10 seconds for a document before it falls back: the start
// dialog shows the default text and then the script's.
#define ACCEPT_LICENSE                                                  \
  "wait-window \"Tuv test license\" 90000\n"                            \
  "wait-text \"Tuv test license\" 101 \"You must accept these terms.\"\n" \
  "expect-state \"Tuv test license\" 101 visible\n"                     \
  "press \"Tuv test license\" Accept\n"
#define INSTALL_FROM_PANEL(shown)                   \
  "wait-window \"$CAPTION\" 90000\n"                \
  "wait-text \"$CAPTION\" 103 \"" shown "\"\n"      \
  "expect-state \"$CAPTION\" 103 visible\n"         \
  "press \"$CAPTION\" Install\n"

INSTANTIATE_TEST_SUITE_P(
    Views, WithoutHtmlEngine,
    ::testing::Values(
        HtmlCase{"Text", TEXT_SCRIPT, "", INSTALL_FROM_PANEL("Two blanks and bold in a plain text") "expect-exit 0\n",
                 false},
        HtmlCase{"License", LICENSE_SCRIPT, "",
                 ACCEPT_LICENSE INSTALL_FROM_PANEL("Press Install button to start extraction.") "expect-exit 0\n", false},
        HtmlCase{"TextAndLicense", TEXT_SCRIPT LICENSE_SCRIPT, "",
                 ACCEPT_LICENSE INSTALL_FROM_PANEL("Two blanks and bold in a plain text") "expect-exit 0\n", true},
        // Silent=2 shows no text but asks for the license, then starts by itself.
        HtmlCase{"TextAndLicenseSilent2", "Silent=2\n" TEXT_SCRIPT LICENSE_SCRIPT, "", ACCEPT_LICENSE "expect-exit 0\n",
                 false},
        HtmlCase{"TextAndLicenseDashS", TEXT_SCRIPT LICENSE_SCRIPT, "-s", "expect-exit 0\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

#undef TEXT_SCRIPT
#undef LICENSE_SCRIPT
#undef ACCEPT_LICENSE
#undef INSTALL_FROM_PANEL

// ---- temporary folder --------------------------------------------------------------

struct TempCase {
  const char* name;
  const char* value;   // TempMode's value; "" for a bare TempMode line
  const char* answer;  // the answer to the question, "" when none is asked
  int exit_code;
  const char* arguments = "";  // the installer's command line after its name
};

std::ostream& operator<<(std::ostream& out, const TempCase& c) { return out << c.name; }

class TempModeRuns : public SfxEndToEnd, public ::testing::WithParamInterface<TempCase> {};

TEST_P(TempModeRuns, ExtractIntoAFolderThatIsRemoved) {
  const TempCase& c = GetParam();
  add_recorder(src / "app");
  build(std::string("TempMode") + (*c.value ? std::string("=") + c.value : "") +
        "\nSetup=app\\record_args.exe\n");
  std::string steps = std::string("start $SETUP ") + c.arguments + "\n";
  if (*c.answer)
    steps += std::string(R"(
wait-window "##32770:Tuv setup question"
wait-text "##32770:Tuv setup question" 65535 "Install now?"
echo QUESTION
text "##32770:Tuv setup question" 65535
wait-text "$CAPTION" 101 TuvSFX
echo FOLDER
text "$CAPTION" 101
answer-box "Tuv setup question" )") + c.answer + "\n";
  steps += "expect-exit " + std::to_string(c.exit_code) + "\n";
  // Setup is waited for in this mode: its record is there when the installer
  // ends, however long it takes.
  DriverRun run = drive(steps, "RECORD_ARGS_SLEEP=1500");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(tree(out).empty()) << "extracted into the current folder";

  std::string offered;
  if (*c.answer) {
    EXPECT_TRUE(contains(run.output, "QUESTION\nInstall now?\nThe files go to a temporary folder\nFOLDER\n"))
        << run.output;
    std::string after = shown_after(run.output, "FOLDER");
    offered = after.substr(0, after.find('\n'));
    EXPECT_TRUE(std::regex_search(offered, std::regex(R"(\\TuvSFX[0-9]+$)"))) << offered;
  }
  auto started = c.exit_code == 0 ? read_records(root / "record.txt") : records(0);
  if (c.exit_code != 0) {
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(host_path(offered))) << offered;
    return;
  }
  ASSERT_EQ(started.size(), 1u);
  std::string folder = started[0]["folder"];
  EXPECT_TRUE(std::regex_search(folder, std::regex(R"(^C:\\.*\\TuvSFX[0-9]+$)"))) << folder;
  if (*c.answer) {
    EXPECT_EQ(folder, offered);
  }
  fs::path host = host_path(folder);
  EXPECT_TRUE(fs::is_directory(host.parent_path())) << host;
  EXPECT_FALSE(fs::exists(host)) << "the temporary folder was left: " << host;
}

INSTANTIATE_TEST_SUITE_P(
    Questions, TempModeRuns,
    ::testing::Values(TempCase{"NoQuestion", "", "", 0},
                      TempCase{"AnsweredYes", "Install now?\\nThe files go to a temporary folder@Tuv setup question",
                               "Yes", 0},
                      TempCase{"AnsweredNo", "Install now?\\nThe files go to a temporary folder@Tuv setup question",
                               "No", 255},
                      // The silent switch leaves the question out.
                      TempCase{"SilentSwitchAsksNothing",
                               "Install now?\\nThe files go to a temporary folder@Tuv setup question", "", 0, "-s"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- existing files ----------------------------------------------------------------

struct OverwriteCase {
  const char* name;
  const char* script;
  const char* steps;   // after Install
  int exit_code;
  const char* result;  // a, b, c: 'n' the archive's file, 'o' the old one; d: 'n' or '-' missing
  const char* renamed; // a file that Rename created with the archive's contents, or ""
};

std::ostream& operator<<(std::ostream& out, const OverwriteCase& c) { return out << c.name; }

class OverwriteModes : public SfxEndToEnd, public ::testing::WithParamInterface<OverwriteCase> {};

// a, b and c exist already, d does not; they are extracted in that order.
TEST_P(OverwriteModes, DecideForEveryExistingFile) {
  const OverwriteCase& c = GetParam();
  fs::remove_all(src / "app");
  std::map<std::string, std::string> fresh;
  for (const char* name : {"a", "b", "c", "d"}) {
    std::string text(12345, name[0]);
    fresh[name] = text;
    write_text(src / "app" / (std::string(name) + ".txt"), text);
    if (name[0] != 'd') write_text(out / "app" / (std::string(name) + ".txt"), std::string("old ") + name + "\n");
  }
  build(c.script);
  DriverRun run = drive(std::string(R"(
start $SETUP
wait-window "$CAPTION"
press "$CAPTION" Install
)") + c.steps + "expect-exit " + std::to_string(c.exit_code) + "\n");
  ASSERT_EQ(run.code, 0) << run.output;
  for (int i = 0; i < 4; i++) {
    std::string name(1, static_cast<char>('a' + i));
    fs::path file = out / "app" / (name + ".txt");
    SCOPED_TRACE(name + ".txt");
    if (c.result[i] == '-')
      EXPECT_FALSE(fs::exists(file));
    else
      EXPECT_EQ(read_text(file), c.result[i] == 'n' ? fresh[name] : "old " + name + "\n");
  }
  if (*c.renamed) {
    EXPECT_EQ(read_text(out / "app" / c.renamed), fresh["c"]);
  }
  size_t expected_count = 4 + (*c.renamed ? 1 : 0) - (c.result[3] == '-' ? 1 : 0);
  EXPECT_EQ(tree(out / "app").size(), expected_count);
}

#define ASK(file, button) "wait-text \"Confirm file replace\" 101 \"app\\" file "\"\npress \"Confirm file replace\" \"" button "\"\n"

INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteModes,
    ::testing::Values(
        OverwriteCase{"Mode1ReplacesWithoutAsking", "Overwrite=1\n", "", 0, "nnnn", ""},
        OverwriteCase{"BareOverwriteReplaces", "Overwrite\n", "", 0, "nnnn", ""},
        OverwriteCase{"Mode2SkipsWithoutAsking", "Overwrite=2\n", "", 0, "ooon", ""},
        OverwriteCase{"Mode0YesNoRename", "Overwrite=0\n",
                      "wait-text \"Confirm file replace\" 101 \"app\\a.txt\"\n"
                      "expect-text \"Confirm file replace\" 104 \"6 bytes\"\n"
                      "expect-text \"Confirm file replace\" 105 \"12,345 bytes\"\n"
                      "wait-text \"Confirm file replace\" 106 \"modified on \" 1000\n"
                      "wait-text \"Confirm file replace\" 107 \"modified on \" 1000\n"
                      "press \"Confirm file replace\" Yes\n" ASK("b.txt", "No")
                      "wait-text \"Confirm file replace\" 101 \"app\\c.txt\"\n"
                      "press \"Confirm file replace\" Rename\n"
                      "wait-window Rename\n"
                      "expect-text Rename 101 \"app\\c.txt\"\n"
                      "expect-text Rename 102 \"app\\c.txt\"\n"
                      "set-text Rename 102 \"app\\c-renamed.txt\"\n"
                      "press Rename OK\n",
                      0, "noon", "c-renamed.txt"},
        OverwriteCase{"YesToAll", "", ASK("a.txt", "Yes to All"), 0, "nnnn", ""},
        OverwriteCase{"NoToAll", "", ASK("a.txt", "No to All"), 0, "ooon", ""},
        OverwriteCase{"RenameCancelAsksAgain", "",
                      ASK("a.txt", "Rename") "wait-window Rename\npress Rename Cancel\n" ASK("a.txt", "No")
                          ASK("b.txt", "Yes") ASK("c.txt", "Yes"),
                      0, "onnn", ""},
        // Cancel is a user break: the log stays up with Close until pressed.
        OverwriteCase{"CancelStops", "", ASK("a.txt", "Cancel") "wait-text \"$CAPTION\" 1 Close\npress \"$CAPTION\" Close\n", 255,
                      "ooo-", ""}),
    [](const auto& info) { return std::string(info.param.name); });

#undef ASK

// ---- password and volumes ------------------------------------------------------------

// Text that the best level codes with PPM, alone and after LZ-coded files of
// a solid stream, with code and samples through the filters beside it.
TEST_F(SfxEndToEnd, BestLevelInstallsTextCodeAndSamples) {
  std::mt19937 random(9);
  const char* words[] = {"the", "installer", "reads", "its", "archive", "and", "writes", "every",
                         "file", "into", "a", "folder", "of", "your", "choice", "before", "setup"};
  std::string prose;
  while (prose.size() < 120000) prose += std::string(words[random() % 17]) + (random() % 9 ? " " : ".\r\n");
  write_text(src / "app" / "manual.txt", prose);
  std::vector<uint8_t> wav = media_samples::wav_file(20000);
  write_text(src / "app" / "tone.wav", std::string(wav.begin(), wav.end()));
  for (const char* options : {"-m5", "-m5 -s"}) {
    fs::remove_all(out);
    fs::create_directories(out);
    build("Silent=1\n", options);
    DriverRun run = drive("start $SETUP\nexpect-exit 0 60000\n");
    ASSERT_EQ(run.code, 0) << options << "\n" << run.output;
    EXPECT_EQ(tree(out), tree(src)) << options;
  }
}

// An installer signed with a certificate of one's own: the signature verifies,
// the signed file still installs, and its archive is still found behind the
// module although the signature now ends the file.
TEST_F(SfxEndToEnd, SignedInstallerVerifiesAndInstalls) {
  if (std::system("command -v osslsigncode >/dev/null && command -v openssl >/dev/null") != 0)
    GTEST_SKIP() << "needs osslsigncode and openssl";
  const std::string key = (root / "key.pem").string(), cert = (root / "cert.pem").string();
  write_text(root / "pass.txt", "pem pass\n");
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -days 7 -subj '/CN=Tuv test publisher' -passout "
                         "'pass:pem pass' -keyout " + quote(key) + " -out " + quote(cert) + " >/dev/null 2>&1")
                            .c_str()),
            0);
  build("Silent=1\n", "--sign " + quote(cert) + " " + quote(key) + " --sign-password-file " +
                          quote((root / "pass.txt").string()));
  const std::string setup = quote((root / "setup.exe").string());
  EXPECT_EQ(std::system(("osslsigncode verify -CAfile " + quote(cert) + " -in " + setup + " >" +
                         quote((root / "verify.txt").string()) + " 2>&1").c_str()),
            0)
      << read_text(root / "verify.txt");
  EXPECT_NE(read_text(root / "verify.txt").find("Tuv test publisher"), std::string::npos);
  EXPECT_EQ(std::system((std::string(TUV_DEFAULT_COMMAND) + " t -q " + setup).c_str()), 0);
  DriverRun run = drive("start $SETUP\nexpect-exit 0 60000\n");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(tree(out), tree(src));

  // A key that cannot be read leaves no installer behind.
  write_text(root / "pass.txt", "wrong\n");
  write_text(root / "script.txt", "Silent=1\n");
  std::string command = "cd " + quote(src.string()) + " && " + TUV_DEFAULT_COMMAND + " sfx -q -y --module " +
                        quote(module) + " --script " + quote((root / "script.txt").string()) + " --sign " +
                        quote(cert) + " " + quote(key) + " --sign-password-file " +
                        quote((root / "pass.txt").string()) + " " + quote((root / "bad.exe").string()) +
                        " app >/dev/null 2>&1";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_FALSE(fs::exists(root / "bad.exe"));
}

TEST_F(SfxEndToEnd, PasswordIsAskedOnceForManyFiles) {
  for (int i = 0; i < 5; i++) write_text(src / "app" / ("part" + std::to_string(i) + ".txt"), std::string(5000, 'a' + i));
  build("", "-p s3cret");
  DriverRun run = drive(R"(
start $SETUP
wait-window "$CAPTION"
press "$CAPTION" Install
wait-window "Enter password"
expect-text "Enter password" 102 "app\bin\noise.dat"
set-text "Enter password" 101 s3cret
press "Enter password" OK
expect-exit 0 20000
)");
  ASSERT_EQ(run.code, 0) << "asked more than once, or failed:\n" << run.output;
  EXPECT_EQ(tree(out), tree(src));
}

TEST_F(SfxEndToEnd, WrongPasswordShowsCorruptFiles) {
  build("", "-p s3cret");
  DriverRun run = drive(R"(
start $SETUP
wait-window "$CAPTION"
press "$CAPTION" Install
wait-window "Enter password"
set-text "Enter password" 101 wrong
press "Enter password" OK
)" + std::string(READ_SUMMARY_AND_LOG) + "expect-exit 3\n");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(contains(shown_after(run.output, "MESSAGE"),
                       "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"))
      << run.output;
  EXPECT_TRUE(contains(shown_after(run.output, "LOG"),
                       "CRC failed in the encrypted file app\\bin\\noise.dat (wrong password ?)"))
      << run.output;
}

// Cancel at the password stops the run: the log tells which file went
// without, the summary follows, and nothing but folders was extracted.
TEST_F(SfxEndToEnd, PasswordCancelStopsTheRun) {
  build("", "-p s3cret");
  DriverRun run = drive(cancel_at_password());
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "MESSAGE\nErrors encountered while performing the operation\n"
                                   "Look at the information window for more details\n"))
      << run.output;
  EXPECT_TRUE(contains(shown_after(run.output, "LOG"), "Wrong password for app\\bin\\noise.dat")) << run.output;
  for (auto& [name, contents] : tree(out)) EXPECT_EQ(name.back(), '/') << name << " was extracted";
}

// The password typed in the module's dialog opens the file and the stream
// that comes with it, both encrypted under it (the writer stores a file of a
// system with streams so; tuv sfx takes none from a Linux tree). Wine keeps
// a stream as a file "name:stream" beside its host.
class SfxTypedPassword : public SfxEndToEnd {};

TEST_F(SfxTypedPassword, OpensTheFileAndItsStream) {
  pack::ArchiveOptions options;
  options.password = "s3cret";
  options.seed = 3;
  const std::string module_bytes = read_text(module);
  options.prefix.assign(module_bytes.begin(), module_bytes.end());
  pack::ArchiveWriter writer(options);
  const std::string data = "the file's own data", stream = "what the stream holds";
  ASSERT_TRUE(static_cast<bool>(writer.create((root / "setup.exe").string())));
  ASSERT_TRUE(static_cast<bool>(writer.add_data("secret.txt", data.data(), data.size())));
  ASSERT_TRUE(static_cast<bool>(writer.add_stream("notes", std::vector<uint8_t>(stream.begin(), stream.end()))));
  ASSERT_TRUE(static_cast<bool>(writer.finish()));
  DriverRun run = drive(R"(
start $SETUP
wait-window "$CAPTION"
press "$CAPTION" Install
wait-window "Enter password"
expect-text "Enter password" 102 "secret.txt"
set-text "Enter password" 101 s3cret
press "Enter password" OK
expect-exit 0 20000
)");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(read_text(out / "secret.txt"), data);
  EXPECT_EQ(read_text(out / "secret.txt:notes"), stream);
}

// A destination that cannot be made: a message names it, the run ends with
// a warning and nothing is extracted.
TEST_F(SfxEndToEnd, InaccessibleDestinationEndsTheRun) {
  write_text(root / "a file", "in the way");
  build("");
  DriverRun run = drive(R"(
start $SETUP
wait-window "$CAPTION"
set-text "$CAPTION" 101 "$ROOT\a file\sub"
press "$CAPTION" Install
wait-window "##32770:Error"
echo MESSAGE
text "##32770:Error" 65535
answer-box Error OK
expect-exit 1
)");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "MESSAGE\n\"" + win(root / "a file" / "sub") + "\"\nfolder is not accessible\n"))
      << run.output;
  EXPECT_TRUE(tree(out).empty());
}

enum class Volume { PRESENT, MISSING, MOVED };

class VolumeRuns : public SfxEndToEnd, public ::testing::WithParamInterface<Volume> {};

// The installer in volumes: setup.part1.exe, setup.part2.tuv ... The second one
// is left in place, taken away, or moved where the user then points to it.
TEST_P(VolumeRuns, ContinueOrStopAtTheNextVolume) {
  std::mt19937 random(9);
  std::string noise(90000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  write_text(src / "app" / "bin" / "noise.dat", noise);
  size_t volume = fs::file_size(module) + 40000;
  build("", "-m0 -v " + std::to_string(volume));
  ASSERT_TRUE(fs::exists(root / "setup.part1.exe"));
  ASSERT_TRUE(fs::exists(root / "setup.part2.tuv"));
  if (GetParam() != Volume::PRESENT) {
    fs::create_directories(root / "moved");
    for (auto& entry : fs::directory_iterator(root))
      if (entry.path().extension() == ".tuv") fs::rename(entry.path(), root / "moved" / entry.path().filename());
  }
  std::string steps = R"(
start $ROOT\setup.part1.exe
wait-window "$CAPTION"
press "$CAPTION" Install
)";
  if (GetParam() == Volume::PRESENT) steps += "expect-exit 0\n";
  if (GetParam() != Volume::PRESENT)
    steps += R"(
wait-window "Next volume is required"
expect-text "Next volume is required" 101 "$ROOT\setup.part2.tuv"
)";
  if (GetParam() == Volume::MOVED)
    steps += R"(
set-text "Next volume is required" 101 "$ROOT\moved\setup.part2.tuv"
press "Next volume is required" OK
expect-exit 0
)";
  if (GetParam() == Volume::MISSING)
    steps += R"(
press "Next volume is required" Cancel
)" + std::string(READ_SUMMARY_AND_LOG) + "expect-exit 3\n";
  DriverRun run = drive(steps);
  ASSERT_EQ(run.code, 0) << run.output;
  if (GetParam() != Volume::MISSING) {
    EXPECT_EQ(tree(out), tree(src));
    return;
  }
  // The file that goes on in the missing volume fails its CRC and is removed;
  // the archive ends there.
  EXPECT_TRUE(contains(run.output, "MESSAGE\nSome installation files are corrupt.\n")) << run.output;
  EXPECT_TRUE(contains(shown_after(run.output, "LOG"),
                       "The required volume is absent\r\nCRC failed in app\\bin\\noise.dat\r\n"))
      << run.output;
  EXPECT_FALSE(fs::exists(out / "app" / "bin" / "noise.dat"));
  EXPECT_FALSE(fs::exists(out / "app" / "readme.txt"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeRuns, ::testing::Values(Volume::PRESENT, Volume::MISSING, Volume::MOVED),
                         [](const auto& info) {
                           return std::string(info.param == Volume::PRESENT ? "Present"
                                              : info.param == Volume::MISSING ? "MissingCancel"
                                                                              : "MovedAndPointedTo");
                         });

// ---- programs, deletion, shortcuts ----------------------------------------------------

// Presetup runs before extraction with the start dialog hidden, Setup after
// the dialog has gone; both get the module's own arguments and run in the
// destination.
TEST_F(SfxEndToEnd, PresetupAndSetupGetTheModulesArguments) {
  add_recorder(root / "tools");
  add_recorder(src / "app");
  build(R"(Presetup=$ROOT\tools\record_args.exe before
Setup=app\record_args.exe after
)");
  DriverRun run = drive(R"(
start $SETUP /x "two words"
wait-window "$CAPTION"
press "$CAPTION" Install
expect-exit 0
)",
                        std::string("RECORD_ARGS_WINDOW=") + quote(CAPTION));
  ASSERT_EQ(run.code, 0) << run.output;
  auto started = records(2);
  ASSERT_EQ(started.size(), 2u) << read_text(root / "record.txt");
  const char* first[] = {"before", "after"};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(first[i]);
    EXPECT_EQ(started[i]["argc"], "4");
    EXPECT_EQ(started[i]["arg1"], first[i]);
    EXPECT_EQ(started[i]["arg2"], "/x");
    EXPECT_EQ(started[i]["arg3"], "two words");
    EXPECT_EQ(started[i]["folder"], win(out));
  }
  EXPECT_EQ(started[0]["window"], "hidden");
  EXPECT_EQ(started[1]["window"], "missing");
  EXPECT_TRUE(fs::exists(out / "app" / "readme.txt"));
}

// Matching files and folders go before extraction: a matching file of the
// archive itself is there afterwards.
TEST_F(SfxEndToEnd, DeleteRemovesMatchingFilesBeforeExtraction) {
  write_text(src / "fresh.tmp", "from the archive");
  write_text(out / "old.tmp", "x");
  write_text(out / "OLDER.TMP", "x");
  write_text(out / "cache.tmp" / "inside.txt", "x");
  write_text(out / "keep.txt", "x");
  write_text(out / "keep.tmp.txt", "x");
  build("Delete=*.tmp\n", "", "setup.exe", "app fresh.tmp");
  DriverRun run = install_and_wait();
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_FALSE(fs::exists(out / "old.tmp"));
  EXPECT_FALSE(fs::exists(out / "OLDER.TMP"));
  EXPECT_FALSE(fs::exists(out / "cache.tmp"));
  EXPECT_TRUE(fs::exists(out / "keep.txt"));
  EXPECT_TRUE(fs::exists(out / "keep.tmp.txt"));
  EXPECT_EQ(read_text(out / "fresh.tmp"), "from the archive");
  EXPECT_EQ(tree(out / "app"), tree(src / "app"));
}

class Shortcuts : public SfxEndToEnd {
protected:
  void TearDown() override {
    for (const fs::path& user : user_folders()) {
      if (unique.empty()) break;  // a skipped test made nothing
      std::error_code ec;
      fs::remove(user / "Desktop" / (unique + " desktop.lnk"), ec);
      fs::remove_all(user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / unique, ec);
    }
    SfxEndToEnd::TearDown();
  }
};

TEST_F(Shortcuts, AppearOnTheDesktopAndInPrograms) {
  add_recorder(src / "app");
  build(R"(Shortcut=D,app\record_args.exe -x --flag,,Tuv desktop link,$UNIQUE desktop
Shortcut=P,app\record_args.exe,$UNIQUE,Tuv programs link,Program link.LNK
)");
  DriverRun run = install_and_wait();
  ASSERT_EQ(run.code, 0) << run.output;
  std::string desktop_link, programs_link;
  bool doubled = false;
  for (const fs::path& user : user_folders()) {
    fs::path desktop = user / "Desktop" / (unique + " desktop.lnk");
    fs::path programs = user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / unique;
    if (fs::exists(desktop)) desktop_link = read_text(desktop);
    if (fs::exists(programs / "Program link.LNK")) programs_link = read_text(programs / "Program link.LNK");
    doubled |= fs::exists(programs / "Program link.LNK.lnk");
  }
  ASSERT_FALSE(desktop_link.empty()) << "no desktop link under " << wine_prefix();
  ASSERT_FALSE(programs_link.empty()) << "no Programs link under " << wine_prefix();
  EXPECT_FALSE(doubled) << "a name ending in .LNK got a second extension";
  EXPECT_TRUE(holds_text(desktop_link, "record_args.exe"));
  EXPECT_TRUE(holds_text(desktop_link, "Tuv desktop link"));
  EXPECT_TRUE(holds_text(desktop_link, "-x --flag"));
  EXPECT_TRUE(holds_text(desktop_link, win(out / "app"))) << "working folder";
  EXPECT_TRUE(holds_text(programs_link, "record_args.exe"));
  EXPECT_TRUE(holds_text(programs_link, "Tuv programs link"));
}

// ---- a desktop without a window driver ------------------------------------------------

// A prefix of its own whose desktop was started by a program run without a
// display: for as long as that desktop lives, no program of the prefix can
// create a window, even with a display. The installer then cannot show its
// start dialog and has extracted nothing: it must end with the fatal error's
// code, say why on its error stream, and run no Setup program, silent or not.
class DesktopWithoutDisplay : public SfxEndToEnd {
protected:
  void TearDown() override {
    if (!prefix.empty()) {
      std::string server = fs::exists("/usr/lib/wine/wineserver") ? "/usr/lib/wine/wineserver" : "wineserver";
      std::system(("WINEPREFIX=" + quote(prefix.string()) + " timeout 30 " + server + " -k >/dev/null 2>&1").c_str());
    }
    SfxEndToEnd::TearDown();
  }

  // Runs a Windows program of the prefix in the folder out, with the screen or
  // with no display at all; its exit code. Standard error goes to errors.
  int run(bool display, const std::string& record, const std::string& program, const std::string& arguments,
          const fs::path& errors) {
    std::string command = "cd " + quote(out.string()) + " && env " +
                          (display ? "" : "-u DISPLAY -u WAYLAND_DISPLAY ") + "WINEPREFIX=" +
                          quote(prefix.string()) + " RECORD_ARGS_OUTPUT=" + quote(win(record)) +
                          " timeout -s KILL 300 " + (display ? quote(with_display) + " " : "") + quote(wine_run) +
                          " " + quote(program) + " " + arguments + " </dev/null >/dev/null 2>" +
                          quote(errors.string());
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path prefix;
};

TEST_F(DesktopWithoutDisplay, InstallerEndsFatallyAndRunsNoSetup) {
  // A Setup program that is there whether or not anything was extracted.
  add_recorder(root / "tools");
  build("Setup=$ROOT\\tools\\record_args.exe\n");
  prefix = root / "prefix";
  fs::create_directories(prefix);
  // The first program makes the prefix and starts its desktop.
  ASSERT_EQ(run(false, root / "first.txt", recorder, "", root / "first-errors.txt"), 0)
      << read_text(root / "first-errors.txt");
  ASSERT_EQ(read_records(root / "first.txt").size(), 1u) << "the program without a display did not run";
  for (const char* arguments : {"-s", ""}) {
    SCOPED_TRACE(std::string("arguments: ") + arguments);
    fs::path errors = root / "errors.txt";
    EXPECT_EQ(run(true, root / "record.txt", (root / "setup.exe").string(), arguments, errors), 2)
        << read_text(errors);
    EXPECT_TRUE(contains(read_text(errors), "The installer window cannot be created")) << read_text(errors);
    EXPECT_TRUE(tree(out).empty());
  }
  EXPECT_TRUE(records(0).empty()) << "Setup ran: " << read_text(root / "record.txt");
}

// ---- names Windows misreads ---------------------------------------------------------

class SfxUnsafeNames : public SfxEndToEnd {};

// Files named like devices (as a Linux tree may hold them) are installed under
// safe names: no write error, no entry behind them lost, the Setup program
// runs, and the installer ends with the warning code.
TEST_F(SfxUnsafeNames, DeviceNamesNeitherStopTheRunNorReachADevice) {
  add_recorder(src / "app");
  write_text(src / "app" / "NUL.txt", "nul");
  write_text(src / "app" / "COM1.log", "com");
  write_text(src / "app" / "zz-later.txt", "later");
  build("Setup=app\\record_args.exe\n");
  DriverRun run = drive("start $SETUP -s\nexpect-exit 1\n");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(read_text(out / "app" / "_NUL.txt"), "nul");
  EXPECT_EQ(read_text(out / "app" / "_COM1.log"), "com");
  EXPECT_EQ(read_text(out / "app" / "zz-later.txt"), "later");
  EXPECT_EQ(read_text(out / "app" / "readme.txt"), read_text(src / "app" / "readme.txt"));
  EXPECT_EQ(records(1).size(), 1u) << "Setup did not run";
}

// ---- errors ---------------------------------------------------------------------------

class CorruptArchive : public SfxEndToEnd, public ::testing::WithParamInterface<bool> {};

// One changed byte in a stored file: its CRC fails, the log says so in place
// of the text, Install becomes Close and a message box sums up. Silent mode
// shows the dialog for it. Setup does not run.
TEST_P(CorruptArchive, ShowsTheLogAndTheSummary) {
  bool silent = GetParam();
  add_recorder(src / "app");
  std::string marker;
  for (int i = 0; i < 400; i++) marker += "stored text to be damaged " + std::to_string(i) + "\n";
  write_text(src / "app" / "damaged.txt", marker);
  build("Setup=app\\record_args.exe\n", "-m0");
  std::string installer = read_text(root / "setup.exe");
  size_t at = installer.find(marker.substr(0, 200));
  ASSERT_NE(at, std::string::npos);
  installer[at + 5000] ^= 0x20;
  write_text(root / "setup.exe", installer);
  std::string steps = silent ? "start $SETUP -s\n" : "start $SETUP\nwait-window \"$CAPTION\"\npress \"$CAPTION\" Install\n";
  steps += R"(
wait-window "##32770:Error"
echo MESSAGE
text "##32770:Error" 65535
answer-box Error OK
wait-window "$CAPTION"
wait-text "$CAPTION" 1 Close
expect-state "$CAPTION" 1 visible enabled
echo LOG
text "$CAPTION" 103
press "$CAPTION" Close
expect-exit 3
)";
  DriverRun run = drive(steps);
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "MESSAGE\nSome installation files are corrupt.\n"
                                   "Please download a fresh copy and retry the installation\n"))
      << run.output;
  std::string log = shown_after(run.output, "LOG");
  EXPECT_TRUE(contains(log, "CRC failed in app\\damaged.txt")) << log;
  EXPECT_TRUE(contains(log, "Extracting app\\readme.txt")) << log;
  EXPECT_TRUE(records(0).empty()) << "Setup ran after an error";
}

INSTANTIATE_TEST_SUITE_P(Modes, CorruptArchive, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Silent" : "Shown"); });

// A second volume that is no archive at all ends the run fatally: the dialog
// stays (shown even in silent mode) until the user closes it.
TEST_P(CorruptArchive, FatalErrorKeepsTheDialogUntilClosed) {
  bool silent = GetParam();
  std::mt19937 random(9);
  std::string noise(90000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  write_text(src / "app" / "bin" / "noise.dat", noise);
  build("", "-m0 -v " + std::to_string(fs::file_size(module) + 40000));
  ASSERT_TRUE(fs::exists(root / "setup.part2.tuv"));
  write_text(root / "setup.part2.tuv", std::string(5000, 'x'));
  std::string steps = silent ? "start $ROOT\\setup.part1.exe -s\n"
                             : "start $ROOT\\setup.part1.exe\nwait-window \"$CAPTION\"\npress \"$CAPTION\" Install\n";
  steps += R"(
wait-window "$CAPTION"
wait-text "$CAPTION" 103 "The archive is either in unknown format or damaged"
wait-text "$CAPTION" 1 Close
sleep 1500
expect-state "$CAPTION" 1 visible enabled
press "$CAPTION" Close
expect-exit 2
)";
  DriverRun run = drive(steps);
  ASSERT_EQ(run.code, 0) << run.output;
}

// ---- exit codes of failed runs --------------------------------------------------------

// The exit code tells the truth about runs that did not install: each of
// these ended with 0 or a mere warning.
class SfxExitCodes : public SfxEndToEnd {};

// The bare module holds no archive: the message is shown, even in silent
// mode, and the run ends as a fatal error once the window is closed.
TEST_F(SfxExitCodes, ModuleWithoutArchiveIsFatal) {
  fs::copy_file(module, root / "setup.exe");
  DriverRun run = drive(R"(
start $SETUP -s
wait-window "$CAPTION"
wait-text "$CAPTION" 103 "The archive is either in unknown format or damaged"
wait-text "$CAPTION" 1 Close
press "$CAPTION" Close
expect-exit 2
)");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(tree(out).empty());
}

// An installer cut inside the header of its second file of three: the first
// is installed, the other two are lost, and that is no warning but a failure.
TEST_F(SfxExitCodes, TruncatedInstallerIsFatal) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_text(src / name, std::string(3000, name[0]));
  build("", "-m0", "setup.exe", "a.txt b.txt c.txt");
  std::string installer = read_text(root / "setup.exe");
  // A file header holds its name 32 bytes after its start (small sizes).
  size_t name_at = installer.find("b.txt", fs::file_size(module));
  ASSERT_NE(name_at, std::string::npos);
  size_t header = name_at - 32;
  ASSERT_EQ(static_cast<unsigned char>(installer[header + 2]), 0x74) << "no file header there";
  write_text(root / "setup.exe", installer.substr(0, header + 3));
  DriverRun run = drive("start $SETUP -s\n" + std::string(READ_SUMMARY_AND_LOG) + "expect-exit 2\n");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(contains(shown_after(run.output, "LOG"), "Unexpected end of archive")) << run.output;
  EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"a.txt", std::string(3000, 'a')}}));
}

// Cancel at the password of the only file is the user's break, not the
// warning that nothing was extracted.
TEST_F(SfxExitCodes, CancelledPasswordIsAUserBreak) {
  write_text(src / "secret.txt", "nothing but a file");
  build("", "-p s3cret", "setup.exe", "secret.txt");
  DriverRun run = drive(cancel_at_password());
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(tree(out).empty());
}

// A Setup program that is not there: a message names it and the run fails.
// (A path outside the archive, which tuv sfx does not check.)
TEST_F(SfxExitCodes, SetupThatCannotStartIsNamed) {
  build("TempMode\nSetup=$ROOT\\missing.exe\n");
  DriverRun run = drive(R"(
start $SETUP
wait-window "##32770:Error"
echo MESSAGE
text "##32770:Error" 65535
answer-box Error OK
expect-exit 2
)");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(contains(shown_after(run.output, "MESSAGE"), "Cannot open " + win(root / "missing.exe")))
      << run.output;
}

// In TempMode the Setup program is waited for, and its exit code is the
// installer's, which had none of its own.
TEST_F(SfxExitCodes, TempModeEndsWithTheSetupProgramsCode) {
  add_recorder(src / "app");
  build("TempMode\nSetup=app\\record_args.exe\n");
  DriverRun run = drive("start $SETUP\nexpect-exit 7\n", "RECORD_ARGS_EXIT=7");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(read_records(root / "record.txt").size(), 1u);
}

// ---- what Delete may touch ----------------------------------------------------------------

// Delete works in the destination only: masks that lead out of it, by dots,
// by a drive or root, or through a link on the way, are refused, each named
// in the log, and the run ends with a warning; what lies outside stays.
class SfxDeleteScope : public SfxEndToEnd {};

TEST_F(SfxDeleteScope, MasksThatLeaveTheDestinationAreRefused) {
  fs::path outside = root / "outside";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) write_text(outside / name, name);
  write_text(out / "old.txt", "goes");
  write_text(out / "sub" / "kept.txt", "stays");
  fs::create_directory_symlink(outside, out / "via");
  std::string rooted = win(outside).substr(2);  // \tmp\...\outside
  build("Delete=..\\outside\\a.txt\n"
        "Delete=sub\\..\\..\\outside\\b.txt\n"
        "Delete=$ROOT\\outside\\c.txt\n" +
        ("Delete=" + rooted + "\\d.txt\n") +
        "Delete=via\\*.txt\n"
        "Delete=old.txt\n",
        "", "setup.exe", "app", 1);
  // tuv sfx warns of the four that it can tell from their text.
  std::string warnings = read_text(root / "tuv.txt");
  size_t warned = 0;
  for (size_t at = 0; (at = warnings.find("leads out of the destination", at)) != std::string::npos; at++) warned++;
  EXPECT_EQ(warned, 4u) << warnings;
  DriverRun run = drive("start $SETUP -s\n" + std::string(READ_SUMMARY_AND_LOG) + "expect-exit 1\n");
  ASSERT_EQ(run.code, 0) << run.output;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    EXPECT_EQ(read_text(outside / name), name) << name << " outside was deleted";
  std::string log = shown_after(run.output, "LOG");
  for (const std::string& mask : {std::string("..\\outside\\a.txt"), std::string("sub\\..\\..\\outside\\b.txt"),
                                  win(outside) + "\\c.txt", rooted + "\\d.txt", std::string("via\\*.txt")})
    EXPECT_TRUE(contains(log, "Skipping " + mask)) << mask << "\n" << log;
  EXPECT_FALSE(fs::exists(out / "old.txt"));
  EXPECT_EQ(read_text(out / "sub" / "kept.txt"), "stays");
  EXPECT_EQ(tree(out / "app"), tree(src / "app"));
}

// A link named by the mask, or met inside a folder that goes, is removed as
// a link or left as it is where the system cannot (Wine), but never followed:
// the folder it leads to keeps everything.
TEST_F(SfxDeleteScope, LinksAreNeverFollowed) {
  fs::path outside = root / "outside";
  write_text(outside / "keep.txt", "outside");
  write_text(outside / "deep" / "inner.txt", "outside too");
  fs::create_directory_symlink(outside, out / "link");
  write_text(out / "cache" / "own.txt", "goes");
  fs::create_directory_symlink(outside, out / "cache" / "inside");
  build("Delete=link\nDelete=cache\n");
  DriverRun run = drive("start $SETUP -s\nexpect-exit 0\n");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{
                               {"deep/", ""}, {"deep/inner.txt", "outside too"}, {"keep.txt", "outside"}}));
  // What is left of link and cache (moved aside where it could not go) holds
  // no file of its own and no folder but links.
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(out).generic_string();
    if (relative.rfind("app", 0) == 0) continue;
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    EXPECT_TRUE(it->is_directory() && relative.rfind("cache", 0) == 0) << relative << " was left";
  }
  EXPECT_FALSE(fs::exists(out / "cache" / "own.txt"));
  EXPECT_EQ(tree(out / "app"), tree(src / "app"));
}

// ---- pictures -------------------------------------------------------------------------

// With SFX_SCREENSHOTS=DIR: a picture of every dialog, to be looked at.
// ---- translations -----------------------------------------------------------------

// The German example: the start dialog, a prompt dialog, the summary box and
// the log speak German. Texts with umlauts are compared in Windows-1252, the
// code page of the translation and of Wine's English locale.
TEST_F(SfxEndToEnd, TranslatedInstallerSpeaksItsLanguage) {
  build("", "-p s3cret --messages " + quote(TUV_SOURCE_DIR "/examples/messages-de.txt"));
  const std::string caption = "Tuv selbstentpackendes Archiv";
  DriverRun run = drive(replace_all(R"(
start $SETUP
wait-window "GERMAN"
expect-text "GERMAN" 1 Installieren
expect-text "GERMAN" 2 Abbrechen
expect-text "GERMAN" 102 Durch&suchen...
press "GERMAN" Installieren
wait-window "Kennwort eingeben"
expect-text "Kennwort eingeben" 2 Abbrechen
set-text "Kennwort eingeben" 101 wrong
press "Kennwort eingeben" OK
wait-window "##32770:Fehler"
echo MESSAGE
text "##32770:Fehler" 65535
answer-box Fehler OK
wait-text "GERMAN" 1 "Schlie)" "\xdf" R"(en"
echo LOG
text "GERMAN" 103
press "GERMAN" "Schlie)" "\xdf" R"(en"
expect-exit 3
)", "GERMAN", caption));
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(contains(shown_after(run.output, "MESSAGE"),
                       "Einige Installationsdateien sind besch\xe4" "digt.\nBitte laden Sie eine neue Kopie"))
      << run.output;
  EXPECT_TRUE(contains(shown_after(run.output, "LOG"),
                       "CRC-Fehler in der verschl\xfc" "sselten Datei app\\bin\\noise.dat (falsches Kennwort?)"))
      << run.output;
}

// The direction entry mirrors the dialogs; the scale entry enlarges the start
// dialog and its controls; both together keep the mirrored order. Texts
// without an entry stay English.
TEST_F(SfxEndToEnd, DirectionAndScaleEntriesLayOutTheDialogs) {
  const std::string measure = R"(
start $SETUP
wait-window "$CAPTION"
expect-text "$CAPTION" 1 Install
echo WINDOW
window "$CAPTION"
echo INSTALL
rect "$CAPTION" 1
echo INSTALL-SCREEN
screen-rect "$CAPTION" 1
echo CANCEL-SCREEN
screen-rect "$CAPTION" 2
press "$CAPTION" Cancel
expect-exit 255
)";
  auto numbers = [](const DriverRun& run, const std::string& marker, int count) {
    std::vector<int> values(size_t(count), 0);
    std::istringstream in(shown_after(run.output, marker));
    for (int& value : values) in >> value;
    EXPECT_TRUE(in) << marker << "\n" << run.output;
    return values;
  };
  build("");
  DriverRun plain = drive(measure);
  ASSERT_EQ(plain.code, 0) << plain.output;
  EXPECT_TRUE(contains(shown_after(plain.output, "WINDOW"), " ltr\n")) << plain.output;
  EXPECT_LT(numbers(plain, "INSTALL-SCREEN", 1)[0], numbers(plain, "CANCEL-SCREEN", 1)[0]) << plain.output;
  std::vector<int> client = numbers(plain, "WINDOW", 2), button = numbers(plain, "INSTALL", 4);

  struct Case {
    const char* entries;
    bool rtl;
    int horizontal, vertical;
  } cases[] = {
      {"50a17ae8=\"RTL\"\n", true, 100, 100},
      {"3478d231=\"150*120\"\n", false, 150, 120},
      {"50a17ae8=\"RTL\"\n3478d231=\"150*120\"\n", true, 150, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    write_text(root / "layout.txt", c.entries);
    build("", "--messages " + quote((root / "layout.txt").string()));
    DriverRun run = drive(measure);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(contains(shown_after(run.output, "WINDOW"), c.rtl ? " rtl\n" : " ltr\n")) << run.output;
    std::vector<int> size = numbers(run, "WINDOW", 2), moved = numbers(run, "INSTALL", 4);
    EXPECT_NEAR(size[0], client[0] * c.horizontal / 100, 2) << run.output;
    EXPECT_NEAR(size[1], client[1] * c.vertical / 100, 2) << run.output;
    // The button's place and size in the client area, in the layout's own
    // direction, grow by the same percentages.
    EXPECT_NEAR(moved[0], button[0] * c.horizontal / 100, 3) << run.output;
    EXPECT_NEAR(moved[1], button[1] * c.vertical / 100, 3) << run.output;
    EXPECT_NEAR(moved[2] - moved[0], (button[2] - button[0]) * c.horizontal / 100, 3) << run.output;
    EXPECT_NEAR(moved[3] - moved[1], (button[3] - button[1]) * c.vertical / 100, 3) << run.output;
    // On the screen, Install lies left of Cancel, and right of it when mirrored.
    EXPECT_EQ(numbers(run, "INSTALL-SCREEN", 1)[0] > numbers(run, "CANCEL-SCREEN", 1)[0], c.rtl) << run.output;
  }
}

TEST_F(SfxEndToEnd, Screenshots) {
  std::string shots = env_value("SFX_SCREENSHOTS");
  if (shots.empty()) GTEST_SKIP() << "set SFX_SCREENSHOTS=DIR to take pictures of the dialogs";
  fs::remove_all(src / "app");
  for (const char* name : {"a", "b", "c"}) write_text(src / "app" / (std::string(name) + ".txt"), std::string(40000, name[0]));
  write_text(out / "app" / "a.txt", "old a\n");
  // Encrypted, in volumes, the second of which is taken away.
  build("", "-m0 -p s3cret -v " + std::to_string(fs::file_size(module) + 20000), "setup.exe");
  fs::create_directories(root / "moved");
  for (auto& entry : fs::directory_iterator(root))
    if (entry.path().extension() == ".tuv") fs::rename(entry.path(), root / "moved" / entry.path().filename());
  build(R"(Title=Tuv setup with a script
Text=<h3>Welcome</h3>This installs the <b>Tuv sample application</b>. Press Install to go on.
License=Tuv license agreement
{
Terms of use

You may use this sample for testing only.
}
)",
        "", "texts.exe");
  build("TempMode=Install the sample into a temporary folder?\\nIt is removed afterwards.@Tuv setup question\n", "",
        "temp.exe");
  const char* pause = "sleep 1500\n";
  DriverRun run = drive(std::string(R"(
start $ROOT\setup.part1.exe
wait-window "$CAPTION"
echo SHOT 01-start-default-text
)") + pause + R"(
press "$CAPTION" Install
wait-window "Enter password"
set-text "Enter password" 101 s3cret
echo SHOT 02-password
)" + pause + R"(
press "Enter password" OK
wait-window "Confirm file replace" 60000
echo SHOT 03-replace
)" + pause + R"(
press "Confirm file replace" Rename
wait-window Rename
set-text Rename 102 "app\a-renamed.txt"
echo SHOT 04-rename
)" + pause + R"(
press Rename Cancel
wait-window "Confirm file replace" 60000
press "Confirm file replace" No
wait-window "Next volume is required"
echo SHOT 05-next-volume
)" + pause + R"(
press "Next volume is required" Cancel
wait-window "##32770:Error"
echo SHOT 06-error-summary
)" + pause + R"(
answer-box Error OK
wait-text "$CAPTION" 1 Close
echo SHOT 07-log-with-error
)" + pause + R"(
press "$CAPTION" Close
wait-exit
start $ROOT\texts.exe
wait-window "Tuv license agreement"
echo SHOT 08-license
)" + pause + R"(
press "Tuv license agreement" Accept
wait-window "Tuv setup with a script"
echo SHOT 09-start-script-text
)" + pause + R"(
press "Tuv setup with a script" Cancel
expect-exit 255
start $ROOT\temp.exe
wait-window "##32770:Tuv setup question"
echo SHOT 10-tempmode-question
)" + pause + R"(
answer-box "Tuv setup question" No
expect-exit 255
)");
  ASSERT_EQ(run.code, 0) << run.output;
  // The start dialog translated (German), mirrored, and enlarged.
  struct Translated {
    const char* shot;
    std::string messages;
    std::string caption;
  } translated[] = {
      {"11-start-german", TUV_SOURCE_DIR "/examples/messages-de.txt", "Tuv selbstentpackendes Archiv"},
      {"12-start-mirrored", (root / "rtl.txt").string(), CAPTION},
      {"13-start-scaled", (root / "scaled.txt").string(), CAPTION},
  };
  write_text(root / "rtl.txt", "50a17ae8=\"RTL\"\n");
  write_text(root / "scaled.txt", "3478d231=\"150*120\"\n");
  for (const Translated& t : translated) {
    build("", "--messages " + quote(t.messages));
    DriverRun shown = drive("start $SETUP\nwait-window \"" + t.caption + "\"\necho SHOT " + t.shot + "\n" + pause +
                            "click \"" + t.caption + "\" 2\nexpect-exit 255\n");
    ASSERT_EQ(shown.code, 0) << shown.output;
  }
  for (const char* name : {"01-start-default-text", "02-password", "03-replace", "04-rename", "05-next-volume",
                           "06-error-summary", "07-log-with-error", "08-license", "09-start-script-text",
                           "10-tempmode-question", "11-start-german", "12-start-mirrored", "13-start-scaled"}) {
    fs::path picture = fs::path(shots) / (std::string(name) + ".png");
    EXPECT_TRUE(fs::exists(picture) && fs::file_size(picture) > 1000) << picture;
  }
}

}  // namespace
