// The parts of security handling shared by the backends: the bounds check of
// self-relative descriptors (every part they point to must lie within their
// bytes) and the dispatch through the table of system calls.
#include "platform/security.h"

namespace {

uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A SID: revision, sub-authority count, 6-byte authority, 4 bytes per
// sub-authority.
bool sid_fits(const uint8_t* d, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset > size || size - offset < 8) return false;
  return size - offset - 8 >= 4u * d[offset + 1];
}

// An ACL: revision, padding, 16-bit size of the whole list, ACE count, padding.
bool acl_fits(const uint8_t* d, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset > size || size - offset < 8) return false;
  uint32_t acl_size = d[offset + 2] | (d[offset + 3] << 8);
  return acl_size >= 8 && acl_size <= size - offset;
}

}  // namespace

bool security_descriptor_fits(const uint8_t* d, size_t size) {
  constexpr size_t HEADER = 20;  // revision, padding, control, four offsets
  constexpr uint32_t SELF_RELATIVE = 0x8000, SACL_PRESENT = 0x10, DACL_PRESENT = 0x4;
  if (!d || size < HEADER) return false;
  uint32_t control = d[2] | (d[3] << 8);
  if (!(control & SELF_RELATIVE)) return false;
  if (!sid_fits(d, size, get32(d + 4)) || !sid_fits(d, size, get32(d + 8))) return false;
  if ((control & SACL_PRESENT) && !acl_fits(d, size, get32(d + 12))) return false;
  if ((control & DACL_PRESENT) && !acl_fits(d, size, get32(d + 16))) return false;
  return true;
}

bool system_has_security_descriptors() { return security_calls.has_descriptors(); }

bool enable_security_privileges() { return security_calls.enable_privileges(); }

bool set_file_security(const char* name, const WideChar* wide, uint32_t information,
                       const void* descriptor, uint32_t size) {
  // The system would follow the descriptor's offsets wherever they point.
  if (!security_descriptor_fits(static_cast<const uint8_t*>(descriptor), size)) return false;
  return security_calls.set_security(name, wide, information, descriptor, size);
}
