// Block headers as the archive writer lays them out: field order, checksums,
// extended times and the encrypted form of headers.
#include "pack/header_builder.h"

#include "crypt/aes.h"
#include "crypt/crc32.h"

namespace pack {

namespace {

// Lays out the seven bytes every block opens with: checksum at 0, type at 2, flags at 3, head size
// at 5. Later stores use these fixed offsets, so v must be empty on entry.
void put_prefix(std::vector<uint8_t>& v, uint8_t type, uint16_t flags) {
  put16(v, 0);  // checksum, stored by seal_header
  v.push_back(type);
  put16(v, flags);
  put16(v, 0);  // head_size, stored when the length is known
}

// Has to run after the last byte is appended, because the size counts the whole header, tail or
// comment included. On failure the size field is left as it was; error may be null.
bool set_head_size(HeaderImage* header, std::string* error) {
  if (header->bytes.size() > MAX_HEAD_SIZE) {
    if (error) *error = "header too long (" + std::to_string(header->bytes.size()) + " bytes)";
    return false;
  }
  store16(header->bytes.data() + 5, uint32_t(header->bytes.size()));
  return true;
}

uint16_t flags_of(const std::vector<uint8_t>& bytes) {
  return uint16_t(bytes[3] | bytes[4] << 8);
}

}  // namespace

bool build_main_header(const MainHeaderFields& fields, HeaderImage* out, std::string* error) {
  std::vector<uint8_t>& v = out->bytes;
  v.clear();
  put_prefix(v, BLOCK_MAIN, fields.flags);
  put16(v, 0);  // reserved
  put32(v, 0);  // reserved
  if (fields.flags & MAIN_ENCRYPT_VERSION) v.push_back(fields.encryption_version);
  // Marked before the embedded comment goes in, so the comment is not counted.
  out->fields_length = v.size();
  v.insert(v.end(), fields.embedded_comment.begin(), fields.embedded_comment.end());
  return set_head_size(out, error);
}

bool build_entry_header(const EntryHeaderFields& f, HeaderImage* out, std::string* error) {
  bool large = (f.flags & FILE_LARGE) != 0;
  // The limits differ by one: a packed size of exactly 0xFFFFFFFF still fits the short form, an
  // unpacked one only up to 0xFFFFFFFE.
  if (!large && (f.pack_size > 0xFFFFFFFFu || f.unp_size >= 0xFFFFFFFFu)) {
    // An unpacked size of 0xFFFFFFFF in the short form means "unknown".
    if (error) *error = "sizes need the 64-bit fields";
    return false;
  }
  std::vector<uint8_t>& v = out->bytes;
  v.clear();
  put_prefix(v, f.type, uint16_t(f.flags | BLOCK_LONG));
  // Only the low halves go here; the high halves follow attr when FILE_LARGE is set. A packed size
  // of 0x123456789 is stored as 0x23456789 here and 1 there.
  put32(v, uint32_t(f.pack_size));
  put32(v, uint32_t(f.unp_size));
  v.push_back(f.host_os);
  put32(v, f.file_crc);
  put32(v, f.dos_time);
  v.push_back(f.unp_ver);
  v.push_back(f.method);
  // Checked before the length is written to its 16-bit field. On this failure out already holds a
  // partial header.
  if (f.name.size() > MAX_HEAD_SIZE) {
    if (error) *error = "name too long";
    return false;
  }
  put16(v, uint32_t(f.name.size()));
  put32(v, f.attr);
  if (large) {
    put32(v, uint32_t(f.pack_size >> 32));
    put32(v, uint32_t(f.unp_size >> 32));
  }
  v.insert(v.end(), f.name.begin(), f.name.end());
  if (f.type == BLOCK_SUBDATA) v.insert(v.end(), f.area.begin(), f.area.end());
  if (f.flags & FILE_SALT) v.insert(v.end(), f.salt, f.salt + SALT_SIZE);
  if (f.flags & FILE_EXT_TIME) v.insert(v.end(), f.extended_times.begin(), f.extended_times.end());
  // The tail stays outside fields_length, which is where checked_length stops for entries flagged
  // FILE_COMMENT.
  out->fields_length = v.size();
  v.insert(v.end(), f.tail.begin(), f.tail.end());
  return set_head_size(out, error);
}

HeaderImage build_end_header(uint16_t flags, uint32_t data_crc, uint16_t volume_number) {
  HeaderImage h;
  put_prefix(h.bytes, BLOCK_END, flags);
  if (flags & END_DATA_CRC) put32(h.bytes, data_crc);
  if (flags & END_VOLUME_NUMBER) put16(h.bytes, volume_number);
  h.fields_length = h.bytes.size();
  set_head_size(&h, nullptr);
  return h;
}

HeaderImage build_other_header(uint8_t type, uint16_t flags, uint32_t data_size,
                               const std::vector<uint8_t>& extra) {
  HeaderImage h;
  // A caller that sets BLOCK_LONG itself gets the size field even when data_size is 0.
  if (data_size > 0) flags |= BLOCK_LONG;
  put_prefix(h.bytes, type, flags);
  if (flags & BLOCK_LONG) put32(h.bytes, data_size);
  h.bytes.insert(h.bytes.end(), extra.begin(), extra.end());
  h.fields_length = h.bytes.size();
  set_head_size(&h, nullptr);
  return h;
}

std::vector<uint8_t> build_old_comment_block(const std::vector<uint8_t>& text) {
  std::vector<uint8_t> v;
  put_prefix(v, BLOCK_OLD_COMMENT, 0);
  put16(v, uint32_t(text.size()));
  v.push_back(PLAIN_UNPACK_VERSION);  // version needed
  v.push_back(0x30);  // stored
  put16(v, ~crc32_update(0xFFFFFFFF, text.data(), text.size()) & 0xFFFF);
  v.insert(v.end(), text.begin(), text.end());
  store16(v.data() + 5, uint32_t(v.size()));  // the caller keeps the text short enough
  store16(v.data(), header_checksum(v.data(), v.size()));
  return v;
}

size_t checked_length(const HeaderImage& header) {
  const std::vector<uint8_t>& b = header.bytes;
  if (b.size() < BLOCK_PREFIX_SIZE) return b.size();
  uint16_t flags = flags_of(b);
  if (b[2] == BLOCK_MAIN && (flags & MAIN_OLD_COMMENT)) return MAIN_HEADER_SIZE;
  // fields_length dates from building and an edit hook may have shortened the bytes since, hence
  // the clip to the current size.
  if ((b[2] == BLOCK_FILE || b[2] == BLOCK_SUBDATA) && (flags & FILE_COMMENT))
    return header.fields_length < b.size() ? header.fields_length : b.size();
  return b.size();
}

// The last step on a header: the edit comes first so that the checksum matches the edited bytes.
// When it returns false, no new checksum has been stored.
bool seal_header(HeaderImage* header, const HeaderHooks* hooks, std::string* error) {
  if (hooks && hooks->edit) {
    size_t before = header->bytes.size();
    hooks->edit(header->bytes);
    if (header->bytes.size() < BLOCK_PREFIX_SIZE) header->bytes.resize(BLOCK_PREFIX_SIZE, 0);
    // The size is rewritten only if the length changed, so an edit that alters just the size field
    // survives.
    if (header->bytes.size() != before && !set_head_size(header, error)) return false;
  }
  uint16_t crc = header_checksum(header->bytes.data(), checked_length(*header));
  if (hooks && hooks->corrupt_crc) crc ^= 0x5A5A;
  store16(header->bytes.data(), crc);
  return true;
}

// Must agree with the padding in encrypt_header: 20 plain bytes take SALT_SIZE + 32, and 32 take
// the same.
size_t stored_header_size(size_t plain_size, bool encrypted) {
  if (!encrypted) return plain_size;
  return SALT_SIZE + (plain_size + 15) / 16 * 16;
}

// The salt goes in front unencrypted; the header is zero-padded to whole 16-byte AES blocks and
// encrypted in place. Key and iv are used as given, not derived from the salt here.
std::vector<uint8_t> encrypt_header(const std::vector<uint8_t>& plain, const uint8_t salt[SALT_SIZE],
                                    const uint8_t key[16], const uint8_t iv[16]) {
  std::vector<uint8_t> out(salt, salt + SALT_SIZE);
  size_t padded = (plain.size() + 15) / 16 * 16;
  out.resize(SALT_SIZE + padded, 0);
  std::copy(plain.begin(), plain.end(), out.begin() + SALT_SIZE);
  AesEncryptor encryptor;
  aes_encrypt_init(encryptor, key, iv);
  aes_cbc_encrypt(encryptor, out.data() + SALT_SIZE, padded, out.data() + SALT_SIZE);
  return out;
}

uint32_t dos_time_of(const TimeStamp& time) {
  TimeStamp t = time;
  if (t.year == 0 || t.year < 1980) {
    t = TimeStamp{};
    t.year = 1980;
    t.month = 1;
    t.day = 1;
  } else if (t.year > 2107) {
    t = TimeStamp{};
    t.year = 2107;
    t.month = 12;
    t.day = 31;
    t.hour = 23;
    t.minute = 59;
    // DOS times count seconds in steps of two, so 58 is the last one.
    t.second = 58;
  }
  return timestamp_to_dos(&t);
}

// True when the DOS form would lose an odd second or a fraction. Years outside its range give
// false, since encode_extended_times adds no precision to clamped times.
bool needs_extended_mtime(const TimeStamp& mtime) {
  return mtime.year >= 1980 && mtime.year <= 2107 && (mtime.second % 2 != 0 || mtime.fraction != 0);
}

// Each time has four bits in the mode word, mtime in the top ones: 8 for present, 4 for an odd
// second, and the count of fraction bytes. An mtime with an odd second and fraction 0x120000 gives
// group 0xD, mode 0xD000 and the single byte 0x12.
std::vector<uint8_t> encode_extended_times(const TimeStamp& mtime, const TimeStamp& ctime,
                                           const TimeStamp& atime, const TimeStamp& arctime) {
  const TimeStamp* times[4] = {&mtime, &ctime, &atime, &arctime};
  std::vector<uint8_t> v;
  put16(v, 0);  // the mode word, filled in below
  uint32_t mode = 0;
  for (int i = 0; i < 4; i++) {
    const TimeStamp& t = *times[i];
    // An absent time leaves its four bits zero and adds no bytes.
    if (t.year == 0) continue;
    // mtime gets no DOS time here, as the entry header has a dos_time field of its own.
    if (i > 0) put32(v, dos_time_of(t));
    // Clamped times carry no extra precision: the DOS form is all there is.
    bool in_range = t.year >= 1980 && t.year <= 2107;
    uint32_t fraction = in_range && t.fraction > 0 ? uint32_t(t.fraction) & 0xFFFFFF : 0;
    // Low zero bytes are dropped: 0x123400 needs two bytes, written as 0x34, 0x12.
    uint32_t bytes = fraction == 0 ? 0 : (fraction & 0xFFFF) == 0 ? 1 : (fraction & 0xFF) == 0 ? 2 : 3;
    uint32_t group = 0x8 | bytes;
    if (in_range && t.second % 2 != 0) group |= 0x4;
    // Byte j holds bits 8 * (j + 3 - bytes) upwards: the value fills from its top.
    for (uint32_t j = 0; j < bytes; j++) v.push_back(uint8_t(fraction >> (8 * (j + 3 - bytes))));
    mode |= group << ((3 - i) * 4);
  }
  store16(v.data(), mode);
  return v;
}

}  // namespace pack
