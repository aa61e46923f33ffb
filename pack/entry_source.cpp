// Reading an entry's input from memory or from a file on disk.
#include "pack/entry_source.h"

#include <string.h>

#include <algorithm>
#include <filesystem>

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

}  // namespace pack
