// tuv x and tuv t: run the extraction engine on an archive through the
// console host. Testing extracts into a fresh temporary folder that is removed
// afterwards, so that it takes exactly the path an extraction takes.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "extract/extractor.h"
#include "extract/options.h"
#include "platform/error_state.h"
#include "tools/tuv/commands.h"
#include "tools/tuv/console_host.h"

namespace fs = std::filesystem;

namespace {

// The folder a test extracts into; removed on every way out, the fatal ones too.
fs::path g_test_folder;
fs::path g_original_folder;

void remove_test_folder() {
  std::error_code ec;
  fs::current_path(g_original_folder, ec);
  if (!g_test_folder.empty()) fs::remove_all(g_test_folder, ec);
}

fs::path make_temporary_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = fs::current_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; attempt++) {
    fs::path candidate = base / ("tuv-test-" + std::to_string(random()));
    if (fs::create_directory(candidate, ec)) return candidate;
  }
  return {};
}

}  // namespace

int command_extract(int argc, char** argv, bool test_only) {
  const char* name = test_only ? "t" : "x";
  Arguments args;
  std::string error;
  std::vector<std::string> flags = {"--no-prompts", "-q", "--quiet"};
  std::vector<std::string> values = {"-p"};
  if (!test_only) {
    flags.insert(flags.end(), {"-y", "--overwrite", "-n", "--keep"});
    values.push_back("-o");
  }
  if (!parse_arguments(argc, argv, flags, values, &args, &error) || args.words.size() != 1) {
    std::fprintf(stderr, "tuv %s: %s\nusage: tuv %s [OPTIONS] ARCHIVE (tuv %s --help)\n", name,
                 error.empty() ? "name one archive" : error.c_str(), name, name);
    return EXIT_USAGE;
  }
  ConsoleHostOptions& host = console_host_options();
  host.quiet = args.has("-q") || args.has("--quiet");
  host.no_prompts = args.has("--no-prompts");
  host.testing = test_only;
  if (args.has("-y") || args.has("--overwrite")) host.overwrite = 'Y';
  if (args.has("-n") || args.has("--keep")) host.overwrite = 'N';
  std::string password = args.value("-p");
  if (password.size() > 127) {
    std::fprintf(stderr, "tuv %s: the password is longer than 127 bytes\n", name);
    return EXIT_USAGE;
  }
  text_copy_bounded(host.password, password.c_str(), sizeof host.password);

  std::error_code ec;
  fs::path archive = fs::absolute(args.words[0], ec);
  fs::path original = fs::current_path(ec);
  fs::path destination;
  if (test_only) {
    destination = make_temporary_folder();
    if (destination.empty()) {
      std::fprintf(stderr, "tuv t: cannot create a temporary folder\n");
      return EXIT_CREATE;
    }
    g_test_folder = destination;
    g_original_folder = original;
    host.on_fatal_stop = remove_test_folder;
  } else {
    destination = args.value("-o", ".");
    fs::create_directories(destination, ec);
  }
  fs::current_path(destination, ec);
  if (ec) {
    std::fprintf(stderr, "tuv %s: cannot enter %s: %s\n", name, destination.string().c_str(), ec.message().c_str());
    return EXIT_CREATE;
  }

  reset_error_state();
  int code;
  {
    ExtractOptions options;
    text_copy_bounded(options.command, "X", sizeof options.command);
    text_copy_bounded(options.password, password.c_str(), sizeof options.password);
    options.restore_security = !test_only;
    options.file_masks.add("*", nullptr);
    std::string archive_name = archive.string();
    options.archive_names.add(archive_name.c_str(), nullptr);
    Extractor extractor;
    extractor.extract_all(options);
    if (extractor.not_archive_count) {
      report_not_archive(name, args.words[0], archive_name);
      set_exit_code(EXIT_FATAL);
    }
    code = g_error_state.exit_code;
  }
  if (console_host_cancelled() && code == 0) code = EXIT_USER_BREAK;
  fs::current_path(original, ec);
  if (test_only) {
    remove_test_folder();
    if (code == 0 && !host.quiet) std::printf("All OK\n");
  }
  return code;
}
