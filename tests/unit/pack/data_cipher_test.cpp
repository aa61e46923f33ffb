// The entry data cipher against the reader's AES-CBC decryption: however the
// encoder's output is cut into pieces, the stored bytes decrypt to the data
// padded with zeros to whole blocks, and a stream of whole blocks gets no
// padding block.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "crypt/aes.h"
#include "pack/data_cipher.h"
#include "pack_test_support.h"

namespace {

using pack_test::Bytes;

const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t IV[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                        0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

Bytes encrypt_in_pieces(const Bytes& data, const std::vector<size_t>& pieces) {
  pack::DataCipher cipher;
  cipher.start(KEY, IV);
  Bytes stored, out;
  size_t at = 0;
  for (size_t i = 0; at < data.size(); i++) {
    size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
    cipher.push(data.data() + at, n, &out);
    stored.insert(stored.end(), out.begin(), out.end());
    at += n;
  }
  cipher.finish(&out);
  stored.insert(stored.end(), out.begin(), out.end());
  return stored;
}

TEST(DataCipher, PiecesOfAnySizeDecryptToTheZeroPaddedData) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;  // repeated until the data is used up
  };
  const Case cases[] = {
      {0, {1}},       {1, {1}},           {15, {15}},         {16, {16}},      {17, {1}},
      {64, {0, 64}},  {100, {7, 0, 31}},  {4096, {4096}},     {4097, {16, 1}}, {5000, {4095, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, first piece " << c.pieces[0]);
    const Bytes data = pack_test::random_bytes(c.size, uint32_t(c.size + 1));
    const Bytes stored = encrypt_in_pieces(data, c.pieces);
    ASSERT_EQ(stored.size(), (c.size + 15) / 16 * 16);
    AesDecryptor aes;
    aes_init(aes, AES_MODE_DECRYPT, KEY, IV);
    Bytes plain(stored.size());
    aes_cbc_decrypt(aes, stored.data(), int32_t(stored.size()), plain.data());
    Bytes expected = data;
    expected.resize(stored.size(), 0);
    EXPECT_EQ(plain, expected);
    // The cut does not show in the stored bytes.
    EXPECT_EQ(stored, encrypt_in_pieces(data, {c.size ? c.size : 1}));
  }
}

}  // namespace
