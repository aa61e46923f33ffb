// tuv x and tuv t: run the extraction engine on an archive through the
// console host. Testing decodes and checks every entry as an extraction does,
// and creates nothing.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "extract/extractor.h"
#include "extract/options.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "tools/tuv/commands.h"
#include "tools/tuv/console_host.h"

namespace fs = std::filesystem;

namespace {

// The switches of tuv x and tuv t; false (after the usage line) when they do
// not make a run.
bool parse_extract_arguments(int argc, char** argv, const char* name, bool test_only, Arguments* args) {
  std::string error;
  std::vector<std::string> flags = {"--no-prompts", "-q", "--quiet"};
  std::vector<std::string> values = {"-p", "-x"};
  if (!test_only) {
    flags.insert(flags.end(), {"-y", "--overwrite", "-n", "--keep"});
    values.push_back("-o");
  }
  if (parse_arguments(argc, argv, flags, values, args, &error) && !args->words.empty()) return true;
  std::fprintf(stderr, "tuv %s: %s\nusage: tuv %s [OPTIONS] ARCHIVE [NAMES...] (tuv %s --help)\n", name,
               error.empty() ? "name an archive" : error.c_str(), name, name);
  return false;
}

// The password of -p and the selection masks, as the engine can take them;
// false (said) when it cannot.
bool check_run_arguments(const Arguments& args, const char* name) {
  std::string password = args.value("-p");
  if (args.has("-p") && password.empty()) {
    std::fprintf(stderr, "tuv %s: the password is empty\n", name);
    return false;
  }
  if (password.size() > 127) {
    std::fprintf(stderr, "tuv %s: the password is longer than 127 bytes\n", name);
    return false;
  }
  // Entries are selected by the narrow form of a name: one that lost
  // characters on the way would select others ('?' matches any).
  std::vector<std::string> masks(args.words.begin() + 1, args.words.end());
  for (const std::string& pattern : args.values("-x")) masks.push_back(pattern);
  bool selectable = true;
  for (const std::string& mask : masks) {
    if (engine_name(mask).narrow_exact) continue;
    std::fprintf(stderr, "tuv %s: %s cannot select entries here: it holds characters outside the ANSI code page\n",
                 name, mask.c_str());
    selectable = false;
  }
  return selectable;
}

// The folder of -o, made when missing. The engine joins the archived names to
// it; the process stays in its own current folder unless the folder's name has
// no narrow form.
int prepare_destination(const Arguments& args, const char* name, ExtractOptions& options) {
  fs::path destination = fs::u8path(args.value("-o"));
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (!ec && !fs::is_directory(destination, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    std::fprintf(stderr, "tuv %s: cannot enter %s: %s\n", name, destination.u8string().c_str(), ec.message().c_str());
    return EXIT_CREATE;
  }
  std::string joined = destination.u8string();
  if (joined.back() != '/' && joined.back() != '\\') joined += '/';
  EngineName folder = engine_name(joined);
  if (!folder.narrow_exact) {
    // The engine joins names without a wide form to the narrow destination,
    // which cannot name this folder: the run takes place inside it instead,
    // with entries named relative to the current folder.
    fs::current_path(destination, ec);
    if (ec) {
      std::fprintf(stderr, "tuv %s: cannot enter %s: %s\n", name, destination.u8string().c_str(), ec.message().c_str());
      return EXIT_CREATE;
    }
    return 0;
  }
  if (folder.narrow.size() >= sizeof options.destination) {
    std::fprintf(stderr, "tuv %s: cannot enter %s: %s\n", name, destination.u8string().c_str(),
                 std::make_error_code(std::errc::filename_too_long).message().c_str());
    return EXIT_CREATE;
  }
  text_copy_bounded(options.destination, folder.narrow.c_str(), sizeof options.destination);
  // Entries with wide names are joined to the wide form.
  if (!ansi_to_wide(options.destination, options.destination_w, PATH_BUFFER)) options.destination_w[0] = 0;
  return 0;
}

// Everything the run is told, in the one record the engine reads.
void fill_run_options(const Arguments& args, bool test_only, const fs::path& archive, ExtractOptions& options) {
  text_copy_bounded(options.password, args.value("-p").c_str(), sizeof options.password);
  options.restore_security = !test_only;
  options.test_only = test_only;
  if (args.has("-y") || args.has("--overwrite")) options.overwrite = OVERWRITE_ALL;
  if (args.has("-n") || args.has("--keep")) options.overwrite = OVERWRITE_NONE;
  options.observer = console_entry_observer();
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
}

}  // namespace

int command_extract(int argc, char** argv, bool test_only) {
  const char* name = test_only ? "t" : "x";
  Arguments args;
  if (!parse_extract_arguments(argc, argv, name, test_only, &args)) return EXIT_USAGE;
  ConsoleHostOptions& host = console_host_options();
  host.quiet = args.has("-q") || args.has("--quiet");
  host.no_prompts = args.has("--no-prompts");
  host.testing = test_only;
  host.command = name;
  if (!check_run_arguments(args, name)) return EXIT_USAGE;

  std::error_code ec;
  fs::path archive = fs::absolute(fs::u8path(args.words[0]), ec);
  int code;
  {
    ExtractOptions options;
    if (!test_only && args.has("-o")) {
      int failed = prepare_destination(args, name, options);
      if (failed) return failed;
    }
    reset_error_state();
    fill_run_options(args, test_only, archive, options);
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
  if (test_only && code == 0 && !host.quiet) std::printf("All OK\n");
  return code;
}
