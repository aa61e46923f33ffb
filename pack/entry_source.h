// Where an entry's unpacked bytes come from: memory or a file on disk, read
// in pieces and read again from the start when the entry is stored instead.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <fstream>
#include <string>

namespace pack {

class EntrySource {
public:
  virtual ~EntrySource() = default;
  virtual uint64_t size() const = 0;
  // Up to capacity bytes; 0 at the end or on a failure (with error set).
  virtual size_t read(uint8_t* buffer, size_t capacity) = 0;
  virtual bool rewind() = 0;
  std::string error;
};

class MemorySource : public EntrySource {
public:
  MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t size() const override { return size_; }
  size_t read(uint8_t* buffer, size_t capacity) override;
  bool rewind() override;

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FileSource : public EntrySource {
public:
  // False when the file cannot be opened or its size is not known.
  bool open(const std::string& path);
  uint64_t size() const override { return size_; }
  size_t read(uint8_t* buffer, size_t capacity) override;
  bool rewind() override;

private:
  std::ifstream file_;
  std::string path_;
  uint64_t size_ = 0;
};

}  // namespace pack
