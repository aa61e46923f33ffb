// Small archives written field by field from the block layout, for tests that
// must not depend on the archive writer: the marker, a main header, file,
// sub-data, other and end blocks, stored or AES-encrypted data, with header
// checksums from our CRC-32.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"

namespace hand_archive {

// DOS form of 2021-06-15 12:34:56.
constexpr uint32_t SAMPLE_DOS_TIME = (41u << 25) | (6u << 21) | (15u << 16) | (12u << 11) |
                                     (34u << 5) | (56u / 2);

inline uint32_t crc32_of(const std::string& data) {
  return ~crc32_update(0xFFFFFFFFu, data.data(), data.size());
}

struct Entry {
  std::string name;        // the narrow name field (OEM), unless name_field is set
  std::string name_field;  // raw name field bytes (Unicode forms)
  std::string data;        // the unpacked data; stored as it is unless packed is set
  std::string packed;      // packed data as stored (encrypted data, LZ streams)
  bool packed_set = false;
  uint16_t flags = 0;
  uint8_t host_os = 2;
  uint32_t attr = 0x20;
  uint32_t dos_time = SAMPLE_DOS_TIME;
  uint8_t unp_ver = 29;
  uint8_t method = 0x30;
  bool crc_set = false;
  uint32_t crc = 0;               // used when crc_set, else the CRC of data
  bool unp_size_set = false;
  uint32_t unp_size = 0;          // used when unp_size_set, else the size of data
  uint8_t salt[8] = {};           // written with flag 0x0400
  std::string subdata;            // the data area of a sub-data header
  bool bad_header_crc = false;    // store a wrong header checksum

  Entry() = default;
  Entry(std::string entry_name, std::string entry_data)
      : name(std::move(entry_name)), data(std::move(entry_data)) {}
};

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Fills in the crc field (bytes 0-1) and head_size (bytes 5-6) of a header.
inline void finish_header(std::vector<uint8_t>& header, bool bad_crc = false) {
  header[5] = static_cast<uint8_t>(header.size());
  header[6] = static_cast<uint8_t>(header.size() >> 8);
  uint32_t crc = ~crc32_update(0xFFFFFFFFu, header.data() + 2, header.size() - 2);
  if (bad_crc) crc ^= 0x5555;
  header[0] = static_cast<uint8_t>(crc);
  header[1] = static_cast<uint8_t>(crc >> 8);
}

// The stored data encrypted as the pipeline expects: AES-128 CBC with the key
// of the password and salt, padded with zeros to whole blocks.
inline std::string encrypt(const std::string& data, const char* password, const uint8_t* salt,
                           bool version36) {
  uint8_t key[16], iv[16];
  derive_key_and_iv(password, salt, version36, key, iv);
  std::string padded = data;
  padded.resize((data.size() + 15) / 16 * 16, '\0');
  AesEncryptor encryptor;
  aes_encrypt_init(encryptor, key, iv);
  aes_cbc_encrypt(encryptor, reinterpret_cast<const uint8_t*>(padded.data()), padded.size(),
                  reinterpret_cast<uint8_t*>(&padded[0]));
  return padded;
}

class Builder {
public:
  std::vector<uint8_t> bytes;

  explicit Builder(uint16_t main_flags = 0, bool with_main = true) {
    static const uint8_t marker[7] = {0x54, 0x75, 0x76, 0x21, 0x1A, 0x07, 0x00};
    bytes.assign(marker, marker + 7);
    if (with_main) main(main_flags);
  }

  void main(uint16_t flags) {
    std::vector<uint8_t> h = {0, 0, 0x73};
    put16(h, flags);
    put16(h, 0);
    put16(h, 0);
    put32(h, 0);
    finish_header(h);
    append(h);
  }

  // A file header (type 0x74) or sub-data header (0x7A) and its packed data.
  void entry(const Entry& e, uint8_t type = 0x74) {
    const std::string& packed = e.packed_set ? e.packed : e.data;
    const std::string& name = e.name_field.empty() ? e.name : e.name_field;
    std::vector<uint8_t> h = {0, 0, type};
    put16(h, e.flags);
    put16(h, 0);
    put32(h, static_cast<uint32_t>(packed.size()));
    put32(h, e.unp_size_set ? e.unp_size : static_cast<uint32_t>(e.data.size()));
    h.push_back(e.host_os);
    put32(h, e.crc_set ? e.crc : crc32_of(e.data));
    put32(h, e.dos_time);
    h.push_back(e.unp_ver);
    h.push_back(e.method);
    put16(h, static_cast<uint32_t>(name.size()));
    put32(h, e.attr);
    if (e.flags & 0x0100) {
      put32(h, 0);
      put32(h, 0);
    }
    h.insert(h.end(), name.begin(), name.end());
    h.insert(h.end(), e.subdata.begin(), e.subdata.end());
    if (e.flags & 0x0400) h.insert(h.end(), e.salt, e.salt + 8);
    finish_header(h, e.bad_header_crc);
    append(h);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
  }

  void file(const Entry& e) { entry(e, 0x74); }

  void folder(const std::string& name, uint32_t attr = 0x10) {
    Entry e(name, "");
    e.flags = 0x00E0;
    e.attr = attr;
    entry(e);
  }

  // A sub-data block with the given name, sub-data area and stored content.
  void sub(const std::string& name, const std::string& content, const std::string& area = "") {
    Entry e(name, content);
    e.subdata = area;
    entry(e, 0x7A);
  }

  // A block of another type (authenticity blocks and the like) without data.
  void other(uint8_t type) {
    std::vector<uint8_t> h = {0, 0, type};
    put16(h, 0);
    put16(h, 0);
    finish_header(h);
    append(h);
  }

  void end(uint16_t flags = 0) {
    std::vector<uint8_t> h = {0, 0, 0x7B};
    put16(h, flags);
    put16(h, 0);
    finish_header(h);
    append(h);
  }

  void append(const std::vector<uint8_t>& h) { bytes.insert(bytes.end(), h.begin(), h.end()); }

  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};

// UTF-16 stream name bytes, little-endian, for the "STM" sub-data area.
inline std::string utf16le(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

}  // namespace hand_archive
