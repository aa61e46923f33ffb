// tuv a: walks the paths given and writes them into a new archive.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "pack/archive_writer.h"
#include "platform/host.h"
#include "tools/tuv/console_host.h"
#include "tools/tuv/commands.h"

namespace fs = std::filesystem;

namespace {

struct Item {
  fs::path path;
  std::string stored;  // with '/' separators
  bool directory;
  uint64_t size;
};

// Size with an optional k, m or g suffix (powers of 1024); 0 when malformed.
uint64_t parse_size(const std::string& text) {
  if (text.empty()) return 0;
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (...) {
    return 0;
  }
  std::string suffix = text.substr(used);
  if (suffix == "k" || suffix == "K") value <<= 10;
  else if (suffix == "m" || suffix == "M") value <<= 20;
  else if (suffix == "g" || suffix == "G") value <<= 30;
  else if (!suffix.empty()) return 0;
  return value;
}

std::string generic_utf8(const fs::path& p) {
  auto text = p.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The stored name of a path given on the command line: its own name, so that
// it lands below the destination as it was below its parent. "." and paths
// ending in a separator store the folder's contents without a prefix.
std::string root_name(const fs::path& given) {
  fs::path name = given.lexically_normal().filename();
  if (name.empty() || name == "." || name == "..") return "";
  return generic_utf8(name);
}

void collect(const fs::path& given, bool recurse, std::vector<Item>* items, int* problems) {
  std::error_code ec;
  fs::file_status status = fs::status(given, ec);
  if (ec || !fs::exists(status)) {
    std::fprintf(stderr, "tuv: cannot find %s\n", given.string().c_str());
    ++*problems;
    return;
  }
  std::string prefix = root_name(given);
  if (!fs::is_directory(status)) {
    items->push_back({given, prefix.empty() ? generic_utf8(given.filename()) : prefix, false,
                      static_cast<uint64_t>(fs::file_size(given, ec))});
    return;
  }
  if (!prefix.empty()) items->push_back({given, prefix, true, 0});
  if (!recurse) return;
  std::vector<Item> found;
  fs::recursive_directory_iterator it(given, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string relative = generic_utf8(entry.path().lexically_relative(given));
    std::string stored = prefix.empty() ? relative : prefix + "/" + relative;
    bool directory = entry.is_directory(ec);
    found.push_back({entry.path(), stored, directory, directory ? 0 : static_cast<uint64_t>(entry.file_size(ec))});
  }
  if (ec) {
    std::fprintf(stderr, "tuv: cannot read folder %s: %s\n", given.string().c_str(), ec.message().c_str());
    ++*problems;
  }
  // The same archive for the same tree, whatever order the system lists it in.
  std::sort(found.begin(), found.end(), [](const Item& a, const Item& b) { return a.stored < b.stored; });
  items->insert(items->end(), found.begin(), found.end());
}

}  // namespace

std::vector<std::string> stored_names(const std::vector<std::string>& paths, bool recurse) {
  std::vector<Item> items;
  int problems = 0;
  for (const std::string& path : paths) collect(path, recurse, &items, &problems);
  std::vector<std::string> names;
  for (const Item& item : items) names.push_back(item.stored);
  return names;
}

int write_archive(const char* command, const Arguments& args, const ArchiveJob& job) {
  pack::ArchiveOptions options;
  std::string level = args.value("-m", "3");
  if (level.size() != 1 || level[0] < '0' || level[0] > '5') {
    std::fprintf(stderr, "tuv %s: the level is 0 to 5\n", command);
    return EXIT_USAGE;
  }
  options.level = level[0] - '0';
  options.solid = args.has("-s") || args.has("--solid");
  options.password = args.value("-p");
  if (options.password.size() > pack::MAX_PASSWORD_BYTES) {
    std::fprintf(stderr, "tuv %s: the password is longer than %zu bytes\n", command, pack::MAX_PASSWORD_BYTES);
    return EXIT_USAGE;
  }
  options.encrypt_headers = args.has("--encrypt-headers");
  if (options.encrypt_headers && options.password.empty()) {
    std::fprintf(stderr, "tuv %s: --encrypt-headers needs a password (-p)\n", command);
    return EXIT_USAGE;
  }
  if (!options.password.empty()) options.encryption_version = 36;
  if (args.has("-v")) {
    options.volume_size = parse_size(args.value("-v"));
    if (options.volume_size == 0) {
      std::fprintf(stderr, "tuv %s: bad volume size '%s'\n", command, args.value("-v").c_str());
      return EXIT_USAGE;
    }
  }
  if (args.has("--old-naming")) options.naming = pack::VolumeNaming::OLD;
  if (args.has("--seed")) {
    const std::string seed = args.value("--seed");
    if (seed.empty() || seed.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "tuv %s: the seed is a decimal number\n", command);
      return EXIT_USAGE;
    }
    options.seed = std::stoull(seed);
  }
  options.prefix = job.prefix;
  bool quiet = args.has("-q") || args.has("--quiet");
  console_host_options().quiet = quiet;

  std::vector<Item> items;
  int problems = 0;
  for (const std::string& path : job.paths) collect(path, !args.has("--no-recurse"), &items, &problems);
  uint64_t total = 0;
  for (const Item& item : items) total += item.size;
  options.progress = [total](uint64_t done) { update_progress(total, done); };

  pack::ArchiveWriter writer(options);
  if (!writer.create(job.archive)) {
    std::fprintf(stderr, "tuv %s: cannot create %s: %s\n", command, job.archive.c_str(), writer.error().c_str());
    return 9;
  }
  if (job.has_comment && !writer.add_comment(job.comment, args.has("--comment-utf16"))) {
    std::fprintf(stderr, "tuv %s: %s\n", command, writer.error().c_str());
    return 2;
  }
  for (const Item& item : items) {
    std::string source = item.path.string();
    bool ok;
    if (item.directory) {
      pack::EntryInfo info;
      uint64_t size = 0;
      bool directory = true;
      pack::entry_info_from_disk(source, &info, &size, &directory);
      ok = writer.add_directory(item.stored, info);
    } else {
      ok = writer.add_file(source, item.stored);
    }
    if (!ok) {
      std::fprintf(stderr, "tuv %s: %s: %s\n", command, item.stored.c_str(), writer.error().c_str());
      if (writer.failed()) return 2;
      ++problems;
      continue;
    }
    if (!quiet) std::printf("Adding %s\n", item.stored.c_str());
  }
  if (!writer.finish()) {
    std::fprintf(stderr, "tuv %s: %s\n", command, writer.error().c_str());
    return 2;
  }
  if (!quiet)
    for (const std::string& name : writer.volume_names()) std::printf("Wrote %s\n", name.c_str());
  return problems ? 1 : 0;
}

bool read_whole_file(const std::string& name, std::string* text) {
  std::ifstream in(fs::u8path(name), std::ios::binary);
  if (!in) return false;
  text->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad();
}

const std::vector<std::string>& archive_flag_switches() {
  static const std::vector<std::string> flags = {"-s", "--solid", "--encrypt-headers", "--old-naming",
                                                 "--comment-utf16", "--no-recurse", "-q", "--quiet"};
  return flags;
}

const std::vector<std::string>& archive_value_switches() {
  static const std::vector<std::string> values = {"-m", "-p", "-v", "--seed"};
  return values;
}

int command_add(int argc, char** argv) {
  Arguments args;
  std::string error;
  std::vector<std::string> values = archive_value_switches();
  values.push_back("-c");
  if (!parse_arguments(argc, argv, archive_flag_switches(), values, &args, &error) || args.words.size() < 2) {
    std::fprintf(stderr, "tuv a: %s\nusage: tuv a [OPTIONS] ARCHIVE PATHS... (tuv a --help)\n",
                 error.empty() ? "name an archive and what to put in it" : error.c_str());
    return EXIT_USAGE;
  }
  ArchiveJob job;
  job.archive = args.words[0];
  job.paths.assign(args.words.begin() + 1, args.words.end());
  if (args.has("-c")) {
    if (!read_whole_file(args.value("-c"), &job.comment)) {
      std::fprintf(stderr, "tuv a: cannot open %s\n", args.value("-c").c_str());
      return 6;
    }
    job.has_comment = true;
  }
  return write_archive("a", args, job);
}
