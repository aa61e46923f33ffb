// Volumes: names in both schemes, file and memory outputs, and the current
// volume with its size limit, start and end block.
#include "pack/volume_writer.h"

#include <errno.h>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <random>

#include "archive/volumes.h"
#include "platform/runtime.h"

namespace pack {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '\\' || c == '/'; }

// Folds only A to Z, so the result doesn't depend on the locale and UTF-8 bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_ignoring_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return i == a.size() && b[i] == 0;
}

// Length of a ".part<digits>" that ends at position end of name, or 0.
size_t part_number_length(const std::string& name, size_t end) {
  size_t i = end;
  while (i > 0 && is_digit(name[i - 1])) i--;
  // Needs at least one digit and five characters before the digits; without the second test, i - 5
  // would wrap around. For "a.part12" with end 8, i stops at 6, the word starts at 1 and the
  // result is 7.
  if (i == end || i < 5) return 0;
  std::string word = name.substr(i - 5, 5);
  if (!same_ignoring_case(word, ".part")) return 0;
  return end - (i - 5);
}

// Start of the final component: behind the last '\' or '/', else behind a
// drive prefix "X:", else 0.
size_t final_component_start(const std::string& name) {
  for (size_t i = name.size(); i > 0; i--)
    if (is_separator(name[i - 1])) return i;
  if (name.size() >= 2 && name[1] == ':' && static_cast<unsigned char>(name[0]) < 0x80) return 2;
  return 0;
}

// Position of the last '.' in the final component, or std::string::npos.
size_t extension_position(const std::string& name) {
  // A dot in a folder name is no extension: in "dir.old/name" the last dot is at 3, before the
  // final component at 8, so the result is npos.
  size_t start = final_component_start(name);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) return std::string::npos;
  return dot;
}

std::filesystem::path native_path(const std::string& utf8) {
  // The path is built explicitly from UTF-8, because on Windows a plain narrow string would be
  // read in the ANSI code page.
  return std::filesystem::u8path(utf8);
}

}  // namespace

std::string next_volume_name(const std::string& name, VolumeNaming naming) {
  char buffer[PATH_BUFFER];
  if (name.size() > size_t(MAX_PATH_CHARS)) return std::string();
  name.copy(buffer, name.size());
  // std::string::copy writes no terminator, and the call below works on a C string in place.
  buffer[name.size()] = 0;
  // The leading :: is needed: inside this namespace the bare name would find this function instead
  // of the global one, which edits the buffer.
  if (!::next_volume_name(buffer, naming == VolumeNaming::OLD)) return std::string();
  return buffer;
}

std::string first_volume_name(const std::string& name, VolumeNaming naming, int digits) {
  if (naming == VolumeNaming::OLD) return name;
  size_t dot = extension_position(name);
  size_t stem_end = dot == std::string::npos ? name.size() : dot;
  if (part_number_length(name, stem_end) > 0) return name;
  std::string number = "1";
  // With digits 3, "set.tuv" becomes "set.part001.tuv"; digits of 1 or less add no padding.
  if (digits > 1) number = std::string(size_t(digits - 1), '0') + number;
  if (dot == std::string::npos) return name + ".part" + number + ".tuv";
  return name.substr(0, dot) + ".part" + number + name.substr(dot);
}

// ---- outputs ----------------------------------------------------------------

WriteStatus MemoryVolumeOutput::begin(const std::string& name) {
  volumes.push_back(MemoryVolume{name, {}});
  return WriteStatus();
}

WriteStatus MemoryVolumeOutput::write(const uint8_t* data, size_t size) {
  volumes.back().bytes.insert(volumes.back().bytes.end(), data, data + size);
  return WriteStatus();
}

WriteStatus MemoryVolumeOutput::patch(uint64_t offset, const uint8_t* data, size_t size) {
  std::vector<uint8_t>& bytes = volumes.back().bytes;
  if (offset + size > bytes.size()) {
    return WriteStatus(WriteCode::WRITE_FAILED, "patch beyond the end of the volume");
  }
  std::copy(data, data + size, bytes.begin() + offset);
  return WriteStatus();
}

namespace {

// Opens a new file under the name, failing when anything at all has the name
// (a dangling link included): the file written is then surely this run's.
std::FILE* create_new_file(const std::string& name, bool* exists) {
  *exists = false;
#ifdef _WIN32
  int fd = _wopen(native_path(name).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0666);
#endif
  // The caller has to tell a taken name, where another name may work, from other failures, where
  // it would not. errno is read before any other call can change it.
  if (fd < 0) {
    *exists = errno == EEXIST;
    return nullptr;
  }
#ifdef _WIN32
  std::FILE* file = _fdopen(fd, "w+b");
  if (!file) _close(fd);
#else
  std::FILE* file = ::fdopen(fd, "w+b");
  if (!file) ::close(fd);
#endif
  return file;
}

// What cannot be renamed into place is written through: a device or a pipe,
// itself or at the end of a link.
bool is_device_or_pipe(const std::string& name) {
  std::error_code ec;
  // status follows links, so a link to a device counts as the device. Directories are left out
  // along with regular files.
  std::filesystem::file_status target = std::filesystem::status(native_path(name), ec);
  return std::filesystem::exists(target) && !std::filesystem::is_regular_file(target) &&
         !std::filesystem::is_directory(target);
}

bool seek_to(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, int64_t(offset), SEEK_SET) == 0;
#else
  return fseeko(file, off_t(offset), SEEK_SET) == 0;
#endif
}

bool seek_to_end(std::FILE* file) {
#ifdef _WIN32
  return _fseeki64(file, 0, SEEK_END) == 0;
#else
  return fseeko(file, 0, SEEK_END) == 0;
#endif
}

}  // namespace

FileVolumeOutput::~FileVolumeOutput() {
  // The file is closed before its partial is removed, since Windows normally refuses to delete an
  // open file. commit drops each entry it has renamed, so only uncommitted volumes are left in
  // written_ here.
  if (file_) std::fclose(file_);
  std::error_code ec;
  for (const Written& volume : written_)
    if (!volume.partial.empty()) std::filesystem::remove(native_path(volume.partial), ec);
}

WriteStatus FileVolumeOutput::begin(const std::string& name) {
  name_ = name;
  file_failed_ = false;
  std::error_code ec;
  // symlink_status looks at the link itself, so even a dangling link counts as an existing name
  // and stops the archive when replacing is off.
  std::filesystem::file_status status = std::filesystem::symlink_status(native_path(name), ec);
  if (!replace_existing_ && std::filesystem::exists(status)) {
    return WriteStatus(WriteCode::CREATE_FAILED, name + " already exists");
  }
  Written volume{name, ""};
  if (std::filesystem::exists(status) && is_device_or_pipe(name)) {
#ifdef _WIN32
    file_ = _wfopen(native_path(name).c_str(), L"wb");
#else
    file_ = std::fopen(name.c_str(), "wb");
#endif
  } else {
    // The usual partial name first, then others until one is free.
    std::random_device device;
    // Attempt 0 tries "a.tuv.tuvtmp", later ones names like "a.tuv.1f2e3d4c.tuvtmp". The loop runs
    // only while file_ is null, which is why end() must have cleared it after the previous volume.
    // An error other than a taken name ends the loop at once.
    for (int attempt = 0; attempt < 100 && !file_; attempt++) {
      std::string partial = name;
      if (attempt > 0) {
        char tag[16];
        std::snprintf(tag, sizeof tag, ".%08x", unsigned(device()));
        partial += tag;
      }
      partial += PARTIAL_SUFFIX;
      bool taken = false;
      file_ = create_new_file(partial, &taken);
      if (file_) volume.partial = partial;
      else if (!taken) break;
    }
  }
  if (!file_) return WriteStatus(WriteCode::CREATE_FAILED, "cannot create " + name);
  written_.push_back(volume);
  return WriteStatus();
}

WriteStatus FileVolumeOutput::write(const uint8_t* data, size_t size) {
  if (!file_ || std::fwrite(data, 1, size, file_) != size) {
    // The failure is remembered, so end() still reports it even if later writes and the close
    // succeed.
    file_failed_ = true;
    return WriteStatus(WriteCode::WRITE_FAILED, "cannot write to " + name_);
  }
  return WriteStatus();
}

WriteStatus FileVolumeOutput::patch(uint64_t offset, const uint8_t* data, size_t size) {
  bool written = file_ && seek_to(file_, offset) && std::fwrite(data, 1, size, file_) == size;
  // The position goes back to the end because write() appends wherever the stream stands;
  // otherwise the next block would overwrite the bytes after the patch.
  if (!written || !seek_to_end(file_)) {
    file_failed_ = true;
    return WriteStatus(WriteCode::WRITE_FAILED, "cannot write to " + name_);
  }
  return WriteStatus();
}

WriteStatus FileVolumeOutput::end() {
  // fclose flushes what stdio still buffers, so a full disk may show up only here. Its result
  // therefore counts as much as that of the writes.
  bool closed = file_ && std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || file_failed_) {
    return WriteStatus(WriteCode::WRITE_FAILED, "cannot write to " + name_);
  }
  return WriteStatus();
}

// The first volume comes last: a set whose first volume is there has all its
// volumes.
WriteStatus FileVolumeOutput::commit() {
  // Works from the back: of three volumes the third is renamed first and the first last. On a
  // failure the volume stays in the list, so its partial is removed by the destructor unless
  // another commit succeeds.
  while (!written_.empty()) {
    const Written& volume = written_.back();
    std::error_code ec;
    if (!volume.partial.empty())
      std::filesystem::rename(native_path(volume.partial), native_path(volume.name), ec);
    if (ec)
      return WriteStatus(WriteCode::WRITE_FAILED, "cannot rename the finished " + volume.name + ": " + ec.message());
    // Only after the rename and the error message, as volume refers to the element removed here.
    written_.pop_back();
  }
  return WriteStatus();
}

// ---- the current volume -------------------------------------------------------

VolumeWriter::VolumeWriter(VolumeOutput* output, std::string first_name, uint64_t volume_size,
                           VolumeNaming naming)
    : output_(output), volume_size_(volume_size), naming_(naming), next_name_(std::move(first_name)) {}

WriteStatus VolumeWriter::fail(const std::string& what) {
  return WriteStatus(WriteCode::WRITE_FAILED, what);
}

WriteStatus VolumeWriter::start(const std::vector<uint8_t>& prefix, HeadMaker head, EndMaker end) {
  // The makers are kept because every later volume calls them again, with its own index.
  head_ = std::move(head);
  end_ = std::move(end);
  prefix_ = prefix;
  return open_volume();
}

WriteStatus VolumeWriter::open_volume() {
  std::string name = next_name_;
  // An empty name is how next_volume_name reports failure. It was computed when the previous
  // volume opened, but matters only now that another volume is really needed.
  if (index_ > 0 && name.empty()) return fail("the name of the next volume would be too long");
  names_.push_back(name);
  FORWARD_IF_ERROR(output_->begin(name));
  open_ = true;
  position_ = 0;
  // The prefix goes through write(), so it advances position_ and counts towards the first
  // volume's size limit.
  if (index_ == 0 && !prefix_.empty()) FORWARD_IF_ERROR(write(prefix_.data(), prefix_.size()));
  std::vector<uint8_t> head = head_(index_);
  FORWARD_IF_ERROR(write(head.data(), head.size()));
  // Whether another volume will follow is not known yet, so the larger of the two possible end
  // blocks is reserved.
  end_reserve_ = std::max(end_(index_, true).size(), end_(index_, false).size());
  // Equality fails too, since it would leave no byte for blocks.
  if (split() && position_ + end_reserve_ >= volume_size_)
    return fail("the volume size is too small for the archive's own blocks");
  next_name_ = next_volume_name(name, naming_);
  return WriteStatus();
}

// The size limit is not checked here: callers ask room() first. The end block itself is written
// through this method into the reserved share.
WriteStatus VolumeWriter::write(const void* data, size_t size) {
  if (size == 0) return WriteStatus();
  FORWARD_IF_ERROR(output_->write(static_cast<const uint8_t*>(data), size));
  position_ += size;
  return WriteStatus();
}

WriteStatus VolumeWriter::patch(uint64_t offset, const void* data, size_t size) {
  // position_ stays as it is, because a patch overwrites bytes already counted. Only the current
  // volume can be reached.
  FORWARD_IF_ERROR(output_->patch(offset, static_cast<const uint8_t*>(data), size));
  return WriteStatus();
}

uint64_t VolumeWriter::room() const {
  if (!split()) return UINT64_MAX;
  uint64_t used = position_ + end_reserve_;
  // The comparison keeps the unsigned subtraction from wrapping. With a limit of 1000, position
  // 900 and a reserve of 20, 80 bytes are free.
  return used >= volume_size_ ? 0 : volume_size_ - used;
}

bool VolumeWriter::fits_empty_volume(uint64_t size) const {
  if (!split()) return true;
  // Measures the volume after the current one, which has no prefix. The makers are called before
  // that volume exists, so they must accept an index ahead of the open one, and start() must have
  // set them.
  uint64_t head = head_(index_ + 1).size();
  uint64_t end = std::max(end_(index_ + 1, true).size(), end_(index_ + 1, false).size());
  return head + end + size <= volume_size_;
}

WriteStatus VolumeWriter::next_volume() {
  std::vector<uint8_t> end = end_(index_, true);
  FORWARD_IF_ERROR(write(end.data(), end.size()));
  open_ = false;
  FORWARD_IF_ERROR(output_->end());
  // Raised only after the end block was made with the old index; open_volume() then uses the new
  // one for the head.
  index_++;
  return open_volume();
}

WriteStatus VolumeWriter::finish() {
  // Nothing is open before start() or after a completed finish(), so such a call writes no second
  // end block.
  if (!open_) return WriteStatus();
  std::vector<uint8_t> end = end_(index_, false);
  FORWARD_IF_ERROR(write(end.data(), end.size()));
  open_ = false;
  FORWARD_IF_ERROR(output_->end());
  // Commit comes only after the last volume is closed without error; until then the files keep
  // their partial names.
  return output_->commit();
}

}  // namespace pack
