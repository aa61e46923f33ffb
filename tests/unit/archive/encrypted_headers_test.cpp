// Encrypted block headers: the password from the options or from the prompt,
// both key-derivation variants, a wrong password (message 112, the archive
// closed), a cancelled prompt, and the end block with reserved space.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "crypt/aes.h"
#include "platform/error_state.h"
#include "support/archive_builder.h"

using namespace archive_test;

namespace {

class EncryptedHeadersTest : public ArchiveTest {};

const std::array<uint8_t, 8> HEADER_SALT = {{9, 8, 7, 6, 5, 4, 3, 2}};

// main header (encryption version), then encrypted: a comment, two files
// (one with data behind it), an end block.
ArchiveBuilder encrypted_archive(const std::string& password, int version, size_t stub = 0) {
  ArchiveBuilder b(stub);
  b.main_header(0x0080, version);
  b.encrypt_headers(password, version >= 36, HEADER_SALT);
  b.entry(Entry::sub("CMT", "secret script"));
  b.entry(Entry("first.txt", "plain data behind an encrypted header"));
  b.entry(Entry("second.txt", ""));
  b.end_block();
  return b;
}

// Walks the archive and returns the file names met.
std::vector<std::string> walk(ArchiveReader& r) {
  std::vector<std::string> names;
  for (int guard = 0; guard < 20 && r.read_header() > 0; guard++) {
    if (r.current_block_type == BLOCK_FILE) names.push_back(r.file_entry.name);
    if (r.current_block_type == BLOCK_END) break;
    r.seek_to_next();
  }
  return names;
}

}  // namespace

TEST_F(EncryptedHeadersTest, PasswordFromTheOptionsOrThePrompt) {
  // A password of 40 units: the two key-derivation variants give different
  // keys, so the variant must follow the archive's encryption version.
  const std::string password(40, 'k');
  for (int version : {29, 36}) {
    SCOPED_TRACE(version);
    write_bytes("e.tuv", encrypted_archive(password, version, 777).bytes);
    {
      ReaderOptions options;
      strcpy(options.password, password.c_str());
      ArchiveReader r(&options);
      ASSERT_TRUE(r.open_archive("e.tuv"));
      EXPECT_TRUE(r.encrypted_headers);
      EXPECT_TRUE(r.has_comment);
      GrowArray<uint8_t> text;
      ASSERT_TRUE(get_comment(r, text));
      EXPECT_EQ(std::string(text.data(), text.data() + text.count()), "secret script");
      EXPECT_EQ(walk(r), (std::vector<std::string>{"first.txt", "second.txt"}));
      EXPECT_EQ(r.current_block_type, uint32_t(BLOCK_END));
    }
    // The data behind an encrypted header is where the positions say.
    {
      ReaderOptions options;
      strcpy(options.password, password.c_str());
      ArchiveReader r(&options);
      ASSERT_TRUE(r.open_archive("e.tuv"));
      ASSERT_GT(r.search_block(BLOCK_FILE), 0);
      r.seek(r.next_block_pos - int64_t(r.file_entry.full_pack_size), SEEK_FROM_START);
      std::string data(r.file_entry.full_pack_size, '\0');
      r.read(&data[0], int32_t(data.size()));
      EXPECT_EQ(data, "plain data behind an encrypted header");
    }
    EXPECT_EQ(test_host().password_prompts, 0);
    EXPECT_TRUE(errors().empty());
  }

  // No password in the options: asked once, and stored into the options.
  reset_test_host();
  test_host().passwords.push_back(password);
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive("e.tuv"));
  EXPECT_EQ(r.options.password, password);
  EXPECT_EQ(walk(r), (std::vector<std::string>{"first.txt", "second.txt"}));
  EXPECT_EQ(test_host().password_prompts, 1);
  EXPECT_TRUE(errors().empty());
}

TEST_F(EncryptedHeadersTest, WrongPasswordClosesTheArchive) {
  write_bytes("e.tuv", encrypted_archive("right", 36).bytes);
  ReaderOptions options;
  strcpy(options.password, "wrong");
  ArchiveReader r(&options);
  ASSERT_TRUE(r.open("e.tuv", nullptr));
  // The scan in front of the first file meets the first encrypted header.
  EXPECT_TRUE(r.is_archive(true));
  EXPECT_FALSE(r.is_open());
  EXPECT_TRUE(r.broken_header);
  EXPECT_EQ(exit_code(), 3);
  EXPECT_EQ(errors(),
            std::vector<std::string>{"CRC failed in the encrypted file e.tuv (wrong password ?)"});
  // Nothing more comes out of a closed archive, and nothing breaks.
  EXPECT_EQ(r.read_header(), 0);
  GrowArray<uint8_t> text;
  EXPECT_FALSE(get_comment(r, text));
  EXPECT_EQ(errors().size(), 1u);
}

// A cancelled password question is a user break (exit code 255) that stops
// the run without a message, not an archive of unknown format.
TEST_F(EncryptedHeadersTest, CancelledPromptStopsTheRunAsABreak) {
  write_bytes("e.tuv", encrypted_archive("right", 36).bytes);
  test_host().passwords.push_back("");  // Cancel
  ArchiveReader r;
  EXPECT_FALSE(r.open_archive("e.tuv"));
  EXPECT_EQ(r.failure, STATUS_USER_BREAK);
  EXPECT_FALSE(r.is_open());
  EXPECT_EQ(test_host().password_prompts, 1);
  EXPECT_TRUE(errors().empty());
}

TEST_F(EncryptedHeadersTest, SaltCutShortIsTheQuietEnd) {
  ArchiveBuilder b = encrypted_archive("pw", 36);
  Bytes bytes = b.bytes;
  bytes.resize(bytes.size() - 16 - 4);  // the end block: its salt cut to 4 bytes
  write_bytes("e.tuv", bytes);
  ReaderOptions options;
  strcpy(options.password, "pw");
  ArchiveReader r(&options);
  ASSERT_TRUE(r.open_archive("e.tuv"));
  EXPECT_EQ(walk(r).size(), 2u);
  EXPECT_TRUE(r.is_open());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(EncryptedHeadersTest, EndBlockWithReservedSpaceAndZerosIsAcceptedDespiteItsChecksum) {
  // Stored bytes for the end block: a salt and one cipher block whose last
  // seven bytes are zero and which decrypts to type 0x7B with flag 0x0004, then
  // zeros for whatever head size it decrypts to. Such a block fails its
  // checksum but is taken as the end when the last seven bytes its header
  // read took from the file are zero.
  const std::string password = "pw";
  uint8_t key[16], iv[16];
  derive_key_and_iv(password.c_str(), HEADER_SALT.data(), true, key, iv);
  AesDecryptor decryptor;
  uint8_t cipher[16] = {}, plain[16];
  uint16_t head_size = 0;
  for (uint32_t attempt = 1;; attempt++) {
    for (int i = 0; i < 9; i++) cipher[i] = uint8_t((attempt * 2654435761u) >> (i * 3));
    cipher[0] = uint8_t(attempt);
    cipher[1] = uint8_t(attempt >> 8);
    aes_init(decryptor, AES_MODE_DECRYPT, key, iv);
    aes_cbc_decrypt(decryptor, cipher, 16, plain);
    head_size = uint16_t(plain[5] | (plain[6] << 8));
    if (plain[2] == 0x7B && (plain[3] & 0x04) && head_size > 16) break;
    ASSERT_LT(attempt, 1000000u);
  }

  for (bool zeros : {true, false}) {
    SCOPED_TRACE(zeros);
    reset_test_host();
    reset_error_state();
    ArchiveBuilder b;
    b.main_header(0x0080, 36);
    b.encrypt_headers(password, true, HEADER_SALT);
    b.entry(Entry("a", "x"));
    Bytes tail(HEADER_SALT.begin(), HEADER_SALT.end());
    tail.insert(tail.end(), cipher, cipher + 16);
    tail.resize(tail.size() + 70000, 0);
    // The last byte the header read takes (beyond the first cipher block, so
    // the block's type and flags stay).
    if (!zeros) tail[8 + (head_size + 15) / 16 * 16 - 1] = 1;
    b.bytes.insert(b.bytes.end(), tail.begin(), tail.end());
    write_bytes("e.tuv", b.bytes);

    ReaderOptions options;
    strcpy(options.password, password.c_str());
    ArchiveReader r(&options);
    ASSERT_TRUE(r.open_archive("e.tuv"));
    EXPECT_EQ(walk(r), std::vector<std::string>{"a"});
    if (zeros) {
      EXPECT_EQ(r.current_block_type, uint32_t(BLOCK_END));
      EXPECT_TRUE(r.is_open());
      EXPECT_TRUE(errors().empty());
    } else {
      EXPECT_FALSE(r.is_open());
      EXPECT_EQ(errors().size(), 1u);
      EXPECT_EQ(exit_code(), 3);
    }
  }
}
