// Security descriptors and alternate data streams from the "ACL" and "STM"
// sub-data blocks that follow an extracted file or folder.
#include "extract/metadata.h"

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "extract/options.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/file.h"
#include "platform/find.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/security.h"

Status apply_sub_data(ExtractOptions& options, ArchiveReader& reader, const char* name,
                      const WideChar* wide) {
  const char* block_name = reader.subdata_entry.name;
  if (text_equal(block_name, "ACL")) {
    if (options.restore_security) apply_security(reader, name, wide);
  } else if (text_equal(block_name, "STM")) {
    return apply_stream(reader, name, wide);
  }
  return STATUS_OK;
}

void apply_security(ArchiveReader& reader, const char* name, const WideChar* wide) {
  if (!system_has_security_descriptors()) return;
  GrowArray<uint8_t> descriptor;
  if (!read_sub_data(reader, &descriptor, nullptr)) return;  // reported there
  uint32_t information = SECURITY_OWNER | SECURITY_GROUP | SECURITY_DACL;
  // The audit part can only be set while the security privilege is held.
  if (enable_security_privileges()) information |= SECURITY_SACL;
  if (!set_file_security(name, wide, information, descriptor.data(),
                         static_cast<uint32_t>(descriptor.count())))
    set_exit_code(EXIT_WARNING);
}

bool make_stream_path(const WideChar* host, const WideChar* stream, size_t count,
                      WideChar* path) {
  // A stream name is a colon and a name within the host file: a separator
  // would turn the rest into a path of its own (a parent step behind the
  // colon leaves the host's folder), and a zero unit would cut it short.
  if (count == 0 || stream[0] != ':') return false;
  for (size_t i = 0; i < count; i++)
    if (stream[i] == 0 || stream[i] == '\\' || stream[i] == '/') return false;

  size_t host_length = wide_length(host);
  size_t prefix = host_length == 1 ? 2 : 0;
  if (host_length == 0 || prefix + host_length + count > static_cast<size_t>(MAX_PATH_CHARS))
    return false;
  size_t at = 0;
  if (prefix) {  // ".\" keeps a one-letter name from reading as a drive
    path[at++] = '.';
    path[at++] = '\\';
  }
  for (size_t i = 0; i < host_length; i++) path[at++] = host[i];
  for (size_t i = 0; i < count; i++) path[at++] = stream[i];
  path[at] = 0;
  return true;
}

Status apply_stream(ArchiveReader& reader, const char* name, const WideChar* wide) {
  if (!system_has_file_streams()) return STATUS_OK;

  WideChar host[PATH_BUFFER];
  if (wide && wide[0])
    wide_copy(host, wide);
  else if (!ansi_to_wide(name, host, PATH_BUFFER))
    host[0] = 0;

  // The stream name: the sub-data area as little-endian UTF-16 units.
  const GrowArray<uint8_t>& area = reader.subdata_entry.subdata;
  size_t count = area.count() / 2;
  WideChar stream_name[PATH_BUFFER];
  WideChar path[PATH_BUFFER];
  if (count > static_cast<size_t>(MAX_PATH_CHARS)) {
    set_exit_code(EXIT_CRC);
    return STATUS_OK;
  }
  for (size_t i = 0; i < count; i++)
    stream_name[i] = static_cast<WideChar>(area[2 * i] | (area[2 * i + 1] << 8));
  if (!make_stream_path(host, stream_name, count, path)) {
    set_exit_code(EXIT_CRC);
    return STATUS_OK;
  }

  // Writing a stream needs a writable host and changes its times: keep both.
  FindData found;
  bool host_found = find_one(name, wide, &found);
  bool read_only = host_found && (found.attributes & ATTR_READONLY) != 0;
  if (read_only) set_attributes_by_name(name, wide, found.attributes & ~ATTR_READONLY);

  char narrow_path[PATH_BUFFER];
  if (!wide_to_ansi(path, narrow_path, PATH_BUFFER)) narrow_path[0] = 0;
  FileHandle stream;
  if (stream.create_or_report(narrow_path, path)) {
    // A stream whose data fails is left unclosed and goes with its object.
    if (read_sub_data(reader, nullptr, &stream) && !status_is_error(stream.failure)) stream.close();
    // A stream that could not be written stops the run; unclosed, it goes.
    FORWARD_IF_ERROR(stream.failure);
  }

  FileHandle host_file;
  if (host_found && host_file.open(name, wide, true, true)) {
    set_raw_file_times(host_file, &found.raw_creation_time, &found.raw_access_time,
                       &found.raw_write_time);
    host_file.close();
  }
  if (read_only) set_attributes_by_name(name, wide, found.attributes);
  return STATUS_OK;
}
