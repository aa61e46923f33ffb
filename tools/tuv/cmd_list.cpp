// tuv l: lists the entries of an archive and shows its comment.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "archive/volumes.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "tools/tuv/commands.h"
#include "tools/tuv/console_host.h"

namespace {

// The entry's name in the ANSI code page: its Unicode name when it has one,
// else the stored OEM name.
std::string display_name(const FileEntry& entry) {
  char name[PATH_BUFFER * 3];
  std::string shown = entry.name;
  if (entry.name_w[0] && wide_to_ansi(entry.name_w, name, sizeof name)) shown = name;
  else if (oem_to_ansi(entry.name, name, sizeof name)) shown = name;
#ifndef _WIN32
  // Stored with '\', shown with this system's separator.
  for (char& c : shown)
    if (c == '\\') c = '/';
#endif
  return shown;
}

std::string attribute_text(uint32_t attr, bool directory) {
  std::string text = directory ? "D" : ".";
  text += (attr & 0x01) ? 'R' : '.';
  text += (attr & 0x02) ? 'H' : '.';
  text += (attr & 0x04) ? 'S' : '.';
  text += (attr & 0x20) ? 'A' : '.';
  return text;
}

const char* method_text(const FileEntry& entry) {
  static const char* const names[] = {"store", "fastest", "fast", "normal", "good", "best"};
  if (entry.method >= 0x30 && entry.method <= 0x35) return names[entry.method - 0x30];
  return "unknown";
}

}  // namespace

void report_not_archive(const char* command, const std::string& name, const std::string& path) {
  std::error_code ec;
  bool empty = std::filesystem::file_size(std::filesystem::path(path), ec) == 0 && !ec;
  std::fprintf(stderr, "tuv %s: %s %s\n", command, name.c_str(), empty ? "is empty: it holds no archive" : "holds no archive");
}

int command_list(int argc, char** argv) {
  Arguments args;
  std::string error;
  if (!parse_arguments(argc, argv, {}, {"-p"}, &args, &error) || args.words.size() != 1) {
    std::fprintf(stderr, "tuv l: %s\nusage: tuv l [OPTIONS] ARCHIVE (tuv l --help)\n",
                 error.empty() ? "name one archive" : error.c_str());
    return EXIT_USAGE;
  }
  reset_error_state();
  ReaderOptions options;
  std::string password = args.value("-p");
  text_copy_bounded(options.password, password.c_str(), sizeof options.password);
  text_copy_bounded(console_host_options().password, password.c_str(), sizeof console_host_options().password);
  console_host_options().command = "l";

  ArchiveReader reader(&options);
  if (!reader.open_or_report(args.words[0].c_str(), nullptr)) return EXIT_OPEN;
  if (!reader.is_archive(false)) {
    // A newer version keeps the engine's warning code, as in tuv t and tuv x.
    if (is_archive_marker(reader.marker) && g_error_state.exit_code == EXIT_WARNING) {
      std::fprintf(stderr, "tuv l: %s is an archive of a newer version\n", args.words[0].c_str());
      return g_error_state.exit_code;
    }
    if (!is_archive_marker(reader.marker)) report_not_archive("l", args.words[0], args.words[0]);
    else std::fprintf(stderr, "tuv l: cannot list %s\n", args.words[0].c_str());
    set_exit_code(EXIT_FATAL);
    return g_error_state.exit_code;
  }
  GrowArray<uint8_t> comment;
  if (reader.has_comment && get_comment(reader, comment) && comment.count()) {
    std::printf("Comment:\n%.*s\n\n", static_cast<int>(comment.count()), reinterpret_cast<char*>(comment.data()));
  }
  std::printf("Archive %s%s%s\n", args.words[0].c_str(), reader.solid ? " (solid)" : "",
              reader.encrypted_headers ? " (encrypted headers)" : "");
  std::printf("%12s %12s %6s  %-16s %-5s %-8s %-7s  %s\n", "Size", "Packed", "Ratio", "Modified", "Attr", "CRC",
              "Method", "Name");
  uint64_t total_size = 0, total_packed = 0;
  unsigned files = 0;
  auto print_entry = [&](const FileEntry& entry) {
    TimeStamp time;
    timestamp_from_dos(&time, entry.dos_time);
    if (entry.mtime.year) time = entry.mtime;
    bool directory = entry.is_directory();
    std::string ratio = "";
    if (!directory && entry.full_unp_size) ratio = std::to_string(entry.full_pack_size * 100 / entry.full_unp_size) + "%";
    std::string marks = std::string(entry.encrypted() ? "*" : "") + (entry.split_before() ? "<" : "") +
                        (entry.split_after() ? ">" : "");
    std::printf("%12llu %12llu %6s  %04d-%02d-%02d %02d:%02d %-5s %08X %-7s  %s%s\n",
                static_cast<unsigned long long>(entry.full_unp_size),
                static_cast<unsigned long long>(entry.full_pack_size), ratio.c_str(), time.year, time.month, time.day,
                time.hour, time.minute, attribute_text(entry.attr, directory).c_str(), entry.file_crc,
                directory ? "" : method_text(entry), display_name(entry).c_str(), marks.c_str());
    if (!entry.split_before()) {
      files++;
      total_size += entry.full_unp_size;
    }
    total_packed += entry.full_pack_size;
  };
  while (reader.read_header() > 0) {
    if (reader.current_block_type == BLOCK_END) {
      // A volume ends here: go on with the next one, continuation first.
      if (!(reader.end_header.flags & END_NEXT_VOLUME) || !switch_volume(reader, nullptr)) break;
    }
    if (reader.current_block_type == BLOCK_FILE) print_entry(reader.file_entry);
    reader.seek_to_next();
  }
  std::printf("%12llu %12llu %6s  %u entries\n", static_cast<unsigned long long>(total_size),
              static_cast<unsigned long long>(total_packed),
              total_size ? (std::to_string(total_packed * 100 / total_size) + "%").c_str() : "", files);
  return g_error_state.exit_code;
}
