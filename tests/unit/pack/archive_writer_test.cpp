// The archive writer checked against the block layout: header fields at their
// offsets with checksums computed here, the packed Unicode names against a
// decoder written from the layout, encrypted data and headers opened with the
// reader's key derivation and AES, volumes split at a size with per-part
// checksums and the names of both schemes, and the writer's own refusals.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/key_derivation.h"
#include "pack/archive_writer.h"
#include "pack/header_builder.h"
#include "pack/name_encoder.h"
#include "pack/volume_writer.h"
#include "pack_test_support.h"
#include "support/time_stamp.h"
#include "tests/support/write_status.h"

using pack::ArchiveOptions;
using pack::ArchiveWriter;
using pack::BlockRecord;
using pack::Choice;
using pack::EntryInfo;
using pack::EntryOptions;
using pack::NameForm;
using pack::SaltMode;
using pack::SubBlock;
using pack::VolumeNaming;
using pack::WriteCode;
using pack::WriteStatus;
using pack_test::Bytes;

namespace {

// ---- reading the layout, independently of the writer's code --------------------

uint32_t crc32_bitwise(const uint8_t* p, size_t n, uint32_t crc = 0xFFFFFFFF) {
  // The return value is the raw register without the final inversion, so callers apply ~
  // themselves. Passing an earlier result as crc continues the same sum over further bytes.
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    // Subtracting the low bit from zero gives a mask of all ones when it is set and zero
    // otherwise, so the polynomial is mixed in without a branch.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}
// Empty input leaves the register at 0xFFFFFFFF, which inverts to 0; the test of the empty entry
// relies on that value.
uint32_t crc_of(const Bytes& b) { return ~crc32_bitwise(b.data(), b.size()); }
// The sum starts at offset 2 because the first two bytes hold the checksum itself, and the low 16
// bits of the inverted CRC are kept. The length must be at least 2, or the subtraction wraps; walk
// hands over headers of 7 bytes or more.
uint16_t header_checksum(const uint8_t* h, size_t length) {
  return uint16_t(~crc32_bitwise(h + 2, length - 2));
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before its shift, since p[3] << 24 as a signed int would run into the
// sign bit for values from 0x80 up.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Seconds are kept in steps of two and years count from 1980. For 1999-12-31 01:02:03 the low half
// is 1 | 2 << 5 | 1 << 11 = 0x0841 and the high half is 31 | 12 << 5 | 19 << 9 = 0x279F. Years
// before 1980 would wrap, so callers pass years inside the field's range.
uint32_t dos(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t(second / 2) | uint32_t(minute) << 5 | uint32_t(hour) << 11 | uint32_t(day) << 16 |
         uint32_t(month) << 21 | uint32_t(year - 1980) << 25;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The AES key of a password and salt as the reader derives it, ready to decrypt.
AesDecryptor reader_decryptor(const std::string& password, const uint8_t* salt, bool variant) {
  // The salt may be null, which is how unpack asks for the key of an entry stored without one. The
  // decryptor is returned by value, so it outlives the local key.
  CryptKey key;
  derive_key(key, password.c_str(), salt, variant, false);
  return key.decryptor;
}

// A new decryptor starts the CBC chain from the beginning, so data must be one complete encrypted
// run of whole 16-byte blocks. The result keeps its padding; the caller cuts it to the real size.
Bytes decrypt(const Bytes& data, const std::string& password, const uint8_t* salt, bool variant) {
  AesDecryptor aes = reader_decryptor(password, salt, variant);
  Bytes out(data.size());
  aes_cbc_decrypt(aes, data.data(), int32_t(data.size()), out.data());
  return out;
}

// One block as the layout describes it.
struct Block {
  // In a volume with encrypted headers this is where the salt begins, not the first header byte.
  size_t offset = 0;       // in its volume
  size_t stored_size = 0;  // header bytes as stored (salt and padding included)
  Bytes header;            // plain header bytes
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t head_size = 0;
  bool crc_ok = false;
  // Both sizes join a low and a high 32-bit half; the high half comes from the header only when
  // flag 0x0100 is set.
  uint64_t pack_size = 0, unp_size = 0;
  uint8_t host_os = 0, unp_ver = 0, method = 0;
  uint32_t file_crc = 0, dos_time = 0, attr = 0;
  // Optional parts stay empty when the header lacks them, and the tests read emptiness as absence:
  // unpack, for example, passes a null salt when this one is empty.
  Bytes name, area, salt, ext_times;
  // Where the parsed fields of a 0x74 or 0x7A header end; it stays 0 for other types. Anything
  // behind it in the header is an appended comment, which the checksum leaves out when flag 0x0008
  // is set.
  size_t fields_end = 0;
  Bytes data;  // the bytes behind the header: packed data or other-block data
};

// The result of walk for one volume. The end block is listed in blocks like the others, so a test
// that adds three entries expects four blocks.
struct Volume {
  size_t marker = 0;
  Bytes main;  // the main header as stored (with an embedded old comment)
  std::vector<Block> blocks;
  // Stays SIZE_MAX when the walk consumed the volume to its last byte, which the split test uses
  // to show that nothing is left over.
  size_t stopped_at = SIZE_MAX;  // where bytes that are no block begin
};

// Returns the first match, so a prefix used in these tests must not contain the marker itself.
// Writing the bound as i + 7 <= size keeps input shorter than 7 bytes from wrapping.
size_t find_marker(const Bytes& v) {
  for (size_t i = 0; i + 7 <= v.size(); i++)
    if (memcmp(v.data() + i, ARCHIVE_MARKER, 7) == 0) return i;
  return SIZE_MAX;
}

// Walks the blocks of one volume from the layout alone.
Volume walk(const Bytes& v, const std::string& password = "") {
  // Failures are recorded with EXPECT because the fatal ASSERT macros need a function that returns
  // void. The walk therefore has to stop or clamp by itself after a failed check.
  Volume vol;
  vol.marker = find_marker(v);
  EXPECT_NE(vol.marker, SIZE_MAX);
  // Without this return, SIZE_MAX + 7 would wrap to 6 and the walk would go on from a meaningless
  // position.
  if (vol.marker == SIZE_MAX) return vol;
  size_t pos = vol.marker + 7;
  // The main header is read in the clear even when the others are encrypted, because its flags are
  // what tell a reader that salts and AES blocks follow.
  uint16_t main_size = le16(&v[pos + 5]);
  vol.main.assign(v.begin() + pos, v.begin() + pos + main_size);
  uint16_t main_flags = le16(&vol.main[3]);
  bool encrypted = main_flags & 0x0080;
  // Byte 13 is the version byte only when flag 0x0200 is set and no old comment (0x0002) is
  // embedded, as the comment block starts at that same offset. The flag tests come first so that a
  // 13-byte header is not indexed past its end.
  bool variant = (main_flags & 0x0200) && !(main_flags & 0x0002) && vol.main[13] >= 36;
  pos += main_size;
  while (pos < v.size()) {
    Block b;
    b.offset = pos;
    size_t left = v.size() - pos;
    // The least a block can take: 8 salt bytes and one 16-byte AES block when encrypted, or the 7
    // common header bytes in the clear. Fewer bytes than that cannot be a block.
    if (left < (encrypted ? 24u : 7u)) {
      vol.stopped_at = pos;
      break;
    }
    if (encrypted) {
      const uint8_t* salt = &v[pos];
      AesDecryptor aes = reader_decryptor(password, salt, variant);
      // The header's length is itself encrypted, so the first AES block is opened alone; the size
      // field at offset 5 lies inside it.
      Bytes first(16);
      aes_cbc_decrypt(aes, &v[pos + 8], 16, first.data());
      size_t head = le16(&first[5]);
      // Stored headers are padded to whole AES blocks: 41 bytes take 48, and a 7-byte end block
      // takes 16. The lower bound of 16 keeps the value sensible for a size field of 0, which the
      // next check rejects.
      size_t padded = std::max<size_t>(16, (head + 15) / 16 * 16);
      // A size below the 7 common bytes, or one reaching past the volume, means these bytes are no
      // header. The walk notes the position and stops instead of guessing where the next block
      // starts.
      if (head < 7 || 8 + padded > left) {
        vol.stopped_at = pos;
        break;
      }
      b.header = first;
      b.header.resize(padded);
      // The same decryptor goes on from the first 16 bytes, which keeps the CBC chain intact.
      // Starting a new one here would garble the second AES block.
      aes_cbc_decrypt(aes, &v[pos + 24], int32_t(padded - 16), b.header.data() + 16);
      // The padding is cut off again, so that the checksum and the field offsets work on the same
      // bytes as in a plain header.
      b.header.resize(head);
      b.stored_size = 8 + padded;
    } else {
      size_t head = le16(&v[pos + 5]);
      // Rejecting sizes below 7 also guarantees progress: a size of 0 with no data would leave pos
      // where it is and the loop would not end.
      if (head < 7 || head > left) {
        vol.stopped_at = pos;
        break;
      }
      b.header.assign(v.begin() + pos, v.begin() + pos + head);
      b.stored_size = head;
    }
    const Bytes& h = b.header;
    b.type = h[2];
    // File blocks (0x74) and sub-blocks (0x7A) have 32 fixed bytes, or 40 when flag 0x0100 adds
    // the high halves of both sizes. Other types are held to the 7 common bytes here.
    size_t fixed = (b.type == 0x74 || b.type == 0x7A) ? (le16(&h[3]) & 0x0100 ? 40 : 32) : 7;
    // The name length at offset 26 is looked at only after the header is known to hold its fixed
    // part. The checks together keep the fixed fields and the name inside the header.
    if (h.size() < fixed || (fixed > 7 && fixed + le16(&h[26]) > h.size())) {
      vol.stopped_at = pos;
      break;
    }
    b.flags = le16(&h[3]);
    b.head_size = le16(&h[5]);
    size_t data_size = 0;
    // The checksum covers the whole header unless the 0x0008 case below shortens it.
    size_t checked = h.size();
    if (b.type == 0x74 || b.type == 0x7A) {
      b.pack_size = le32(&h[7]);
      b.unp_size = le32(&h[11]);
      b.host_os = h[15];
      b.file_crc = le32(&h[16]);
      b.dos_time = le32(&h[20]);
      b.unp_ver = h[24];
      b.method = h[25];
      size_t name_size = le16(&h[26]);
      b.attr = le32(&h[28]);
      size_t p = 32;
      if (b.flags & 0x0100) {
        b.pack_size |= uint64_t(le32(&h[32])) << 32;
        b.unp_size |= uint64_t(le32(&h[36])) << 32;
        p = 40;
      }
      b.name.assign(h.begin() + p, h.begin() + p + name_size);
      p += name_size;
      if (b.type == 0x7A) {
        // The area has no length field of its own. It is what remains of the header once the 32
        // fixed bytes, the name and the salt, if present, are taken off.
        size_t area = h.size() - name_size - 32 - (b.flags & 0x0400 ? 8 : 0);
        b.area.assign(h.begin() + p, h.begin() + p + area);
        p += area;
      }
      // The order of these optional parts is fixed: area, then salt, then extended times. Each
      // step moves p, so swapping two of them would read the wrong bytes.
      if (b.flags & 0x0400) {
        b.salt.assign(h.begin() + p, h.begin() + p + 8);
        p += 8;
      }
      if (b.flags & 0x1000) {
        // The mode word holds four groups of four bits, the modification time in the highest. Bit
        // 8 marks a group as present and the low two bits count its fraction bytes. The bytes 08
        // 8E give 0x8E08: group 8 adds nothing, E adds 4 + 2, 0 is absent and 8 adds 4, so the
        // field is 2 + 6 + 4 = 12 bytes long.
        uint32_t mode = le16(&h[p]);
        size_t n = 2;
        for (int i = 0; i < 4; i++) {
          uint32_t group = (mode >> ((3 - i) * 4)) & 0xF;
          // Groups after the first bring their own 4-byte DOS time; the modification time already
          // has one among the fixed fields, so it adds fraction bytes only.
          if (group & 8) n += (i > 0 ? 4 : 0) + (group & 3);
        }
        b.ext_times.assign(h.begin() + p, h.begin() + p + n);
        p += n;
      }
      b.fields_end = p;
      // With this flag an old comment follows the fields inside the header, and the checksum stops
      // in front of it.
      if (b.flags & 0x0008) checked = p;
      data_size = size_t(b.pack_size);
    } else if (b.type != 0x73 && b.type != 0x7B && (b.flags & 0x8000)) {
      data_size = le32(&h[7]);
    }
    b.crc_ok = header_checksum(h.data(), checked) == le16(&h[0]);
    size_t data_start = pos + b.stored_size;
    EXPECT_LE(data_start + data_size, v.size()) << "block at " << pos << " runs past the volume";
    // After the failed expectation above, the size is cut to what the volume still holds, so the
    // copy stays in range and the loop ends.
    data_size = std::min(data_size, v.size() - std::min(v.size(), data_start));
    b.data.assign(v.begin() + data_start, v.begin() + data_start + data_size);
    // Each round moves on by at least the 7 bytes of a header, even when the block has no data.
    pos = data_start + data_size;
    vol.blocks.push_back(b);
  }
  return vol;
}

// The first match wins. The pointer leads into v.blocks and is valid only while that volume lives
// unchanged; a missing entry gives null.
const Block* find_block(const Volume& v, uint8_t type, const std::string& name) {
  for (const Block& b : v.blocks)
    if (b.type == type && std::string(b.name.begin(), b.name.end()) == name) return &b;
  return nullptr;
}

// The unpacked data of an entry from its packed bytes: decrypted with the
// reader's keys, then copied or decoded.
Bytes unpack(const Block& b, const Bytes& packed, const std::string& password = "",
             pack_test::StreamDecoder* stream = nullptr) {
  // The packed bytes are passed apart from the block because an entry split over volumes is joined
  // first, while b supplies the flags, salt, method and size. Decryption has to run over the
  // joined bytes, since the CBC chain crosses the part borders.
  Bytes data = packed;
  if (b.flags & 0x0004)
    data = decrypt(packed, password, b.salt.empty() ? nullptr : b.salt.data(), b.unp_ver >= 36);
  if (b.method == 0x30) {
    // Encryption pads stored data to 16 bytes, so 17 bytes come back as 32 and are cut to the
    // recorded size. For data in the clear the cut changes nothing.
    data.resize(std::min<size_t>(data.size(), b.unp_size));
    return data;
  }
  pack_test::StreamDecoder own;
  // Entries of a solid stream must be decoded in order with one shared decoder, because later ones
  // refer back to earlier data. Without one passed in, the local decoder stands for a fresh start.
  pack_test::StreamDecoder& decoder = stream ? *stream : own;
  return decoder.decode(data, (b.flags & 0x0010) != 0, int64_t(b.unp_size));
}

// The packed Unicode form read back as the layout describes it; the field
// is the narrow name, its zero byte and the packed bytes, and "the narrow
// byte at the output position" is read from the start of the field.
std::u16string decode_packed_field(const Bytes& field) {
  // The narrow name ends at the first zero byte. A field without one has no packed part, and the
  // function returns an empty string.
  size_t narrow_length = 0;
  while (narrow_length < field.size() && field[narrow_length]) narrow_length++;
  size_t in = narrow_length + 1;
  const size_t end = field.size();
  std::u16string out;
  if (in >= end) return out;
  // This byte is the high half shared by the units of operations 1 and by shifted runs; operation
  // 2 brings its own high byte.
  uint8_t high = field[in++];
  uint8_t flags = 0;
  int flag_bits = 0;
  // Reading past the end yields 0 instead of failing, so a truncated field still decodes to
  // something the test can compare.
  auto next = [&]() -> uint8_t { return in < end ? field[in++] : 0; };
  // The index counts from the start of the whole field, so positions behind the narrow name read
  // its zero byte and then the packed bytes. An encoder that uses runs there has to match this
  // exactly.
  auto narrow_at = [&](size_t pos) -> uint8_t { return pos < field.size() ? field[pos] : 0; };
  while (in < end && out.size() < 1024) {
    // One flag byte serves four operations of two bits each, taken from the top down.
    if (flag_bits == 0) {
      flags = field[in++];
      flag_bits = 8;
    }
    switch (flags >> 6) {
      case 0:
        out.push_back(next());
        break;
      case 1:
        // With high byte 0x04 and flag byte 0x40, the top bits are 01, so the byte 0x30 becomes
        // 0x0430.
        out.push_back(char16_t(next() | high << 8));
        break;
      case 2: {
        // The low byte is taken in a statement of its own because the order of two next() calls
        // within one expression would not be fixed. The bytes 2D 4E give 0x4E2D.
        uint8_t low = next();
        out.push_back(char16_t(low | next() << 8));
        break;
      }
      default: {
        // A run covers the low seven bits plus 2 units. 0x88 with correction 0x10 means 8 + 2 = 10
        // units, where the narrow '0' (0x30) becomes 0x40 below the shared high byte. The sum is
        // cut to 8 bits, so it wraps at 256.
        uint8_t length = next();
        if (length & 0x80) {
          uint8_t correction = next();
          for (int k = 0; k < (length & 0x7F) + 2 && out.size() < 1024; k++)
            out.push_back(char16_t(uint8_t(narrow_at(out.size()) + correction) | high << 8));
        } else {
          // Without the correction bit the narrow bytes are copied with a high byte of zero: 0x08
          // copies the ten characters of "readme.txt".
          for (int k = 0; k < length + 2 && out.size() < 1024; k++) out.push_back(narrow_at(out.size()));
        }
      }
    }
    flags = uint8_t(flags << 2);
    flag_bits -= 2;
  }
  return out;
}

// A fixed seed makes the writer's salts the same on each run, so a failing test can be repeated
// and outputs can be compared byte for byte.
ArchiveOptions seeded(ArchiveOptions o = ArchiveOptions()) {
  o.seed = 12345;
  return o;
}

// Writes an archive in memory with the steps given and returns its volumes.
template <typename Steps>
std::vector<pack::MemoryVolume> build(const ArchiveOptions& options, Steps steps,
                                      const std::string& name = "test.tuv") {
  // The writer is local, so the volumes are returned by value. Its calls are checked with EXPECT,
  // which lets the test go on to inspect whatever was written.
  ArchiveWriter writer(options);
  EXPECT_TRUE(written(writer.create_in_memory(name)));
  steps(writer);
  EXPECT_TRUE(written(writer.finish()));
  return writer.memory_volumes();
}

// Returns empty bytes when there is no volume, so the element access cannot go out of range after
// the count has been reported as wrong.
Bytes single(const std::vector<pack::MemoryVolume>& volumes) {
  EXPECT_EQ(volumes.size(), 1u);
  return volumes.empty() ? Bytes() : volumes[0].bytes;
}

// ---- header layout ------------------------------------------------------------------

TEST(ArchiveWriterLayout, PrefixMarkerMainHeaderStoredFileAndEndBlock) {
  // 100864 % 997 is 167, so the marker is expected at 167 and the main header at 174.
  Bytes prefix(100864 % 997, 0xCC);  // stands in for a self-extractor module
  Bytes content = bytes_of("hello, archive");
  EntryInfo info;
  info.attr = 0x21;
  info.mtime = make_time(2021, 6, 15, 12, 34, 56);
  ArchiveOptions options = seeded();
  options.prefix = prefix;
  options.level = 0;
  Bytes v = single(build(options, [&](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_data("dir/a.txt", content.data(), content.size(), info));
  }));

  // Fatal, because the pointer arithmetic below is based on the prefix length alone and would read
  // unrelated bytes if the marker were elsewhere.
  ASSERT_EQ(find_marker(v), prefix.size());
  ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), v.begin()));
  const uint8_t* m = &v[prefix.size() + 7];
  EXPECT_EQ(m[2], 0x73);
  EXPECT_EQ(le16(m + 3), 0);
  EXPECT_EQ(le16(m + 5), 13);
  EXPECT_EQ(le16(m + 7), 0);
  EXPECT_EQ(le32(m + 9), 0u);
  EXPECT_EQ(le16(m), header_checksum(m, 13));

  const uint8_t* h = m + 13;
  std::string name = "dir\\a.txt";  // '/' is stored as '\'
  size_t head = 32 + name.size();
  EXPECT_EQ(h[2], 0x74);
  uint16_t flags = le16(h + 3);
  // The mask lets through 0x8000, which announces a data size, and the three window bits 0x00E0.
  // Any other bit, such as encryption, split or Unicode name, fails the test.
  EXPECT_EQ(flags & ~0x80E0, 0) << std::hex << flags;  // no flag but the window and data size
  EXPECT_EQ(le16(h + 5), head);
  EXPECT_EQ(le32(h + 7), content.size());   // pack_size
  EXPECT_EQ(le32(h + 11), content.size());  // unp_size
  EXPECT_EQ(h[15], 2);                      // host_os: Windows attribute bits
  EXPECT_EQ(le32(h + 16), crc_of(content));
  EXPECT_EQ(le32(h + 20), dos(2021, 6, 15, 12, 34, 56));
  EXPECT_EQ(h[24], 29);
  EXPECT_EQ(h[25], 0x30);
  EXPECT_EQ(le16(h + 26), name.size());
  EXPECT_EQ(le32(h + 28), 0x21u);
  EXPECT_EQ(std::string(h + 32, h + 32 + name.size()), name);
  EXPECT_EQ(le16(h), header_checksum(h, head));
  EXPECT_TRUE(std::equal(content.begin(), content.end(), h + head));

  const uint8_t* e = h + head + content.size();
  // Worked out in full: 167 prefix + 7 marker + 13 main header + 41 file header + 14 data + 7 end
  // block = 249 bytes. A mismatch would show trailing or missing bytes.
  ASSERT_EQ(size_t(e - v.data()) + 7, v.size());  // the end block closes the file
  EXPECT_EQ(e[2], 0x7B);
  EXPECT_EQ(le16(e + 3), 0);
  EXPECT_EQ(le16(e + 5), 7);
  EXPECT_EQ(le16(e), header_checksum(e, 7));
}

TEST(ArchiveWriterLayout, MainHeaderFlags) {
  struct Case {
    const char* what;
    ArchiveOptions options;
    uint16_t flags;
    size_t head_size;
  };
  auto with = [](auto change) {
    ArchiveOptions o = seeded();
    change(o);
    return o;
  };
  // The flags add up per option: 0x0001 for volumes plus 0x0010 for the new names, 0x0080 for
  // encrypted headers plus 0x0200 for the version byte that lengthens the header from 13 to 14.
  // Encrypting data alone leaves the main header untouched, as that is marked on the entries.
  std::vector<Case> cases = {
      {"plain", seeded(), 0x0000, 13},
      {"solid", with([](ArchiveOptions& o) { o.solid = true; }), 0x0008, 13},
      {"volumes, new names", with([](ArchiveOptions& o) { o.volume_size = 100000; }), 0x0011, 13},
      {"volumes, old names",
       with([](ArchiveOptions& o) {
         o.volume_size = 100000;
         o.naming = VolumeNaming::OLD;
       }),
       0x0001, 13},
      {"encrypted headers 29",
       with([](ArchiveOptions& o) {
         o.password = "pw";
         o.encrypt_headers = true;
       }),
       0x0280, 14},
      {"data encryption only", with([](ArchiveOptions& o) { o.password = "pw"; }), 0x0000, 13},
      {"version byte asked for",
       with([](ArchiveOptions& o) { o.encryption_version_byte = Choice::ON; }), 0x0200, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The archive has no entries, which is enough since only the main header is compared. With no
    // prefix, it starts right behind the 7-byte marker.
    Bytes v = build(c.options, [](ArchiveWriter&) {})[0].bytes;
    const uint8_t* m = &v[7];
    EXPECT_EQ(le16(m + 3), c.flags);
    EXPECT_EQ(le16(m + 5), c.head_size);
    EXPECT_EQ(le16(m), header_checksum(m, c.head_size));
    if (c.head_size == 14) EXPECT_EQ(m[13], c.options.encryption_version);
  }
}

TEST(ArchiveWriterLayout, OldFormCommentSitsInsideTheMainHeader) {
  ArchiveOptions options = seeded();
  options.old_comment = bytes_of("old comment");
  options.encrypt_headers = true;  // the version byte gives way to the comment
  options.password = "pw";
  Bytes v = single(build(options, [](ArchiveWriter&) {}));
  const uint8_t* m = &v[7];
  size_t head = le16(m + 5);
  // Flags 0x0080 and 0x0002 are set but not 0x0200: there is no version byte although the headers
  // are encrypted.
  EXPECT_EQ(le16(m + 3), 0x0082);
  // 13 bytes of main header, 13 of the embedded comment block's header and 11 of text, 37
  // together, are counted as one header. A reader that skips by this size steps over the comment.
  EXPECT_EQ(head, 13u + 13u + 11u);
  // Only the first 13 bytes are covered by the main header's checksum.
  EXPECT_EQ(le16(m), header_checksum(m, 13));
  // The comment block is what a reader finds 20 bytes behind the marker.
  const uint8_t* c = &v[20];
  EXPECT_EQ(c[2], 0x75);
  EXPECT_EQ(le16(c + 5), 13u + 11u);
  EXPECT_EQ(std::string(c + 13, c + 24), "old comment");
}

TEST(ArchiveWriterLayout, FoldersLargeSizesAndEntryFlags) {
  EntryInfo folder_info;
  folder_info.attr = 0;  // the folder bit is added
  EntryOptions large;
  large.large_sizes = true;
  large.version_suffix = true;
  EntryInfo other_system;
  other_system.host_os = 3;
  other_system.attr = 0x81A4;
  Bytes data = bytes_of("0123456789");
  ArchiveOptions options = seeded();
  options.level = 0;
  Volume v = walk(single(build(options, [&](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_directory("folder", folder_info));
    EXPECT_TRUE(w.add_data("big", data.data(), data.size(), EntryInfo(), large));
    EXPECT_TRUE(w.add_data("unix", data.data(), data.size(), other_system));
  })));
  ASSERT_EQ(v.blocks.size(), 4u);
  const Block& dir = v.blocks[0];
  // All three window bits set is how the layout marks a folder, independent of the attribute bit
  // checked next.
  EXPECT_EQ(dir.flags & 0x00E0, 0x00E0);
  EXPECT_EQ(dir.attr & 0x10, 0x10u);
  EXPECT_EQ(dir.pack_size, 0u);
  EXPECT_EQ(dir.unp_size, 0u);
  EXPECT_TRUE(dir.data.empty());
  EXPECT_TRUE(dir.crc_ok);

  const Block& big = v.blocks[1];
  // 0x0100 announces the high halves of the sizes and 0x0800 the version suffix, both asked for
  // through the entry options.
  EXPECT_EQ(big.flags & 0x0900, 0x0900);
  EXPECT_EQ(big.header.size(), 40u + 3);  // high size fields in front of the name
  // Ten bytes need no high half, yet both fields must be there as zeros because the flag moves the
  // name from offset 32 to 40.
  EXPECT_EQ(le32(&big.header[32]), 0u);
  EXPECT_EQ(le32(&big.header[36]), 0u);
  EXPECT_EQ(std::string(big.name.begin(), big.name.end()), "big");
  EXPECT_EQ(big.data, data);
  EXPECT_TRUE(big.crc_ok);

  const Block& unix_entry = v.blocks[2];
  EXPECT_EQ(unix_entry.host_os, 3);
  EXPECT_EQ(unix_entry.attr, 0x81A4u);
  EXPECT_EQ(v.blocks[3].type, 0x7B);
}

TEST(ArchiveWriterLayout, ExtendedTimes) {
  struct Case {
    const char* what;
    TimeStamp mtime, ctime, atime, arctime;
    Choice mode;
    Bytes field;  // empty: no extended times
  };
  TimeStamp none = {};
  // An even second with no fraction fits the DOS field exactly, so this time on its own needs no
  // extended field.
  TimeStamp even = make_time(2020, 2, 29, 23, 59, 58);
  // In the mode groups, bit 8 means present, bit 4 adds the second that DOS time loses, and the
  // low two bits count fraction bytes. An odd second alone gives C (8 + 4), and an odd second with
  // three fraction bytes gives F (8 + 4 + 3). Trailing zero bytes of the fraction are dropped,
  // which shortens the field.
  std::vector<Case> cases = {
      {"DOS precision is enough", even, none, none, none, Choice::AUTO, {}},
      {"odd second", make_time(2020, 2, 29, 23, 59, 59), none, none, none, Choice::AUTO, {0x00, 0xC0}},
      // 0x123456 needs three bytes, least significant first.
      {"three fraction bytes", make_time(2001, 1, 1, 0, 0, 3, 0x123456), none, none, none, Choice::AUTO,
       {0x00, 0xF0, 0x56, 0x34, 0x12}},
      // 0x120000 fills the value from its top with one byte.
      {"one fraction byte", make_time(2001, 1, 1, 0, 0, 2, 0x120000), none, none, none, Choice::AUTO,
       {0x00, 0x90, 0x12}},
      {"two fraction bytes", make_time(2001, 1, 1, 0, 0, 2, 0x123400), none, none, none, Choice::AUTO,
       {0x00, 0xA0, 0x34, 0x12}},
      {"creation and archive times", even, make_time(1999, 12, 31, 1, 2, 3, 0x000100), none,
       make_time(2030, 7, 8, 9, 10, 12), Choice::AUTO,
       {0x08, 0x8E, 0x41, 0x08, 0x9F, 0x27, 0x01, 0x00, 0x46, 0x49, 0xE8, 0x64}},
      {"asked for, nothing to add", even, none, none, none, Choice::ON, {0x00, 0x80}},
      {"refused", make_time(2001, 1, 1, 0, 0, 3, 5), none, none, none, Choice::OFF, {}},
  };
  // The creation time's DOS form, spelled out: 1999-12-31 01:02:03.
  ASSERT_EQ(dos(1999, 12, 31, 1, 2, 3), 0x279F0841u);
  // Here the time half is 6 | 10 << 5 | 9 << 11 = 0x4946 and the date half 8 | 7 << 5 | 50 << 9 =
  // 0x64E8. Stored low byte first, they are the last four bytes of the creation and archive case.
  ASSERT_EQ(dos(2030, 7, 8, 9, 10, 12), 0x64E84946u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryInfo info;
    info.mtime = c.mtime;
    info.ctime = c.ctime;
    info.atime = c.atime;
    info.arctime = c.arctime;
    EntryOptions eo;
    eo.extended_times = c.mode;
    Volume v = walk(single(build(seeded(), [&](ArchiveWriter& w) {
      EXPECT_TRUE(w.add_data("t", "x", 1, info, eo));
    })));
    const Block& b = v.blocks[0];
    // The ordinary DOS field is expected whatever the mode: extended times add the lost precision
    // and do not replace it.
    EXPECT_EQ(b.dos_time, dos(c.mtime.year, c.mtime.month, c.mtime.day, c.mtime.hour, c.mtime.minute,
                              c.mtime.second));
    EXPECT_EQ(bool(b.flags & 0x1000), !c.field.empty());
    EXPECT_EQ(b.ext_times, c.field);
    EXPECT_TRUE(b.crc_ok);
  }
}

TEST(ArchiveWriterLayout, DosTimesOutsideTheFieldAreClamped) {
  // An unset time and one before 1980 both become the first moment the field can express, with the
  // time of day dropped as well.
  EXPECT_EQ(pack::dos_time_of(TimeStamp{}), dos(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(pack::dos_time_of(make_time(1970, 5, 5, 5, 5, 5)), dos(1980, 1, 1, 0, 0, 0));
  // Seven bits of year reach 1980 + 127 = 2107, and the two-second steps make 58 the last second.
  EXPECT_EQ(pack::dos_time_of(make_time(2200, 5, 5, 5, 5, 5)), dos(2107, 12, 31, 23, 59, 58));
}

TEST(ArchiveWriterLayout, TestHooksRawBlocksAndOtherBlocks) {
  EntryOptions bad_crc;
  bad_crc.hooks.corrupt_crc = true;
  EntryOptions with_tail;
  // The edit hook works on the finished header bytes, and the checks below show that the size
  // field and the checksum are settled after it: the size counts the 12 added characters and the
  // checksum is valid for the changed flag.
  with_tail.hooks.edit = [](std::vector<uint8_t>& h) {
    h[3] |= 0x08;  // an old file comment follows the fields
    for (char c : std::string("file comment")) h.push_back(uint8_t(c));
  };
  EntryOptions wrong_size_field;
  // Overwrites the low half of the unpacked size. The walk steps by the packed size, so the blocks
  // behind this one are still found.
  wrong_size_field.hooks.edit = [](std::vector<uint8_t>& h) { pack::store32(&h[11], 0xFFFFFFFF); };
  Bytes other_data = bytes_of("recovery data");
  Bytes raw = bytes_of("RAW!");
  Bytes all = single(build(seeded(), [&](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_data("bad", "x", 1, EntryInfo(), bad_crc));
    EXPECT_TRUE(w.add_data("tail", "x", 1, EntryInfo(), with_tail));
    EXPECT_TRUE(w.add_data("unknown size", "x", 1, EntryInfo(), wrong_size_field));
    EXPECT_TRUE(w.add_other_block(0x78, 0, other_data));
    EXPECT_TRUE(w.write_raw(raw));
  }));
  Volume v = walk(all);
  // Three files and the other block. The end block is not listed because the walk stops at the raw
  // bytes in front of it.
  ASSERT_EQ(v.blocks.size(), 4u);
  EXPECT_FALSE(v.blocks[0].crc_ok);
  const Block& tail = v.blocks[1];
  EXPECT_TRUE(tail.crc_ok);  // computed over the fields only
  EXPECT_EQ(tail.head_size, tail.fields_end + 12);
  // A checksum over the whole header must differ from the stored one; this shows that the comment
  // bytes are really left out and not just covered by chance.
  EXPECT_NE(le16(&tail.header[0]), header_checksum(tail.header.data(), tail.header.size()));
  EXPECT_TRUE(v.blocks[2].crc_ok);  // the edited field is covered by the checksum
  EXPECT_EQ(le32(&v.blocks[2].header[11]), 0xFFFFFFFFu);
  const Block& other = v.blocks[3];
  EXPECT_EQ(other.type, 0x78);
  // The call passed flags 0, so 0x8000 was added by the writer. It announces the 4-byte data size,
  // which makes the header 7 + 4 = 11 bytes.
  EXPECT_EQ(other.flags, 0x8000);
  EXPECT_EQ(other.head_size, 11);
  EXPECT_EQ(other.data, other_data);
  EXPECT_TRUE(other.crc_ok);
  // The raw bytes lie right behind the other block, in front of the end block.
  size_t raw_at = other.offset + other.stored_size + other.data.size();
  // Read as a header, the raw bytes put the size field at the end block's second checksum byte and
  // its type 0x7B. That makes a size of at least 0x7B00, far more than the 11 bytes left, so the
  // walk stops exactly here.
  EXPECT_EQ(v.stopped_at, raw_at);
  EXPECT_EQ(Bytes(all.begin() + raw_at, all.begin() + raw_at + 4), raw);
  EXPECT_EQ(all.size(), raw_at + 4 + 7);
}

TEST(ArchiveWriterLayout, BlockRecordsPointAtTheHeaders) {
  ArchiveOptions options = seeded();
  // A prefix of 33 bytes shows that recorded offsets count from the start of the volume and not
  // from the marker.
  options.prefix = Bytes(33, 1);
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create_in_memory());
  ASSERT_TRUE(w.add_data("one", "abc", 3));
  ASSERT_TRUE(w.add_comment("note"));
  ASSERT_TRUE(w.finish());
  const Bytes& v = w.memory_volumes()[0].bytes;
  // The file and the comment are recorded; the end block that finish adds is not.
  ASSERT_EQ(w.blocks().size(), 2u);
  for (const BlockRecord& r : w.blocks()) {
    EXPECT_EQ(v[r.header_offset + 2], r.type);
    EXPECT_EQ(le16(&v[r.header_offset + 5]), r.header_size);
    // File and comment blocks share the layout up to this field, so offset 16 is the data checksum
    // for both.
    EXPECT_EQ(le32(&v[r.header_offset + 16]), r.file_crc);
  }
  // The first header follows the 33 prefix bytes, the 7-byte marker and the 13-byte main header,
  // at 53.
  EXPECT_EQ(w.blocks()[0].header_offset, 33u + 7 + 13);
}

// Small files of a solid stream wait for the block they share with the files
// after them: the archive still holds every block in the order it was added,
// and progress never steps back.
TEST(ArchiveWriterLayout, WaitingSolidFilesKeepTheOrderOfTheBlocks) {
  // The records are compared after finish, since a small file may still be waiting for its block
  // while later calls are made. The folder, the empty file and the comment are placed between the
  // waiting files because they could overtake them.
  ArchiveOptions options = seeded();
  options.solid = true;
  std::vector<uint64_t> progress;
  options.progress = [&progress](uint64_t done) { progress.push_back(done); };
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create_in_memory());
  std::string text = "a line of text that the files share, ";
  // Six doublings turn 37 characters into 2368, enough for the largest file of 1500 bytes.
  for (int i = 0; i < 6; i++) text += text;
  uint64_t total = 0;
  std::vector<std::string> order;
  // A failed ASSERT leaves only this lambda, not the test, so the name and size of a file that was
  // not added stay out of the expected values.
  auto add = [&](const std::string& name, size_t size) {
    ASSERT_TRUE(w.add_data(name, text.data(), size));
    order.push_back(name);
    total += size;
  };
  add("a.txt", 900);
  ASSERT_TRUE(w.add_directory("folder"));
  order.push_back("folder");
  add("folder\\b.txt", 1500);
  add("empty.txt", 0);
  add("folder\\c.txt", 700);
  ASSERT_TRUE(w.add_comment("after c"));
  order.push_back("CMT");
  total += 7;  // the comment's bytes count too
  add("d.txt", 1200);
  ASSERT_TRUE(w.finish());
  std::vector<std::string> names;
  for (const BlockRecord& r : w.blocks()) names.push_back(r.name);
  EXPECT_EQ(names, order);
  // Fatal, because back() on an empty vector below would be undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The expected end value is 900 + 1500 + 0 + 700 + 7 + 1200 = 4307 bytes; the folder adds
  // nothing.
  EXPECT_EQ(progress.back(), total);
}

// ---- names ----------------------------------------------------------------------------

TEST(ArchiveWriterNames, PackedFormFollowsTheLayout) {
  // The layout's own example: high byte 0x04, flag bits 01, byte 0x30 is U+0430.
  EXPECT_EQ(decode_packed_field({'_', 0, 0x04, 0x40, 0x30}), std::u16string(u"\u0430"));
  // The encoder returns the packed part alone; the narrow name and the zero byte that the decoder
  // expects in front of it are put there by the caller.
  EXPECT_EQ(pack::encode_packed_name("_", u"\u0430"), Bytes({0x04, 0x40, 0x30}));
  // A run shifted from the narrow bytes is one operation: high byte, flags,
  // length with the correction bit, correction.
  std::string narrow = "0123456789";
  std::u16string shifted;
  for (char c : narrow) shifted.push_back(char16_t(0x0400 | uint8_t(c + 0x10)));
  // Flag byte 0xC0 starts with 11, a run. The length 0x88 is the correction bit plus 10 - 2 = 8,
  // and 0x10 is the distance from each narrow byte to the low half of its unit.
  EXPECT_EQ(pack::encode_packed_name(narrow, shifted), Bytes({0x04, 0xC0, 0x88, 0x10}));
  // Units equal to the narrow bytes are copied by a plain run.
  EXPECT_EQ(pack::encode_packed_name("readme.txt", u"readme.txt"), Bytes({0x00, 0xC0, 0x08}));
  // A unit with another high byte takes two bytes; on a tie the smaller high
  // byte is the shared one.
  EXPECT_EQ(pack::encode_packed_name("__", u"\u4E2D\u0431"), Bytes({0x04, 0x90, 0x2D, 0x4E, 0x31}));
}

TEST(ArchiveWriterNames, PackedFormRoundTripsThroughTheLayoutDecoder) {
  // The fixed seed makes each run test the same names, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(7);
  // In each pool the first two values are the ends of a range to draw from and the last two are
  // single picks. The surrogates 0xD83D and 0xDE00 may come out unpaired, which is allowed here
  // because the packed form works on 16-bit units and not on characters.
  const char16_t pools[][4] = {{0x0041, 0x007A, 0x0030, 0x002E},
                               {0x0410, 0x044F, 0x0401, 0x0020},
                               {0x4E00, 0x9FA5, 0x3042, 0x30FC},
                               {0x00C0, 0x00FF, 0xD83D, 0xDE00}};
  for (int round = 0; round < 3000; round++) {
    // Names have at least one unit. The last 100 rounds go up to 1100 units, in order to pass the
    // decoder's limit of 1024.
    size_t length = 1 + rng() % (round < 2900 ? 40 : 1100);
    std::u16string name;
    for (size_t i = 0; i < length; i++) {
      const char16_t* pool = pools[rng() % 4];
      char16_t low = pool[0], high = pool[1];
      name.push_back(rng() % 5 == 0 ? pool[2 + rng() % 2] : char16_t(low + rng() % (high - low + 1)));
    }
    // Narrow names that match the name in places (shifted or not) and not
    // elsewhere, longer or shorter than it.
    std::string narrow = pack::narrow_oem_name(name);
    // A third of the rounds keeps the converted narrow name. This one replaces about one character
    // in three and then cuts or extends the name, to anywhere from 0 to 9 characters more than it
    // had, so runs must cope with a narrow name that ends early.
    if (round % 3 == 1) {
      for (char& c : narrow) c = char(rng() % 3 ? c : char(1 + rng() % 255));
      narrow.resize(rng() % (narrow.size() + 10), 'q');
    } else if (round % 3 == 2) {
      narrow.clear();
      // About three in four narrow bytes lie 0x10 below their unit, which produces shifted runs
      // with breaks in them.
      for (char16_t u : name) narrow.push_back(char(rng() % 4 ? uint8_t(u - 0x10) : 1 + rng() % 200));
    }
    for (char& ch : narrow)
      if (ch == 0) ch = 1;  // a narrow name ends at its first zero byte
    Bytes packed = pack::encode_packed_name(narrow, name);
    // The whole field is built, not just the packed part, because runs read the narrow bytes by
    // their position in the field.
    Bytes field(narrow.begin(), narrow.end());
    field.push_back(0);
    field.insert(field.end(), packed.begin(), packed.end());
    // The decoder stops at 1024 units, so longer names are expected back cut to that length.
    std::u16string expected = name.substr(0, 1024);
    ASSERT_EQ(decode_packed_field(field), expected) << "round " << round;
  }
}

TEST(ArchiveWriterNames, StoredForms) {
  struct Case {
    const char* stored;
    NameForm form;
    uint16_t unicode_flag;
    Bytes field;  // empty: checked through the decoder
  };
  // AUTO keeps a plain ASCII name narrow without the flag and takes the packed form once the code
  // page lacks a character. In each stored form, '/' in a path turns into a backslash.
  std::vector<Case> cases = {
      {"plain/name.txt", NameForm::AUTO, 0, bytes_of("plain\\name.txt")},
      {"plain.txt", NameForm::UTF8, 0x0200, bytes_of("plain.txt")},
      {"\xD0\xBF\xD1\x80\xD0\xB8.txt", NameForm::UTF8, 0x0200, bytes_of("\xD0\xBF\xD1\x80\xD0\xB8.txt")},
      // Outside the basic plane: one four-byte sequence.
      {"\xF0\x9F\x98\x80", NameForm::UTF8, 0x0200, bytes_of("\xF0\x9F\x98\x80")},
      // A character the OEM code page lacks is '_' in the narrow form.
      {"\xE4\xB8\xAD.txt", NameForm::NARROW, 0, bytes_of("_.txt")},
      {"\xE4\xB8\xAD/\xD0\xBF.txt", NameForm::AUTO, 0x0200, {}},
      {"\xF0\x9F\x98\x80 smile", NameForm::PACKED, 0x0200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EntryOptions eo;
    eo.name_form = c.form;
    Volume v = walk(single(build(seeded(), [&](ArchiveWriter& w) {
      EXPECT_TRUE(w.add_data(c.stored, "x", 1, EntryInfo(), eo));
    })));
    const Block& b = v.blocks[0];
    // UTF-8 and packed names share this flag. What tells them apart in the field is the zero byte,
    // which the packed form has behind the narrow name and the UTF-8 form lacks.
    EXPECT_EQ(b.flags & 0x0200, c.unicode_flag);
    if (!c.field.empty()) {
      EXPECT_EQ(b.name, c.field);
      continue;
    }
    // Narrow name, zero byte, packed form of the whole name.
    std::u16string expected = pack::utf8_to_utf16(c.stored);
    // The separator is replaced before the comparison because both the narrow and the packed form
    // are made from the stored path, not from the one passed in.
    for (char16_t& u : expected)
      if (u == '/') u = '\\';
    size_t zero = std::find(b.name.begin(), b.name.end(), 0) - b.name.begin();
    // Fatal, since without a zero byte there is no packed part and the checks below would compare
    // nothing useful.
    ASSERT_LT(zero, b.name.size());
    EXPECT_EQ(std::string(b.name.begin(), b.name.begin() + zero), pack::narrow_oem_name(expected));
    EXPECT_EQ(decode_packed_field(b.name), expected);
  }
}

TEST(ArchiveWriterNames, RawNamesAndRefusals) {
  EntryOptions raw;
  // The bytes go into the header unchanged, relative path and embedded zero included, and the name
  // passed to add_data is ignored. This lets tests for readers build names the writer would not
  // form itself.
  raw.raw_name = Bytes({'.', '.', '\\', 'x', 0, 0x00, 0x00});
  raw.raw_name_unicode = true;
  Volume v = walk(single(build(seeded(), [&](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_data("ignored", "x", 1, EntryInfo(), raw));
    EXPECT_EQ(w.add_data("", "x", 1).code(), WriteCode::REFUSED);
    // 70000 characters cannot be expressed in the header's 16-bit size fields, which end at 65535.
    EXPECT_EQ(w.add_data(std::string(70000, 'n'), "x", 1).code(), WriteCode::REFUSED);
    // Beyond what a reader keeps, but still a header.
    EXPECT_TRUE(w.add_data(std::string(5000, 'n'), "x", 1));
  })));
  // The raw name, the 5000-character name and the end block. The two refused calls left nothing in
  // the archive and did not stop the calls after them.
  ASSERT_EQ(v.blocks.size(), 3u);
  EXPECT_EQ(v.blocks[0].name, *raw.raw_name);
  EXPECT_EQ(v.blocks[0].flags & 0x0200, 0x0200);
  EXPECT_EQ(v.blocks[1].name.size(), 5000u);
}

// In the ill-formed sample, C3 is cut short by '(' and E2 82 by 'x', so each of these gives one
// U+FFFD and the following character survives. FF, C0 and AF can start no valid sequence and give
// one each.
TEST(ArchiveWriterNames, Utf8Conversion) {
  EXPECT_EQ(pack::utf8_to_utf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::u16string(u"a\u00E9\u20AC\U0001F600"));
  // Ill-formed parts become U+FFFD without swallowing what follows.
  EXPECT_EQ(pack::utf8_to_utf16("\xC3(\xE2\x82x\xFF\xC0\xAFz"), std::u16string(u"\uFFFD(\uFFFDx\uFFFD\uFFFD\uFFFDz"));
  EXPECT_EQ(pack::utf16_to_utf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  // A high surrogate without its partner has no UTF-8 form and is replaced by U+FFFD (EF BF BD);
  // the 'x' behind it is kept.
  EXPECT_EQ(pack::utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

// ---- data -----------------------------------------------------------------------------

TEST(ArchiveWriterData, CompressedEntriesDecodeAtEveryLevel) {
  // 200000 bytes of text leave every level room to gain, so none of them should fall back to
  // storing. The method byte then follows the level, from 0x31 to 0x35.
  Bytes text = pack_test::text_sample(200000, 3);
  for (int level = 1; level <= 5; level++) {
    SCOPED_TRACE(level);
    ArchiveOptions options = seeded();
    options.level = level;
    Volume v = walk(single(build(options, [&](ArchiveWriter& w) {
      EXPECT_TRUE(w.add_data("text", text.data(), text.size()));
    })));
    const Block& b = v.blocks[0];
    EXPECT_EQ(b.method, 0x30 + level);
    EXPECT_EQ(b.unp_ver, 29);
    EXPECT_LT(b.pack_size, text.size() / 2);
    EXPECT_EQ(b.file_crc, crc_of(text));
    // Decoding with an independent decoder shows that the stream is valid; the checksum before it
    // would only show that the writer read its input correctly.
    EXPECT_EQ(unpack(b, b.data), text);
  }
}

TEST(ArchiveWriterData, IncompressibleAndEmptyEntriesAreStored) {
  Bytes noise = pack_test::random_bytes(300000, 9);
  // The large and the small sample both have to end up stored, whatever amount of input the writer
  // looks at before it decides.
  Bytes small_noise = pack_test::random_bytes(3000, 10);
  Volume v = walk(single(build(seeded(), [&](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_data("noise", noise.data(), noise.size()));
    EXPECT_TRUE(w.add_data("small", small_noise.data(), small_noise.size()));
    EXPECT_TRUE(w.add_data("empty", "", 0));
  })));
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v.blocks[i].method, 0x30);
    // Equal sizes show that storing was a real fallback: the packed bytes are the input itself and
    // not a longer compressed attempt.
    EXPECT_EQ(v.blocks[i].pack_size, v.blocks[i].unp_size);
  }
  EXPECT_EQ(v.blocks[0].data, noise);
  EXPECT_EQ(v.blocks[2].file_crc, 0u);
}

TEST(ArchiveWriterData, SolidStreamSpansFilesAndStepsOverStoredOnes) {
  Bytes a = pack_test::source_sample(150000, 1);
  Bytes b = a;  // the second file repeats the first: cheap only in a solid stream
  // One changed byte keeps the files from being identical. The second still has to pack 150000
  // bytes into fewer than 2000, which works only by referring back to the first.
  b[100] ^= 1;
  Bytes c = bytes_of("stored in between");
  Bytes d = pack_test::text_sample(50000, 2);
  EntryOptions store;
  store.level = 0;
  ArchiveOptions options = seeded();
  options.solid = true;
  Volume v = walk(single(build(options, [&](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_data("a", a.data(), a.size()));
    EXPECT_TRUE(w.add_data("b", b.data(), b.size()));
    EXPECT_TRUE(w.add_data("c", c.data(), c.size(), EntryInfo(), store));
    EXPECT_TRUE(w.add_directory("d"));
    EXPECT_TRUE(w.add_data("e", d.data(), d.size()));
  })));
  ASSERT_EQ(v.blocks.size(), 6u);
  // The first file of the stream has no earlier data to refer to, so flag 0x0010 is clear; it is
  // set on the packed files that continue the stream.
  EXPECT_EQ(v.blocks[0].flags & 0x0010, 0);
  EXPECT_EQ(v.blocks[1].flags & 0x0010, 0x0010);
  // The stored file is outside the stream. Neither it nor the folder behind it interrupts the
  // chain, so the last file continues from the second.
  EXPECT_EQ(v.blocks[2].flags & 0x0010, 0);
  EXPECT_EQ(v.blocks[2].method, 0x30);
  EXPECT_EQ(v.blocks[4].flags & 0x0010, 0x0010);
  EXPECT_LT(v.blocks[1].pack_size, 2000u);
  // One decoder takes the packed entries in archive order. The stored file is unpacked without it,
  // just as the writer left it out of the stream.
  pack_test::StreamDecoder stream;
  EXPECT_EQ(unpack(v.blocks[0], v.blocks[0].data, "", &stream), a);
  EXPECT_EQ(unpack(v.blocks[1], v.blocks[1].data, "", &stream), b);
  EXPECT_EQ(unpack(v.blocks[2], v.blocks[2].data), c);
  EXPECT_EQ(unpack(v.blocks[4], v.blocks[4].data, "", &stream), d);
}

TEST(ArchiveWriterData, SameInputsSameBytesAndFreshSaltsWithoutSeed) {
  Bytes text = pack_test::text_sample(30000, 4);
  // Starts without seeded(), since this test sets and clears the seed itself.
  ArchiveOptions options;
  options.password = "secret";
  options.encrypt_headers = true;
  auto steps = [&](ArchiveWriter& w) {
    EXPECT_TRUE(written(w.add_comment("script")));
    EXPECT_TRUE(written(w.add_data("t", text.data(), text.size())));
  };
  options.seed = 99;
  Bytes first = single(build(options, steps));
  // With the same seed the salts match, and with them the encrypted headers and data, so whole
  // archives can be compared byte for byte.
  EXPECT_EQ(single(build(options, steps)), first);
  options.seed.reset();
  ArchiveWriter w1(options), w2(options);
  ASSERT_TRUE(w1.create_in_memory());
  ASSERT_TRUE(w2.create_in_memory());
  // The salts are already drawn once the archive is created, before anything is added. Two random
  // 8-byte salts coincide with a chance of 1 in 2^64.
  EXPECT_NE(Bytes(w1.data_salt(), w1.data_salt() + 8), Bytes(w2.data_salt(), w2.data_salt() + 8));
  EXPECT_NE(Bytes(w1.header_salt(), w1.header_salt() + 8), Bytes(w2.header_salt(), w2.header_salt() + 8));
}

// ---- encryption -----------------------------------------------------------------------

// Long enough (29 UTF-16 units with the salt) for the two key variants to differ.
const std::string LONG_PASSWORD = "a password of thirty characters";

TEST(ArchiveWriterEncryption, DataDecryptsWithTheReadersKeys) {
  Bytes text = pack_test::text_sample(40000, 5);
  Bytes odd = bytes_of("seventeen bytes!!");
  // Both versions run through the same entries. Version 36 selects the other key variant, in the
  // reader's derivation as in the writer's.
  for (int version : {29, 36}) {
    SCOPED_TRACE(version);
    ArchiveOptions options = seeded();
    options.password = LONG_PASSWORD;
    options.encryption_version = version;
    EntryOptions no_salt;
    no_salt.salt_mode = SaltMode::NONE;
    // Level 0 keeps the packed size predictable, so that the padding can be checked below.
    no_salt.level = 0;
    EntryOptions given_salt;
    given_salt.salt_mode = SaltMode::GIVEN;
    memcpy(given_salt.salt, "SALTSALT", 8);
    EntryOptions clear;
    clear.encrypt = Choice::OFF;
    Volume v = walk(single(build(options, [&](ArchiveWriter& w) {
      EXPECT_TRUE(w.add_data("packed", text.data(), text.size()));
      EXPECT_TRUE(w.add_data("no salt", odd.data(), odd.size(), EntryInfo(), no_salt));
      EXPECT_TRUE(w.add_data("given", odd.data(), odd.size(), EntryInfo(), given_salt));
      EXPECT_TRUE(w.add_data("clear", odd.data(), odd.size(), EntryInfo(), clear));
      EXPECT_TRUE(w.add_directory("folder"));
    })));
    ASSERT_EQ(v.blocks.size(), 6u);
    const Block& packed = v.blocks[0];
    // 0x0004 marks the entry as encrypted and 0x0400 says that its salt is in the header.
    EXPECT_EQ(packed.flags & 0x0404, 0x0404);
    EXPECT_EQ(packed.unp_ver, version);
    EXPECT_EQ(packed.salt.size(), 8u);
    EXPECT_EQ(packed.pack_size % 16, 0u);
    EXPECT_EQ(unpack(packed, packed.data, LONG_PASSWORD), text);
    // The password is long enough for the two key variants to differ, so the
    // variant the writer used is the one the version asks for.
    ASSERT_NE(decrypt(packed.data, LONG_PASSWORD, packed.salt.data(), true),
              decrypt(packed.data, LONG_PASSWORD, packed.salt.data(), false));

    const Block& unsalted = v.blocks[1];
    EXPECT_EQ(unsalted.flags & 0x0404, 0x0004);
    // 17 bytes fill one AES block and start a second, so 32 are stored; the unpacked size of 17
    // tells the reader where to cut.
    EXPECT_EQ(unsalted.pack_size, 32u);  // padded to whole AES blocks
    EXPECT_EQ(unpack(unsalted, unsalted.data, LONG_PASSWORD), odd);

    const Block& given = v.blocks[2];
    EXPECT_EQ(given.salt, bytes_of("SALTSALT"));
    EXPECT_EQ(unpack(given, given.data, LONG_PASSWORD), odd);

    EXPECT_EQ(v.blocks[3].flags & 0x0404, 0);
    // An entry in the clear asks for version 29 even in an archive made with 36, as it needs
    // nothing from the newer key variant.
    EXPECT_EQ(v.blocks[3].unp_ver, 29);
    EXPECT_EQ(v.blocks[3].data, odd);
    EXPECT_EQ(v.blocks[4].flags & 0x0004, 0);  // folders carry no data to hide
  }
}

TEST(ArchiveWriterEncryption, HeadersAreSaltedAndEncrypted) {
  for (int version : {29, 36}) {
    SCOPED_TRACE(version);
    ArchiveOptions options = seeded();
    options.password = LONG_PASSWORD;
    options.encrypt_headers = true;
    options.encryption_version = version;
    Bytes data = bytes_of("confidential contents");
    Bytes v = single(build(options, [&](ArchiveWriter& w) {
      EXPECT_TRUE(w.add_comment("setup script"));
      EXPECT_TRUE(w.add_data("secret-name.txt", data.data(), data.size()));
      EXPECT_TRUE(w.add_other_block(0x79, 0, bytes_of("sig")));
    }));
    std::string text(v.begin(), v.end());
    // Searching the raw file shows that neither the file name nor the comment block's name can be
    // read without the password.
    EXPECT_EQ(text.find("secret-name"), std::string::npos);
    EXPECT_EQ(text.find("CMT"), std::string::npos);
    EXPECT_EQ(v[7 + 13], version);  // the version byte behind the reserved fields
    Volume walked = walk(v, LONG_PASSWORD);
    // The comment, the file, the other block and the end block. Reaching the count needs each
    // header to decrypt, as the walk finds the next block from the sizes inside.
    ASSERT_EQ(walked.blocks.size(), 4u);
    for (const Block& b : walked.blocks) {
      EXPECT_TRUE(b.crc_ok) << std::hex << int(b.type);
      EXPECT_EQ(b.stored_size, 8 + (b.head_size + 15) / 16 * 16);
    }
    EXPECT_EQ(walked.blocks[1].type, 0x74);
    EXPECT_EQ(std::string(walked.blocks[1].name.begin(), walked.blocks[1].name.end()), "secret-name.txt");
    EXPECT_EQ(unpack(walked.blocks[1], walked.blocks[1].data, LONG_PASSWORD), data);
    EXPECT_EQ(walked.blocks[2].data, bytes_of("sig"));  // data of other blocks stays as it is
    EXPECT_EQ(walked.blocks[3].type, 0x7B);
    // The header key uses the variant only when the main header says 36.
    Bytes first_salt(v.begin() + 21, v.begin() + 29);
    // The first salt lies behind 7 marker and 14 main header bytes, at 21 to 28, and the first AES
    // block follows at 29. It is opened here with the variant that does not belong to the version,
    // so the checksum field must come out wrong.
    Bytes wrong = decrypt(Bytes(v.begin() + 29, v.begin() + 45), LONG_PASSWORD, first_salt.data(), version < 36);
    EXPECT_NE(le16(&wrong[0]), header_checksum(walked.blocks[0].header.data(), walked.blocks[0].head_size));
  }
}

TEST(ArchiveWriterEncryption, Refusals) {
  ArchiveOptions too_long = seeded();
  // 128 characters are already too many, and the writer reports it on creation instead of deriving
  // a key from a shortened password.
  too_long.password = std::string(128, 'p');
  ArchiveWriter w1(too_long);
  EXPECT_FALSE(w1.create_in_memory());
  ArchiveOptions headers_without_password = seeded();
  headers_without_password.encrypt_headers = true;
  ArchiveWriter w2(headers_without_password);
  EXPECT_FALSE(w2.create_in_memory());
  ArchiveOptions bad_version = seeded();
  bad_version.encryption_version = 30;
  ArchiveWriter w3(bad_version);
  EXPECT_FALSE(w3.create_in_memory());
  // Asking for encryption without a password refuses just that entry: the archive stays usable and
  // finish succeeds. After finish, further entries are turned down.
  ArchiveWriter w4(seeded());
  ASSERT_TRUE(w4.create_in_memory());
  EntryOptions encrypt;
  encrypt.encrypt = Choice::ON;
  EXPECT_EQ(w4.add_data("x", "x", 1, EntryInfo(), encrypt).code(), WriteCode::REFUSED);
  EXPECT_TRUE(w4.finish());
  EXPECT_FALSE(w4.add_data("late", "x", 1));
}

// ---- sub-data -------------------------------------------------------------------------

TEST(ArchiveWriterSubData, CommentsSecurityAndStreams) {
  // The archive has a password, so the blocks show which kinds of sub-data are encrypted: security
  // data and streams are, comments are not.
  ArchiveOptions options = seeded();
  options.password = "pw";
  Bytes descriptor = pack_test::binary_sample(3000, 6);
  Bytes stream_data = pack_test::text_sample(5000, 7);
  Volume v = walk(single(build(options, [&](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_comment("Title=\"Setup\"\n"));
    EXPECT_TRUE(w.add_comment("\xD0\x9F\xD1\x80\xD0\xB8", true));
    EXPECT_TRUE(w.add_data("file", "data", 4));
    EXPECT_TRUE(w.add_security(descriptor));
    EXPECT_TRUE(w.add_stream("Zone.Identifier", stream_data));
    EXPECT_TRUE(w.add_stream(":already", {}));
  })));
  // Two comments, the file, the security block, two streams and the end block, in the order of the
  // calls; the fixed indexes below depend on it.
  ASSERT_EQ(v.blocks.size(), 7u);
  const Block& cmt = v.blocks[0];
  EXPECT_EQ(cmt.type, 0x7A);
  EXPECT_EQ(std::string(cmt.name.begin(), cmt.name.end()), "CMT");
  EXPECT_EQ(cmt.flags & 0x0004, 0);  // comments stay readable without the password
  EXPECT_EQ(cmt.attr, 0u);
  EXPECT_EQ(cmt.method, 0x30);  // too short to gain from compression
  EXPECT_EQ(unpack(cmt, cmt.data), bytes_of("Title=\"Setup\"\n"));
  EXPECT_TRUE(cmt.crc_ok);

  const Block& wide = v.blocks[1];
  EXPECT_EQ(wide.attr, 1u);
  // The attribute value 1 marks a comment stored as UTF-16, low byte first: the three Cyrillic
  // characters U+041F, U+0440 and U+0438 take six bytes.
  EXPECT_EQ(unpack(wide, wide.data), Bytes({0x1F, 0x04, 0x40, 0x04, 0x38, 0x04}));

  const Block& acl = v.blocks[3];
  EXPECT_EQ(std::string(acl.name.begin(), acl.name.end()), "ACL");
  EXPECT_EQ(acl.flags & 0x0404, 0x0404);
  EXPECT_TRUE(acl.area.empty());
  EXPECT_EQ(unpack(acl, acl.data, "pw"), descriptor);
  EXPECT_EQ(acl.file_crc, crc_of(descriptor));

  const Block& stm = v.blocks[4];
  std::u16string stream_name = u":Zone.Identifier";
  Bytes area;
  // The stream's name is stored in the area, in UTF-16 with the low byte first, and not in the
  // name field. The writer puts a colon in front of it when the caller gave none.
  for (char16_t u : stream_name) {
    area.push_back(uint8_t(u));
    area.push_back(uint8_t(u >> 8));
  }
  EXPECT_EQ(stm.area, area);
  EXPECT_NE(stm.method, 0x30);
  EXPECT_EQ(unpack(stm, stm.data, "pw"), stream_data);
  // A name that already starts with a colon does not get a second one.
  EXPECT_EQ(v.blocks[5].area, Bytes({':', 0, 'a', 0, 'l', 0, 'r', 0, 'e', 0, 'a', 0, 'd', 0, 'y', 0}));
  EXPECT_EQ(v.blocks[5].pack_size, 0u);
  for (const Block& b : v.blocks) EXPECT_TRUE(b.crc_ok);
}

// ---- volumes --------------------------------------------------------------------------

// The writer names its volumes with the reader's own function (whose cases
// the archive tests cover); here only what the adapter adds: the scheme
// switch, and a name the reader could not follow coming back empty.
TEST(ArchiveWriterVolumes, NextNamesComeFromTheReader) {
  EXPECT_EQ(pack::next_volume_name("setup.part9.exe", VolumeNaming::NEW), "setup.part10.tuv");
  EXPECT_EQ(pack::next_volume_name("setup.exe", VolumeNaming::OLD), "setup.t00");
  // After number 99 the old scheme moves on to the next letter and starts again at 00.
  EXPECT_EQ(pack::next_volume_name("dir.d/data.t99", VolumeNaming::OLD), "dir.d/data.u00");
  std::string longest(MAX_PATH_CHARS - 4, 'a');
  // The name is as long as allowed and stays so, because counting up changes digits without adding
  // one.
  EXPECT_EQ(pack::next_volume_name(longest + ".t00", VolumeNaming::OLD), longest + ".t01");
  // 1023 characters that would grow by a digit.
  EXPECT_EQ(pack::next_volume_name(std::string(MAX_PATH_CHARS - 5, 'a') + "9.tuv", VolumeNaming::NEW),
            "");
  // One character over the limit is refused at once, even before a new name is formed.
  EXPECT_EQ(pack::next_volume_name(std::string(MAX_PATH_CHARS + 1, 'a'), VolumeNaming::OLD), "");
}

TEST(ArchiveWriterVolumes, FirstNames) {
  EXPECT_EQ(pack::first_volume_name("arc.tuv", VolumeNaming::NEW), "arc.part1.tuv");
  // The third argument sets the number of digits, filled with zeros from the left.
  EXPECT_EQ(pack::first_volume_name("arc.tuv", VolumeNaming::NEW, 3), "arc.part001.tuv");
  EXPECT_EQ(pack::first_volume_name("setup.exe", VolumeNaming::NEW), "setup.part1.exe");
  // A name without an extension gets the archive's own; the .exe of the case before is kept on the
  // first volume.
  EXPECT_EQ(pack::first_volume_name("arc", VolumeNaming::NEW), "arc.part1.tuv");
  // A name that already has a part number is taken as it is, whatever the case of "part" and
  // however the folder in front of it is written.
  EXPECT_EQ(pack::first_volume_name("d.x/arc.Part7.tuv", VolumeNaming::NEW), "d.x/arc.Part7.tuv");
  EXPECT_EQ(pack::first_volume_name("arc.tuv", VolumeNaming::OLD), "arc.tuv");
}

// One way of splitting to run the test with. The text in what is used for the test's name as well,
// and level 0 means stored.
struct SplitCase {
  const char* what;
  VolumeNaming naming;
  bool encrypt;
  int level;
};

class ArchiveWriterSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ArchiveWriterSplit, VolumesHoldTheirSizeAndPartsCarryTheirChecksums) {
  const SplitCase& c = GetParam();
  const uint64_t volume_size = 4000;
  // Noise is used where the entry is stored; for the compressed cases a longer text is taken, so
  // that enough packed bytes remain to fill several volumes of 4000 bytes.
  Bytes big = c.level ? pack_test::text_sample(120000, 8) : pack_test::random_bytes(30000, 8);
  Bytes small = bytes_of("a small file that fits");
  ArchiveOptions options = seeded();
  options.volume_size = volume_size;
  options.naming = c.naming;
  options.level = c.level;
  // The prefix counts towards the size of the first volume, which leaves less room for blocks
  // there than in the others.
  options.prefix = Bytes(500, 0xEE);
  if (c.encrypt) {
    options.password = "volume password";
    options.encrypt_headers = true;
  }
  std::vector<pack::MemoryVolume> volumes = build(
      options,
      [&](ArchiveWriter& w) {
        EXPECT_TRUE(w.add_comment("comment"));
        EXPECT_TRUE(w.add_data("big", big.data(), big.size()));
        EXPECT_TRUE(w.add_security(pack_test::random_bytes(2500, 3)));
        EXPECT_TRUE(w.add_data("small", small.data(), small.size()));
      },
      "set.exe");
  // Fatal, because the checks below index the first volumes and are meant for an entry spread over
  // several.
  ASSERT_GE(volumes.size(), 4u);
  // Names: each derived from the one before as the reader does.
  EXPECT_EQ(volumes[0].name, c.naming == VolumeNaming::NEW ? "set.part1.exe" : "set.exe");
  for (size_t i = 1; i < volumes.size(); i++) {
    EXPECT_EQ(volumes[i].name, pack::next_volume_name(volumes[i - 1].name, c.naming));
    if (c.naming == VolumeNaming::NEW) EXPECT_EQ(volumes[i].name, "set.part" + std::to_string(i + 1) + ".tuv");
    if (c.naming == VolumeNaming::OLD) {
      char expected[16];
      // The second volume, with index 1, is the first to get a number in the old scheme, and it
      // counts from 00.
      snprintf(expected, sizeof expected, "set.t%02zu", i - 1);
      EXPECT_EQ(volumes[i].name, expected);
    }
  }
  // No volume passes the size; only the first has the prefix.
  for (const pack::MemoryVolume& v : volumes) EXPECT_LE(v.bytes.size(), volume_size) << v.name;
  EXPECT_EQ(find_marker(volumes[0].bytes), 500u);
  for (size_t i = 1; i < volumes.size(); i++) EXPECT_EQ(find_marker(volumes[i].bytes), 0u);

  std::string password = c.encrypt ? "volume password" : "";
  // The pointers lead into the blocks held by walked. That vector is filled completely before the
  // first pointer is taken, since growing it later could move its elements.
  std::map<std::string, std::vector<const Block*>> parts;
  std::vector<Volume> walked;
  for (const pack::MemoryVolume& v : volumes) walked.push_back(walk(v.bytes, password));
  for (size_t i = 0; i < walked.size(); i++) {
    SCOPED_TRACE("volume " + std::to_string(i));
    const Volume& v = walked[i];
    EXPECT_EQ(le16(&v.main[3]) & 0x0011, c.naming == VolumeNaming::NEW ? 0x0011 : 0x0001);
    ASSERT_FALSE(v.blocks.empty());
    const Block& end = v.blocks.back();
    EXPECT_EQ(end.type, 0x7B);
    // 0x0001 says that another volume follows, so the last volume lacks it. 0x0008 says that the
    // volume's number is stored, at offset 7 and counted from 0.
    EXPECT_EQ(end.flags, (i + 1 < walked.size() ? 0x0001 : 0) | 0x0008);
    EXPECT_EQ(le16(&end.header[7]), i);
    for (const Block& b : v.blocks) {
      EXPECT_TRUE(b.crc_ok);
      // Parts are collected under the entry's name in volume order, which is the order they have
      // to be joined in.
      if (b.type == 0x74 || b.type == 0x7A) parts[std::string(b.name.begin(), b.name.end())].push_back(&b);
    }
    // A volume whose last entry goes on in the next one is filled to the size.
    if (v.blocks.size() >= 2 && (v.blocks[v.blocks.size() - 2].flags & 0x0002))
      EXPECT_EQ(volumes[i].bytes.size(), volume_size);
    EXPECT_EQ(v.stopped_at, SIZE_MAX);
  }
  auto joined = [&](const std::string& name, size_t min_parts) {
    const std::vector<const Block*>& list = parts[name];
    EXPECT_GE(list.size(), min_parts) << name;
    Bytes all;
    for (size_t k = 0; k < list.size(); k++) {
      const Block& p = *list[k];
      // 0x0001 means continued from the previous volume and 0x0002 continued in the next one.
      // Three parts therefore carry 2, 3 and 1, and an entry that fits in one volume carries 0.
      uint16_t expected = (k > 0 ? 0x0001 : 0) | (k + 1 < list.size() ? 0x0002 : 0);
      EXPECT_EQ(p.flags & 0x0003, expected) << name << " part " << k;
      EXPECT_EQ(p.unp_size, list[0]->unp_size);
      // A part that goes on in the next volume has the checksum of its own stored bytes, encrypted
      // as they are, so a volume can be checked alone. The last part has the checksum of the
      // complete unpacked entry instead.
      if (k + 1 < list.size()) EXPECT_EQ(p.file_crc, crc_of(p.data)) << name << " part " << k;
      all.insert(all.end(), p.data.begin(), p.data.end());
    }
    // The joined bytes are unpacked as one run with the fields of the last part, because neither
    // the CBC chain nor the compressed stream starts again at a volume border.
    return unpack(*list.back(), all, password);
  };
  EXPECT_EQ(joined("big", 5), big);
  EXPECT_EQ(parts["big"].back()->file_crc, crc_of(big));
  EXPECT_EQ(joined("small", 1), small);
  EXPECT_EQ(joined("CMT", 1), bytes_of("comment"));
  EXPECT_EQ(joined("ACL", 1).size(), 2500u);
}

INSTANTIATE_TEST_SUITE_P(, ArchiveWriterSplit,
                         ::testing::Values(SplitCase{"new names, stored", VolumeNaming::NEW, false, 0},
                                           SplitCase{"old names, compressed", VolumeNaming::OLD, false, 2},
                                           SplitCase{"encrypted, compressed", VolumeNaming::NEW, true, 1},
                                           SplitCase{"encrypted, stored", VolumeNaming::OLD, true, 0}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           std::string name = info.param.what;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "new names, stored" becomes "new_names__stored". The cast
                           // keeps negative char values away from isalnum.
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ArchiveWriterVolumes, VolumeTooSmallIsRefused) {
  ArchiveOptions tiny = seeded();
  tiny.volume_size = 25;  // marker, main header and end block do not fit
  ArchiveWriter w1(tiny);
  EXPECT_FALSE(w1.create_in_memory());
  ArchiveOptions small = seeded();
  // The entry "a" needs 7 + 13 + 33 + 1 + 9 = 63 bytes with the markers and headers, which fits. A
  // 60-character name makes a header of 92 bytes, too long for even an empty volume.
  small.volume_size = 70;  // a header with a long name never fits
  ArchiveWriter w2(small);
  ASSERT_TRUE(w2.create_in_memory());
  EXPECT_TRUE(w2.add_data("a", "x", 1));
  // Unlike a refused call, this failure ends the archive, and later calls report it as well, even
  // for an entry that would fit.
  EXPECT_TRUE(w2.add_data(std::string(60, 'n'), "x", 1).ends_archive());
  EXPECT_TRUE(w2.add_data("b", "x", 1).ends_archive());  // and stays so
}

// A name the reader could not derive the next volume from ends the archive
// rather than writing a volume nobody would find.
TEST(ArchiveWriterVolumes, NextVolumeNameThatCannotBeFormedStopsTheWriter) {
  ArchiveOptions options = seeded();
  options.level = 0;
  options.naming = VolumeNaming::OLD;
  // 1000 stored bytes cannot fit in 200, so the writer is forced to ask for the name of a second
  // volume.
  options.volume_size = 200;
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create_in_memory(std::string(MAX_PATH_CHARS, 'a')));  // no room for ".tuv"
  Bytes big = pack_test::random_bytes(1000, 4);
  WriteStatus added = w.add_data("big", big.data(), big.size());
  EXPECT_EQ(added.code(), WriteCode::WRITE_FAILED);
  EXPECT_NE(added.message().find("too long"), std::string::npos) << added.message();
  // The first volume exists, and no further one was started under a name that could not be formed.
  EXPECT_EQ(w.memory_volumes().size(), 1u);
}

TEST(ArchiveWriterVolumes, HeaderMovesToTheNextVolumeWhenNoDataByteFits) {
  ArchiveOptions options = seeded();
  options.level = 0;
  // That is 63 bytes: marker, main header, end block with volume number, a header with a
  // one-letter name and one data byte. "a" fills the first volume, so the header of "b" moves on,
  // and its two bytes take a volume each.
  options.volume_size = 7 + 13 + 9 + 33 + 1;  // one header with one data byte per volume
  std::vector<pack::MemoryVolume> volumes = build(options, [](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_data("a", "x", 1));
    EXPECT_TRUE(w.add_data("b", "yz", 2));
  });
  ASSERT_EQ(volumes.size(), 3u);
  Volume second = walk(volumes[1].bytes), third = walk(volumes[2].bytes);
  ASSERT_EQ(second.blocks.size(), 2u);
  // The entry starts in this volume with its own first part: flag 2 without 1 shows that no empty
  // part was left in the volume before.
  EXPECT_EQ(second.blocks[0].flags & 3, 2);
  EXPECT_EQ(second.blocks[0].data, bytes_of("y"));
  EXPECT_EQ(third.blocks[0].flags & 3, 1);
  EXPECT_EQ(third.blocks[0].data, bytes_of("z"));
  // The last part carries the checksum of both bytes although it holds only the second.
  EXPECT_EQ(third.blocks[0].file_crc, crc_of(bytes_of("yz")));
}

// ---- files on disk --------------------------------------------------------------------

class ArchiveWriterDisk : public ::testing::Test {
protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The random number keeps runs of the same test from sharing a folder when they overlap or
    // when an earlier one was not cleaned up.
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("tuv-writer-") + info->name() + "-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Errors are collected and dropped, so a file that cannot be deleted does not turn a finished
    // test into a failure.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& leaf) const { return (dir_ / std::filesystem::u8path(leaf)).u8string(); }
  // The stream is closed when the function returns, so the content is on disk before the writer
  // opens the file.
  void write(const std::string& leaf, const Bytes& data) const {
    std::ofstream out(std::filesystem::u8path(path(leaf)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  // A file that cannot be opened comes back as empty bytes, which then shows up as a mismatch in
  // the comparison.
  static Bytes read(const std::string& p) {
    std::ifstream in(std::filesystem::u8path(p), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
};

TEST_F(ArchiveWriterDisk, FilesFoldersAndVolumesOnDisk) {
  Bytes text = pack_test::text_sample(20000, 11);
  write("in.txt", text);
  Bytes noise = pack_test::random_bytes(5000, 12);
  write("noise.bin", noise);
  std::filesystem::create_directories(dir_ / "sub");
  // Taking away the write permission gives the entry an attribute that is easy to recognise, the
  // read-only bit 0x01.
  std::filesystem::permissions(std::filesystem::u8path(path("in.txt")), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EntryInfo info;
  uint64_t size = 0;
  // Set to the opposite of what is expected, so that the check below fails if the call does not
  // fill it in.
  bool directory = true;
  ASSERT_TRUE(pack::entry_info_from_disk(path("in.txt"), &info, &size, &directory));
  EXPECT_FALSE(directory);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(info.attr & 0x11, 0x01u);  // read-only, not a folder
  EXPECT_GE(info.mtime.year, 2020);

  ArchiveOptions options = seeded();
  options.volume_size = 3000;
  // The same steps feed the writer on disk and the one in memory, so differences between the
  // results can only come from where the volumes go.
  auto steps = [&](ArchiveWriter& w) {
    EXPECT_TRUE(w.add_file(path("in.txt"), "dir/in.txt"));
    EXPECT_TRUE(w.add_file(path("sub"), "sub"));
    EXPECT_TRUE(w.add_file(path("noise.bin"), "noise.bin"));  // read twice: stored in the end
    // A missing source fails this call alone; the archive goes on, and finish still succeeds with
    // the other entries.
    EXPECT_EQ(w.add_file(path("missing"), "missing").code(), WriteCode::SOURCE_FAILED);
  };
  ArchiveWriter on_disk(options);
  ASSERT_TRUE(on_disk.create(path("out.tuv")));
  steps(on_disk);
  ASSERT_TRUE(written(on_disk.finish()));
  // The name given here is the path used on disk, so that the volume names match too, and the
  // shared seed keeps the contents comparable.
  std::vector<pack::MemoryVolume> in_memory = build(options, steps, path("out.tuv"));
  ASSERT_EQ(on_disk.volume_names().size(), in_memory.size());
  ASSERT_GE(in_memory.size(), 2u);
  for (size_t i = 0; i < in_memory.size(); i++) {
    EXPECT_EQ(on_disk.volume_names()[i], in_memory[i].name);
    EXPECT_EQ(read(in_memory[i].name), in_memory[i].bytes) << in_memory[i].name;
  }
  EXPECT_EQ(on_disk.volume_names()[1], path("out.part2.tuv"));
  Volume first = walk(in_memory[0].bytes);
  EXPECT_EQ(first.blocks[0].attr & 0x01, 0x01u);
  EXPECT_EQ(first.blocks[0].dos_time, pack::dos_time_of(info.mtime));
  Bytes noise_data;
  // The entries may lie in any volume, so the folder and the parts of the noise file are gathered
  // over all of them; the folder must turn up exactly once.
  int folders = 0;
  for (const pack::MemoryVolume& mv : in_memory) {
    Volume walked = walk(mv.bytes);
    if (const Block* folder = find_block(walked, 0x74, "sub")) {
      EXPECT_EQ(folder->flags & 0x00E0, 0x00E0);
      folders++;
    }
    for (const Block& b : walked.blocks)
      if (std::string(b.name.begin(), b.name.end()) == "noise.bin") {
        EXPECT_EQ(b.method, 0x30);
        // The parts are stored and not encrypted, so joining their bytes in volume order gives
        // back the file.
        noise_data.insert(noise_data.end(), b.data.begin(), b.data.end());
      }
  }
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(noise_data, noise);
  // The permission is given back so that TearDown can remove the file also where a read-only file
  // resists deletion.
  std::filesystem::permissions(std::filesystem::u8path(path("in.txt")), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

TEST_F(ArchiveWriterDisk, UnwritableDestinationIsReported) {
  ArchiveWriter w(seeded());
  // The parent folders do not exist, and the writer reports that instead of creating them.
  WriteStatus created = w.create(path("no/such/folder/a.tuv"));
  EXPECT_EQ(created.code(), WriteCode::CREATE_FAILED);
  EXPECT_NE(created.message().find("cannot create"), std::string::npos);
  EXPECT_EQ(w.finish().code(), WriteCode::CREATE_FAILED);  // every later call says so
}

// Each kind of failure a real call comes to stands for the exit code the
// user sees: 2 for a refused call, 6 for a source that cannot be read, 9 for
// a volume that cannot be created, 5 for one that cannot be written; and a
// forwarded failure keeps its kind and its line.
TEST_F(ArchiveWriterDisk, FailuresStandForTheirExitCodes) {
  struct Case {
    const char* what;
    std::function<WriteStatus()> call;
    int exit_code;
  };
  // Three cases share this writer, so the failed ones must leave it usable. The writers are
  // declared before the table because its lambdas hold references to them.
  ArchiveWriter open_writer(seeded());
  ASSERT_TRUE(open_writer.create_in_memory());
  ArchiveOptions tiny = seeded();
  tiny.level = 0;
  tiny.naming = VolumeNaming::OLD;
  tiny.volume_size = 200;
  ArchiveWriter unnamed_volumes(tiny);
  // Creation succeeds with this longest name. The failure comes from the call that needs a second
  // volume, which is the one the table expects as 5.
  ASSERT_TRUE(unnamed_volumes.create_in_memory(std::string(MAX_PATH_CHARS, 'a')));
  const Bytes big = pack_test::random_bytes(1000, 4);
  const Case cases[] = {
      {"success", [&] { return open_writer.add_data("a", "x", 1); }, 0},
      {"empty name", [&] { return open_writer.add_data("", "x", 1); }, 2},
      {"missing source", [&] { return open_writer.add_file(path("missing"), "missing"); }, 6},
      {"missing folder", [&] { return ArchiveWriter(seeded()).create(path("no/such/a.tuv")); }, 9},
      {"next volume name", [&] { return unnamed_volumes.add_data("big", big.data(), big.size()); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WriteStatus status = c.call();
    EXPECT_EQ(int(pack::status_of(status)), c.exit_code) << status.message();
    EXPECT_EQ(pack::status_is_error(status), c.exit_code != 0);
    // The macro returns from this lambda when the status is an error; otherwise the line after it
    // is reached. The different code and message there show whether forwarding took place, and the
    // macro gets a copy so that the original can still be compared.
    auto forward = [&]() -> WriteStatus {
      FORWARD_IF_ERROR(WriteStatus(status));
      return WriteStatus(WriteCode::REFUSED, "not forwarded");
    };
    const WriteStatus forwarded = forward();
    EXPECT_EQ(forwarded.code(), c.exit_code ? status.code() : WriteCode::REFUSED);
    if (c.exit_code) EXPECT_EQ(forwarded.message(), status.message());
  }
}

}  // namespace
