// AES-CBC encryption of an entry's packed data as the encoder hands it out,
// in pieces of any size.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "crypt/aes.h"

namespace pack {

// AES-CBC over a stream handed in pieces of any size: whole blocks go out at
// once, the rest waits for more, and the end is padded with zero bytes.
class DataCipher {
public:
  void start(const uint8_t key[16], const uint8_t iv[16]) {
    aes_encrypt_init(aes_, key, iv);
    pending_size_ = 0;
  }
  void push(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    if (pending_size_ > 0) {
      size_t take = std::min(size, BLOCK - pending_size_);
      memcpy(pending_ + pending_size_, data, take);
      pending_size_ += take;
      data += take;
      size -= take;
      if (pending_size_ < BLOCK) return;
      out->insert(out->end(), pending_, pending_ + BLOCK);
      pending_size_ = 0;
    }
    size_t whole = size / BLOCK * BLOCK;
    out->insert(out->end(), data, data + whole);
    memcpy(pending_, data + whole, size - whole);
    pending_size_ = size - whole;
    aes_cbc_encrypt(aes_, out->data(), out->size(), out->data());
  }
  void finish(std::vector<uint8_t>* out) {
    out->clear();
    if (pending_size_ == 0) return;
    memset(pending_ + pending_size_, 0, BLOCK - pending_size_);
    out->assign(pending_, pending_ + BLOCK);
    pending_size_ = 0;
    aes_cbc_encrypt(aes_, out->data(), out->size(), out->data());
  }

private:
  static constexpr size_t BLOCK = 16;
  AesEncryptor aes_;
  uint8_t pending_[BLOCK];
  size_t pending_size_ = 0;
};

}  // namespace pack
