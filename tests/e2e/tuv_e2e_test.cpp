// End-to-end tests of the tuv tool as a real process: archives made from a
// sample tree, listed, tested and extracted, compared with the source; and
// damaged archives, which must end with the documented exit codes, never a
// crash, a hang or a file outside the destination.
// The command to run comes from TUV_COMMAND (for example "cmake/wine-run
// build/win64/tuv.exe"), else the tuv built alongside this test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pack/archive_writer.h"
#include "support/archive_builder.h"
#include "support/media_samples.h"

namespace fs = std::filesystem;

namespace {

std::string tuv_command() {
  const char* command = std::getenv("TUV_COMMAND");
  return command && *command ? command : TUV_DEFAULT_COMMAND;
}

bool under_wine() { return tuv_command().find("wine") != std::string::npos; }

std::string quote(const std::string& text) { return "'" + text + "'"; }

struct Result {
  int code;
  std::string output;
};

// Runs tuv with the arguments in the folder, standard input closed; the exit
// code is -1 when the process did not end normally (a crash or a timeout).
// The output goes through a file, not a pipe: helper processes that Wine
// leaves running would keep a pipe open for ever.
// launcher: a command that starts tuv ("env NAME=VALUE", "prlimit ..."), for tuv alone.
Result run_program(const std::string& program, const fs::path& folder, const std::string& arguments,
                   int timeout_seconds, const std::string& launcher);

Result run_tuv(const fs::path& folder, const std::string& arguments, int timeout_seconds = 120,
               const std::string& launcher = "") {
  return run_program(tuv_command(), folder, arguments, timeout_seconds, launcher);
}

// The same with the tuv built alongside this test, whatever TUV_COMMAND says.
Result run_native_tuv(const fs::path& folder, const std::string& arguments) {
  return run_program(TUV_DEFAULT_COMMAND, folder, arguments, 120, "");
}

Result run_program(const std::string& program, const fs::path& folder, const std::string& arguments,
                   int timeout_seconds, const std::string& launcher) {
  char output_name[] = "/tmp/tuv-e2e-output-XXXXXX";
  int fd = mkstemp(output_name);
  Result result{-1, ""};
  if (fd < 0) return result;
  close(fd);
  std::string command = "cd " + quote(folder.string()) + " && timeout -s KILL " + std::to_string(timeout_seconds) +
                        " " + (launcher.empty() ? "" : launcher + " ") + program + " " + arguments + " </dev/null >" + quote(output_name) + " 2>&1";
  int status = std::system(command.c_str());
  {
    std::ifstream in(output_name, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(output_name);
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (result.code == 137) result.code = -1;  // killed by the timeout
  return result;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Every file below root with its contents, by relative path.
std::map<std::string, std::vector<uint8_t>> tree(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!fs::exists(root)) return files;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = entry.path().lexically_relative(root).generic_string();
    files[relative + (entry.is_directory() ? "/" : "")] =
        entry.is_directory() ? std::vector<uint8_t>() : read_bytes(entry.path());
  }
  return files;
}

class TuvEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tuv-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "sample" / "docs" / "empty");
    fs::create_directories(root / "sample" / "bin");
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i) + " of a text that repeats itself\n";
    write_bytes(root / "sample" / "docs" / "readme.txt", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<uint8_t> noise(70000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    write_bytes(root / "sample" / "bin" / "noise.dat", noise);
    write_bytes(root / "sample" / "bin" / "empty.dat", {});
    std::vector<uint8_t> runs(200000, 'x');
    write_bytes(root / "sample" / "runs.bin", runs);
    write_bytes(root / "sample" / "docs" / "caf\xc3\xa9 na\xc3\xafve.txt", {'u', 't', 'f'});
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_F(TuvEndToEnd, HelpAndUsage) {
  Result help = run_tuv(root, "--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("usage: tuv COMMAND"), std::string::npos);
  for (const char* command : {"a", "l", "t", "x"}) {
    Result one = run_tuv(root, std::string(command) + " --help");
    EXPECT_EQ(one.code, 0) << command;
    EXPECT_NE(one.output.find(std::string("usage: tuv ") + command), std::string::npos) << one.output;
  }
  // The short form of the script language names every command an installer knows.
  Result script = run_tuv(root, "help script");
  EXPECT_EQ(script.code, 0);
  for (const char* name : {"Title", "Text", "Path", "SavePath", "Silent", "Overwrite", "License",
                           "TempMode", "Presetup", "Delete", "Setup", "Shortcut", "ExtSign"})
    EXPECT_NE(script.output.find(std::string("\n  ") + name), std::string::npos) << name;
  // The version names the processor's instructions the checksums and cipher use.
  Result version = run_tuv(root, "--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(contains(version.output, "\nhardware paths: ")) << version.output;
  EXPECT_EQ(run_tuv(root, "").code, 7);
  EXPECT_EQ(run_tuv(root, "z").code, 7);
  EXPECT_EQ(run_tuv(root, "a -m9 x.tuv sample").code, 7);
  EXPECT_EQ(run_tuv(root, "x --bogus a.tuv").code, 7);
}

// Each way of writing an archive extracts to exactly the tree it was made from.
TEST_F(TuvEndToEnd, RoundTrips) {
  struct Case {
    const char* name;
    const char* options;
    const char* first_volume;
    const char* password;
  } cases[] = {
      {"stored", "-m0", "a.tuv", ""},
      {"fastest", "-m1", "a.tuv", ""},
      {"default", "", "a.tuv", ""},
      {"best solid", "-m5 -s", "a.tuv", ""},
      {"best, each file apart", "-m5", "a.tuv", ""},
      {"encrypted", "-p s3cret", "a.tuv", "s3cret"},
      {"encrypted headers, solid", "-s -p s3cret --encrypt-headers", "a.tuv", "s3cret"},
      {"volumes", "-v 40k", "a.part1.tuv", ""},
      {"old volume names", "-v 40k --old-naming", "a.tuv", ""},
      {"encrypted solid volumes", "-s -m5 -p pw -v 30k", "a.part1.tuv", "pw"},
  };
  // Files the filters are for: machine code (a slice of this program), 16-bit
  // stereo samples and 24-bit pixels.
  fs::create_directories(root / "sample" / "media");
  std::vector<uint8_t> self = read_bytes("/proc/self/exe");
  size_t slice = std::min<size_t>(self.size() / 2, 300000);
  write_bytes(root / "sample" / "bin" / "code.bin",
              std::vector<uint8_t>(self.begin() + ptrdiff_t(self.size() / 4),
                                   self.begin() + ptrdiff_t(self.size() / 4 + slice)));
  write_bytes(root / "sample" / "media" / "tone.wav", media_samples::wav_file(30000));
  // Prose without long repeats, which the best level codes with PPM.
  std::mt19937 random(11);
  const char* words[] = {"a", "text", "of", "words", "in", "no", "order", "that", "repeats", "little",
                         "so", "the", "model", "of", "contexts", "wins"};
  std::string prose;
  while (prose.size() < 90000) prose += std::string(words[random() % 16]) + (random() % 7 ? " " : ".\n");
  write_bytes(root / "sample" / "docs" / "prose.txt", std::vector<uint8_t>(prose.begin(), prose.end()));
  write_bytes(root / "sample" / "media" / "gradient.bmp", media_samples::bmp_file(200, 120));
  auto expected = tree(root / "sample");
  // An emulated 32-bit guest, where every tuv.exe start costs seconds, may
  // take only some cases: TUV_ROUND_TRIPS names them, separated by '|'.
  const char* chosen = std::getenv("TUV_ROUND_TRIPS");
  int run_cases = 0;
  for (const Case& c : cases) {
    if (chosen && *chosen && !contains("|" + std::string(chosen) + "|", "|" + std::string(c.name) + "|")) continue;
    run_cases++;
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "out");
    for (auto& entry : fs::directory_iterator(root))
      if (entry.path().filename().string().rfind("a.", 0) == 0) fs::remove(entry.path());
    ASSERT_EQ(run_tuv(root, std::string("a -q --seed 1 ") + c.options + " a.tuv sample").code, 0);
    std::string password = *c.password ? std::string(" -p ") + c.password : "";
    Result list = run_tuv(root, "l" + password + " " + c.first_volume);
    EXPECT_EQ(list.code, 0) << list.output;
    EXPECT_NE(list.output.find("readme.txt"), std::string::npos) << list.output;
    Result test = run_tuv(root, "t --no-prompts" + password + " " + c.first_volume);
    EXPECT_EQ(test.code, 0) << test.output;
    EXPECT_NE(test.output.find("Testing sample"), std::string::npos) << test.output;
    EXPECT_EQ(test.output.find("Extracting sample"), std::string::npos) << test.output;
    Result extract = run_tuv(root, "x -q --no-prompts" + password + " -o out " + c.first_volume);
    EXPECT_EQ(extract.code, 0) << extract.output;
    EXPECT_EQ(tree(root / "out" / "sample"), expected);
  }
  EXPECT_GT(run_cases, 0) << "TUV_ROUND_TRIPS names no case: " << chosen;
}

TEST_F(TuvEndToEnd, SameInputAndSeedGiveTheSameArchive) {
  ASSERT_EQ(run_tuv(root, "a -q -s -p pw --seed 5 one.tuv sample").code, 0);
  ASSERT_EQ(run_tuv(root, "a -q -s -p pw --seed 5 two.tuv sample").code, 0);
  EXPECT_EQ(read_bytes(root / "one.tuv"), read_bytes(root / "two.tuv"));
}

TEST_F(TuvEndToEnd, WrongPasswordAndMissingVolume) {
  ASSERT_EQ(run_tuv(root, "a -q -p right a.tuv sample").code, 0);
  Result wrong = run_tuv(root, "t --no-prompts -p wrong a.tuv");
  EXPECT_EQ(wrong.code, 3);
  EXPECT_NE(wrong.output.find("(wrong password ?)"), std::string::npos) << wrong.output;
  // No password and none can be asked: the entry is named, and the code is the
  // one of wrong usage, not of a user break.
  const std::string sep = under_wine() ? "\\" : "/";
  Result none = run_tuv(root, "x --no-prompts -o out a.tuv");
  EXPECT_EQ(none.code, 7) << none.output;
  EXPECT_TRUE(contains(none.output, "tuv x: sample" + sep + "bin" + sep)) << none.output;
  EXPECT_TRUE(contains(none.output, ".dat is encrypted: give the password with -p")) << none.output;
  EXPECT_FALSE(contains(none.output, "Wrong password")) << none.output;
  ASSERT_EQ(run_tuv(root, "a -q -p right --encrypt-headers h.tuv sample").code, 0);
  Result hidden = run_tuv(root, "l h.tuv");
  EXPECT_EQ(hidden.code, 7) << hidden.output;
  EXPECT_TRUE(contains(hidden.output, "tuv l: h.tuv is encrypted: give the password with -p")) << hidden.output;

  ASSERT_EQ(run_tuv(root, "a -q -m0 -v 40k v.tuv sample").code, 0);
  ASSERT_TRUE(fs::exists(root / "v.part3.tuv"));
  fs::rename(root / "v.part3.tuv", root / "moved.tuv");
  Result missing = run_tuv(root, "x --no-prompts -o out v.part1.tuv");
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.output.find("The required volume is absent"), std::string::npos) << missing.output;
}

// Faults of the files around a run: a password given for an archive that
// needs none, a volume replaced by a shorter file, an archive that grows while
// it is read. Each ends with a documented code, never a crash.
TEST_F(TuvEndToEnd, ChangedFilesAroundTheRun) {
  ASSERT_EQ(run_tuv(root, "a -q plain.tuv sample").code, 0);
  Result unneeded = run_tuv(root, "x -q -p pw -o out plain.tuv");
  EXPECT_EQ(unneeded.code, 0) << unneeded.output;
  EXPECT_EQ(read_bytes(root / "out" / "sample" / "runs.bin"), read_bytes(root / "sample" / "runs.bin"));

  ASSERT_EQ(run_tuv(root, "a -q -m0 -v 40k v.tuv sample").code, 0);
  std::vector<uint8_t> second = read_bytes(root / "v.part2.tuv");
  second.resize(second.size() / 2);
  write_bytes(root / "v.part2.tuv", second);
  Result cut = run_tuv(root, "t --no-prompts v.part1.tuv");
  EXPECT_TRUE(cut.code == 1 || cut.code == 3) << cut.code << cut.output;
  EXPECT_FALSE(contains(cut.output, "All OK")) << cut.output;

  if (under_wine()) return;  // the growing is done by this Linux process
  std::vector<uint8_t> noise(3000000);
  std::mt19937 random(3);
  for (auto& b : noise) b = uint8_t(random());
  write_bytes(root / "sample" / "big.bin", noise);
  ASSERT_EQ(run_tuv(root, "a -q -m1 grow.tuv sample").code, 0);
  pid_t child = ::fork();
  if (child == 0) {
    // Bytes appended behind the end block while tuv reads: they are no part
    // of the archive.
    std::ofstream out(root / "grow.tuv", std::ios::binary | std::ios::app);
    for (int i = 0; i < 200; i++) {
      out.write(reinterpret_cast<const char*>(noise.data()), 20000);
      out.flush();
      ::usleep(2000);
    }
    ::_exit(0);
  }
  Result grown = run_tuv(root, "t grow.tuv");
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(grown.code, 0) << grown.output;
  EXPECT_TRUE(contains(grown.output, "All OK")) << grown.output;
}

TEST_F(TuvEndToEnd, ExistingFilesFollowTheOverwriteSwitches) {
  ASSERT_EQ(run_tuv(root, "a -q a.tuv sample").code, 0);
  fs::create_directories(root / "out" / "sample" / "docs");
  write_bytes(root / "out" / "sample" / "docs" / "readme.txt", {'o', 'l', 'd'});
  EXPECT_EQ(run_tuv(root, "x -q -n -o out a.tuv").code, 0);
  EXPECT_EQ(read_bytes(root / "out" / "sample" / "docs" / "readme.txt"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(run_tuv(root, "x -q -y -o out a.tuv").code, 0);
  EXPECT_EQ(read_bytes(root / "out" / "sample" / "docs" / "readme.txt"),
            read_bytes(root / "sample" / "docs" / "readme.txt"));
}

// Damaged archives: every cut and many single-byte and single-bit changes of a
// small archive with most features. Testing and extracting end with one of
// the documented codes; nothing appears outside the destination.
TEST_F(TuvEndToEnd, DamagedArchivesEndWithDocumentedCodes) {
  // A small tree, so that every cut of its archives can be tried.
  fs::remove_all(root / "sample");
  fs::create_directories(root / "sample" / "docs");
  std::string text;
  for (int i = 0; i < 60; i++) text += "line " + std::to_string(i) + " of a short text\n";
  write_bytes(root / "sample" / "docs" / "readme.txt", std::vector<uint8_t>(text.begin(), text.end()));
  write_bytes(root / "sample" / "tiny.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(run_tuv(root, "a -q -s -p pw --seed 3 whole.tuv sample").code, 0);
  ASSERT_EQ(run_tuv(root, "a -q -m0 --seed 3 plain.tuv sample").code, 0);
  const std::set<int> documented = {0, 1, 2, 3, 5, 6, 8, 9, 255};
  // Under Wine each case starts a Windows process: fewer cases, and cuts at
  // about 40 places; an emulated 32-bit guest takes fewer still
  // (TUV_DAMAGE_CASES random cases, TUV_DAMAGE_CUTS cuts).
  const char* env = std::getenv("TUV_DAMAGE_CASES");
  int random_cases = env ? std::atoi(env) : (under_wine() ? 60 : 600);
  const char* cuts_env = std::getenv("TUV_DAMAGE_CUTS");
  size_t wine_cuts = cuts_env && std::atoi(cuts_env) > 0 ? size_t(std::atoi(cuts_env)) : 40;
  std::mt19937 random(11);
  int runs = 0;
  for (const char* source : {"whole.tuv", "plain.tuv"}) {
    std::vector<uint8_t> original = read_bytes(root / source);
    std::vector<std::vector<uint8_t>> damaged;
    // Every cut of the small multi-feature archive; a sample of the stored one.
    size_t step = std::string(source) == "whole.tuv" ? 1 : 7;
    if (under_wine()) step = std::max<size_t>(1, original.size() / wine_cuts);
    for (size_t cut = 0; cut < original.size(); cut += step)
      damaged.emplace_back(original.begin(), original.begin() + static_cast<long>(cut));
    for (int i = 0; i < random_cases / 2; i++) {
      std::vector<uint8_t> copy = original;
      size_t at = random() % copy.size();
      if (i % 2) copy[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      else copy[at] = static_cast<uint8_t>(random());
      damaged.push_back(copy);
    }
    for (const auto& bytes : damaged) {
      fs::remove_all(root / "out");
      fs::create_directories(root / "out");
      write_bytes(root / "damaged.tuv", bytes);
      auto before = tree(root);
      const char* command = (runs % 2) ? "x -q --no-prompts -y -p pw -o out damaged.tuv"
                                       : "t -q --no-prompts -p pw damaged.tuv";
      Result result = run_tuv(root, command, 60);
      runs++;
      ASSERT_TRUE(documented.count(result.code)) << "exit " << result.code << " for " << command << " of "
                                                 << bytes.size() << " bytes\n" << result.output;
      // Nothing new beside the destination.
      auto after = tree(root);
      for (auto& [name, contents] : after)
        if (name.rfind("out/", 0) != 0)
          ASSERT_TRUE(before.count(name)) << name << " appeared outside the destination";
    }
  }
  std::printf("%d damaged archives run\n", runs);
}


// One damaged type byte in a file header: the damage is reported with the
// block's offset, tuv t never says "All OK", both commands end with the CRC
// code, and no entry is lost, the damaged one included.
TEST_F(TuvEndToEnd, DamagedBlockTypeIsAnErrorAndLosesNoEntry) {
  write_bytes(root / "first.txt", {'1'});
  write_bytes(root / "second.txt", {'t', 'w', 'o'});
  write_bytes(root / "third.txt", {'3'});
  ASSERT_EQ(run_tuv(root, "a -q -m0 --seed 3 types.tuv first.txt second.txt third.txt").code, 0);
  const std::vector<uint8_t> original = read_bytes(root / "types.tuv");
  // The header lies 32 bytes in front of its name field.
  const std::string name = "second.txt";
  auto found = std::search(original.begin(), original.end(), name.begin(), name.end());
  ASSERT_NE(found, original.end());
  const size_t header = size_t(found - original.begin()) - 32;
  ASSERT_EQ(original[header + 2], 0x74);
  const std::string offset_line = "The block header at offset " + std::to_string(header) + " is corrupt";
  // An old-form comment, an authenticity block, a type no reader knows.
  for (uint8_t flip : {0x01, 0x02, 0x80}) {
    SCOPED_TRACE("type byte ^ " + std::to_string(flip));
    std::vector<uint8_t> bytes = original;
    bytes[header + 2] ^= flip;
    write_bytes(root / "damaged.tuv", bytes);
    Result tested = run_tuv(root, "t --no-prompts damaged.tuv");
    EXPECT_EQ(tested.code, 3) << tested.output;
    EXPECT_FALSE(contains(tested.output, "All OK")) << tested.output;
    EXPECT_TRUE(contains(tested.output, offset_line)) << tested.output;
    EXPECT_TRUE(contains(tested.output, "second.txt\" header is corrupt")) << tested.output;
    fs::remove_all(root / "out");
    Result extracted = run_tuv(root, "x --no-prompts -o out damaged.tuv");
    EXPECT_EQ(extracted.code, 3) << extracted.output;
    for (const char* leaf : {"first.txt", "second.txt", "third.txt"})
      EXPECT_EQ(read_bytes(root / "out" / leaf), read_bytes(root / leaf)) << leaf;
  }
}

// A comment of megabytes in a small archive: tuv l shows its first 64 KB and
// says how much more there is, in the plain and the technical listing.
TEST_F(TuvEndToEnd, ListingShowsTheHeadOfALongComment) {
  std::string comment;
  for (int i = 0; comment.size() < 3000000; i++) comment += "comment line " + std::to_string(i) + "\n";
  comment.resize(3000000);
  write_bytes(root / "long-comment.txt", std::vector<uint8_t>(comment.begin(), comment.end()));
  write_bytes(root / "one.txt", {'1'});
  ASSERT_EQ(run_tuv(root, "a -q -c long-comment.txt long.tuv one.txt").code, 0);
  EXPECT_LT(fs::file_size(root / "long.tuv"), 1000000u);
  const std::string more = "... 2,934,464 more bytes of comment not shown";
  for (const char* command : {"l long.tuv", "l -v long.tuv"}) {
    SCOPED_TRACE(command);
    Result listed = run_tuv(root, command);
    EXPECT_EQ(listed.code, 0);
    std::string output = listed.output;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());  // tuv.exe under Wine
    const size_t head = output.find("Comment:\n");
    ASSERT_NE(head, std::string::npos) << output.substr(0, 200);
    EXPECT_EQ(output.compare(head + 9, 65536, comment, 0, 65536), 0);
    EXPECT_EQ(output.compare(head + 9 + 65536, more.size() + 2, "\n" + more + "\n"), 0)
        << output.substr(head + 9 + 65536 - 40, 200);
    EXPECT_LT(output.size(), 70000u);
    EXPECT_TRUE(contains(output, "one.txt")) << output.substr(output.size() - 300);
  }
}

// The names tuv l shows, with '/' separators.
std::set<std::string> listed_names(const std::string& listing) {
  std::set<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // tuv.exe under Wine
    // "<size> <packed> [ratio] <date> <time> <attr> <crc> [method]  <name>": the name follows two blanks.
    size_t at = line.rfind("  ");
    if (line.size() < 60 || at == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[11]))) continue;
    std::string name = line.substr(at + 2);
    std::replace(name.begin(), name.end(), '\\', '/');
    names.insert(name);
  }
  return names;
}

// A file that holds no archive is a fatal error that names it, for every
// command that reads one; a missing file is an open error; an archive of a
// newer version is named with the warning code.
TEST_F(TuvEndToEnd, FilesWithoutAReadableArchiveAreNamed) {
  std::vector<uint8_t> junk(3000);
  std::mt19937 random(3);
  for (auto& b : junk) b = static_cast<uint8_t>(random());
  write_bytes(root / "junk.bin", junk);
  write_bytes(root / "empty.bin", {});
  for (const char* command : {"l", "t", "x -o out"}) {
    SCOPED_TRACE(command);
    Result result = run_tuv(root, std::string(command) + " junk.bin");
    EXPECT_EQ(result.code, 2);
    EXPECT_TRUE(contains(result.output, "junk.bin holds no archive")) << result.output;
    result = run_tuv(root, std::string(command) + " empty.bin");
    EXPECT_EQ(result.code, 2);
    EXPECT_TRUE(contains(result.output, "empty.bin is empty: it holds no archive")) << result.output;
    result = run_tuv(root, std::string(command) + " missing.bin");
    EXPECT_EQ(result.code, 6);
    EXPECT_TRUE(contains(result.output, "missing.bin")) << result.output;
  }

  // An archive of a newer version (its main header asks for encryption
  // version 37) is named too, with the warning code.
  ASSERT_EQ(run_tuv(root, "a -q -p pw --encrypt-headers --seed 1 newer.tuv sample").code, 0);
  std::vector<uint8_t> bytes = read_bytes(root / "newer.tuv");
  const size_t main_at = 7, version_at = main_at + 13;
  ASSERT_EQ(bytes[version_at], 36);
  bytes[version_at] = 37;
  uint32_t crc = 0xFFFFFFFF;  // the header checksum: CRC-32 of its bytes from offset 2, low half
  for (size_t i = main_at + 2; i < main_at + 14; i++) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  crc = ~crc;
  bytes[main_at] = uint8_t(crc);
  bytes[main_at + 1] = uint8_t(crc >> 8);
  write_bytes(root / "newer.tuv", bytes);
  for (const char* command : {"l", "t", "x -o out"}) {
    Result result = run_tuv(root, std::string(command) + " -p pw newer.tuv");
    EXPECT_EQ(result.code, 1) << command;
    EXPECT_TRUE(contains(result.output, "newer.tuv is an archive of a newer version")) << command << result.output;
  }
}

// An existing file is never replaced without -y, neither the archive named
// nor a later volume of it.
TEST_F(TuvEndToEnd, AnExistingArchiveIsReplacedOnlyWhenAsked) {
  ASSERT_EQ(run_tuv(root, "a -q keep.tuv sample").code, 0);
  const std::vector<uint8_t> original = read_bytes(root / "keep.tuv");
  Result refused = run_tuv(root, "a keep.tuv sample/runs.bin");
  EXPECT_EQ(refused.code, 9);
  EXPECT_TRUE(contains(refused.output, "keep.tuv already exists")) << refused.output;
  EXPECT_EQ(read_bytes(root / "keep.tuv"), original);

  ASSERT_EQ(run_tuv(root, "a -q -y keep.tuv sample/runs.bin").code, 0);
  EXPECT_EQ(listed_names(run_tuv(root, "l keep.tuv").output), std::set<std::string>{"runs.bin"});
  ASSERT_EQ(run_tuv(root, "a -q --overwrite keep.tuv sample/docs").code, 0);
  EXPECT_TRUE(listed_names(run_tuv(root, "l keep.tuv").output).count("docs/readme.txt"));

  // Replaced inside the tree it is made of, the old archive is not read.
  ASSERT_EQ(run_tuv(root, "a -q sample/inside.tuv sample/docs").code, 0);
  Result inside = run_tuv(root, "a -q -y sample/inside.tuv sample");
  EXPECT_EQ(inside.code, 0) << inside.output;
  EXPECT_TRUE(contains(inside.output, "skipping sample/inside.tuv: it is the archive being written")) << inside.output;
  EXPECT_EQ(run_tuv(root, "t -q sample/inside.tuv").code, 0);
  fs::remove(root / "sample" / "inside.tuv");

  // A stray second volume of an earlier set stops the archive instead.
  write_bytes(root / "v.part2.tuv", {'o', 'l', 'd'});
  Result volumes = run_tuv(root, "a -q -m0 -v 40k v.tuv sample");
  EXPECT_NE(volumes.code, 0);
  EXPECT_TRUE(contains(volumes.output, "v.part2.tuv already exists")) << volumes.output;
  EXPECT_EQ(read_bytes(root / "v.part2.tuv"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(run_tuv(root, "a -q -y -m0 -v 40k v.tuv sample").code, 0);
  EXPECT_EQ(run_tuv(root, "t -q v.part1.tuv").code, 0);

  // The same for an installer (a stand-in module: all tuv sfx asks of one).
  std::vector<uint8_t> module(64, 0);
  module[0] = 'M';
  module[1] = 'Z';
  write_bytes(root / "module.exe", module);
  write_bytes(root / "script.txt", {'T', 'i', 't', 'l', 'e', '=', 'x', '\n'});
  write_bytes(root / "setup.exe", {'o', 'l', 'd'});
  const std::string sfx = "sfx -q --module module.exe --script script.txt ";
  Result installer = run_tuv(root, sfx + "setup.exe sample");
  EXPECT_EQ(installer.code, 9);
  EXPECT_TRUE(contains(installer.output, "setup.exe already exists")) << installer.output;
  EXPECT_EQ(read_bytes(root / "setup.exe"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(run_tuv(root, sfx + "-y setup.exe sample").code, 0);
  EXPECT_EQ(run_tuv(root, "t -q setup.exe").code, 0);
  // Installers are solid unless asked not to be; archives are not unless asked.
  EXPECT_TRUE(contains(run_tuv(root, "l setup.exe").output, "(solid)"));
  EXPECT_EQ(run_tuv(root, sfx + "-y --not-solid setup.exe sample").code, 0);
  EXPECT_FALSE(contains(run_tuv(root, "l setup.exe").output, "(solid)"));
  EXPECT_EQ(run_tuv(root, "t -q setup.exe").code, 0);
  EXPECT_FALSE(contains(run_tuv(root, "l v.part1.tuv").output, "(solid)"));
}

// tuv sfx in a build script: a path named that does not exist writes no
// installer (exit 2), where tuv a writes the rest with a warning (exit 1);
// script problems are warnings of an installer that is written (exit 1); the
// check names, by line, values the module reads otherwise than written.
TEST_F(TuvEndToEnd, InstallerBuildsFailLoudly) {
  std::vector<uint8_t> module(64, 0);
  module[0] = 'M';
  module[1] = 'Z';
  write_bytes(root / "module.exe", module);
  auto write_script = [&](const std::string& name, const std::string& text) {
    write_bytes(root / name, std::vector<uint8_t>(text.begin(), text.end()));
  };
  write_script("sound.txt",
               "Title=x\nOverwrite=0\nOverwrite=2\nOverwrite=\nOverwrite\nShortcut=d,sample/runs.bin\n"
               "Shortcut=Programs,sample/runs.bin\nShortcut=start menu,sample/runs.bin\nShortcut=T,sample/runs.bin\n"
               "Shortcut=,sample/runs.bin\n");
  const std::string sfx = "sfx -q --module module.exe ";

  Result missing = run_tuv(root, sfx + "--script sound.txt setup.exe sample nothere");
  EXPECT_EQ(missing.code, 2) << missing.output;
  EXPECT_TRUE(contains(missing.output, "cannot find nothere")) << missing.output;
  EXPECT_FALSE(fs::exists(root / "setup.exe"));
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  write_bytes(root / "setup.exe", old);
  EXPECT_EQ(run_tuv(root, sfx + "-y --script sound.txt setup.exe nothere sample").code, 2);
  EXPECT_EQ(read_bytes(root / "setup.exe"), old);
  fs::remove(root / "setup.exe");
  Result archive = run_tuv(root, "a -q part.tuv sample nothere");
  EXPECT_EQ(archive.code, 1) << archive.output;
  EXPECT_TRUE(contains(archive.output, "cannot find nothere")) << archive.output;
  EXPECT_EQ(run_tuv(root, "t -q part.tuv").code, 0);

  Result sound = run_tuv(root, "sfx --check-script sound.txt sample");
  EXPECT_EQ(sound.code, 0) << sound.output;
  EXPECT_TRUE(contains(sound.output, "no problems found")) << sound.output;
  EXPECT_EQ(run_tuv(root, sfx + "--script sound.txt setup.exe sample").code, 0);
  fs::remove(root / "setup.exe");

  struct Case {
    std::string script;
    int line;
    std::string said;
  } cases[] = {
      {"Title=x\nOverwrite=yes\n", 2, "Overwrite='yes' is not 0, 1 or 2"},
      {"Overwrite=10\n", 1, "Overwrite='10' is read by its first character only: 1 (replace)"},
      {"; shortcuts\n\nShortcut=X,sample/runs.bin\n", 3,
       "Shortcut kind 'X' is not D, P, S or T: the shortcut goes on the desktop"},
      {"Title=x\nShortcut=Startup,sample/runs.bin\n", 2,
       "Shortcut kind 'Startup' is read by its first letter: S, the Start menu"},
      {"Path =x\n", 1, "'Path ' is not a command"},
      {"Delete=*.old\nDelete=..\\outside\\*.txt\n", 2,
       "Delete='..\\outside\\*.txt' leads out of the destination: the installer refuses it"},
      // The lines of a text block are text; the brace lines open and close it.
      {"Text\n{\nSetup=sample/runs.bin\n}\nTitle=x\n", 3,
       "'Setup' inside a text block is shown as text and also carried out"},
      {"Setup=\"sample/runs.bin\" /s\nPresetup=gone /s\n", 2,
       "Presetup runs 'gone', which is not in the archive"},
      {"Shortcut=D,sample/runs.bin\nShortcut=D\n", 2,
       "Shortcut needs a target as its second field (kind,target,...)"},
  };
  for (const Case& c : cases) {
    write_script("script.txt", c.script);
    const std::string at = "script.txt:" + std::to_string(c.line) + ": ";
    Result checked = run_tuv(root, "sfx --check-script script.txt sample");
    EXPECT_EQ(checked.code, 1) << c.script << checked.output;
    EXPECT_TRUE(contains(checked.output, at + c.said)) << c.script << checked.output;
    Result made = run_tuv(root, sfx + "-y --script script.txt setup.exe sample");
    EXPECT_EQ(made.code, 1) << c.script << made.output;
    EXPECT_TRUE(contains(made.output, at + "warning: " + c.said)) << c.script << made.output;
    EXPECT_EQ(run_tuv(root, "t -q setup.exe").code, 0) << c.script;
  }
}

// The translation kit: the template names every text with a key the check
// accepts; the check names each faulty line; an installer carries the block
// between the module and the archive, where the module looks for it.
TEST_F(TuvEndToEnd, TranslationsAreCheckedAndPlacedInFrontOfTheArchive) {
  Result made = run_tuv(root, "sfx --messages-template");
  ASSERT_EQ(made.code, 0);
  const std::string& kit = made.output;
  for (const char* line : {"28968711=\"Close\"", "077e53df=\"Install\"", "3478d231=\"100*100\"",
                           "50a17ae8=\"LTR\"", "=\"Extracting %s\""})
    EXPECT_TRUE(contains(kit, line)) << line;
  write_bytes(root / "template.txt", std::vector<uint8_t>(kit.begin(), kit.end()));
  Result whole = run_tuv(root, "sfx --check-messages template.txt");
  EXPECT_EQ(whole.code, 0) << whole.output;
  EXPECT_TRUE(contains(whole.output, "85 translations")) << whole.output;
  // The start dialog's caption names the product, and the German example
  // translates it under the key the template gives it.
  const size_t caption = kit.find("\n", kit.find("# STARTDLG, start dialog: title")) + 1;
  ASSERT_EQ(kit.compare(caption + 8, 30, "=\"Tuv self-extracting archive\""), 0) << kit;
  const std::string caption_key = kit.substr(caption, 8);  // eight hexadecimal digits
  fs::copy_file(TUV_SOURCE_DIR "/examples/messages-de.txt", root / "example-de.txt");
  Result german = run_tuv(root, "sfx --check-messages example-de.txt");
  EXPECT_EQ(german.code, 0) << german.output;
  const std::vector<uint8_t> example = read_bytes(root / "example-de.txt");
  EXPECT_TRUE(contains(std::string(example.begin(), example.end()),
                       "\n" + caption_key + "=\"Tuv selbstentpackendes Archiv\"\n"))
      << caption_key;

  const std::string faulty =
      "# comment\n"
      "\n"
      "28968711=\"Schlie\xdf" "en\"\n"          // 3: fine (Windows-1252)
      "Close=\"Schliessen\"\n"                   // 4: not a key
      "12345678=\"Nirgends\"\n"                  // 5: no such text
      "28968711=\"Zu\"\n"                        // 6: given twice
      "3478d231=\"150*x\"\n"                     // 7: no scale
      "50a17ae8=\"Links\"\n"                     // 8: no direction
      "c2f7663d=\"Entpacke\"\n"                  // 9: "Extracting %s" without %s
      "077e53df=\"no closing quote\n";           // 10
  write_bytes(root / "faulty.txt", std::vector<uint8_t>(faulty.begin(), faulty.end()));
  Result check = run_tuv(root, "sfx --check-messages faulty.txt");
  EXPECT_EQ(check.code, 1);
  for (int line = 4; line <= 10; line++)
    EXPECT_TRUE(contains(check.output, "faulty.txt:" + std::to_string(line) + ": ")) << line << check.output;
  EXPECT_FALSE(contains(check.output, "faulty.txt:3:")) << check.output;
  std::vector<uint8_t> module(4096, 0);
  module[0] = 'M';
  module[1] = 'Z';
  write_bytes(root / "module.exe", module);
  write_bytes(root / "script.txt", {'T', 'i', 't', 'l', 'e', '=', 'x', '\n'});
  const std::string sfx = "sfx -q --module module.exe --script script.txt ";
  EXPECT_EQ(run_tuv(root, sfx + "--messages faulty.txt setup.exe sample").code, 1);
  EXPECT_FALSE(fs::exists(root / "setup.exe"));

  const std::string good = "28968711=\"Schlie\xdf" "en\"\r\n# left out\n3478d231=\"150*120\"\n";
  write_bytes(root / "de.txt", std::vector<uint8_t>(good.begin(), good.end()));
  ASSERT_EQ(run_tuv(root, sfx + "--messages de.txt setup.exe sample").code, 0);
  std::vector<uint8_t> image = read_bytes(root / "setup.exe");
  const std::string block = "***messages**\n28968711=\"Schlie\xdf" "en\"\n3478d231=\"150*120\"\n";
  ASSERT_GE(image.size(), module.size() + block.size() + 7);
  EXPECT_EQ(std::string(image.begin() + 4096, image.begin() + 4096 + long(block.size())), block);
  EXPECT_EQ(std::string(image.begin() + 4096 + long(block.size()), image.begin() + 4096 + long(block.size()) + 7),
            std::string("Tuv!\x1a\x07\x00", 7));
  EXPECT_EQ(run_tuv(root, "t -q setup.exe").code, 0);
  // A module that holds a block already would hide the new one.
  std::vector<uint8_t> holding = module;
  std::memcpy(&holding[100], "***messages**", 13);
  write_bytes(root / "module.exe", holding);
  Result twice = run_tuv(root, sfx + "-y --messages de.txt setup.exe sample");
  EXPECT_NE(twice.code, 0);
  EXPECT_TRUE(contains(twice.output, "already holds a message block")) << twice.output;
}

// The technical listing: per archive its flags, volumes and installer part;
// per entry the header's fields and, from decoding, whether PPM and filters
// were used.
TEST_F(TuvEndToEnd, TechnicalListingShowsHowEachFileWasCoded) {
  fs::create_directories(root / "mix");
  // Word salad is text that PPM codes better than LZ.
  std::mt19937 random(11);
  const char* const words[] = {"the", "of", "and", "water", "people", "number", "write", "could", "first",
                               "long", "day", "find", "which", "their", "would", "other", "about", "many"};
  std::string prose;
  for (int i = 0; prose.size() < 90000; i++) prose += std::string(words[random() % 18]) + (i % 12 == 11 ? ".\n" : " ");
  write_bytes(root / "mix" / "prose.txt", std::vector<uint8_t>(prose.begin(), prose.end()));
  // x86-like code: short functions whose relative calls reach a few shared
  // targets, which the call filter turns into repeated absolute addresses.
  std::vector<uint8_t> program;
  while (program.size() < 300000) {
    program.insert(program.end(), {0x55, 0x48, 0x89, 0xE5});
    for (int calls = 2 + int(random() % 5); calls > 0; calls--) {
      uint32_t target = 0x1000 + uint32_t(random() % 64) * 0x40;
      uint32_t relative = target - uint32_t(program.size() + 5);
      program.push_back(0xE8);
      for (int i = 0; i < 4; i++) program.push_back(uint8_t(relative >> (8 * i)));
      program.insert(program.end(), {0x48, 0x89, 0xC7});
    }
    program.insert(program.end(), {0x5D, 0xC3});
  }
  write_bytes(root / "mix" / "program", program);
  ASSERT_EQ(run_tuv(root, "a -q -m5 -v 20k v.tuv mix").code, 0);
  Result listing = run_tuv(root, "l -v v.part1.tuv");
  ASSERT_EQ(listing.code, 0) << listing.output;
  std::string text = listing.output;
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  // Entries are blank-line separated blocks of "Field: value" lines.
  auto block = [&](const std::string& name) {
    size_t at = text.find("Name: " + name + "\n");
    if (at == std::string::npos) return std::string();
    size_t end = text.find("\n\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  const std::string sep = under_wine() ? "\\" : "/";
  std::string prose_block = block("mix" + sep + "prose.txt");
  std::string program_block = block("mix" + sep + "program");
  EXPECT_TRUE(contains(text, "Flags: volume, new volume names")) << text;
  EXPECT_TRUE(contains(prose_block, "Coding: PPM\n")) << prose_block;
  EXPECT_TRUE(contains(prose_block, "Method: best\nDictionary: 4096 KB\nSolid: no\nEncrypted: no")) << prose_block;
  EXPECT_TRUE(contains(program_block, "Coding: LZ, ")) << program_block;
  EXPECT_TRUE(contains(program_block, " filter")) << program_block;
  size_t volumes = 0;
  while (fs::exists(root / ("v.part" + std::to_string(volumes + 1) + ".tuv"))) volumes++;
  ASSERT_GT(volumes, 2u);
  EXPECT_TRUE(contains(text, "\nVolumes: " + std::to_string(volumes) + "\n")) << text;
  EXPECT_TRUE(contains(program_block, "Volumes: ")) << program_block;  // split across volumes

  // An installer: the module's size and whether a message block is in front.
  std::vector<uint8_t> module(600, 0);
  module[0] = 'M';
  module[1] = 'Z';
  write_bytes(root / "module.exe", module);
  write_bytes(root / "script.txt", {'T', 'i', 't', 'l', 'e', '=', 'x', '\n'});
  ASSERT_EQ(run_tuv(root, "sfx -q --module module.exe --script script.txt setup.exe mix/prose.txt").code, 0);
  Result installer = run_tuv(root, "l -v setup.exe");
  EXPECT_TRUE(contains(installer.output, "Installer module: 600 bytes, message block: no")) << installer.output;
  EXPECT_TRUE(contains(installer.output, "Title=x")) << installer.output;
}

// Links are skipped unless -L follows them; FIFOs and sockets are never
// opened. Each one left out or followed with a caution is a warning that
// names it, and the exit code is 1.
TEST_F(TuvEndToEnd, LinksAndSpecialFilesAreSkippedUnlessFollowed) {
  if (under_wine()) GTEST_SKIP() << "Wine shows Unix links and FIFOs as ordinary files and folders";
  const fs::path d = root / "d";
  fs::create_directories(d / "sub");
  fs::create_directories(root / "outside" / "inner");
  write_bytes(d / "a.txt", {'h', 'i'});
  write_bytes(root / "outside" / "secret.txt", {'s'});
  write_bytes(root / "outside" / "inner" / "deep.txt", {'x'});
  fs::create_symlink("a.txt", d / "link");
  fs::create_symlink("../outside/secret.txt", d / "abs");
  fs::create_symlink("../outside", d / "up");
  fs::create_symlink("..", d / "sub" / "loop");
  fs::create_symlink("nowhere", d / "dangling");
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_name = (d / "sock").string();
  ASSERT_LT(socket_name.size(), sizeof address.sun_path);
  std::copy(socket_name.begin(), socket_name.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  Result plain = run_tuv(root, "a -q plain.tuv d", 60);
  close(sock);
  EXPECT_EQ(plain.code, 1) << plain.output;
  for (const char* link : {"d/link", "d/abs", "d/up", "d/sub/loop", "d/dangling"})
    EXPECT_TRUE(contains(plain.output, std::string("skipping the symbolic link ") + link + " (-L follows links)"))
        << link << "\n" << plain.output;
  for (const char* special : {"d/fifo", "d/sock"})
    EXPECT_TRUE(contains(plain.output, std::string("skipping ") + special + ": not a regular file")) << plain.output;
  EXPECT_EQ(listed_names(run_tuv(root, "l plain.tuv").output), (std::set<std::string>{"d", "d/a.txt", "d/sub"}));

  Result followed = run_tuv(root, "a -q -L followed.tuv d", 60);
  EXPECT_EQ(followed.code, 1) << followed.output;
  const std::string outside = fs::canonical(root / "outside").string();
  EXPECT_TRUE(contains(followed.output, "d/abs leads to " + outside + "/secret.txt, outside the folders being archived"))
      << followed.output;
  EXPECT_TRUE(contains(followed.output, "d/up leads to " + outside + ", outside the folders being archived"))
      << followed.output;
  EXPECT_FALSE(contains(followed.output, "d/link leads")) << "a link inside the tree is no caution";
  EXPECT_TRUE(contains(followed.output, "not following d/sub/loop: it leads to a folder that contains it"))
      << followed.output;
  EXPECT_TRUE(contains(followed.output, "skipping d/dangling: the link leads nowhere")) << followed.output;
  EXPECT_TRUE(contains(followed.output, "skipping d/fifo: not a regular file")) << followed.output;
  EXPECT_EQ(listed_names(run_tuv(root, "l followed.tuv").output),
            (std::set<std::string>{"d", "d/a.txt", "d/sub", "d/link", "d/abs", "d/up", "d/up/secret.txt",
                                   "d/up/inner", "d/up/inner/deep.txt"}));
  ASSERT_EQ(run_tuv(root, "x -q -o out followed.tuv").code, 0);
  EXPECT_EQ(read_bytes(root / "out" / "d" / "link"), (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(read_bytes(root / "out" / "d" / "up" / "inner" / "deep.txt"), (std::vector<uint8_t>{'x'}));

  // Two links to one folder: the second is not followed again.
  fs::remove(d / "sub" / "loop");
  fs::create_symlink("../outside", d / "up2");
  Result twice = run_tuv(root, "a -q -L twice.tuv d", 60);
  EXPECT_EQ(twice.code, 1);
  EXPECT_TRUE(contains(twice.output, "not following d/up2: its folder was reached through a link before"))
      << twice.output;
}

// A file that vanishes before it is read is left out; one that fails part
// way through a solid stream is stored with zeros for what is missing. Both
// are warnings that name the file, and the rest of the archive is sound.
// The failures come from a preloaded library at fixed points, not a race.
TEST_F(TuvEndToEnd, FilesThatFailWhileBeingArchivedAreWarnings) {
  if (under_wine()) GTEST_SKIP() << "the failures are made by a library preloaded into the Linux program";
  // A sanitizer build wants its runtime first in the list of libraries.
  const std::string preload = std::string("env ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") + UNREADABLE_FILES;
  Result vanished = run_tuv(root, "a -q vanished.tuv sample", 60, preload + " UNREADABLE_VANISH=runs.bin");
  EXPECT_EQ(vanished.code, 1);
  EXPECT_TRUE(contains(vanished.output, "sample/runs.bin")) << vanished.output;
  std::set<std::string> names = listed_names(run_tuv(root, "l vanished.tuv").output);
  EXPECT_FALSE(names.count("sample/runs.bin"));
  EXPECT_TRUE(names.count("sample/docs/readme.txt"));
  EXPECT_EQ(run_tuv(root, "t -q vanished.tuv").code, 0);

  Result shrunk = run_tuv(root, "a -q -s shrunk.tuv sample", 60, preload + " UNREADABLE_SHRINK=noise.dat");
  EXPECT_EQ(shrunk.code, 1);
  EXPECT_TRUE(contains(shrunk.output, "sample/bin/noise.dat (it shrank or became unreadable while being read); "
                                      "stored with zeros after its first 4096 of 70000 bytes"))
      << shrunk.output;
  ASSERT_EQ(run_tuv(root, "x -q -o out shrunk.tuv").code, 0);
  std::vector<uint8_t> expected = read_bytes(root / "sample" / "bin" / "noise.dat");
  std::fill(expected.begin() + 4096, expected.end(), 0);
  EXPECT_EQ(read_bytes(root / "out" / "sample" / "bin" / "noise.dat"), expected);
  EXPECT_EQ(read_bytes(root / "out" / "sample" / "runs.bin"), read_bytes(root / "sample" / "runs.bin"));
}

// Memory that runs out while the encoder sets up is the memory error: its
// message and exit code 8, not an abort.
TEST_F(TuvEndToEnd, NotEnoughMemoryIsReportedWithItsExitCode) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime needs more address space than the limit leaves";
#endif
  if (under_wine()) GTEST_SKIP() << "Wine needs more address space than the limit leaves";
  // 30 MB of address space: enough to start, too little for the best level's tables.
  Result result = run_tuv(root, "a -q -m5 small.tuv sample", 60, "prlimit --as=30000000");
  EXPECT_EQ(result.code, 8) << result.output;
  EXPECT_TRUE(contains(result.output, "Not enough memory")) << result.output;
}

// A full disk is a write error (exit code 5) that names the file, not a fatal
// error without its cause.
TEST_F(TuvEndToEnd, AFullDiskIsAWriteError) {
  if (under_wine() || !fs::exists("/dev/full")) GTEST_SKIP() << "needs Linux's /dev/full";
  Result result = run_tuv(root, "a -q -y /dev/full sample");
  EXPECT_EQ(result.code, 5) << result.output;
  EXPECT_TRUE(contains(result.output, "cannot write to /dev/full")) << result.output;
}

// Extracting onto a file system that fills up: the write error (exit code 5)
// names the file, the cut file is removed, and the files before it are whole.
TEST_F(TuvEndToEnd, AFullFileSystemEndsExtractionCleanly) {
  if (under_wine()) GTEST_SKIP() << "the small file system is mounted for the Linux program";
  const fs::path small = root / "small";
  fs::create_directories(small);
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Files written as they come, and files large enough to be given their
  // size before they are written.
  struct Case {
    size_t file_size;
    const char* file_system_size;
  };
  for (Case c : {Case{400000, "1m"}, Case{1500000, "4m"}}) {
    std::string mount = "mount -t tmpfs -o size=" + std::string(c.file_system_size) + " tuv-test " +
                        quote(small.string()) + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "this machine cannot mount a tmpfs";
    std::mt19937 random(5);
    fs::remove_all(root / "fill");
    fs::create_directories(root / "fill");
    for (int i = 1; i <= 4; i++) {
      std::vector<uint8_t> noise(c.file_size);
      for (auto& b : noise) b = uint8_t(random());
      write_bytes(root / "fill" / (std::to_string(i) + ".bin"), noise);
    }
    // Given one by one, the files are stored without their folder, in this order.
    ASSERT_EQ(run_tuv(root, "a -q -y -m1 fill.tuv fill/1.bin fill/2.bin fill/3.bin fill/4.bin").code, 0);
    Result full = run_tuv(root, "x -q -o small fill.tuv");
    std::map<std::string, std::vector<uint8_t>> left = tree(small);
    std::system(("umount " + quote(small.string())).c_str());
    EXPECT_EQ(full.code, 5) << full.output;
    EXPECT_TRUE(contains(full.output, "Write error in the file 3.bin")) << full.output;
    EXPECT_EQ(left.count("3.bin"), 0u) << "the cut file is left";
    EXPECT_EQ(left.count("4.bin"), 0u);
    EXPECT_EQ(left["1.bin"], read_bytes(root / "fill" / "1.bin"));
    EXPECT_EQ(left["2.bin"], read_bytes(root / "fill" / "2.bin"));
  }
}

// tuv a and tuv sfx killed at any moment leave at the archive's name either
// the file they were to replace or a complete archive, never a cut one; for
// volumes, a first volume that is there has its whole set.
TEST_F(TuvEndToEnd, AKilledWriterLeavesNoCutArchive) {
  if (under_wine()) GTEST_SKIP() << "the signal is sent to the Linux program";
  std::mt19937 random(11);
  std::string words;
  while (words.size() < 1500000) words += "word" + std::to_string(random() % 5000) + (random() % 9 ? " " : "\n");
  write_bytes(root / "sample" / "words.txt", std::vector<uint8_t>(words.begin(), words.end()));
  std::vector<uint8_t> module(64, 0);
  module[0] = 'M';
  module[1] = 'Z';
  write_bytes(root / "module.exe", module);
  write_bytes(root / "script.txt", {'T', 'i', 't', 'l', 'e', '=', 'x', '\n'});
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  struct Writer {
    const char* arguments;
    const char* result;  // the name that must hold a complete archive or the old bytes
  };
  const Writer writers[] = {
      {"a -q -y -m3 out.tuv sample", "out.tuv"},
      {"sfx -q -y --module module.exe --script script.txt setup.exe sample", "setup.exe"},
      {"a -q -y -m1 -v 500k vol.tuv sample", "vol.part1.tuv"},
  };
  ASSERT_EQ(run_tuv(root, writers[0].arguments).code, 0);
  const std::set<std::string> all = listed_names(run_tuv(root, "l out.tuv").output);
  ASSERT_GT(all.size(), 5u);
  for (const Writer& writer : writers) {
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_tuv(root, writer.arguments).code, 0) << writer.arguments;
    long full_us = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                               started).count());
    int killed = 0;
    for (int round = 0; round < 15; round++) {
      fs::remove(root / writer.result);
      write_bytes(root / writer.result, old);
      pid_t child = ::fork();
      if (child == 0) {
        if (::chdir(root.c_str()) != 0) ::_exit(127);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
        std::string command = "exec " + tuv_command() + " " + writer.arguments;
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ASSERT_GT(child, 0);
      ::usleep(useconds_t(random() % (unsigned long)(full_us + full_us / 5 + 1)));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFSIGNALED(status)) killed++;
      std::vector<uint8_t> left = read_bytes(root / writer.result);
      if (left == old) continue;
      EXPECT_EQ(run_tuv(root, std::string("t -q ") + writer.result).code, 0) << writer.arguments << ", round " << round;
      EXPECT_EQ(listed_names(run_tuv(root, std::string("l ") + writer.result).output), all)
          << writer.arguments << ", round " << round;
    }
    // The rounds must have cut some runs short, or they showed nothing.
    EXPECT_GT(killed, 3) << writer.arguments << " took " << full_us << " us";
  }
}

// Names and wildcards after the archive select entries, -x leaves entries
// out, and names are shown with the system's separator.
TEST_F(TuvEndToEnd, NamesAndPatternsSelectEntries) {
  ASSERT_EQ(run_tuv(root, "a -q a.tuv sample").code, 0);
  const std::string sep = under_wine() ? "\\" : "/";
  Result list = run_tuv(root, "l a.tuv");
  EXPECT_TRUE(contains(list.output, "  sample" + sep + "docs" + sep + "readme.txt")) << list.output;

  struct Case {
    const char* arguments;
    std::set<std::string> files;  // the files extracted, below sample/
  };
  const Case cases[] = {
      {"sample/docs", {"docs/readme.txt", "docs/caf\xc3\xa9 na\xc3\xafve.txt"}},
      {"'*.dat'", {"bin/noise.dat", "bin/empty.dat"}},
      {"'sample/*.bin'", {"runs.bin"}},
      {"sample/docs/readme.txt sample/runs.bin", {"docs/readme.txt", "runs.bin"}},
      {"-x '*.dat' -x sample/docs", {"runs.bin"}},
      {"'*.txt' -x '*ve.txt'", {"docs/readme.txt"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root / "out");
    Result run = run_tuv(root, std::string("x -q -o out a.tuv ") + c.arguments);
    EXPECT_EQ(run.code, 0) << c.arguments << "\n" << run.output;
    std::set<std::string> files;
    for (const auto& [name, data] : tree(root / "out" / "sample"))
      if (name.back() != '/') files.insert(name);
    EXPECT_EQ(files, c.files) << c.arguments;
  }
  // tuv a -x leaves out what the same pattern selects when extracting.
  ASSERT_EQ(run_tuv(root, "a -q -x '*.dat' -x sample/docs b.tuv sample").code, 0);
  fs::remove_all(root / "out");
  ASSERT_EQ(run_tuv(root, "x -q -o out b.tuv").code, 0);
  std::set<std::string> kept;
  for (const auto& [name, data] : tree(root / "out")) kept.insert(name);
  EXPECT_EQ(kept, (std::set<std::string>{"sample/", "sample/bin/", "sample/runs.bin"}));

  Result tested = run_tuv(root, "t a.tuv '*.txt'");
  EXPECT_EQ(tested.code, 0);
  EXPECT_TRUE(contains(tested.output, "Testing sample" + sep + "docs" + sep + "readme.txt")) << tested.output;
  EXPECT_FALSE(contains(tested.output, "noise.dat")) << tested.output;
}

// Testing decodes everything and writes nothing: no file appears in the
// current folder or in the temporary folder, and a damaged entry still fails.
TEST_F(TuvEndToEnd, TestingCreatesNoFile) {
  ASSERT_EQ(run_tuv(root, "a -q -s archive.tuv sample").code, 0);
  fs::create_directories(root / "cwd");
  fs::create_directories(root / "tmp");
  const std::string archive = quote((root / "archive.tuv").string());
  // Wine keeps its own temporary folder; natively TMPDIR is the one to watch.
  const std::string launcher = under_wine() ? "" : "env TMPDIR=" + quote((root / "tmp").string());
  Result result = run_tuv(root / "cwd", "t " + archive, 120, launcher);
  EXPECT_EQ(result.code, 0) << result.output;
  EXPECT_TRUE(contains(result.output, under_wine() ? "Testing sample\\docs\\readme.txt"
                                                   : "Testing sample/docs/readme.txt")) << result.output;
  EXPECT_TRUE(contains(result.output, "All OK")) << result.output;
  EXPECT_TRUE(fs::is_empty(root / "cwd"));
  EXPECT_TRUE(fs::is_empty(root / "tmp"));

  std::vector<uint8_t> damaged = read_bytes(root / "archive.tuv");
  damaged[damaged.size() / 2] ^= 0x10;
  write_bytes(root / "archive.tuv", damaged);
  EXPECT_EQ(run_tuv(root / "cwd", "t -q " + archive, 120, launcher).code, 3);
  EXPECT_TRUE(fs::is_empty(root / "cwd"));
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

// ---- what the tool writes and says ------------------------------------------------

// Whatever has the temporary name of the archive (a link planted there, a
// leftover of a killed run) is neither written through nor removed; a link
// at the archive's own name is replaced as a link, its target untouched.
TEST_F(TuvEndToEnd, PlantedTemporaryNamesAreNeitherFollowedNorRemoved) {
  if (under_wine()) GTEST_SKIP() << "the links are Unix links";
  write_bytes(root / "outside.txt", {'k', 'e', 'e', 'p'});
  const std::vector<uint8_t> outside = read_bytes(root / "outside.txt");
  struct Case {
    const char* arguments;
    const char* planted;  // a link to outside.txt
    const char* result;
  } cases[] = {
      {"a -q a.tuv sample", "a.tuv.tuvtmp", "a.tuv"},
      {"a -q -m0 -v 40k v.tuv sample", "v.part1.tuv.tuvtmp", "v.part1.tuv"},
      {"a -q -y l.tuv sample", "l.tuv", "l.tuv"},
      {"a -q -y -m0 -v 40k w.tuv sample", "w.part2.tuv", "w.part1.tuv"},
  };
  for (const Case& c : cases) {
    fs::create_symlink("outside.txt", root / c.planted);
    Result made = run_tuv(root, c.arguments);
    EXPECT_EQ(made.code, 0) << c.arguments << "\n" << made.output;
    EXPECT_EQ(read_bytes(root / "outside.txt"), outside) << c.arguments << ": written through " << c.planted;
    if (std::string(c.planted).find(".tuvtmp") != std::string::npos) {
      EXPECT_TRUE(fs::is_symlink(root / c.planted)) << c.arguments << ": " << c.planted << " was removed";
    } else {
      EXPECT_FALSE(fs::is_symlink(root / c.planted)) << c.arguments << ": " << c.planted << " is still a link";
    }
    Result tested = run_tuv(root, std::string("t -q ") + c.result);
    EXPECT_EQ(tested.code, 0) << c.arguments << "\n" << tested.output;
    EXPECT_TRUE(contains(run_tuv(root, std::string("l ") + c.result).output, "readme.txt")) << c.arguments;
  }
  // A leftover partial file stays what it was too.
  write_bytes(root / "b.tuv.tuvtmp", {'o', 'l', 'd'});
  EXPECT_EQ(run_tuv(root, "a -q b.tuv sample").code, 0);
  EXPECT_EQ(read_bytes(root / "b.tuv.tuvtmp"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(run_tuv(root, "t -q b.tuv").code, 0);
}

// The archive to write is never one of the files it is made of, whatever name
// the input is given under: the run is refused (exit 7) and nothing changes.
// Found inside a folder that is archived, the archive is left out instead.
TEST_F(TuvEndToEnd, AnArchiveIsNeverWrittenOverItsOwnInput) {
  const std::vector<uint8_t> text = read_bytes(root / "sample" / "docs" / "readme.txt");
  write_bytes(root / "in.txt", text);
  write_bytes(root / "v.part1.tuv", text);
  struct Case {
    const char* arguments;
    const char* input;
  } cases[] = {
      {"a -y in.txt in.txt", "in.txt"},
      {"a in.txt in.txt", "in.txt"},
      {"a -y --seed 1 in.txt sample/runs.bin ./in.txt", "in.txt"},
      {"a -y -m0 -v 40k v.tuv sample v.part1.tuv", "v.part1.tuv"},
      {"a -y hard.tuv in.txt", "in.txt"},
  };
  if (!under_wine()) fs::create_hard_link(root / "in.txt", root / "hard.tuv");
  for (const Case& c : cases) {
    if (under_wine() && contains(c.arguments, "hard.tuv")) continue;
    const auto before = tree(root);
    Result run = run_tuv(root, c.arguments);
    EXPECT_EQ(run.code, 7) << c.arguments << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, std::string(c.input) + " is the archive to be written")) << run.output;
    EXPECT_EQ(read_bytes(root / c.input), text) << c.arguments;
    EXPECT_EQ(tree(root), before) << c.arguments << ": something was written";
  }
  fs::create_directories(root / "box");
  write_bytes(root / "box" / "arc.tuv", text);
  write_bytes(root / "box" / "other.txt", text);
  Result inside = run_tuv(root, "a -y box/arc.tuv box");
  EXPECT_EQ(inside.code, 0) << inside.output;
  EXPECT_TRUE(contains(inside.output, "box/arc.tuv: it is the archive being written")) << inside.output;
  EXPECT_EQ(listed_names(run_tuv(root, "l box/arc.tuv").output), (std::set<std::string>{"box", "box/other.txt"}));
}

// Without a terminal an existing file stays, and the run says so instead of
// claiming to extract it: a warning, since the archive's file was not written.
// Kept as asked (-n), it is said without a warning.
TEST_F(TuvEndToEnd, KeptFilesAreReportedAsKept) {
  ASSERT_EQ(run_tuv(root, "a -q a.tuv sample/runs.bin sample/docs").code, 0);
  ASSERT_EQ(run_tuv(root, "x -q -o out a.tuv").code, 0);
  write_bytes(root / "out" / "runs.bin", {'m', 'i', 'n', 'e'});
  struct Case {
    const char* switches;
    int code;
    const char* line;
  } cases[] = {
      {"", 1, "Skipping runs.bin: it exists (use -y to replace)"},
      {"--no-prompts ", 1, "Skipping runs.bin: it exists (use -y to replace)"},
      {"-n ", 0, "Skipping runs.bin: it exists\n"},
  };
  for (const Case& c : cases) {
    Result run = run_tuv(root, std::string("x ") + c.switches + "-o out a.tuv");
    EXPECT_EQ(run.code, c.code) << c.switches << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, c.line)) << c.switches << "\n" << run.output;
    EXPECT_FALSE(contains(run.output, "Extracting runs.bin")) << c.switches << "\n" << run.output;
    EXPECT_EQ(read_bytes(root / "out" / "runs.bin"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  }
  Result quiet = run_tuv(root, "x -q -o out a.tuv");
  EXPECT_EQ(quiet.code, 1);
  EXPECT_TRUE(contains(quiet.output, "Skipping runs.bin: it exists (use -y to replace)")) << quiet.output;
  Result replaced = run_tuv(root, "x -y -o out a.tuv");
  EXPECT_EQ(replaced.code, 0) << replaced.output;
  EXPECT_TRUE(contains(replaced.output, "Extracting runs.bin")) << replaced.output;
  EXPECT_EQ(read_bytes(root / "out" / "runs.bin").size(), 200000u);
}

// Names that hold escape sequences, carriage returns and line feeds reach the
// terminal escaped: no line tuv prints holds a control byte, and none can
// pose as a line of its own. The files keep their real names.
TEST_F(TuvEndToEnd, ControlCharactersInNamesAreShownEscaped) {
  const std::string names[] = {"esc\x1b]0;title\x07.txt", "clear\x1b[2J.txt", "cr\rExtracting fake.txt",
                               "lf\nExtracting evil.txt", "tab\there.txt"};
  const std::string shown[] = {"esc\\x1B]0;title\\x07.txt", "clear\\x1B[2J.txt", "cr\\rExtracting fake.txt",
                               "lf\\nExtracting evil.txt", "tab\\there.txt"};
  archive_test::ArchiveBuilder builder;
  builder.main_header();
  for (const std::string& name : names) builder.entry(archive_test::Entry(name, "data of " + name));
  builder.end_block();
  archive_test::write_bytes((root / "names.tuv").string(), builder.bytes);

  // A line ends in "\n", or on Windows in "\r\n".
  auto raw_control = [](const std::string& output) {
    for (size_t i = 0; i < output.size(); i++) {
      const char c = output[i];
      const bool line_end = c == '\n' || (c == '\r' && i + 1 < output.size() && output[i + 1] == '\n');
      if ((static_cast<unsigned char>(c) < 0x20 && !line_end) || c == 0x7f) return true;
    }
    return output.find("\xc2\x9b") != std::string::npos;  // U+009B, the one-unit form of ESC [
  };
  auto posing_lines = [](const std::string& output) {
    return contains(output, "\nExtracting evil.txt") || contains(output, "\nExtracting fake.txt") ||
           contains(output, "\rExtracting fake.txt") || contains(output, "\nAdding fake.txt");
  };
  // The second extraction finds the files there: their lines say so.
  for (const char* command : {"l names.tuv", "l -v names.tuv", "t names.tuv", "x -o out names.tuv",
                              "x -o out names.tuv"}) {
    Result run = run_tuv(root, command);
    EXPECT_FALSE(raw_control(run.output)) << command << ":\n" << run.output;
    EXPECT_FALSE(posing_lines(run.output)) << command << ":\n" << run.output;
    for (const std::string& name : shown) EXPECT_TRUE(contains(run.output, name)) << command << ":\n" << run.output;
  }
  if (under_wine()) return;  // Windows names cannot hold control characters
  for (const std::string& name : names)
    EXPECT_EQ(read_bytes(root / "out" / name).size(), ("data of " + name).size()) << name;

  // Names the writer takes from the disk, one with a C1 control character.
  fs::create_directories(root / "disk");
  write_bytes(root / "disk" / "csi\xc2\x9b" "2J.txt", {'c'});
  write_bytes(root / "disk" / "nl\nAdding fake.txt", {'n'});
  for (const char* command : {"a disk.tuv disk", "l disk.tuv", "x -o out2 disk.tuv"}) {
    Result run = run_tuv(root, command);
    EXPECT_FALSE(raw_control(run.output)) << command << ":\n" << run.output;
    EXPECT_FALSE(posing_lines(run.output)) << command << ":\n" << run.output;
    EXPECT_TRUE(contains(run.output, "csi\\x9B2J.txt")) << command << ":\n" << run.output;
  }
  EXPECT_EQ(read_bytes(root / "out2" / "disk" / "nl\nAdding fake.txt"), (std::vector<uint8_t>{'n'}));
}

// ---- names and passwords outside the ANSI code page -------------------------------

// A password and a file name outside the ANSI code page reach the key
// derivation and the file system whole: what tuv makes here opens in the tuv
// under test (tuv.exe under Wine) and the other way round, and an archive
// made with the password does not open with the question marks a narrow
// command line would have made of it. An empty password is refused.
TEST(TuvUnicodeCommandLine, PasswordsAndNamesArriveWhole) {
  fs::path root = fs::temp_directory_path() / ("tuv-e2e-unicode-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string name = "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt";            // файл.txt
  const std::string password = "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c";  // пароль
  write_bytes(root / name, {'d', 'a', 't', 'a'});
  ASSERT_EQ(run_native_tuv(root, "a -q -p " + password + " here.tuv " + name).code, 0);
  Result made = run_tuv(root, "a -q -p " + password + " there.tuv " + name);
  ASSERT_EQ(made.code, 0) << made.output;

  Result opened = run_tuv(root, "x -q -p " + password + " -o out here.tuv");
  EXPECT_EQ(opened.code, 0) << opened.output;
  EXPECT_EQ(read_bytes(root / "out" / name), (std::vector<uint8_t>{'d', 'a', 't', 'a'})) << opened.output;
  Result back = run_native_tuv(root, "x -q -p " + password + " -o back there.tuv");
  EXPECT_EQ(back.code, 0) << back.output;
  EXPECT_EQ(read_bytes(root / "back" / name), (std::vector<uint8_t>{'d', 'a', 't', 'a'})) << back.output;
  EXPECT_EQ(run_native_tuv(root, "t -q -p '" + std::string(6, '?') + "' there.tuv").code, 3);
  // A destination whose name has no narrow form still takes the files.
  const std::string folder = "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0";  // папка
  Result into = run_tuv(root, "x -q -p " + password + " -o " + folder + " here.tuv");
  EXPECT_EQ(into.code, 0) << into.output;
  EXPECT_EQ(read_bytes(root / folder / name), (std::vector<uint8_t>{'d', 'a', 't', 'a'})) << into.output;

  // Entries are selected by the narrow form of a name; where that is the ANSI
  // code page such a name would turn into wildcards, and is refused instead.
  if (under_wine()) {
    Result selected = run_tuv(root, "x -q -p " + password + " -o selected here.tuv " + name);
    EXPECT_EQ(selected.code, 7) << selected.output;
    EXPECT_FALSE(fs::exists(root / "selected"));
  }

  Result empty = run_tuv(root, "a -p '' empty.tuv " + name);
  EXPECT_EQ(empty.code, 7) << empty.output;
  EXPECT_TRUE(contains(empty.output, "the password is empty")) << empty.output;
  EXPECT_FALSE(fs::exists(root / "empty.tuv"));
  fs::remove_all(root);
}

// ---- names the system would misread or could not hold ----------------------------

class TuvUnsafeNames : public TuvEndToEnd {
protected:
  // Extracts the hand-built archive into root/out; what appeared outside out
  // is a failure of its own.
  Result extract_into_out(const archive_test::ArchiveBuilder& b) {
    write_bytes(root / "names.tuv", b.bytes);
    const auto before = tree(root);
    Result result = run_tuv(root, "x --no-prompts -o out names.tuv");
    auto after = tree(root);
    for (auto it = after.begin(); it != after.end();)
      it = it->first.rfind("out/", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_TRUE(after == before) << "something changed outside the destination";
    return result;
  }
};

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Names Windows opens as a device or as a stream of another file (of the
// destination's parent, for "..:stream1") are written under safe names, the
// same on every system; each rename is said, the run goes on to the entries
// behind them and ends with the warning code.
TEST_F(TuvUnsafeNames, DeviceNamesAndStreamsAreRenamedAndTheRunGoesOn) {
  archive_test::ArchiveBuilder b;
  b.main_header();
  for (const char* name : {"NUL.txt", "COM1.log", "con", "dir\\AUX\\a.txt", "..:stream1", "dir\\C:x.txt"})
    b.entry(archive_test::Entry(name, name));
  b.entry(archive_test::Entry("later.txt", "later"));
  b.end_block();
  Result result = extract_into_out(b);
  EXPECT_EQ(result.code, 1) << result.output;
  const std::map<std::string, std::vector<uint8_t>> expected = {
      {"_NUL.txt", bytes_of("NUL.txt")},
      {"_COM1.log", bytes_of("COM1.log")},
      {"_con", bytes_of("con")},
      {"dir/", {}},
      {"dir/_AUX/", {}},
      {"dir/_AUX/a.txt", bytes_of("dir\\AUX\\a.txt")},
      {".._stream1", bytes_of("..:stream1")},
      {"dir/C_x.txt", bytes_of("dir\\C:x.txt")},
      {"later.txt", bytes_of("later")},
  };
  EXPECT_EQ(tree(root / "out"), expected);
  EXPECT_TRUE(contains(result.output, "Unsafe name NUL.txt extracted as _NUL.txt")) << result.output;
  EXPECT_TRUE(contains(result.output, "Unsafe name ..:stream1 extracted as .._stream1")) << result.output;
  EXPECT_TRUE(contains(result.output, "Extracting later.txt")) << result.output;
}

// Names longer than 1023 characters, or too long once joined to the
// destination, are skipped with a message, never cut: config.txt and
// config.bak behind the same long folders do not become one file.
TEST_F(TuvUnsafeNames, OverLongNamesAreSkippedNotCut) {
  std::string folders;
  for (int i = 0; i < 5; i++) folders += std::string(205, char('p' + i)) + "\\";
  std::string for_the_destination;  // 1000 characters: the header holds it, the destination does not
  for (int i = 0; i < 4; i++) for_the_destination += std::string(200, char('f' + i)) + "\\";
  for_the_destination += std::string(1000 - for_the_destination.size(), 'e');
  archive_test::ArchiveBuilder b;
  b.main_header();
  b.entry(archive_test::Entry(folders + "config.txt", "txt"));
  b.entry(archive_test::Entry(folders + "config.bak", "bak"));
  b.entry(archive_test::Entry(for_the_destination, "long"));
  b.entry(archive_test::Entry("after.txt", "after"));
  b.end_block();
  Result result = extract_into_out(b);
  EXPECT_EQ(result.code, 1) << result.output;
  const std::map<std::string, std::vector<uint8_t>> expected = {{"after.txt", bytes_of("after")}};
  EXPECT_EQ(tree(root / "out"), expected);
  for (const std::string& start : {std::string(48, 'p'), std::string(48, 'f')})
    EXPECT_TRUE(contains(result.output, "The name " + start + "... is too long: the entry is skipped"))
        << result.output;
}

// ---- a password typed on a terminal ------------------------------------------------

// Runs tuv with the arguments in the folder on a pseudo-terminal and types the
// answer once the prompt has appeared (Wine draws its blanks as cursor moves:
// the prompt is looked for without them). Returns what the terminal showed; code
// -1 when tuv did not end within a minute.
Result run_tuv_on_terminal(const fs::path& folder, const std::string& arguments, const std::string& prompt,
                           const std::string& answer) {
  Result result{-1, ""};
  int master = -1;
  std::string command = "cd " + quote(folder.string()) + " && exec " + tuv_command() + " " + arguments;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool answered = false;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Wine's helpers may keep the terminal open after tuv has ended: the end of
  // the process, not of the output, ends the loop.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN)) {
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
    }
    if (!answered && contains(result.output, prompt)) {
      // Typed the moment the prompt is seen, as a quick typist would: the
      // echo is off by then, so the answer is neither shown nor lost. Wine's
      // console host still shows and drops what arrives in the instant after
      // the prompt, so under Wine the answer comes a moment later. Enter as
      // a terminal sends it: the line discipline makes it a line feed for a
      // program that reads lines.
      if (under_wine()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::string typed = answer + "\r";
      answered = write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }
    if (ended) break;  // one more read after the end for the last output
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  }
  close(master);
  return result;
}

// ---- writing safely: links planted in the destination, the archive being
// read, outputs that take their names only when complete ----

class TuvSafeWriting : public TuvEndToEnd {};

// Links that somebody has put in the destination, leading out of it: without
// -y they are kept and nothing goes through them; with -y each is replaced
// by what the archive holds, and what they led to stays as it was (its time
// too).
// Under Wine a link to a folder made here is a reparse point to tuv.exe, as
// a junction is on Windows; Wine shows a link to a file as the file and a
// dangling link not at all, so there what must never happen is checked, and
// that a folder link stays.
TEST_F(TuvSafeWriting, PlantedLinksAreNeverFollowed) {
  fs::create_directories(root / "in" / "link");
  write_bytes(root / "in" / "link" / "evil.txt", {'e', 'v', 'i', 'l'});
  write_bytes(root / "in" / "f", {'n', 'e', 'w', ' ', 'f'});
  write_bytes(root / "in" / "x", {'n', 'e', 'w', ' ', 'x'});
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(root / "in" / "link", old_time);
  ASSERT_EQ(run_tuv(root / "in", "a -q ../links.tuv link f x").code, 0);

  const fs::path out = root / "out", outside = root / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  write_bytes(outside / "keep.txt", {'k'});
  write_bytes(outside / "target.txt", {'o', 'u', 't'});
  fs::create_directory_symlink("../outside", out / "link");
  fs::create_symlink("../outside/target.txt", out / "f");
  fs::create_symlink("../outside/new", out / "x");  // dangling
  const auto outside_files = tree(outside);
  const auto outside_time = fs::last_write_time(outside);

  Result kept = run_tuv(root, "x -n -o out links.tuv");
  EXPECT_EQ(kept.code, 9) << kept.output;
  EXPECT_TRUE(contains(kept.output, "Cannot create folder link")) << kept.output;
  EXPECT_TRUE(contains(kept.output, under_wine() ? "Cannot create link\\evil.txt" : "Cannot create link/evil.txt"))
      << kept.output;
  EXPECT_EQ(tree(outside), outside_files);
  EXPECT_EQ(fs::last_write_time(outside), outside_time);
  for (const char* name : {"link", "f", "x"})
    if (!under_wine() || std::string(name) != "x") EXPECT_TRUE(fs::is_symlink(out / name)) << name;

  Result replaced = run_tuv(root, "x -q -y -o out links.tuv");
  EXPECT_EQ(tree(outside), outside_files);
  EXPECT_EQ(fs::last_write_time(outside), outside_time);
  EXPECT_EQ(read_bytes(out / "f"), read_bytes(root / "in" / "f"));
  EXPECT_EQ(read_bytes(out / "x"), read_bytes(root / "in" / "x"));
  EXPECT_FALSE(fs::is_symlink(out / "f"));
  EXPECT_FALSE(fs::is_symlink(out / "x"));
  if (under_wine()) {
    // On Windows a link in the place of a folder stays, and the folder and
    // what lies in it are not created.
    EXPECT_EQ(replaced.code, 9) << replaced.output;
    EXPECT_TRUE(fs::is_symlink(out / "link"));
    return;
  }
  EXPECT_EQ(replaced.code, 0) << replaced.output;
  EXPECT_EQ(tree(out), tree(root / "in"));
  EXPECT_FALSE(fs::is_symlink(out / "link"));
}

// An entry named like the archive, extracted with -y beside it, is refused
// as a file that cannot be created; the archive stays as it was.
TEST_F(TuvSafeWriting, TheArchiveBeingReadIsNotReplaced) {
  fs::create_directories(root / "in");
  write_bytes(root / "in" / "arc.tuv", {'i', 'n', 'n', 'e', 'r'});
  write_bytes(root / "in" / "other.txt", {'o'});
  ASSERT_EQ(run_tuv(root / "in", "a -q ../arc.tuv arc.tuv other.txt").code, 0);
  const std::vector<uint8_t> archive = read_bytes(root / "arc.tuv");
  Result result = run_tuv(root, "x -y arc.tuv");
  EXPECT_EQ(result.code, 9) << result.output;
  EXPECT_TRUE(contains(result.output, "Cannot create arc.tuv")) << result.output;
  EXPECT_EQ(read_bytes(root / "arc.tuv"), archive);
  EXPECT_EQ(read_bytes(root / "other.txt"), (std::vector<uint8_t>{'o'}));
}

// tuv x killed while it writes a large file: under the file's name there is
// the file it was to replace or nothing, never a part of the new one (nor,
// where outputs are given their size first, one with a tail of zeros).
TEST_F(TuvSafeWriting, AKilledExtractionLeavesNoCutFile) {
  fs::create_directories(root / "in");
  std::vector<uint8_t> data(48u << 20);
  std::mt19937 random(13);
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t r = random();
    std::memcpy(&data[i], &r, 4);
  }
  write_bytes(root / "in" / "big.bin", data);
  ASSERT_EQ(run_tuv(root / "in", "a -q -m 0 ../big.tuv big.bin").code, 0);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  const fs::path out = root / "out";
  int killed_while_writing = 0;
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    fs::remove_all(out);
    fs::create_directories(out);
    const bool replacing = round % 2 == 1;
    if (replacing) write_bytes(out / "big.bin", old);
    pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(root.c_str()) != 0) ::_exit(127);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      std::string command = "exec " + tuv_command() + " x -q -y -o out big.tuv";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Killed as soon as the output folder shows that writing has begun.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    int status = 0;
    bool ended = false;
    while (!writing && !ended && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (auto& entry : fs::directory_iterator(out, ec))
        if (entry.path().filename() != "big.bin" || entry.file_size(ec) != old.size()) writing = true;
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (!writing && !ended) ::usleep(200);
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    if (writing && WIFSIGNALED(status)) killed_while_writing++;
    if (replacing || fs::exists(out / "big.bin")) {
      std::vector<uint8_t> left = read_bytes(out / "big.bin");
      EXPECT_TRUE(left == old || left == data) << "a cut file of " << left.size() << " bytes";
    }
    if (WIFSIGNALED(status) && !replacing) EXPECT_FALSE(fs::exists(out / "big.bin"));
  }
  EXPECT_GT(killed_while_writing, 0) << "no round was killed while the file was written";
}

// An archive whose file brings an alternate data stream, both encrypted under
// the password, as the writer stores a file of a system that has streams.
void write_archive_with_stream(const fs::path& path, const std::string& password, const std::string& data,
                               const std::string& stream_name, const std::string& stream) {
  pack::ArchiveOptions options;
  options.password = password;
  options.seed = 3;
  pack::ArchiveWriter writer(options);
  ASSERT_TRUE(static_cast<bool>(writer.create(path.string())));
  ASSERT_TRUE(static_cast<bool>(writer.add_data("secret.txt", data.data(), data.size())));
  ASSERT_TRUE(static_cast<bool>(writer.add_stream(stream_name, std::vector<uint8_t>(stream.begin(), stream.end()))));
  ASSERT_TRUE(static_cast<bool>(writer.finish()));
}

// The password typed at the prompt opens the file and what comes with it: on
// Windows its stream (Wine keeps a stream as a file "name:stream" beside its
// host). Linux has no streams, so there only the file is checked.
TEST(TuvTypedPassword, OpensTheFileAndItsStream) {
  fs::path root = fs::temp_directory_path() / ("tuv-e2e-typed-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  write_archive_with_stream(root / "s.tuv", "s3cret", "the file's own data", "notes", "what the stream holds");
  if (::testing::Test::HasFatalFailure()) return;

  Result run = run_tuv_on_terminal(root, "x -o out s.tuv", "Enter password for secret.txt:", "s3cret");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_FALSE(contains(run.output, "s3cret")) << "the password was shown:\n" << run.output;
  const std::vector<uint8_t> data = read_bytes(root / "out" / "secret.txt");
  EXPECT_EQ(std::string(data.begin(), data.end()), "the file's own data") << run.output;
  if (under_wine()) {
    const std::vector<uint8_t> stream = read_bytes(root / "out" / "secret.txt:notes");
    EXPECT_EQ(std::string(stream.begin(), stream.end()), "what the stream holds") << run.output;
  }
  fs::remove_all(root);
}

}  // namespace
