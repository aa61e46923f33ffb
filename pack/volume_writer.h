// Volumes: the names of the files a split archive is written to (the ".partN"
// scheme and the old ".t00" scheme, each derived from the previous name the
// way the reader looks for it), where the bytes go (files or memory), and the
// current volume with its size limit, its start and its end block.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/write_status.h"

namespace pack {

enum class VolumeNaming {
  NEW,  // name.part1.tuv, name.part2.tuv, ... (the main header says so)
  OLD,  // name.tuv, name.t00, name.t01, ... name.t99, name.u00, ...
};

// The name of the volume that follows the one named name, derived by the
// reader's own next_volume_name so that writer and reader agree: the extension
// becomes "tuv" when it is missing, empty, "exe" or "sfx" (any case). Empty
// when the next name would be longer than a path may be.
std::string next_volume_name(const std::string& name, VolumeNaming naming);
// The name of the first volume for an archive the user named name: under the
// new scheme ".part" and the number 1 (padded to digits) are put in front of
// the extension unless the name already ends in such a number; the old scheme
// keeps the name.
std::string first_volume_name(const std::string& name, VolumeNaming naming, int digits = 1);

// Where volumes go. begin starts a volume, write appends to it, patch
// overwrites bytes already written to it, end closes it, commit makes the
// whole set appear under its names once the last volume has ended.
class VolumeOutput {
public:
  virtual ~VolumeOutput() = default;
  virtual WriteStatus begin(const std::string& name) = 0;
  virtual WriteStatus write(const uint8_t* data, size_t size) = 0;
  virtual WriteStatus patch(uint64_t offset, const uint8_t* data, size_t size) = 0;
  virtual WriteStatus end() = 0;
  virtual WriteStatus commit() { return WriteStatus(); }
};

struct MemoryVolume {
  std::string name;
  std::vector<uint8_t> bytes;
};

class MemoryVolumeOutput : public VolumeOutput {
public:
  WriteStatus begin(const std::string& name) override;
  WriteStatus write(const uint8_t* data, size_t size) override;
  WriteStatus patch(uint64_t offset, const uint8_t* data, size_t size) override;
  WriteStatus end() override { return WriteStatus(); }
  std::vector<MemoryVolume> volumes;
};

// What is appended to a volume's name while it is written.
inline constexpr const char PARTIAL_SUFFIX[] = ".tuvtmp";

// Files named by UTF-8 paths, created, or replaced when replace_existing is
// set; without it an existing name (a volume of an earlier set, say) stops
// the archive rather than being lost. Each volume is written under its name
// plus PARTIAL_SUFFIX in the same folder and renamed by commit, so a process
// that is killed or fails never leaves a file under an archive's name that
// looks complete and is not, nor destroys the file it was to replace; what
// was not committed is removed when this object goes.
// The partial file is always a new file, created exclusively: whatever
// already has its name (a leftover of a killed run, a link someone planted)
// is neither followed nor removed, and another free name is taken instead.
// The rename replaces the name only: a link at an archive's name is replaced
// as a link and its target stays as it was. Only a device or a pipe (or a
// link to one: /dev/stdout) is written through, since it cannot be renamed.
class FileVolumeOutput : public VolumeOutput {
public:
  explicit FileVolumeOutput(bool replace_existing = true) : replace_existing_(replace_existing) {}
  ~FileVolumeOutput() override;
  WriteStatus begin(const std::string& name) override;
  WriteStatus write(const uint8_t* data, size_t size) override;
  WriteStatus patch(uint64_t offset, const uint8_t* data, size_t size) override;
  WriteStatus end() override;
  WriteStatus commit() override;

private:
  std::FILE* file_ = nullptr;
  bool file_failed_ = false;
  std::string name_;
  struct Written {
    std::string name;
    std::string partial;  // the name written under; empty when written through
  };
  std::vector<Written> written_;  // the volumes not yet committed
  bool replace_existing_;
};

// The volume being written: its prefix (first volume only), marker and main
// header come from volume_head, its end block from end_block, and room()
// keeps the end block's share free when the volumes have a size limit.
class VolumeWriter {
public:
  // Bytes of the marker and main header of volume index.
  using HeadMaker = std::function<std::vector<uint8_t>(uint32_t index)>;
  // Bytes of the end block of volume index; more: another volume follows.
  // May be empty (no end block).
  using EndMaker = std::function<std::vector<uint8_t>(uint32_t index, bool more)>;

  VolumeWriter(VolumeOutput* output, std::string first_name, uint64_t volume_size,
               VolumeNaming naming);

  // Opens the first volume and writes prefix, marker and main header.
  WriteStatus start(const std::vector<uint8_t>& prefix, HeadMaker head, EndMaker end);
  WriteStatus write(const void* data, size_t size);
  WriteStatus patch(uint64_t offset, const void* data, size_t size);
  // Ends the current volume with an end block that announces the next one
  // and starts the next.
  WriteStatus next_volume();
  // Ends the last volume with its end block.
  WriteStatus finish();

  bool split() const { return volume_size_ != 0; }
  // Bytes still free for blocks in the current volume (UINT64_MAX unsplit).
  uint64_t room() const;
  // Whether a fresh volume has room for size bytes of blocks.
  bool fits_empty_volume(uint64_t size) const;
  uint64_t position() const { return position_; }  // in the current volume
  uint32_t index() const { return index_; }
  const std::vector<std::string>& names() const { return names_; }

private:
  WriteStatus open_volume();
  WriteStatus fail(const std::string& what);

  VolumeOutput* output_;
  uint64_t volume_size_;
  VolumeNaming naming_;
  HeadMaker head_;
  EndMaker end_;
  std::vector<uint8_t> prefix_;
  std::vector<std::string> names_;
  std::string next_name_;
  uint32_t index_ = 0;
  uint64_t position_ = 0;
  uint64_t head_size_ = 0;  // of a volume after the first
  uint64_t end_reserve_ = 0;
  bool open_ = false;
};

}  // namespace pack
