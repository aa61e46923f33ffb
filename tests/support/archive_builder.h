// Archives written byte by byte from the block layout, for tests that must
// not depend on the archive writer: marker, main header, file and sub-data
// headers with every optional field, end and other blocks, stored or
// AES-encrypted data, header checksums from our CRC-32 and, on request, block
// headers encrypted under a password key. Plus the fixture the archive tests
// share: a fresh folder, a clean host and error state.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "support/test_host.h"
#include "unit/platform/fs_test_folder.h"

namespace archive_test {

using Bytes = std::vector<uint8_t>;

const uint8_t MARKER_BYTES[7] = {0x54, 0x75, 0x76, 0x21, 0x1A, 0x07, 0x00};

// DOS form of 2021-06-15 12:34:56.
constexpr uint32_t DOS_TIME = (41u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (34u << 5) | 28u;

inline void put8(Bytes& out, uint32_t v) { out.push_back(uint8_t(v)); }
inline void put16(Bytes& out, uint32_t v) {
  put8(out, v);
  put8(out, v >> 8);
}
inline void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put_text(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

inline uint32_t crc_of(const std::string& data) {
  return ~crc32_update(0xFFFFFFFFu, data.data(), data.size());
}

// AES-128 CBC encryption of data padded with zeros to whole blocks.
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

// One file (type 0x74) or sub-data (type 0x7A) header and the packed data behind it.
struct Entry {
  uint8_t type = 0x74;
  uint16_t flags = 0;
  std::string name;         // the name field as stored
  std::string data;         // the packed data as stored
  bool pack_size_set = false;
  uint64_t pack_size = 0;   // else the size of data
  bool unp_size_set = false;
  uint64_t unp_size = 0;    // else the size of data
  uint8_t host_os = 2;
  bool crc_set = false;
  uint32_t crc = 0;         // else the CRC of data
  uint32_t dos_time = DOS_TIME;
  uint8_t unp_ver = 29;
  uint8_t method = 0x30;
  uint32_t attr = 0x20;
  std::string subdata;      // data area of a sub-data header
  std::array<uint8_t, 8> salt{{1, 2, 3, 4, 5, 6, 7, 8}};  // with flag 0x0400
  Bytes ext_time;           // extended-time bytes, with flag 0x1000
  std::string trailing;     // header bytes behind the parsed fields
  bool trailing_unchecked = false;  // the checksum ends before the trailing bytes
  bool bad_crc = false;

  Entry() = default;
  Entry(std::string entry_name, std::string entry_data)
      : name(std::move(entry_name)), data(std::move(entry_data)) {}
  static Entry sub(std::string sub_name, std::string sub_data) {
    Entry e(std::move(sub_name), std::move(sub_data));
    e.type = 0x7A;
    return e;
  }
};

// The entry (a file or a sub-data block) stored encrypted under the password,
// with the key derivation of the given version: its data becomes the cipher
// text, its sizes and CRC stay those of the plain data.
inline Entry encrypted(Entry e, const char* password, uint8_t version = 36) {
  const std::string plain = e.data;
  e.flags |= 0x0004 | 0x0400;
  e.unp_ver = version;
  e.data = encrypt(plain, password, e.salt.data(), version >= 36);
  e.unp_size_set = true;
  e.unp_size = plain.size();
  e.crc_set = true;
  e.crc = crc_of(plain);
  return e;
}

class ArchiveBuilder {
public:
  Bytes bytes;
  size_t sfx_size = 0;

  // Bytes in front of the marker (a self-extractor module, for instance).
  explicit ArchiveBuilder(size_t stub_size = 0, uint8_t stub_fill = 'x') {
    bytes.assign(stub_size, stub_fill);
    sfx_size = stub_size;
    bytes.insert(bytes.end(), MARKER_BYTES, MARKER_BYTES + 7);
  }

  // Block headers from here on are encrypted (call after main_header).
  void encrypt_headers(const std::string& password, bool version36,
                       std::array<uint8_t, 8> salt = {{9, 8, 7, 6, 5, 4, 3, 2}}) {
    encrypting_ = true;
    header_salt_ = salt;
    derive_key_and_iv(password.c_str(), salt.data(), version36, key_, iv_);
  }

  // A 13-byte main header; 14 with an encryption version.
  size_t main_header(uint16_t flags = 0, int encrypt_version = -1, bool bad_crc = false) {
    Bytes h = {0, 0, 0x73};
    put16(h, flags | (encrypt_version >= 0 ? 0x0200 : 0));
    put16(h, 0);
    put16(h, 0);
    put32(h, 0);
    if (encrypt_version >= 0) put8(h, uint32_t(encrypt_version));
    return emit(h, bad_crc);
  }

  size_t entry(const Entry& e) {
    Bytes h = {0, 0, e.type};
    put16(h, e.flags);
    put16(h, 0);
    uint64_t pack = e.pack_size_set ? e.pack_size : e.data.size();
    uint64_t unp = e.unp_size_set ? e.unp_size : e.data.size();
    put32(h, uint32_t(pack));
    put32(h, uint32_t(unp));
    put8(h, e.host_os);
    put32(h, e.crc_set ? e.crc : crc_of(e.data));
    put32(h, e.dos_time);
    put8(h, e.unp_ver);
    put8(h, e.method);
    put16(h, uint32_t(e.name.size()));
    put32(h, e.attr);
    if (e.flags & 0x0100) {
      put32(h, uint32_t(pack >> 32));
      put32(h, uint32_t(unp >> 32));
    }
    put_text(h, e.name);
    put_text(h, e.subdata);
    if (e.flags & 0x0400) h.insert(h.end(), e.salt.begin(), e.salt.end());
    if (e.flags & 0x1000) h.insert(h.end(), e.ext_time.begin(), e.ext_time.end());
    size_t checked = h.size();
    put_text(h, e.trailing);
    size_t at = emit(h, e.bad_crc, e.trailing_unchecked ? checked : h.size());
    put_text(bytes, e.data);
    return at;
  }

  // A folder entry (dictionary-size bits all set) without data.
  size_t folder(const std::string& name, uint32_t attr = 0x10) {
    Entry e(name, "");
    e.flags = 0x00E0;
    e.attr = attr;
    return entry(e);
  }

  // A stored sub-data block with the given name, content and sub-data area.
  size_t sub_block(const std::string& name, const std::string& content,
                   const std::string& area = "") {
    Entry e = Entry::sub(name, content);
    e.subdata = area;
    return entry(e);
  }

  size_t end_block(uint16_t flags = 0, uint32_t data_crc = 0, uint16_t volume = 0) {
    Bytes h = {0, 0, 0x7B};
    put16(h, flags);
    put16(h, 0);
    if (flags & 0x0002) put32(h, data_crc);
    if (flags & 0x0008) put16(h, volume);
    return emit(h);
  }

  // A block of another type; with data, flag 0x8000 and its size are added.
  size_t other_block(uint8_t type, const std::string& data = "") {
    Bytes h = {0, 0, type};
    put16(h, data.empty() ? 0 : 0x8000);
    put16(h, 0);
    if (!data.empty()) put32(h, uint32_t(data.size()));
    size_t at = emit(h);
    put_text(bytes, data);
    return at;
  }

  // A header given whole: size and checksum are filled in unless raw.
  size_t header(Bytes h, bool raw = false) {
    if (raw) {
      size_t at = bytes.size();
      bytes.insert(bytes.end(), h.begin(), h.end());
      return at;
    }
    return emit(h);
  }

  void raw(const std::string& s) { put_text(bytes, s); }

  std::string str() const { return std::string(bytes.begin(), bytes.end()); }

  // Checksum field and head_size filled in; the checksum covers bytes 2 to
  // checked_end (0: all).
  static void finish(Bytes& h, bool bad_crc = false, size_t checked_end = 0) {
    h[5] = uint8_t(h.size());
    h[6] = uint8_t(h.size() >> 8);
    if (checked_end == 0) checked_end = h.size();
    uint32_t crc = ~crc32_update(0xFFFFFFFFu, h.data() + 2, checked_end - 2);
    if (bad_crc) crc ^= 0x5A5A;
    h[0] = uint8_t(crc);
    h[1] = uint8_t(crc >> 8);
  }

private:
  size_t emit(Bytes h, bool bad_crc = false, size_t checked_end = 0) {
    finish(h, bad_crc, checked_end);
    size_t at = bytes.size();
    if (!encrypting_) {
      bytes.insert(bytes.end(), h.begin(), h.end());
      return at;
    }
    bytes.insert(bytes.end(), header_salt_.begin(), header_salt_.end());
    h.resize((h.size() + 15) / 16 * 16, 0);
    AesEncryptor encryptor;
    aes_encrypt_init(encryptor, key_, iv_);
    aes_cbc_encrypt(encryptor, h.data(), h.size(), h.data());
    bytes.insert(bytes.end(), h.begin(), h.end());
    return at;
  }

  bool encrypting_ = false;
  std::array<uint8_t, 8> header_salt_{};
  uint8_t key_[16] = {};
  uint8_t iv_[16] = {};
};

// UTF-16 text as little-endian bytes (stream names in an "STM" area).
inline std::string utf16le(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// A fresh folder as the current folder, a clean host and error state.
class ArchiveTest : public TempFolderTest {
protected:
  static std::vector<std::string> errors() { return test_host().errors(); }
  static int exit_code() { return g_error_state.exit_code; }
};

}  // namespace archive_test
