// tuv sfx: writes a self-extracting file (the module followed by an archive
// whose comment is the script) and checks scripts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/tuv_format.h"
#include "crypt/cpu_features.h"
#include "platform/error_state.h"
#include "platform/program.h"
#include "sfx/message_block.h"
#include "tools/tuv/commands.h"
#include "tools/tuv/messages_check.h"
#include "tools/tuv/script_check.h"
#include "tools/tuv/sign.h"

namespace fs = std::filesystem;

namespace {

constexpr char MODULE_NAME[] = "tuv-sfx.exe";

fs::path own_folder() {
  char path[1024];
  if (!own_program_path(path)) return {};
#ifdef _WIN32
  return fs::path(path).parent_path();  // in the ANSI code page
#else
  return fs::u8path(path).parent_path();
#endif
}

// The places a module is looked for when --module is not given, in order:
// next to this program, in the data folder of an installed tuv (found from
// the program's own folder, so that a package installed anywhere works, and
// the folder this build was configured to install into), the file named by
// TUV_SFX_MODULE, and the Windows build beside this build tree.
std::vector<fs::path> module_candidates() {
  std::vector<fs::path> places;
  fs::path folder = own_folder();
  if (!folder.empty()) {
    places.push_back(folder / MODULE_NAME);
    places.push_back((folder / ".." / "share" / "tuv" / MODULE_NAME).lexically_normal());
  }
#ifdef TUV_DATA_DIR
  fs::path configured = fs::u8path(TUV_DATA_DIR) / MODULE_NAME;
  if (places.size() < 2 || configured != places[1]) places.push_back(configured);
#endif
  if (const char* named = std::getenv("TUV_SFX_MODULE"); named && *named)
    places.push_back(fs::u8path(named));
  if (!folder.empty()) places.push_back((folder / ".." / "win32" / MODULE_NAME).lexically_normal());
  return places;
}

fs::path find_module(const Arguments& args, std::vector<fs::path>* looked) {
  if (args.has("--module")) return fs::u8path(args.value("--module"));
  *looked = module_candidates();
  std::error_code ec;
  for (const fs::path& candidate : *looked)
    if (fs::is_regular_file(candidate, ec)) return candidate;
  return {};
}

// A module is a Windows program that does not itself hold an archive marker:
// the extractor takes the first marker in the file as the archive's start.
bool read_module(const fs::path& path, std::vector<uint8_t>* bytes, std::string* problem) {
  std::string text;
  if (!read_whole_file(path.u8string(), &text)) {
    *problem = "cannot read the module " + path.u8string();
    return false;
  }
  if (text.size() < 64 || text[0] != 'M' || text[1] != 'Z') {
    *problem = path.u8string() + " is not a Windows program";
    return false;
  }
  if (text.find(std::string(ARCHIVE_MARKER, ARCHIVE_MARKER + MARKER_SIZE)) != std::string::npos) {
    *problem = path.u8string() + " already holds an archive";
    return false;
  }
  bytes->assign(text.begin(), text.end());
  return true;
}

// The module's version, from the identity its manifest gives it; empty for
// a module without one.
std::string module_version(const std::string& image) {
  static const char IDENTITY[] = "name=\"TuvSFX.Module\" version=\"";
  size_t at = image.find(IDENTITY);
  if (at == std::string::npos) return "";
  at += sizeof IDENTITY - 1;
  size_t end = image.find('"', at);
  if (end == std::string::npos || end - at > 23) return "";
  return image.substr(at, end - at);
}

std::string with_thousands(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Reads and checks a translation file; prints its problems and warnings.
bool read_messages(const std::string& name, MessagesCheck* check, int* code) {
  std::string text;
  if (!read_whole_file(name, &text)) {
    std::fprintf(stderr, "tuv sfx: cannot open %s\n", name.c_str());
    *code = EXIT_OPEN;
    return false;
  }
  *check = check_messages(text);
  for (const ScriptProblem& warning : check->warnings)
    std::fprintf(stderr, "%s:%d: warning: %s\n", name.c_str(), warning.line, warning.message.c_str());
  for (const ScriptProblem& problem : check->problems) {
    if (problem.line)
      std::fprintf(stderr, "%s:%d: %s\n", name.c_str(), problem.line, problem.message.c_str());
    else
      std::fprintf(stderr, "%s: %s\n", name.c_str(), problem.message.c_str());
  }
  *code = check->problems.empty() ? EXIT_SUCCESS_CODE : EXIT_WARNING;
  return check->problems.empty();
}

// label: "" when only the script is checked, "warning: " when an installer
// is written all the same.
int report_problems(const std::string& script_name, const std::vector<ScriptProblem>& problems,
                    const char* label) {
  for (const ScriptProblem& problem : problems)
    std::fprintf(stderr, "%s:%d: %s%s\n", script_name.c_str(), problem.line, label, problem.message.c_str());
  return problems.empty() ? EXIT_SUCCESS_CODE : EXIT_WARNING;
}

// Takes --sign and its two values (the certificate and the key) out of
// argv before the other arguments are read; false when a value is missing.
bool take_sign_switch(int argc, char** argv, std::vector<char*>* rest, SignOptions* sign, bool* signing) {
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--sign") == 0) {
      if (i + 2 >= argc) {
        std::fprintf(stderr, "tuv sfx: --sign needs CERT.pem KEY.pem\n");
        return false;
      }
      *signing = true;
      sign->certificate = argv[++i];
      sign->key = argv[++i];
    } else {
      rest->push_back(argv[i]);
    }
  }
  return true;
}

// The modes that write no installer: the translation template, and the
// checks of a translation file or a script. False when none was asked for.
bool run_check_mode(const Arguments& args, int* code) {
  const bool quiet = args.has("-q") || args.has("--quiet");
  if (args.has("--messages-template")) {
    std::fputs(messages_template().c_str(), stdout);
    *code = EXIT_SUCCESS_CODE;
    return true;
  }
  if (args.has("--check-messages")) {
    std::string name = args.value("--check-messages");
    MessagesCheck check;
    if (read_messages(name, &check, code) && !quiet)
      std::printf("%s: %d translations, %zu bytes in the installer\n", name.c_str(), check.translations,
                  check.block.size());
    return true;
  }
  if (!args.has("--check-script")) return false;
  std::string name = args.value("--check-script"), script;
  if (!read_whole_file(name, &script)) {
    std::fprintf(stderr, "tuv sfx: cannot open %s\n", name.c_str());
    *code = EXIT_OPEN;
    return true;
  }
  std::vector<std::string> archived;
  if (!args.words.empty()) archived = stored_names(walk_archive_paths(args.words, args));
  *code = report_problems(name, check_script(script, args.words.empty() ? nullptr : &archived), "");
  if (*code == 0 && !quiet) std::printf("%s: no problems found\n", name.c_str());
  return true;
}

// The installer's archive: the paths walked and the script as its comment.
// *script_code says whether the script has problems (they are warnings: the
// installer is written, and the exit code says that something was found).
// The result is the exit code that stops the run, or 0.
int prepare_job(const Arguments& args, ArchiveJob* job, int* script_code) {
  job->archive = args.words[0];
  job->paths.assign(args.words.begin() + 1, args.words.end());
  std::string script_name = args.value("--script");
  if (!read_whole_file(script_name, &job->comment)) {
    std::fprintf(stderr, "tuv sfx: cannot open %s\n", script_name.c_str());
    return EXIT_OPEN;
  }
  job->has_comment = true;
  job->walk = walk_archive_paths(job->paths, args);
  // An installer that lacks a file it was meant to hold installs a broken
  // program: unlike an archive, it is not written at all.
  if (!job->walk->missing.empty()) {
    for (const std::string& path : job->walk->missing) std::fprintf(stderr, "tuv sfx: cannot find %s\n", path.c_str());
    std::fprintf(stderr, "tuv sfx: nothing written: the installer would lack what is missing\n");
    return EXIT_FATAL;
  }
  std::vector<std::string> archived = stored_names(*job->walk);
  *script_code = report_problems(script_name, check_script(job->comment, &archived), "warning: ");
  return EXIT_SUCCESS_CODE;
}

// The bytes in front of the archive: the module, and the message block when
// --messages names one. The result is the exit code that stops the run, or 0.
int load_prefix(const Arguments& args, ArchiveJob* job) {
  std::vector<fs::path> looked;
  fs::path module = find_module(args, &looked);
  if (module.empty()) {
    std::fprintf(stderr, "tuv sfx: no module (%s) found; looked for:\n", MODULE_NAME);
    for (const fs::path& place : looked) std::fprintf(stderr, "  %s\n", place.u8string().c_str());
    if (!std::getenv("TUV_SFX_MODULE")) std::fprintf(stderr, "  ($TUV_SFX_MODULE is not set)\n");
    std::fprintf(stderr, "install tuv with its module, set TUV_SFX_MODULE or pass --module FILE\n");
    return EXIT_OPEN;
  }
  std::string problem;
  if (!read_module(module, &job->prefix, &problem)) {
    std::fprintf(stderr, "tuv sfx: %s\n", problem.c_str());
    return EXIT_OPEN;
  }
  if (args.has("--messages")) {
    MessagesCheck check;
    int code;
    if (!read_messages(args.value("--messages"), &check, &code)) return code;
    // The module finds the block by searching from the file's start: the
    // block must lie in reach, and the module must not hold a marker itself.
    for (size_t at = 0; at + MESSAGE_MARKER_SIZE <= job->prefix.size(); at++)
      if (is_message_marker(reinterpret_cast<const char*>(&job->prefix[at]))) {
        std::fprintf(stderr, "tuv sfx: %s already holds a message block\n", module.u8string().c_str());
        return EXIT_OPEN;
      }
    if (int64_t(job->prefix.size()) > MESSAGE_BLOCK_MAX_OFFSET) {
      std::fprintf(stderr, "tuv sfx: the module is too large for a message block behind it\n");
      return EXIT_FATAL;
    }
    job->prefix.insert(job->prefix.end(), check.block.begin(), check.block.end());
  }
  // The module looks for its archive in the first half megabyte of its file.
  if (job->prefix.size() + MARKER_SIZE > size_t(MARKER_SEARCH_READ)) {
    std::fprintf(stderr, "tuv sfx: the module%s is too large: its archive would lie beyond its reach\n",
                 args.has("--messages") ? " with the message block" : "");
    return EXIT_FATAL;
  }
  return EXIT_SUCCESS_CODE;
}

// Whether the signing switches go together and signing can be done, known
// before anything is written: the exit code that stops the run, or 0.
int check_signing(const Arguments& args, bool signing, const std::string& output, SignOptions* sign) {
  sign->password_file = args.value("--sign-password-file");
  sign->timestamp_url = args.value("--timestamp-url");
  if (!signing && (args.has("--sign-password-file") || args.has("--timestamp-url"))) {
    std::fprintf(stderr, "tuv sfx: --sign-password-file and --timestamp-url go with --sign\n");
    return EXIT_USAGE;
  }
  if (!signing) return EXIT_SUCCESS_CODE;
  if (args.has("-v")) {
    std::fprintf(stderr, "tuv sfx: --sign signs one file: it does not go with -v\n");
    return EXIT_USAGE;
  }
  std::string unavailable = signing_unavailable();
  if (!unavailable.empty()) {
    std::fprintf(stderr, "tuv sfx: %s\n", unavailable.c_str());
    return EXIT_FATAL;
  }
  sign->description = fs::u8path(output).stem().u8string();
  return EXIT_SUCCESS_CODE;
}

// Signs the installer written; one that cannot be signed is removed, so that
// it is not mistaken for the signed one.
int sign_written(const Arguments& args, const std::string& output, const SignOptions& sign, int code) {
  std::string sign_problem = sign_installer(output, sign);
  if (!sign_problem.empty()) {
    std::error_code ec;
    fs::remove(fs::u8path(output), ec);
    std::fprintf(stderr, "tuv sfx: %s\ntuv sfx: %s removed\n", sign_problem.c_str(), output.c_str());
    return EXIT_FATAL;
  }
  if (!args.has("-q") && !args.has("--quiet")) std::printf("Signed %s\n", output.c_str());
  return code;
}

}  // namespace

int command_sfx(int argc, char** argv) {
  std::vector<char*> rest;
  SignOptions sign;
  bool signing = false;
  if (!take_sign_switch(argc, argv, &rest, &sign, &signing)) return EXIT_USAGE;
  Arguments args;
  std::string error;
  std::vector<std::string> values = archive_value_switches();
  values.insert(values.end(),
                {"--script", "--module", "--check-script", "--sign-password-file", "--timestamp-url",
                 "--messages", "--check-messages"});
  std::vector<std::string> flags = archive_flag_switches();
  flags.push_back("--messages-template");
  if (!parse_arguments(int(rest.size()), rest.data(), flags, values, &args, &error)) {
    std::fprintf(stderr, "tuv sfx: %s\n(tuv sfx --help)\n", error.c_str());
    return EXIT_USAGE;
  }
  int code = EXIT_SUCCESS_CODE;
  if (run_check_mode(args, &code)) return code;
  if (args.words.size() < 2 || !args.has("--script")) {
    std::fprintf(stderr,
                 "tuv sfx: name the output, what to put in it and --script FILE\n"
                 "usage: tuv sfx [OPTIONS] OUTPUT.exe PATHS... --script FILE (tuv sfx --help)\n");
    return EXIT_USAGE;
  }
  ArchiveJob job;
  int script_code = EXIT_SUCCESS_CODE;
  if (int stop = prepare_job(args, &job, &script_code)) return stop;
  if (int stop = load_prefix(args, &job)) return stop;
  if (int stop = check_signing(args, signing, job.archive, &sign)) return stop;
  code = write_archive("sfx", args, job);
  if (code == EXIT_SUCCESS_CODE) code = script_code;
  if (!signing || (code != EXIT_SUCCESS_CODE && code != EXIT_WARNING)) return code;
  return sign_written(args, job.archive, sign, code);
}

int command_version(int argc, char** argv) {
  Arguments args;
  std::string error;
  if (!parse_arguments(argc, argv, {}, {"--module"}, &args, &error)) {
    std::fprintf(stderr, "tuv: %s\n", error.c_str());
    return EXIT_USAGE;
  }
  std::printf("tuv %s\n", TUV_VERSION);
  std::vector<fs::path> looked;
  fs::path module = find_module(args, &looked);
  std::string image;
  if (module.empty()) {
    std::printf("module: none found (tuv sfx --help says where tuv looks)\n");
  } else if (!read_whole_file(module.u8string(), &image)) {
    std::printf("module: %s cannot be read\n", module.u8string().c_str());
  } else {
    std::string version = module_version(image);
    std::printf("module: %s, version %s, %s bytes\n", module.u8string().c_str(),
                version.empty() ? "unknown" : version.c_str(), with_thousands(image.size()).c_str());
  }
  // Which instructions this processor lends the checksums and the cipher.
  std::string paths;
  if (cpu_has_clmul()) paths += " PCLMULQDQ (CRC-32)";
  if (cpu_has_aes()) paths += " AES-NI (AES)";
  if (cpu_has_sha()) paths += " SHA (SHA-1)";
  std::printf("hardware paths:%s\n", paths.empty() ? " none (portable code)" : paths.c_str());
  return EXIT_SUCCESS_CODE;
}
