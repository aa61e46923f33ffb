// Planning an entry: what its header says (name, times, attributes, flags,
// version) and whether and with which key its data is encrypted; and the
// calls that add files, folders and sub-data blocks, which choose the level
// and whether the entry joins the solid stream.
#include <string.h>

#include "pack/archive_writer.h"
#include "pack/entry_write.h"
#include "platform/charset.h"
#include "platform/fs.h"

namespace pack {

// Under AUTO, encryption needs both default_on and a password; without them the plan is left
// untouched, while ON without a password is refused. This only sets flags and the salt: the caller
// must then run settle_version and derive the key, since the key depends on both the salt and the
// final version.
WriteStatus ArchiveWriter::plan_encryption(Choice encrypt, bool default_on, SaltMode salt_mode,
                                    const uint8_t* salt, EntryPlan* plan) {
  bool on = encrypt == Choice::ON || (encrypt == Choice::AUTO && default_on && !options_.password.empty());
  if (!on) return WriteStatus();
  if (options_.password.empty()) return refuse("encryption needs a password");
  EntryHeaderFields& f = plan->fields;
  f.flags |= FILE_ENCRYPTED;
  // A null s, from any other mode or from GIVEN without a salt, leaves FILE_SALT clear, and the
  // key is then derived with no salt.
  const uint8_t* s = salt_mode == SaltMode::ARCHIVE ? data_salt_ : salt_mode == SaltMode::GIVEN ? salt : nullptr;
  if (s) {
    f.flags |= FILE_SALT;
    f.salt_present = true;
    memcpy(f.salt, s, SALT_SIZE);
  }
  plan->encrypted = true;
  return WriteStatus();
}

// The unpack version: as chosen, else the encryption version for encrypted
// entries (the reader derives their key with the variant from 36 on).
static void settle_version(EntryHeaderFields& f, uint8_t chosen, int encryption_version) {
  // A chosen version wins even for an encrypted entry; 0 means none was chosen. FILE_ENCRYPTED
  // must already be settled here.
  f.unp_ver = chosen ? chosen : (f.flags & FILE_ENCRYPTED) ? uint8_t(encryption_version) : PLAIN_UNPACK_VERSION;
}

WriteStatus ArchiveWriter::plan_entry(const std::string& stored_name, const EntryInfo& info,
                               const EntryOptions& options, bool directory, EntryPlan* plan) {
  EntryHeaderFields& f = plan->fields;
  f.type = BLOCK_FILE;
  NameField field;
  // A raw name goes in byte for byte: no conversion of separators and no check for emptiness.
  if (options.raw_name) {
    field.bytes = *options.raw_name;
    field.unicode = options.raw_name_unicode;
    plan->record_name.assign(field.bytes.begin(), field.bytes.end());
  } else {
    std::u16string name = utf8_to_utf16(stored_name);
    if (name.empty()) return refuse("an entry needs a name");
    // Only the header's name gets backslashes; record_name keeps the caller's spelling for
    // messages.
    for (char16_t& u : name)
      if (u == '/') u = '\\';
    field = make_name_field(name, options.name_form.value_or(options_.name_form));
    plan->record_name = stored_name;
  }
  // Leaves 64 bytes of the header beyond its fixed part and the name. This must come before the
  // move below, which empties field.bytes.
  if (field.bytes.size() > MAX_HEAD_SIZE - FILE_HEADER_FIXED - 64)
    return refuse("name too long for a header: " + plan->record_name.substr(0, 64) + "...");
  f.name = std::move(field.bytes);
  if (field.unicode) f.flags |= FILE_UNICODE;
  f.flags |= directory ? FILE_DIRECTORY : FILE_DICTIONARY_4MB;
  if (options.version_suffix) f.flags |= FILE_VERSION;
  // Forces the flag for smaller entries; write_entry sets it anyway from LARGE_SIZE_THRESHOLD on.
  if (options.large_sizes) f.flags |= FILE_LARGE;
  f.host_os = info.host_os;
  f.attr = info.attr;
  if (directory && info.host_os <= HOST_WINDOWS) f.attr |= ATTR_DIRECTORY;
  f.dos_time = dos_time_of(info.mtime);
  // With AUTO, a year of 0 marks a time as not given, so one creation, access or archive time with
  // a year is enough to add the field.
  bool extended = options.extended_times == Choice::ON ||
                  (options.extended_times == Choice::AUTO &&
                   (needs_extended_mtime(info.mtime) || info.ctime.year != 0 || info.atime.year != 0 ||
                    info.arctime.year != 0));
  if (extended) {
    f.flags |= FILE_EXT_TIME;
    f.extended_times = encode_extended_times(info.mtime, info.ctime, info.atime, info.arctime);
  }
  // The plan only points at the caller's hooks, so options must outlive it; an entry left waiting
  // gets its own copy in defer.
  plan->hooks = &options.hooks;
  // Directories pass false as the default, so only an explicit ON encrypts them, even when a
  // password is set.
  FORWARD_IF_ERROR(plan_encryption(options.encrypt, !directory, options.salt_mode, options.salt, plan));
  settle_version(f, options.unp_ver, options_.encryption_version);
  if (plan->encrypted)
    key_for(f.salt_present ? f.salt : nullptr, f.unp_ver >= NEWER_KEY_VERSION, plan->key, plan->iv);
  return WriteStatus();
}

WriteStatus ArchiveWriter::add_file(const std::string& path, const std::string& stored_name, const EntryInfo& info,
                             const EntryOptions& options) {
  FORWARD_IF_ERROR(usable());
  FileSource source;
  if (!source.open(path)) return source_failed("cannot open " + path);
  EntryPlan plan;
  FORWARD_IF_ERROR(plan_entry(stored_name, info, options, false, &plan));
  // A negative level means the archive's own. In a solid stream begin_pass replaces a level above
  // 0 with options_.level, so there a per-entry level only decides between storing and packing.
  int level = options.level < 0 ? options_.level : options.level;
  return write_entry(plan, &source, level, options_.solid);
}

WriteStatus ArchiveWriter::add_file(const std::string& path, const std::string& stored_name) {
  FORWARD_IF_ERROR(usable());
  EntryInfo info;
  uint64_t size = 0;
  bool directory = false;
  // The size found here goes unused: write_entry asks the opened source for it.
  if (!entry_info_from_disk(path, &info, &size, &directory)) return source_failed("cannot find " + path);
  if (directory) return add_directory(stored_name, info);
  return add_file(path, stored_name, info);
}

WriteStatus ArchiveWriter::add_data(const std::string& stored_name, const void* data, size_t size,
                             const EntryInfo& info, const EntryOptions& options) {
  FORWARD_IF_ERROR(usable());
  MemorySource source(data, size);
  EntryPlan plan;
  FORWARD_IF_ERROR(plan_entry(stored_name, info, options, false, &plan));
  int level = options.level < 0 ? options_.level : options.level;
  return write_entry(plan, &source, level, options_.solid);
}

WriteStatus ArchiveWriter::add_directory(const std::string& stored_name, const EntryInfo& info,
                                  const EntryOptions& options) {
  FORWARD_IF_ERROR(usable());
  EntryPlan plan;
  FORWARD_IF_ERROR(plan_entry(stored_name, info, options, true, &plan));
  // With no source the size is 0 and nothing is packed, so the solid stream is not touched. If
  // files are waiting, the directory queues behind them, which keeps the order of entries.
  return write_entry(plan, nullptr, 0, false);
}

// Sub-data never joins the solid stream, so it may fall back to storing. Being sub-data, it also
// makes write_entry complete the waiting files first, and so lands after every entry added before
// it.
WriteStatus ArchiveWriter::add_sub_block(const SubBlock& block) {
  FORWARD_IF_ERROR(usable());
  EntryPlan plan;
  EntryHeaderFields& f = plan.fields;
  f.type = BLOCK_SUBDATA;
  f.name.assign(block.name.begin(), block.name.end());
  f.area = block.area;
  f.attr = block.attr;
  f.dos_time = dos_time_of(TimeStamp{});
  // Name and area share one limit, because both go into the header.
  if (f.name.size() + f.area.size() > MAX_HEAD_SIZE - FILE_HEADER_FIXED - 64)
    return refuse("sub-data header too long: " + block.name);
  plan.hooks = &block.hooks;
  plan.subdata = true;
  plan.record_name = block.name;
  // Under AUTO a comment stays readable without the password, while other sub-data is encrypted
  // once one is set.
  FORWARD_IF_ERROR(plan_encryption(block.encrypt, block.name != "CMT", block.salt_mode, block.salt, &plan));
  settle_version(f, 0, options_.encryption_version);
  if (plan.encrypted) key_for(f.salt_present ? f.salt : nullptr, f.unp_ver >= NEWER_KEY_VERSION, plan.key, plan.iv);
  MemorySource source(block.data.data(), block.data.size());
  int level = block.level < 0 ? options_.level : block.level;
  return write_entry(plan, &source, level, false);
}

WriteStatus ArchiveWriter::add_comment(const std::string& text, bool utf16) {
  SubBlock block;
  block.name = "CMT";
  if (utf16) {
    std::u16string units = utf8_to_utf16(text);
    // Each UTF-16 unit becomes two bytes, and attr is set only in this form; otherwise the bytes
    // of text go in unchanged.
    for (char16_t u : units) put16(block.data, u);
    block.attr = 0x0001;
  } else {
    block.data.assign(text.begin(), text.end());
  }
  return add_sub_block(block);
}

WriteStatus ArchiveWriter::add_security(const std::vector<uint8_t>& descriptor) {
  SubBlock block;
  block.name = "ACL";
  block.data = descriptor;
  return add_sub_block(block);
}

WriteStatus ArchiveWriter::add_stream(const std::string& stream_name, const std::vector<uint8_t>& data) {
  SubBlock block;
  block.name = "STM";
  std::u16string name = utf8_to_utf16(stream_name);
  // The stored name begins with a colon in any case: "a" becomes ":a", ":a" stays as it is, and an
  // empty name becomes ":".
  if (name.empty() || name[0] != ':') name.insert(name.begin(), u':');
  // The name travels in the header's area, two bytes per unit, so it counts towards the size limit
  // in add_sub_block; the stream's content is the packed data.
  for (char16_t u : name) put16(block.area, u);
  block.data = data;
  return add_sub_block(block);
}

}  // namespace pack
