// The name decoders: the packed Unicode form against its narrow name, UTF-8
// names, and the OEM and ANSI conversions, each writing into a buffer of
// exactly the room it is given, which must hold a terminated result.
#include <cstring>
#include <memory>
#include <string>

#include "archive/unicode_names.h"
#include "fuzz/fuzz_host.h"
#include "platform/charset.h"

namespace {

template <typename Char>
bool terminated_within(const Char* text, size_t room) {
  for (size_t i = 0; i < room; i++)
    if (text[i] == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The room of the outputs: 1 to 256 characters, or the path buffer.
  const size_t room = data[0] == 0 ? PATH_BUFFER : data[0];
  data++, size--;
  // The name field: a narrow name, a zero, the packed form behind it.
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t narrow_size = zero ? size_t(zero - data) : size;
  const uint8_t* packed = zero ? zero + 1 : data + size;
  size_t packed_size = size - (packed - data);
  std::unique_ptr<WideChar[]> wide(new WideChar[room]);
  decode_packed_name(data, narrow_size, packed, packed_size, wide.get(), room);
  FUZZ_CHECK(terminated_within(wide.get(), room));

  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first zero
  decode_utf8_name(text.c_str(), wide.get(), room);
  FUZZ_CHECK(terminated_within(wide.get(), room));

  std::unique_ptr<char[]> narrow(new char[room]);
  if (oem_to_ansi(text.c_str(), narrow.get(), int(room))) FUZZ_CHECK(terminated_within(narrow.get(), room));
  if (ansi_to_oem(text.c_str(), narrow.get(), int(room))) FUZZ_CHECK(terminated_within(narrow.get(), room));
  if (ansi_to_wide(text.c_str(), wide.get(), int(room))) FUZZ_CHECK(terminated_within(wide.get(), room));
  return 0;
}
