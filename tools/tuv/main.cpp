// tuv: creates, lists, tests and extracts archives. The exit code is the
// engine's (0 success, 1 warning, 2 fatal, 3 CRC, 5 write, 6 open, 8 memory,
// 9 create, 255 user break) or 7 for wrong usage of the tool.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#ifdef _WIN32
#include <filesystem>
#endif

#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/messages.h"
#include "tools/tuv/commands.h"
#include "tools/tuv/help.h"

namespace {

// The arguments are in UTF-8 on every system.
int run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(help_text("").c_str(), stderr);
    return EXIT_USAGE;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::string topic = argc > 2 ? argv[2] : "";
    std::fputs(help_text(topic).c_str(), stdout);
    return EXIT_SUCCESS_CODE;
  }
  if (command == "--version" || command == "-V") return command_version(argc - 2, argv + 2);
  for (int i = 2; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(help_text(command).c_str(), stdout);
      return EXIT_SUCCESS_CODE;
    }
  }
  // The writing side keeps its data in the standard containers: running out
  // of memory there ends the run as the engine's memory error does.
  try {
    if (command == "a") return command_add(argc - 2, argv + 2);
    if (command == "l") return command_list(argc - 2, argv + 2);
    if (command == "t") return command_extract(argc - 2, argv + 2, true);
    if (command == "x") return command_extract(argc - 2, argv + 2, false);
    if (command == "sfx") return command_sfx(argc - 2, argv + 2);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tuv %s: %s\n", command.c_str(), english_message(MSG_NO_MEMORY));
    return EXIT_MEMORY;
  }
  std::fprintf(stderr, "tuv: unknown command '%s'\n\n%s", command.c_str(), help_text("").c_str());
  return EXIT_USAGE;
}

}  // namespace

#ifdef _WIN32
// The command line as UTF-16, so that a password or name outside the ANSI code
// page reaches the tool whole; from here on the tool holds it in UTF-8.
int wmain(int argc, wchar_t** wide_argv) {
  init_lead_bytes();
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; i++) arguments.push_back(std::filesystem::path(wide_argv[i]).u8string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return run(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  init_lead_bytes();
  return run(argc, argv);
}
#endif
