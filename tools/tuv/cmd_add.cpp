// tuv a: walks the paths given and writes them into a new archive.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "extract/options.h"
#include "pack/archive_writer.h"
#include "pack/volume_writer.h"
#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/node.h"
#include "tools/tuv/console_host.h"
#include "tools/tuv/commands.h"

namespace fs = std::filesystem;

namespace {

// Size with an optional k, m or g suffix (powers of 1024); 0 when malformed.
uint64_t parse_size(const std::string& text) {
  // Zero doubles as the error value, so the caller refuses a typed "0" together with malformed
  // text.
  if (text.empty()) return 0;
  size_t used = 0;
  unsigned long long value = 0;
  try {
    // stoull throws when no number can be read or it is too large, and the catch turns both into
    // 0. It stores in used how many characters it took, which is where the suffix starts.
    value = std::stoull(text, &used);
  } catch (...) {
    return 0;
  }
  // The rest must be exactly one known letter or nothing. For "10m", used is 2, the suffix is "m"
  // and the result is 10 << 20 = 10485760, while "10mb" gives 0.
  std::string suffix = text.substr(used);
  if (suffix == "k" || suffix == "K") value <<= 10;
  else if (suffix == "m" || suffix == "M") value <<= 20;
  else if (suffix == "g" || suffix == "G") value <<= 30;
  else if (!suffix.empty()) return 0;
  return value;
}

// Without switches the walk goes into folders and does not follow links.
WalkOptions walk_options(const Arguments& args) {
  WalkOptions options;
  options.recurse = !args.has("--no-recurse");
  options.follow_links = args.has("-L") || args.has("--follow-links");
  return options;
}

NodeInfo node_of(const std::string& name, bool follow) {
  NodeInfo node;
#ifdef _WIN32
  std::u16string wide = fs::u8path(name).u16string();
  inspect_node("", wide.c_str(), follow, &node);
#else
  inspect_node(name.c_str(), nullptr, follow, &node);
#endif
  return node;
}

// The files (device, inode) the archive would replace: its name, or with
// volumes every volume name of the set that exists now. A link there is
// replaced as a link, so what it leads to is not among them.
std::set<std::pair<uint64_t, uint64_t>> existing_volumes(const std::string& first_volume,
                                                         const pack::ArchiveOptions& options) {
  std::set<std::pair<uint64_t, uint64_t>> files;
  std::string name = first_volume;
  for (int i = 0; i < 100000 && !name.empty(); i++) {
    NodeInfo node = node_of(name, false);
    if (node.kind == NODE_MISSING) break;
    if (node.kind == NODE_FILE) files.insert({node.device, node.inode});
    if (!options.volume_size) break;
    name = pack::next_volume_name(name, options.naming);
  }
  return files;
}

}  // namespace

// Both tuv a and tuv sfx select their items here. The script check of tuv sfx therefore sees the
// same names that the archive will get.
WalkResult walk_archive_paths(const std::vector<std::string>& paths, const Arguments& args) {
  WalkResult walk = walk_paths(paths, walk_options(args));
  // -x PATTERN leaves out what it selects, as the same pattern would select
  // the entries when extracting: a name, a folder with what is in it, or a
  // wildcard matched in every folder.
  std::vector<std::string> masks;
  // Patterns and item names both go through stored_form, so that they are compared in the same
  // spelling.
  for (const std::string& pattern : args.values("-x")) masks.push_back(stored_form(pattern));
  if (!masks.empty()) {
    auto excluded = [&](const WalkItem& item) {
      std::string name = stored_form(item.stored);
      for (const std::string& mask : masks)
        if (name_matches(mask.c_str(), name.c_str())) return true;
      return false;
    };
    // remove_if keeps the remaining items in walk order, and erase drops the leftover tail.
    walk.items.erase(std::remove_if(walk.items.begin(), walk.items.end(), excluded), walk.items.end());
  }
  return walk;
}

// The names keep the order of the walk, and items dropped by -x are already gone.
std::vector<std::string> stored_names(const WalkResult& walk) {
  std::vector<std::string> names;
  for (const WalkItem& item : walk.items) names.push_back(item.stored);
  return names;
}

namespace {

void warn(const char* command, const std::string& text) {
  std::fprintf(stderr, "tuv %s: %s\n", command, shown_text(text).c_str());
}

// The archive options of the switches; false, after the line that says what
// is wrong, when one of them is malformed.
bool read_archive_options(const char* command, const Arguments& args, pack::ArchiveOptions* options) {
  std::string level = args.value("-m", "3");
  if (level.size() != 1 || level[0] < '0' || level[0] > '5') {
    std::fprintf(stderr, "tuv %s: the level is 0 to 5\n", command);
    return false;
  }
  options->level = level[0] - '0';
  // An installer is always extracted whole, so it is solid unless asked not to be.
  if (std::string(command) == "sfx")
    options->solid = !args.has("--not-solid");
  else
    options->solid = args.has("-s") || args.has("--solid");
  options->password = args.value("-p");
  // An empty password would write an archive anyone can open, and say nothing.
  if (args.has("-p") && options->password.empty()) {
    std::fprintf(stderr, "tuv %s: the password is empty\n", command);
    return false;
  }
  if (options->password.size() > pack::MAX_PASSWORD_BYTES) {
    std::fprintf(stderr, "tuv %s: the password is longer than %zu bytes\n", command, pack::MAX_PASSWORD_BYTES);
    return false;
  }
  options->encrypt_headers = args.has("--encrypt-headers");
  if (options->encrypt_headers && options->password.empty()) {
    std::fprintf(stderr, "tuv %s: --encrypt-headers needs a password (-p)\n", command);
    return false;
  }
  if (!options->password.empty()) options->encryption_version = NEWER_KEY_VERSION;
  if (args.has("-v")) {
    options->volume_size = parse_size(args.value("-v"));
    if (options->volume_size == 0) {
      std::fprintf(stderr, "tuv %s: bad volume size '%s'\n", command, args.value("-v").c_str());
      return false;
    }
  }
  if (args.has("--old-naming")) options->naming = pack::VolumeNaming::OLD;
  if (args.has("--seed")) {
    const std::string seed = args.value("--seed");
    if (seed.empty() || seed.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "tuv %s: the seed is a decimal number\n", command);
      return false;
    }
    options->seed = std::stoull(seed);
  }
  options->record_blocks = false;
  // An existing file is never replaced unasked: it may be an archive that
  // holds more than this run puts back.
  options->replace_existing = args.has("-y") || args.has("--overwrite");
  return true;
}

// What replacing the archive would destroy: an input that is the archive to
// be written (the same file, under any name) would be replaced by an archive
// of itself, and an existing file is replaced only when asked. The exit code
// that refuses the run, or 0.
int check_destination(const char* command, const Arguments& args, const ArchiveJob& job,
                      const std::string& first_volume, const std::set<std::pair<uint64_t, uint64_t>>& replaced,
                      bool replace_existing) {
  const bool follow_links = walk_options(args).follow_links;
  for (const std::string& path : job.paths) {
    NodeInfo node = node_of(path, follow_links);
    if (node.kind == NODE_FILE && replaced.count({node.device, node.inode})) {
      warn(command, path + " is the archive to be written; nothing done");
      return EXIT_USAGE;
    }
  }
  std::error_code ec;
  if (!replace_existing && fs::exists(fs::symlink_status(fs::u8path(first_volume), ec))) {
    warn(command, first_volume + " already exists; not replaced (-y replaces it)");
    return EXIT_CREATE;
  }
  return EXIT_SUCCESS_CODE;
}

// Adds the walked items to the archive; *problems counts the ones left out
// and the warnings. The result is the exit code of a failure that ends the
// archive, or 0.
int add_items(const char* command, pack::ArchiveWriter& writer, const WalkResult& walk,
              const std::set<std::pair<uint64_t, uint64_t>>& replaced, bool quiet, int* problems) {
  // The archive may lie inside the tree: the file it replaces (or any of
  // its volumes) is not put into it. As with tar, this is said but is no
  // warning: the user cannot do otherwise. The file being written is new and
  // made after the walk, so the walk cannot have found it.
  for (const WalkItem& item : walk.items) {
    const std::string& source = item.path;
    pack::WriteStatus added;
    if (item.directory) {
      pack::EntryInfo info;
      uint64_t size = 0;
      bool directory = true;
      pack::entry_info_from_disk(source, &info, &size, &directory);
      added = writer.add_directory(item.stored, info);
    } else if (replaced.count({item.device, item.inode})) {
      warn(command, "skipping " + fs::u8path(item.path).generic_u8string() + ": it is the archive being written");
      continue;
    } else {
      added = writer.add_file(source, item.stored);
    }
    for (const std::string& warning : writer.take_warnings()) {
      warn(command, warning);
      ++*problems;
    }
    if (!added) {
      warn(command, item.stored + ": " + added.message());
      if (added.ends_archive()) return pack::status_of(added);
      ++*problems;
      continue;
    }
    if (!quiet) std::printf("Adding %s\n", shown_text(item.stored).c_str());
  }
  return EXIT_SUCCESS_CODE;
}

}  // namespace

int write_archive(const char* command, const Arguments& args, const ArchiveJob& job) {
  console_host_options().command = command;
  pack::ArchiveOptions options;
  if (!read_archive_options(command, args, &options)) return EXIT_USAGE;
  options.prefix = job.prefix;
  bool quiet = args.has("-q") || args.has("--quiet");
  console_host_options().quiet = quiet;
  const std::string first_volume =
      options.volume_size ? pack::first_volume_name(job.archive, options.naming, options.volume_digits) : job.archive;
  const std::set<std::pair<uint64_t, uint64_t>> replaced = existing_volumes(first_volume, options);
  if (int refused = check_destination(command, args, job, first_volume, replaced, options.replace_existing))
    return refused;

  WalkResult walked;
  if (!job.walk) walked = walk_archive_paths(job.paths, args);
  const WalkResult& walk = job.walk ? *job.walk : walked;
  for (const std::string& warning : walk.warnings) warn(command, warning);
  int problems = int(walk.warnings.size());
  uint64_t total = 0;
  for (const WalkItem& item : walk.items) total += item.size;
  options.progress = [total](uint64_t done) { update_progress(total, done); };

  pack::ArchiveWriter writer(options);
  // Any failure to start the archive is a failure to create it.
  if (pack::WriteStatus created = writer.create(job.archive); !created) {
    warn(command, "cannot create " + job.archive + ": " + created.message());
    return EXIT_CREATE;
  }
  if (job.has_comment) {
    pack::WriteStatus commented = writer.add_comment(job.comment, args.has("--comment-utf16"));
    if (!commented) {
      warn(command, commented.message());
      return pack::status_of(commented);
    }
  }
  if (int ended = add_items(command, writer, walk, replaced, quiet, &problems)) return ended;
  if (pack::WriteStatus finished = writer.finish(); !finished) {
    warn(command, finished.message());
    return pack::status_of(finished);
  }
  if (!quiet)
    for (const std::string& name : writer.volume_names()) std::printf("Wrote %s\n", shown_text(name).c_str());
  return problems ? EXIT_WARNING : EXIT_SUCCESS_CODE;
}

// Binary mode keeps line ends and zero bytes as they are in the file. An empty file succeeds with
// empty text, and false means that opening or reading failed.
bool read_whole_file(const std::string& name, std::string* text) {
  std::ifstream in(fs::u8path(name), std::ios::binary);
  if (!in) return false;
  text->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The list is built once and lives until the program ends, so returning a reference is fine.
// Commands with further switches copy it and extend the copy.
const std::vector<std::string>& archive_flag_switches() {
  static const std::vector<std::string> flags = {"-s",           "--solid",        "--not-solid",    "--encrypt-headers", "--old-naming",
                                                 "--comment-utf16", "--no-recurse", "-q",    "--quiet",
                                                 "-L",           "--follow-links", "-y",    "--overwrite"};
  return flags;
}

// Switches that take a value are listed apart from the plain flags because parse_arguments treats
// the two differently. -c is missing because tuv sfx puts its script in the comment.
const std::vector<std::string>& archive_value_switches() {
  static const std::vector<std::string> values = {"-m", "-p", "-v", "--seed", "-x"};
  return values;
}

int command_add(int argc, char** argv) {
  Arguments args;
  std::string error;
  // A copy, so that adding -c does not change the list shared with tuv sfx.
  std::vector<std::string> values = archive_value_switches();
  values.push_back("-c");
  // Two words are the minimum: the archive and at least one path.
  if (!parse_arguments(argc, argv, archive_flag_switches(), values, &args, &error) || args.words.size() < 2) {
    std::fprintf(stderr, "tuv a: %s\nusage: tuv a [OPTIONS] ARCHIVE PATHS... (tuv a --help)\n",
                 error.empty() ? "name an archive and what to put in it" : error.c_str());
    return EXIT_USAGE;
  }
  ArchiveJob job;
  job.archive = args.words[0];
  job.paths.assign(args.words.begin() + 1, args.words.end());
  if (args.has("-c")) {
    // The comment is read before write_archive starts, so a missing comment file leaves no archive
    // behind.
    if (!read_whole_file(args.value("-c"), &job.comment)) {
      std::fprintf(stderr, "tuv a: cannot open %s\n", args.value("-c").c_str());
      return EXIT_OPEN;
    }
    job.has_comment = true;
  }
  return write_archive("a", args, job);
}
