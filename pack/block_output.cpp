// Writing blocks into the volumes: the marker and main header at the start
// of each volume, end blocks, an entry's headers and packed data in parts
// split where a volume ends, other blocks and raw bytes.
#include <algorithm>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/entry_write.h"

namespace pack {

// Turns headers and packed data into bytes in the current volume, moving to the next one when room
// runs out. An entry goes through commit(), emit() and finish_write(), sharing an EntryWrite that
// tracks the current part. begin_part() reserves the header's space with zeros, write_packed()
// counts and checksums what follows, and end_part() patches in the real header once size and CRC
// are known. Other blocks are written whole, header first, after any deferred entries.
std::vector<uint8_t> ArchiveWriter::volume_head(uint32_t index) {
  std::vector<uint8_t> out(ARCHIVE_MARKER, ARCHIVE_MARKER + MARKER_SIZE);
  MainHeaderFields m;
  if (options_.volume_size) {
    m.flags |= MAIN_VOLUME;
    if (options_.naming == VolumeNaming::NEW) m.flags |= MAIN_NEW_NAMING;
  }
  if (options_.solid) m.flags |= MAIN_SOLID;
  if (options_.encrypt_headers) m.flags |= MAIN_ENCRYPTED_HEADERS;
  if (version_byte()) {
    m.flags |= MAIN_ENCRYPT_VERSION;
    m.encryption_version = uint8_t(options_.encryption_version);
  }
  // Only the first volume carries the comment, yet version_byte() is false for all volumes of such
  // an archive, so their main headers agree on the key variant.
  if (options_.old_comment && index == 0) {
    m.flags |= MAIN_OLD_COMMENT;
    m.embedded_comment = build_old_comment_block(*options_.old_comment);
  }
  HeaderImage h;
  build_main_header(m, &h, nullptr);
  // The main header is sealed but not encrypted, even with encrypted headers: its flags are what
  // tell a reader that the headers after it are.
  seal_header(&h, &options_.main_hooks, nullptr);
  out.insert(out.end(), h.bytes.begin(), h.bytes.end());
  return out;
}

std::vector<uint8_t> ArchiveWriter::end_block(uint32_t index, bool more) {
  // The option drops only the end block of the last volume; one that leads on to a next volume is
  // still written.
  if (!more && !options_.end_block) return {};
  uint16_t flags = more ? END_NEXT_VOLUME : 0;
  if (options_.volume_size && options_.volume_numbers) flags |= END_VOLUME_NUMBER;
  HeaderImage h = build_end_header(flags, 0, uint16_t(index));
  std::vector<uint8_t> stored;
  // An end header is a few fixed bytes: sealing it cannot run out of room.
  static_cast<void>(seal_and_encrypt(&h, &options_.end_hooks, &stored));
  return stored;
}

WriteStatus ArchiveWriter::seal_and_encrypt(HeaderImage* header, const HeaderHooks* hooks,
                                     std::vector<uint8_t>* stored) {
  std::string why;
  // A refusal here leaves the writer usable for add_other_block(), which has written nothing of
  // its block yet; part_header() turns the same refusal into the end of the archive.
  if (!seal_header(header, hooks, &why)) return refuse(why);
  if (options_.encrypt_headers)
    *stored = encrypt_header(header->bytes, header_salt_, header_key_, header_iv_);
  else
    *stored = header->bytes;
  return WriteStatus();
}

WriteStatus ArchiveWriter::add_other_block(uint8_t type, uint16_t flags, const std::vector<uint8_t>& data,
                                    const std::vector<uint8_t>& header_extra) {
  FORWARD_IF_ERROR(usable());
  FORWARD_IF_ERROR(complete_deferred());
  if (data.size() > 0xFFFFFFFFu) return refuse("block data too large");
  HeaderImage h = build_other_header(type, flags, uint32_t(data.size()), header_extra);
  if (h.bytes.size() > MAX_HEAD_SIZE) return refuse("block header too long");
  std::vector<uint8_t> stored;
  FORWARD_IF_ERROR(seal_and_encrypt(&h, nullptr, &stored));
  uint64_t need = stored.size() + data.size();
  // Such a block is not split. With 200 bytes of room and 300 needed, a new volume is begun,
  // provided an empty one could take all 300.
  if (volumes_->room() < need) {
    if (!volumes_->fits_empty_volume(need)) return refuse("block larger than a volume");
    FORWARD_IF_ERROR(broken_by(volumes_->next_volume()));
  }
  BlockRecord record;
  record.type = type;
  // Volume and position are read after a possible change of volume and before the write, so they
  // point at the header's first byte.
  record.volume = volumes_->index();
  record.header_offset = volumes_->position();
  record.header_size = uint32_t(stored.size());
  record.data_size = data.size();
  // Read back from the built header, low byte first, to record the flags as stored: bytes 0x02,
  // 0x80 give 0x8002.
  record.flags = uint16_t(h.bytes[3] | h.bytes[4] << 8);
  FORWARD_IF_ERROR(broken_by(volumes_->write(stored.data(), stored.size())));
  FORWARD_IF_ERROR(broken_by(volumes_->write(data.data(), data.size())));
  if (options_.record_blocks) blocks_.push_back(record);
  return WriteStatus();
}

// Leaves no record in blocks().
WriteStatus ArchiveWriter::write_raw(const std::vector<uint8_t>& bytes) {
  FORWARD_IF_ERROR(usable());
  FORWARD_IF_ERROR(complete_deferred());
  FORWARD_IF_ERROR(broken_by(volumes_->write(bytes.data(), bytes.size())));
  return WriteStatus();
}

// The sink goes behind the bytes already held back, which keeps the packed data in order. An entry
// not yet committed gets its header space now, before any data; this also gives an empty file its
// header.
WriteStatus ArchiveWriter::finish_write(EntryWrite& w, std::vector<uint8_t>& sink) {
  w.held.insert(w.held.end(), sink.begin(), sink.end());
  sink.clear();
  if (!w.committed) FORWARD_IF_ERROR(commit(w));
  if (!w.held.empty()) FORWARD_IF_ERROR(emit(w, w.held.data(), w.held.size()));
  if (w.plan->encrypted) {
    // Flushes what the cipher still holds. It must be written before end_part(), so that the
    // part's packed size and CRC include it.
    w.cipher.finish(&w.encrypted);
    FORWARD_IF_ERROR(write_packed(w, w.encrypted.data(), w.encrypted.size()));
  }
  FORWARD_IF_ERROR(end_part(w, false));
  unpacked_total_ += w.plan->fields.unp_size;
  return WriteStatus();
}

WriteStatus ArchiveWriter::commit(EntryWrite& w) {
  w.committed = true;
  return begin_part(w);
}

// Encryption comes before splitting, so one cipher stream runs on across the volumes, and part
// sizes and CRCs count encrypted bytes.
WriteStatus ArchiveWriter::emit(EntryWrite& w, const uint8_t* data, size_t size) {
  if (!w.plan->encrypted) return write_packed(w, data, size);
  w.cipher.push(data, size, &w.encrypted);
  return write_packed(w, w.encrypted.data(), w.encrypted.size());
}

// With 1000 bytes to write and room for 600, the first 600 go out, the part is closed, and the
// other 400 follow a new header in the next volume. Room is checked only while bytes remain, so
// data ending exactly at a volume's end starts no empty part.
WriteStatus ArchiveWriter::write_packed(EntryWrite& w, const uint8_t* data, size_t size) {
  while (size > 0) {
    uint64_t room = volumes_->room();
    if (room == 0) {
      FORWARD_IF_ERROR(end_part(w, true));
      FORWARD_IF_ERROR(broken_by(volumes_->next_volume()));
      // Set between the two parts: any earlier and the part just closed would be marked as
      // continuing a previous one.
      w.continued = true;
      FORWARD_IF_ERROR(begin_part(w));
      continue;
    }
    size_t n = size_t(std::min<uint64_t>(room, size));
    FORWARD_IF_ERROR(broken_by(volumes_->write(data, n)));
    w.part_crc = crc32_update(w.part_crc, data, n);
    w.part_bytes += n;
    data += n;
    size -= n;
  }
  return WriteStatus();
}

// Called twice per part: begin_part() uses only the length of the result, end_part() its contents.
// Both running CRCs are kept uninverted, hence the ~.
WriteStatus ArchiveWriter::part_header(EntryWrite& w, bool to_next, std::vector<uint8_t>* stored) {
  EntryHeaderFields f = w.plan->fields;
  if (w.continued) f.flags |= FILE_SPLIT_BEFORE;
  if (to_next) f.flags |= FILE_SPLIT_AFTER;
  f.pack_size = w.part_bytes;
  // A part that goes on in the next volume carries the CRC of its own packed
  // bytes; the last part the CRC of the whole unpacked data.
  f.file_crc = to_next ? ~w.part_crc : ~w.unpacked_crc;
  HeaderImage h;
  std::string why;
  // Ends the archive rather than refusing the entry, because by end_part() the placeholder and
  // data are already in the volume.
  if (!build_entry_header(f, &h, &why)) return break_archive(why + ": " + w.plan->record_name);
  WriteStatus sealed = seal_and_encrypt(&h, w.plan->hooks, stored);
  if (!sealed) return break_archive(sealed.message());
  return WriteStatus();
}

WriteStatus ArchiveWriter::begin_part(EntryWrite& w) {
  std::vector<uint8_t> stored;
  FORWARD_IF_ERROR(part_header(w, false, &stored));
  // Room for the header and, when there is data, at least one byte of it.
  uint64_t need = stored.size() + (w.plan->fields.unp_size > 0 ? 1 : 0);
  // A 60-byte header with data needs 61 bytes, so 60 bytes of room moves the whole part on.
  // w.continued is left alone, as nothing of this part has been written yet.
  if (volumes_->room() < need) {
    if (!volumes_->fits_empty_volume(need))
      return break_archive("the volume size is too small for the header of " + w.plan->record_name);
    FORWARD_IF_ERROR(broken_by(volumes_->next_volume()));
  }
  w.header_volume = volumes_->index();
  w.header_offset = volumes_->position();
  w.header_size = stored.size();
  w.part_bytes = 0;
  w.part_crc = 0xFFFFFFFF;
  std::vector<uint8_t> placeholder(stored.size(), 0);
  FORWARD_IF_ERROR(broken_by(volumes_->write(placeholder.data(), placeholder.size())));
  return WriteStatus();
}

WriteStatus ArchiveWriter::end_part(EntryWrite& w, bool to_next) {
  std::vector<uint8_t> stored;
  FORWARD_IF_ERROR(part_header(w, to_next, &stored));
  // The header is patched over its placeholder: a longer one would overwrite packed data, a
  // shorter one would leave stray zeros in front of it.
  if (stored.size() != w.header_size)
    return break_archive("the header of " + w.plan->record_name + " changed its length");
  // write_packed() calls this before next_volume(), so the header is still in the current volume.
  FORWARD_IF_ERROR(broken_by(volumes_->patch(w.header_offset, stored.data(), stored.size())));
  BlockRecord record;
  record.type = w.plan->fields.type;
  record.name = w.plan->record_name;
  record.volume = w.header_volume;
  record.header_offset = w.header_offset;
  record.header_size = uint32_t(stored.size());
  record.data_size = w.part_bytes;
  // Repeats the split flags that part_header() set on its own copy of the fields; the plan itself
  // never carries them from there.
  record.flags = uint16_t(w.plan->fields.flags | BLOCK_LONG | (w.continued ? FILE_SPLIT_BEFORE : 0) |
                          (to_next ? FILE_SPLIT_AFTER : 0));
  record.method = w.plan->fields.method;
  record.file_crc = to_next ? ~w.part_crc : ~w.unpacked_crc;
  if (options_.record_blocks) blocks_.push_back(record);
  return WriteStatus();
}

}  // namespace pack
