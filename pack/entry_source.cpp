// Reading an entry's input from memory or from a file on disk, and what the
// file system says of a file's attributes, size and times.
#include "pack/entry_source.h"

#include <string.h>

#include <algorithm>
#include <filesystem>

#include "pack/archive_writer.h"
#include "platform/charset.h"
#include "platform/find.h"
#include "platform/fs.h"

namespace pack {

size_t MemorySource::read(uint8_t* buffer, size_t capacity) {
  size_t n = std::min(capacity, size_ - pos_);
  memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return n;
}

bool MemorySource::rewind() {
  pos_ = 0;
  return true;
}

bool FileSource::open(const std::string& path) {
  path_ = path;
  file_.open(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
  if (!file_.is_open()) return false;
  file_.seekg(0, std::ios::end);
  std::streamoff end = file_.tellg();
  file_.seekg(0, std::ios::beg);
  if (end < 0 || !file_) return false;
  size_ = uint64_t(end);
  return true;
}

size_t FileSource::read(uint8_t* buffer, size_t capacity) {
  file_.read(reinterpret_cast<char*>(buffer), std::streamsize(capacity));
  size_t n = size_t(file_.gcount());
  if (n == 0) error = "cannot read all of " + path_ + " (it shrank or became unreadable while being read)";
  return n;
}

bool FileSource::rewind() {
  file_.clear();
  file_.seekg(0, std::ios::beg);
  return bool(file_);
}

bool entry_info_from_disk(const std::string& path, EntryInfo* info, uint64_t* size, bool* directory,
                          bool all_times) {
  std::u16string wide_name = utf8_to_utf16(path);
  if (wide_name.size() > size_t(MAX_PATH_CHARS)) return false;
  WideChar wide[PATH_BUFFER];
  std::copy(wide_name.begin(), wide_name.end(), wide);
  wide[wide_name.size()] = 0;
  char narrow[PATH_BUFFER];
  if (!wide_to_ansi(wide, narrow, PATH_BUFFER)) narrow[0] = 0;
  FindData found;
  if (!find_one(narrow, wide, &found)) return false;
  *info = EntryInfo();
  info->attr = found.attributes;
  info->mtime = found.modification_time;
  if (all_times) {
    info->ctime = found.creation_time;
    info->atime = found.access_time;
  }
  *size = found.size;
  *directory = found.is_directory;
  return true;
}

}  // namespace pack
