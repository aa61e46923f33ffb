// tuv x and tuv t: run the extraction engine on an archive through the
// console host. Testing decodes and checks every entry as an extraction does,
// and creates nothing.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "extract/extractor.h"
#include "extract/options.h"
#include "platform/error_state.h"
#include "tools/tuv/commands.h"
#include "tools/tuv/console_host.h"

namespace fs = std::filesystem;

int command_extract(int argc, char** argv, bool test_only) {
  const char* name = test_only ? "t" : "x";
  Arguments args;
  std::string error;
  std::vector<std::string> flags = {"--no-prompts", "-q", "--quiet"};
  std::vector<std::string> values = {"-p", "-x"};
  if (!test_only) {
    flags.insert(flags.end(), {"-y", "--overwrite", "-n", "--keep"});
    values.push_back("-o");
  }
  if (!parse_arguments(argc, argv, flags, values, &args, &error) || args.words.empty()) {
    std::fprintf(stderr, "tuv %s: %s\nusage: tuv %s [OPTIONS] ARCHIVE [NAMES...] (tuv %s --help)\n", name,
                 error.empty() ? "name an archive" : error.c_str(), name, name);
    return EXIT_USAGE;
  }
  ConsoleHostOptions& host = console_host_options();
  host.quiet = args.has("-q") || args.has("--quiet");
  host.no_prompts = args.has("--no-prompts");
  host.testing = test_only;
  host.command = name;
  if (args.has("-y") || args.has("--overwrite")) host.overwrite = 'Y';
  if (args.has("-n") || args.has("--keep")) host.overwrite = 'N';
  std::string password = args.value("-p");
  if (args.has("-p") && password.empty()) {
    std::fprintf(stderr, "tuv %s: the password is empty\n", name);
    return EXIT_USAGE;
  }
  if (password.size() > 127) {
    std::fprintf(stderr, "tuv %s: the password is longer than 127 bytes\n", name);
    return EXIT_USAGE;
  }
  text_copy_bounded(host.password, password.c_str(), sizeof host.password);

  // Entries are selected by the narrow form of a name: one that lost
  // characters on the way would select others ('?' matches any).
  std::vector<std::string> masks(args.words.begin() + 1, args.words.end());
  for (const std::string& pattern : args.values("-x")) masks.push_back(pattern);
  bool unselectable = false;
  for (const std::string& mask : masks) {
    if (engine_name(mask).narrow_exact) continue;
    std::fprintf(stderr, "tuv %s: %s cannot select entries here: it holds characters outside the ANSI code page\n",
                 name, mask.c_str());
    unselectable = true;
  }
  if (unselectable) return EXIT_USAGE;

  std::error_code ec;
  fs::path archive = fs::absolute(fs::u8path(args.words[0]), ec);
  fs::path original = fs::current_path(ec);
  if (!test_only) {
    fs::path destination = fs::u8path(args.value("-o", "."));
    fs::create_directories(destination, ec);
    fs::current_path(destination, ec);
    if (ec) {
      std::fprintf(stderr, "tuv %s: cannot enter %s: %s\n", name, destination.u8string().c_str(), ec.message().c_str());
      return EXIT_CREATE;
    }
  }

  reset_error_state();
  int code;
  {
    ExtractOptions options;
    text_copy_bounded(options.password, password.c_str(), sizeof options.password);
    options.restore_security = !test_only;
    options.test_only = test_only;
    // Names and wildcards select entries (a folder's name selects what is in
    // it); without any, everything is selected.
    if (args.words.size() == 1) options.file_masks.add("*", nullptr);
    for (size_t i = 1; i < args.words.size(); i++) {
      EngineName mask = engine_name(stored_form(args.words[i]));
      options.file_masks.add(mask.narrow.c_str(), mask.wide_or_null());
    }
    for (const std::string& pattern : args.values("-x")) {
      EngineName mask = engine_name(stored_form(pattern));
      options.exclude_masks.add(mask.narrow.c_str(), mask.wide_or_null());
    }
    EngineName archive_name = engine_name(archive.u8string());
    options.archive_names.add(archive_name.narrow.c_str(), archive_name.wide_or_null());
    Extractor extractor;
    Status status = extractor.extract_all(options);
    if (status_is_error(status)) return console_host_end_stopped_run(status);
    console_host_end_lines();
    if (extractor.not_archive_count) {
      report_not_archive(name, args.words[0], archive.u8string());
      set_exit_code(EXIT_FATAL);
    }
    if (extractor.newer_archive_count)
      std::fprintf(stderr, "tuv %s: %s is an archive of a newer version\n", name, args.words[0].c_str());
    code = g_error_state.exit_code;
  }
  if (console_host_report_missing_password()) {
    code = EXIT_USAGE;
  } else if (console_host_cancelled() && code == 0) {
    code = EXIT_USER_BREAK;
  }
  fs::current_path(original, ec);
  if (test_only && code == 0 && !host.quiet) std::printf("All OK\n");
  return code;
}
