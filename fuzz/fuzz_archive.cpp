// The whole archive walk of `tuv t`: every block read, every entry decoded
// and checked, comments and sub-data, encrypted data and headers, and the
// next volumes. The input's first byte chooses the password: bit 0 answers
// the password question with "pw", bit 1 gives "pw" up front. The rest is cut
// into volumes at VOLUME_SEPARATOR, written to a folder of this process
// under both naming schemes.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/volumes.h"
#include "extract/extractor.h"
#include "extract/options.h"
#include "fuzz/fuzz_host.h"

namespace fs = std::filesystem;

namespace {

const char VOLUME_SEPARATOR[] = "\x00TUV-NEXT-VOLUME\x00";
constexpr size_t SEPARATOR_SIZE = sizeof VOLUME_SEPARATOR - 1;
constexpr int MAX_VOLUMES = 4;

const fs::path& work_folder() {
  static const fs::path folder = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path made = base / ("tuv-fuzz-archive-" + std::to_string(::getpid()));
    fs::create_directories(made);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(work_folder(), ec);
    });
    return made;
  }();
  return folder;
}

void write_file(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  data++, size--;

  std::vector<std::pair<const uint8_t*, size_t>> parts;
  while (parts.size() + 1 < MAX_VOLUMES) {
    const uint8_t* at = static_cast<const uint8_t*>(memmem(data, size, VOLUME_SEPARATOR, SEPARATOR_SIZE));
    if (!at) break;
    parts.push_back({data, size_t(at - data)});
    size -= size_t(at - data) + SEPARATOR_SIZE;
    data = at + SEPARATOR_SIZE;
  }
  parts.push_back({data, size});

  // The first volume, then each further one under the name either scheme
  // gives the one before it.
  std::vector<fs::path> written;
  const std::string first = (work_folder() / "a.part1.tuv").string();
  char new_name[PATH_BUFFER], old_name[PATH_BUFFER];
  text_copy_bounded(new_name, first.c_str(), sizeof new_name);
  text_copy_bounded(old_name, first.c_str(), sizeof old_name);
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) {
      next_volume_name(new_name, false);
      next_volume_name(old_name, true);
      write_file(old_name, parts[i].first, parts[i].second);
      written.push_back(old_name);
    }
    write_file(new_name, parts[i].first, parts[i].second);
    written.push_back(new_name);
  }

  g_fuzz_password = (choice & 1) ? "pw" : nullptr;
  run_guarded([&] {
    ExtractOptions options;
    if (choice & 2) text_copy_bounded(options.password, "pw", sizeof options.password);
    options.test_only = true;
    options.file_masks.add("*", nullptr);
    options.archive_names.add(first.c_str(), nullptr);
    Extractor extractor;
    Status status = extractor.extract_all(options);
    if (status_is_error(status)) close_stopped_run(status);
  });

  // A test creates nothing: the folder holds the volumes and no more.
  std::error_code ec;
  for (const fs::path& path : written) fs::remove(path, ec);
  FUZZ_CHECK(fs::is_empty(work_folder(), ec));
  return 0;
}
