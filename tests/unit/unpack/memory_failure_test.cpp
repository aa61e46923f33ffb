// What the decoder does when memory runs out: the window and input buffer at
// the first file, and a PPM model's heap that a block header asks for. Each
// case runs in a child process whose address space is capped a little above
// what it holds, so that the allocation fails the way a full heap fails: the
// decoder logs "Not enough memory" once, passes nothing on and returns
// STATUS_MEMORY, and the process goes on (its owner ends the run).
#include <gtest/gtest.h>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <vector>

#include "platform/host.h"
#include "platform/messages.h"
#include "support/test_host.h"
#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Caps the address space at what is mapped now plus room.
void cap_address_space(size_t room) {
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm || std::fscanf(statm, "%lu", &pages) != 1) _exit(90);
  std::fclose(statm);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + room;
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(91);
}

// Whether a capped address space refuses an allocation beyond the cap: not so
// under an emulator such as qemu-i386, which maps the guest's memory itself.
bool cap_holds() {
  pid_t child = fork();
  if (child == 0) {
    cap_address_space(1 << 20);
    void* block = std::malloc(64 << 20);
    _exit(block ? 1 : 0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Exit codes of the child: 0 when all held, else which check failed.
enum Outcome { HELD = 0, WRONG_STATUS = 1, WRONG_LOG = 2, OUTPUT_PASSED = 3, CANNOT_PREPARE = 4 };

struct Case {
  const char* what;
  bool allocate_first;  // the window is there before the cap
  size_t room;
  Bytes stream;
};

int decode_capped(const Case& c) {
  reset_test_host();
  LzDecoder decoder;
  if (c.allocate_first && decoder.allocate() != STATUS_OK) return CANNOT_PREPARE;
  MemoryIo io;
  io.set_input(c.stream.data(), c.stream.size());
  decoder.io = io.bind();
  decoder.unpacked_limit = 1000;
  cap_address_space(c.room);
  Status status = decoder.decode_file(29, false);
  if (status != STATUS_MEMORY) return WRONG_STATUS;
  std::vector<std::string> errors = test_host().errors();
  if (errors.size() != 1 || errors[0] != load_message(MSG_NO_MEMORY)) return WRONG_LOG;
  if (io.output_size != 0) return OUTPUT_PASSED;
  return HELD;
}

}  // namespace

TEST(DecoderMemoryFailure, IsLoggedOnceAndReturnedAsTheMemoryStatus) {
  if (!cap_holds()) GTEST_SKIP() << "a capped address space still allocates here";
  // A PPM block header (new model, order 6) asking for a heap of 256 MB, then
  // the four bytes of the range coder.
  const Bytes ppm_256_mb = {0x80 | 0x20 | 0x05, 0xFF, 0x40, 0xBF, 0x40, 0xBF};
  const Case cases[] = {
      {"the window of a fresh decoder", false, 1 << 20, ppm_256_mb},
      {"the PPM heap a block asks for", true, 32 << 20, ppm_256_mb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(_exit(decode_capped(c)), ::testing::ExitedWithCode(HELD), "");
  }
}

#endif
