// A stand-in for a setup program: records how it was started (command line,
// arguments, working folder) so that tests can check what a launcher passed on.
//
// The record is appended to the file named by RECORD_ARGS_OUTPUT, or else to
// record_args.txt next to the program. RECORD_ARGS_SLEEP (milliseconds) delays
// the record, so that a caller that waits can be told from one that does not.
// RECORD_ARGS_WINDOW names a window caption whose visibility is recorded too.
// RECORD_ARGS_EXIT is the exit code once the record is written (0 without it).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string variable(const char* name) {
  char value[1024];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
  return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
}

std::string output_path() {
  std::string path = variable("RECORD_ARGS_OUTPUT");
  if (!path.empty()) return path;
  char own[1024];
  DWORD length = GetModuleFileNameA(nullptr, own, sizeof(own));
  path.assign(own, length);
  path.erase(path.find_last_of("\\/") + 1);
  return path + "record_args.txt";
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string delay = variable("RECORD_ARGS_SLEEP");
  if (!delay.empty()) Sleep(static_cast<DWORD>(std::atoi(delay.c_str())));

  char folder[1024] = "";
  GetCurrentDirectoryA(sizeof(folder), folder);
  std::string record = std::string("command_line=") + GetCommandLineA() + "\n";
  record += "argc=" + std::to_string(__argc) + "\n";
  for (int i = 0; i < __argc; i++) record += "arg" + std::to_string(i) + "=" + __argv[i] + "\n";
  record += std::string("folder=") + folder + "\n";
  std::string caption = variable("RECORD_ARGS_WINDOW");
  if (!caption.empty()) {
    HWND window = FindWindowA(nullptr, caption.c_str());
    record += std::string("window=") +
              (!window ? "missing" : IsWindowVisible(window) ? "visible" : "hidden") + "\n";
  }
  record += "end\n";

  // One write, so that a reader never sees half a record.
  HANDLE file = CreateFileA(output_path().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  if (written != record.size()) return 3;
  std::string code = variable("RECORD_ARGS_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
