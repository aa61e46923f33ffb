// The file object: names and the registry, close and close_all, seeks and
// lengths, the file pointer it keeps track of, the write retry and the fatal
// paths (as death tests with the recording host), and names too long for the
// name buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/file.h"
#include "platform/file_os.h"
#include "platform/fs.h"
#include "support/test_host.h"
#include "support/time_stamp.h"
#include "unit/platform/fs_test_folder.h"

namespace fs = std::filesystem;

namespace {

// A handle value no open file has: every call on it fails.
const OsFileHandle BOGUS_HANDLE = 0x7FFFFFF0;

#ifdef _WIN32
const char* const NULL_DEVICE = "NUL";
#else
const char* const NULL_DEVICE = "/dev/null";
#endif

class FileTest : public TempFolderTest {};

// Where the system has the file pointer, asked past the object.
int64_t system_position(const FileHandle& file) {
  int64_t here = -1;
  return os_file_seek(file.handle, 0, SEEK_FROM_CURRENT, &here) ? here : -1;
}

int registry_slot(const FileHandle* file) {
  for (int i = 0; i < OPEN_FILE_SLOTS; i++)
    if (open_file_registry[i] == file) return i;
  return -1;
}

TEST_F(FileTest, CreateWriteOpenRead) {
  FileHandle out;
  ASSERT_TRUE(out.create("data.bin", nullptr));
  EXPECT_TRUE(out.created);
  EXPECT_STREQ(out.name, "data.bin");
  EXPECT_EQ(out.wide_name[0], 0);
  EXPECT_GE(registry_slot(&out), 0);
  out.write("hello world", 11);
  EXPECT_EQ(out.position(), 11);
  EXPECT_TRUE(out.close());
  EXPECT_EQ(registry_slot(&out), -1);
  EXPECT_EQ(read_file("data.bin"), "hello world");

  FileHandle in;
  in.created = true;
  ASSERT_TRUE(in.open("data.bin", nullptr));
  EXPECT_FALSE(in.created);
  char buffer[32] = {};
  EXPECT_EQ(in.read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(in.read_byte(), ' ');
  EXPECT_EQ(in.read(buffer, sizeof buffer), 5);  // the rest
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0);  // end of file
  EXPECT_EQ(in.read_byte(), 0);
  EXPECT_TRUE(in.close());
}

TEST_F(FileTest, WideNamesAreUsedAndStored) {
  const std::u16string wide = u"w\u00efde\u0436.txt";
  FileHandle out;
  ASSERT_TRUE(out.create(nullptr, wide.c_str()));
  EXPECT_EQ(std::u16string(out.wide_name), wide);
  char expected_narrow[PATH_BUFFER];
  ASSERT_TRUE(wide_to_ansi(wide.c_str(), expected_narrow, PATH_BUFFER));
  EXPECT_STREQ(out.name, expected_narrow);  // made from the wide name
  out.write("x", 1);
  EXPECT_TRUE(out.close());
  EXPECT_EQ(read_file(fs::path(wide)), "x");

  // The narrow name is stored as given, but the wide one is opened.
  FileHandle in;
  ASSERT_TRUE(in.open("not on disk", wide.c_str()));
  EXPECT_STREQ(in.name, "not on disk");
  EXPECT_EQ(in.read_byte(), 'x');
  EXPECT_TRUE(in.close_and_delete());  // both names go to the deletion
  EXPECT_FALSE(fs::exists(fs::path(wide)));
}

TEST_F(FileTest, FailedOpenKeepsTheEarlierFile) {
  write_file("first.bin", "1");
  FileHandle file;
  ASSERT_TRUE(file.open("first.bin", nullptr));
  OsFileHandle before = file.handle;
  file.created = true;
  EXPECT_FALSE(file.open("missing.bin", nullptr));
  EXPECT_FALSE(file.created);  // cleared whatever the outcome
  EXPECT_EQ(file.handle, before);
  EXPECT_STREQ(file.name, "first.bin");
  EXPECT_EQ(file.read_byte(), '1');
  EXPECT_TRUE(file.close());

  // A folder is no file to open.
  fs::create_directory("folder");
  EXPECT_FALSE(file.open("folder", nullptr));
}

TEST_F(FileTest, FailedCreateStoresTheNamesButRegistersNothing) {
  FileHandle file;
  EXPECT_FALSE(file.create("no folder\\out.bin", nullptr));
  EXPECT_TRUE(file.created);
  EXPECT_EQ(file.handle, INVALID_FILE_HANDLE);
  EXPECT_STREQ(file.name, "no folder\\out.bin");
  EXPECT_EQ(registry_slot(&file), -1);
}

TEST_F(FileTest, ReportingVariantsLogAndRecord) {
  FileHandle file;
  EXPECT_FALSE(file.open_or_report("missing.bin", nullptr));
  EXPECT_EQ(g_error_state.exit_code, 0);  // opening is no exit-code matter
  EXPECT_FALSE(file.create_or_report("no folder\\x.bin", nullptr));
  EXPECT_EQ(g_error_state.exit_code, EXIT_CREATE);
  EXPECT_EQ(test_host().errors(),
            (std::vector<std::string>{"Cannot open missing.bin", "Cannot create no folder\\x.bin"}));

  ASSERT_TRUE(file.create_or_report("fine.bin", nullptr));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(test_host().errors().size(), 2u);
}

TEST_F(FileTest, DestructorDeletesOnlyWhatItCreated) {
  write_file("kept.bin", "k");
  {
    FileHandle created;
    ASSERT_TRUE(created.create("dropped.bin", nullptr));
    created.write("partial", 7);
    FileHandle opened;
    ASSERT_TRUE(opened.open("kept.bin", nullptr));
  }
  EXPECT_FALSE(fs::exists("dropped.bin"));
  EXPECT_EQ(read_file("kept.bin"), "k");
}

TEST_F(FileTest, ClosedObjects) {
  FileHandle file;
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.close_count, 2u);
  // No system call: even an offset the system rejects succeeds.
  EXPECT_TRUE(file.seek_raw(-5, SEEK_FROM_START));
  EXPECT_TRUE(file.seek_raw(-5, SEEK_FROM_END));
  EXPECT_FALSE(file.is_char_or_pipe());
  // Nothing to write makes no call: no prompt, no fatal error.
  file.write("x", 0);
  EXPECT_EQ(test_host().retry_prompts, 0);
}

class OpenFileTest : public FileTest {
protected:
  void SetUp() override {
    FileTest::SetUp();
    ASSERT_TRUE(file.create("hundred.bin", nullptr));
    file.write(std::string(100, 'h').data(), 100);
  }
  void TearDown() override {
    file.close();
    FileTest::TearDown();
  }
  FileHandle file;
};

TEST_F(OpenFileTest, NegativeOffsetsBecomeAbsoluteSeeks) {
  EXPECT_TRUE(file.seek_raw(-10, SEEK_FROM_END));
  EXPECT_EQ(file.position(), 90);
  EXPECT_TRUE(file.seek_raw(-20, SEEK_FROM_CURRENT));
  EXPECT_EQ(file.position(), 70);
  EXPECT_TRUE(file.seek_raw(5, SEEK_FROM_CURRENT));
  EXPECT_EQ(file.position(), 75);
  // From the start, a negative offset goes to the system, which refuses it.
  EXPECT_FALSE(file.seek_raw(-1, SEEK_FROM_START));
  EXPECT_EQ(file.position(), 75);
  file.report_errors = false;
  EXPECT_FALSE(file.seek(-1, SEEK_FROM_START));
  // Beyond 4 GiB: the high half of the offset arrives.
  const int64_t far = (int64_t{5} << 30) + 7;
  EXPECT_TRUE(file.seek_raw(far, SEEK_FROM_START));
  EXPECT_EQ(file.position(), far);
}

TEST_F(OpenFileTest, LengthKeepsThePosition) {
  ASSERT_TRUE(file.seek(37, SEEK_FROM_START));
  EXPECT_EQ(file.length(), 100);
  EXPECT_EQ(file.position(), 37);
}

TEST_F(OpenFileTest, PreallocateAndTruncate) {
#ifdef _WIN32
  // The file takes its length at once and the pointer goes back to the start.
  EXPECT_TRUE(file.preallocate(5000));
  EXPECT_EQ(file.position(), 0);
  EXPECT_EQ(system_position(file), 0);
  EXPECT_EQ(file.length(), 5000);
#else
  // Here it would only make a sparse file: nothing is done at all.
  EXPECT_FALSE(file.preallocate(5000));
  EXPECT_EQ(file.position(), 100);
  EXPECT_EQ(system_position(file), 100);
  EXPECT_EQ(file.length(), 100);
#endif
  ASSERT_TRUE(file.seek(40, SEEK_FROM_START));
  EXPECT_TRUE(file.truncate());
  EXPECT_EQ(file.length(), 40);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(fs::file_size("hundred.bin"), 40u);
  EXPECT_FALSE(file.preallocate(10));  // closed: nothing to do
}

// ---- the file pointer the object keeps track of -----------------------------

// Every kind of move, each checked against the system's own pointer and
// against the bytes read and written there.
TEST_F(FileTest, TrackedPositionFollowsEveryMove) {
  std::string bytes;
  for (int i = 0; i < 100; i++) bytes += static_cast<char>(i);
  FileHandle file;
  ASSERT_TRUE(file.create("moves.bin", nullptr));
  auto at = [&](int64_t expected) {
    EXPECT_EQ(file.position(), expected);
    EXPECT_EQ(system_position(file), expected);
  };
  file.write(bytes.data(), 100);
  at(100);

  char buffer[32];
  ASSERT_TRUE(file.seek(10, SEEK_FROM_START));
  EXPECT_EQ(file.read(buffer, 5), 5);
  EXPECT_EQ(buffer[0], 10);
  at(15);
  ASSERT_TRUE(file.seek(-3, SEEK_FROM_CURRENT));
  EXPECT_EQ(file.read_byte(), 12);
  ASSERT_TRUE(file.seek(7, SEEK_FROM_CURRENT));
  at(20);
  EXPECT_EQ(file.read_byte(), 20);
  ASSERT_TRUE(file.seek(21, SEEK_FROM_START));  // where it already is
  EXPECT_EQ(file.read_byte(), 21);
  ASSERT_TRUE(file.seek(0, SEEK_FROM_CURRENT));
  at(22);

  // A short read at the end and a read of nothing.
  ASSERT_TRUE(file.seek(-10, SEEK_FROM_END));
  EXPECT_EQ(file.read(buffer, sizeof buffer), 10);
  EXPECT_EQ(buffer[0], 90);
  at(100);
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0);
  at(100);

  ASSERT_TRUE(file.seek(50, SEEK_FROM_START));
  file.write("XY", 2);
  at(52);
  EXPECT_EQ(file.length(), 100);
  at(52);
  ASSERT_TRUE(file.seek(0, SEEK_FROM_END));
  file.write("tail", 4);
  at(104);
  EXPECT_EQ(file.length(), 104);
  ASSERT_TRUE(file.seek(60, SEEK_FROM_START));
  EXPECT_TRUE(file.truncate());
  at(60);
  EXPECT_EQ(file.length(), 60);
  at(60);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(read_file("moves.bin"), bytes.substr(0, 50) + "XY" + bytes.substr(52, 8));
}

// A failed seek leaves the system's pointer where it was, and the next write
// goes there; a closed and reopened object starts from the new file's start
// even when the system hands out the same handle value again.
TEST_F(FileTest, FailedSeeksAndReopeningKeepThePositionRight) {
  write_file("first.bin", std::string(100, 'f'));
  std::string second;
  for (int i = 0; i < 100; i++) second += static_cast<char>('A' + i % 26);
  write_file("second.bin", second);

  FileHandle file;
  ASSERT_TRUE(file.open("first.bin", nullptr, false, true));
  file.report_errors = false;
  ASSERT_TRUE(file.seek(30, SEEK_FROM_START));
  EXPECT_FALSE(file.seek(-1, SEEK_FROM_START));
  file.write("Z", 1);
  EXPECT_EQ(file.position(), 31);
  EXPECT_EQ(system_position(file), 31);
  EXPECT_FALSE(file.seek(-1000, SEEK_FROM_CURRENT));
  file.write("W", 1);
  EXPECT_EQ(file.position(), 32);
  EXPECT_EQ(system_position(file), 32);
  ASSERT_TRUE(file.seek(50, SEEK_FROM_START));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(read_file("first.bin"), std::string(30, 'f') + "ZW" + std::string(68, 'f'));

  ASSERT_TRUE(file.open("second.bin", nullptr));
  EXPECT_EQ(file.position(), 0);
  ASSERT_TRUE(file.seek(50, SEEK_FROM_START));
  EXPECT_EQ(file.read_byte(), second[50]);
  EXPECT_TRUE(file.close());
}

TEST_F(OpenFileTest, SetTimesAndAttributesThroughTheObject) {
  TimeStamp first = make_time(2005, 6, 7, 8);
  TimeStamp later = make_time(2005, 6, 7, 9);
  EXPECT_TRUE(file.set_times(&first, nullptr, nullptr));
  ASSERT_TRUE(file.close());
  fs::file_time_type at_first = fs::last_write_time("hundred.bin");
  ASSERT_TRUE(file.open("hundred.bin", nullptr, false, true));
  TimeStamp unset = later;
  unset.year = 0;
  EXPECT_TRUE(file.set_times(&unset, &unset, &unset));  // nothing takes part
  EXPECT_TRUE(file.set_times(&later, nullptr, nullptr));
  ASSERT_TRUE(file.close());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time("hundred.bin") -
                                                             at_first)
                .count(),
            3600);

  EXPECT_TRUE(file.set_attributes(ATTR_READONLY));
  EXPECT_TRUE(get_attributes("hundred.bin", nullptr) & ATTR_READONLY);
  EXPECT_TRUE(file.set_attributes(0));
  EXPECT_FALSE(get_attributes("hundred.bin", nullptr) & ATTR_READONLY);
}

TEST_F(FileTest, CharacterDevicesAndPipes) {
  FileHandle device;
  ASSERT_TRUE(device.open(NULL_DEVICE, nullptr));
  EXPECT_TRUE(device.is_char_or_pipe());
  EXPECT_TRUE(device.close());
  write_file("plain.bin", "p");
  FileHandle plain;
  ASSERT_TRUE(plain.open("plain.bin", nullptr));
  EXPECT_FALSE(plain.is_char_or_pipe());
  EXPECT_TRUE(plain.close());
}

TEST_F(FileTest, CloseFailure) {
  write_file("a.bin", "a");
  FileHandle file;
  ASSERT_TRUE(file.open("a.bin", nullptr));
  const OsFileHandle real = file.handle;

  // Outside close_all a failed close frees the slot and invalidates the handle.
  file.handle = BOGUS_HANDLE;
  file.report_errors = false;
  EXPECT_FALSE(file.close());
  EXPECT_EQ(file.handle, INVALID_FILE_HANDLE);
  EXPECT_EQ(registry_slot(&file), -1);
  EXPECT_EQ(file.close_count, 1u);

  // Inside close_all the slot stays, and close_all says so.
  file.handle = real;
  file.report_errors = true;
  open_file_registry[0] = &file;
  FileHandle bad;
  bad.handle = BOGUS_HANDLE;
  open_file_registry[1] = &bad;
  EXPECT_FALSE(FileHandle::close_all());
  EXPECT_EQ(open_file_registry[0], nullptr);
  EXPECT_EQ(open_file_registry[1], &bad);
  EXPECT_FALSE(bad.report_errors);
  EXPECT_FALSE(file.report_errors);
  EXPECT_EQ(file.handle, INVALID_FILE_HANDLE);
  EXPECT_EQ(closing_all, 0);
  open_file_registry[1] = nullptr;
}

TEST_F(FileTest, CloseAllDeletesUnfinishedOutputsAndKeepsInputs) {
  write_file("input.bin", "in");
  FileHandle unfinished, finished, input;
  ASSERT_TRUE(unfinished.create("unfinished.bin", nullptr));
  unfinished.write("half", 4);
  ASSERT_TRUE(finished.create("finished.bin", nullptr));
  ASSERT_TRUE(finished.close());
  ASSERT_TRUE(input.open("input.bin", nullptr));

  EXPECT_TRUE(FileHandle::close_all());
  EXPECT_FALSE(fs::exists("unfinished.bin"));
  EXPECT_TRUE(fs::exists("finished.bin"));
  EXPECT_EQ(read_file("input.bin"), "in");
  EXPECT_EQ(input.handle, INVALID_FILE_HANDLE);
  EXPECT_EQ(unfinished.handle, INVALID_FILE_HANDLE);
  for (FileHandle* slot : open_file_registry) EXPECT_EQ(slot, nullptr);
}

TEST_F(FileTest, FileBeyondTheRegistryIsNotSeenByCloseAll) {
  std::vector<std::unique_ptr<FileHandle>> files;
  for (int i = 0; i <= OPEN_FILE_SLOTS; i++) {
    files.push_back(std::make_unique<FileHandle>());
    ASSERT_TRUE(files.back()->create(("f" + std::to_string(i)).c_str(), nullptr)) << i;
  }
  for (int i = 0; i < OPEN_FILE_SLOTS; i++) ASSERT_EQ(open_file_registry[i], files[i].get());
  FileHandle* last = files.back().get();
  EXPECT_EQ(registry_slot(last), -1);

  EXPECT_TRUE(FileHandle::close_all());
  for (int i = 0; i < OPEN_FILE_SLOTS; i++) EXPECT_FALSE(fs::exists("f" + std::to_string(i))) << i;
  EXPECT_NE(last->handle, INVALID_FILE_HANDLE);  // untouched, still open
  last->write("z", 1);
  EXPECT_TRUE(last->close());
  EXPECT_EQ(read_file("f256"), "z");
}

TEST_F(FileTest, WriteFailureWithReportingOffIsSilent) {
  write_file("readonly-open.bin", "r");
  FileHandle file;
  ASSERT_TRUE(file.open("readonly-open.bin", nullptr));  // no update: writing fails
  file.report_errors = false;
  file.write("abc", 3);
  EXPECT_EQ(test_host().retry_prompts, 0);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(read_file("readonly-open.bin"), "r");
}

TEST_F(FileTest, VeryLongNamesAreRefused) {
  const std::string narrow(5000, 'n');
  const std::u16string wide(5000, u'w');
  const std::string just_too_long(1024, 'j');
  FileHandle file;
  EXPECT_FALSE(file.open(narrow.c_str(), nullptr));
  EXPECT_FALSE(file.open(nullptr, wide.c_str()));
  EXPECT_FALSE(file.open("short", wide.c_str()));
  EXPECT_FALSE(file.create(just_too_long.c_str(), nullptr));
  EXPECT_EQ(file.name[0], 0);  // nothing a later close_and_delete could hit
  EXPECT_FALSE(file.create(nullptr, wide.c_str()));
  EXPECT_EQ(file.wide_name[0], 0);
  EXPECT_FALSE(file.close_and_delete());
  EXPECT_FALSE(file.create_or_report(narrow.c_str(), nullptr));
  EXPECT_EQ(g_error_state.exit_code, EXIT_CREATE);
  ASSERT_EQ(test_host().errors().size(), 1u);
  EXPECT_EQ(test_host().errors()[0].rfind("Cannot create nnnn", 0), 0u);
  EXPECT_TRUE(fs::is_empty(fs::current_path()));
  for (FileHandle* slot : open_file_registry) EXPECT_EQ(slot, nullptr);

  // 1023 characters is the longest name there is: accepted and stored whole.
  const std::string longest(1023, 'o');
  FileHandle edge;
  edge.open(longest.c_str(), nullptr);  // the system may refuse it; no matter
  edge.create(longest.c_str(), nullptr);
  EXPECT_EQ(std::string(edge.name), longest);
  edge.close();
}

// ---- fatal paths -------------------------------------------------------------

// A failure with reporting on is said once and kept as the file's failure,
// which stops the run: the file then reads and writes nothing and says
// nothing more, so that its users only forward it.
TEST_F(FileTest, ReadFailureIsReportedOnceAndKept) {
  FileHandle file;
  file.handle = BOGUS_HANDLE;
  file.report_errors = false;
  char buffer[8];
  EXPECT_EQ(file.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(file.failure, STATUS_OK);  // a plain result
  file.report_errors = true;
  text_copy(file.name, "broken.bin");
  EXPECT_EQ(file.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(file.failure, STATUS_FATAL);
  EXPECT_EQ(file.read(buffer, sizeof buffer), -1);
  file.write("x", 1);  // no write-error question either
  EXPECT_EQ(test_host().retry_prompts, 0);
  EXPECT_EQ(test_host().errors(), std::vector<std::string>{"Read error in the file broken.bin"});
  EXPECT_EQ(g_error_state.exit_code, 0);  // recorded by the host's end of the run
  file.handle = INVALID_FILE_HANDLE;
}

TEST_F(FileTest, CloseAndSeekFailuresAreReportedAndKept) {
  {
    FileHandle file;
    file.handle = BOGUS_HANDLE;
    EXPECT_FALSE(file.close());
    EXPECT_EQ(file.failure, STATUS_FATAL);
    EXPECT_EQ(test_host().errors(), std::vector<std::string>{"File close error"});
  }
  reset_test_host();
  write_file("s.bin", "s");
  FileHandle file;
  ASSERT_TRUE(file.open("s.bin", nullptr));
  EXPECT_FALSE(file.seek(-1, SEEK_FROM_START));
  EXPECT_EQ(file.failure, STATUS_FATAL);
  EXPECT_EQ(test_host().errors(), std::vector<std::string>{"Seek error in the file s.bin"});
  char byte;
  EXPECT_EQ(file.read(&byte, 1), -1);  // nothing more from a failed file
  EXPECT_EQ(test_host().errors().size(), 1u);
  EXPECT_TRUE(file.close());
  ASSERT_TRUE(file.open("s.bin", nullptr));  // a new open starts clean
  EXPECT_EQ(file.failure, STATUS_OK);
  EXPECT_EQ(file.read(&byte, 1), 1);
  EXPECT_TRUE(file.close());
}

// Cancel on the write-error question is the write error: asked once, the
// rest of the writes go nowhere, and the stopped run's end removes the
// unfinished output while it keeps the input and what was finished before.
TEST_F(FileTest, CancelledWriteStopsAndTheRunsEndRemovesUnfinishedOutputs) {
  write_file("input.bin", "in");
  test_host().retry_answers = {false};
  {
    FileHandle finished;
    finished.create("finished.bin", nullptr);
    finished.write("done", 4);
    finished.close();
  }
  FileHandle output;  // still open when the run stops
  output.create("unfinished.bin", nullptr);
  output.write("some", 4);
  FileHandle input;
  input.open("input.bin", nullptr);
  input.write("x", 1);  // opened for reading only
  EXPECT_EQ(input.failure, STATUS_WRITE);
  input.write("y", 1);
  EXPECT_EQ(test_host().retry_prompts, 1);
  EXPECT_EQ(test_host().errors(),
            std::vector<std::string>{"Write error in the file input.bin. Probably the disk is full"});
  EXPECT_EQ(test_host_end_stopped_run(input.failure), EXIT_WRITE);
  EXPECT_EQ(read_file("finished.bin"), "done");
  EXPECT_FALSE(fs::exists("unfinished.bin"));
  EXPECT_EQ(read_file("input.bin"), "in");
}

// A file written under a temporary name is reported under the name it is for.
TEST_F(FileTest, ErrorsNameTheReportedName) {
  write_file("part.bin", "in");
  FileHandle file;
  file.open("part.bin", nullptr);
  file.report_name = "final.bin";
  file.write("x", 1);  // opened for reading only
  EXPECT_EQ(file.failure, STATUS_WRITE);
  EXPECT_EQ(test_host().errors(),
            std::vector<std::string>{"Write error in the file final.bin. Probably the disk is full"});
}

// An exclusive create never takes a name that is there, a link among them,
// and never changes what has it.
TEST_F(FileTest, ExclusiveCreateRefusesATakenName) {
  write_file("taken.bin", "old");
  {
    FileHandle file;
    EXPECT_FALSE(file.create("taken.bin", nullptr, true));
  }
  EXPECT_EQ(read_file("taken.bin"), "old");
#ifndef _WIN32
  fs::create_symlink("elsewhere.bin", "dangling");
  {
    FileHandle file;
    EXPECT_FALSE(file.create("dangling", nullptr, true));
  }
  EXPECT_FALSE(fs::exists("elsewhere.bin"));
  // Nor is a folder of a relative name reached through a link.
  fs::create_directories("real");
  fs::create_directory_symlink("real", "linked");
  {
    FileHandle file;
    EXPECT_FALSE(file.create("linked\\x.bin", nullptr, true));
    EXPECT_TRUE(file.create("real\\x.bin", nullptr, true));
  }
  EXPECT_TRUE(fs::is_empty("real"));  // the object removed what it created
#endif
  FileHandle file;
  ASSERT_TRUE(file.create("free.bin", nullptr, true));
  file.write("new", 3);
  file.close();
  EXPECT_EQ(read_file("free.bin"), "new");
}

// The same file is the same under each of its names, and only then.
TEST_F(FileTest, SameFileIsTheFileNotTheName) {
  write_file("a.bin", "same");
  write_file("copy.bin", "same");
  FileHandle file;
  ASSERT_TRUE(file.open("a.bin", nullptr));
  EXPECT_TRUE(file.is_same_file("a.bin", nullptr));
  EXPECT_TRUE(file.is_same_file(".\\a.bin", nullptr));
  EXPECT_FALSE(file.is_same_file("copy.bin", nullptr));
  EXPECT_FALSE(file.is_same_file("missing.bin", nullptr));
  std::error_code failed;
  fs::create_hard_link("a.bin", "second.bin", failed);
  if (!failed) EXPECT_TRUE(file.is_same_file("second.bin", nullptr));
  file.close();
  EXPECT_FALSE(file.is_same_file("a.bin", nullptr));  // nothing open
}

// ---- the read buffer ---------------------------------------------------------

// Random reads, seeks, writes and truncations on a buffered and an unbuffered
// object over two copies of the same file: every result, every byte read and
// the files afterwards must be the same. Small buffers put the buffer's
// edges everywhere.
TEST_F(FileTest, ReadBufferBehavesLikeTheSystemCalls) {
  for (uint32_t buffer_size : {1u, 7u, 64u, 4096u}) {
    SCOPED_TRACE(buffer_size);
    std::string content(3000, 0);
    uint32_t seed = 12345 + buffer_size;
    auto next = [&seed](uint32_t range) {
      seed = seed * 1103515245 + 12345;
      return (seed >> 8) % range;
    };
    for (char& c : content) c = char(next(256));
    write_file("plain.bin", content);
    write_file("buffered.bin", content);
    FileHandle plain, buffered;
    ASSERT_TRUE(plain.open("plain.bin", nullptr, false, true));
    ASSERT_TRUE(buffered.open("buffered.bin", nullptr, false, true));
    ASSERT_TRUE(buffered.use_read_buffer(buffer_size));
    std::vector<char> a(600), b(600);
    for (int step = 0; step < 3000; step++) {
      SCOPED_TRACE(step);
      switch (next(9)) {
        case 0: case 1: case 2: case 3: {
          int32_t n = int32_t(next(step % 50 == 0 ? 600 : 40));
          int32_t got = plain.read(a.data(), n);
          ASSERT_EQ(buffered.read(b.data(), n), got);
          ASSERT_EQ(std::string(a.data(), size_t(got)), std::string(b.data(), size_t(got)));
          break;
        }
        case 4: {
          int64_t to = int64_t(next(3200));
          ASSERT_EQ(buffered.seek(to, SEEK_FROM_START), plain.seek(to, SEEK_FROM_START));
          break;
        }
        case 5: {
          int64_t by = int64_t(next(200)) - 100;
          if (plain.position() + by < 0) by = 0;
          ASSERT_EQ(buffered.seek(by, SEEK_FROM_CURRENT), plain.seek(by, SEEK_FROM_CURRENT));
          break;
        }
        case 6: {
          int64_t back = -int64_t(next(100));
          ASSERT_EQ(buffered.seek(back, SEEK_FROM_END), plain.seek(back, SEEK_FROM_END));
          break;
        }
        case 7: {
          char bytes[5] = {char(step), 'w', 'r', 'i', 't'};
          uint32_t n = 1 + next(5);
          plain.write(bytes, n);
          buffered.write(bytes, n);
          break;
        }
        default:
          if (step % 97 == 0) {
            ASSERT_EQ(buffered.truncate(), plain.truncate());
          } else {
            ASSERT_EQ(buffered.length(), plain.length());
          }
      }
      ASSERT_EQ(buffered.position(), plain.position());
      ASSERT_EQ(system_position(plain), plain.position());
    }
    ASSERT_TRUE(plain.close());
    ASSERT_TRUE(buffered.close());
    EXPECT_EQ(read_file("buffered.bin"), read_file("plain.bin"));
  }
}

#ifndef _WIN32
// ---- pipes, and failures the system does not produce on demand (POSIX seam) --

class SeamTest : public FileTest {
protected:
  void TearDown() override {
    posix_file_calls = posix_file_calls_default;
    FileTest::TearDown();
  }
};

int write_calls = 0;

// The first call writes half and the second fails, as a disk that fills up
// mid-write does; afterwards the disk has room again.
ssize_t half_then_fail(int fd, const void* buffer, size_t size) {
  write_calls++;
  if (write_calls == 1) return ::write(fd, buffer, size / 2);
  if (write_calls == 2) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buffer, size);
}

TEST_F(SeamTest, RetryAfterAPartialWriteRewritesTheWholeBuffer) {
  FileHandle file;
  ASSERT_TRUE(file.create("retry.bin", nullptr));
  file.write("HEAD", 4);
  std::string body;
  for (int i = 0; i < 1000; i++) body += static_cast<char>('a' + i % 26);

  write_calls = 0;
  posix_file_calls.write = half_then_fail;
  test_host().retry_answers = {true};
  // The pointer is known to the object before the failure.
  ASSERT_TRUE(file.seek(4, SEEK_FROM_START));
  file.write(body.data(), static_cast<uint32_t>(body.size()));
  EXPECT_EQ(test_host().retry_prompts, 1);
  EXPECT_EQ(write_calls, 3);
  EXPECT_EQ(file.position(), 1004);
  EXPECT_EQ(system_position(file), 1004);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(read_file("retry.bin"), "HEAD" + body);
  ASSERT_FALSE(test_host().lines.empty());
  EXPECT_EQ(test_host().lines.back().text,
            "prompt: Write error in the file retry.bin. Probably the disk is full");
}

// With reporting off a write that stops half-way is left as it is; the object
// must then ask the system where the pointer went.
TEST_F(SeamTest, PartialWriteWithReportingOffLeavesThePointerWhereTheSystemHasIt) {
  FileHandle file;
  ASSERT_TRUE(file.create("half.bin", nullptr));
  file.report_errors = false;
  ASSERT_TRUE(file.seek(0, SEEK_FROM_START));
  write_calls = 0;
  posix_file_calls.write = half_then_fail;
  file.write(std::string(1000, 'h').data(), 1000);
  EXPECT_EQ(write_calls, 2);
  EXPECT_EQ(file.position(), 500);
  EXPECT_EQ(system_position(file), 500);
  file.write("!", 1);
  EXPECT_EQ(file.position(), 501);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(read_file("half.bin"), std::string(500, 'h') + "!");
}

// A pipe has no position: seeking fails, and reading makes none up.
TEST_F(FileTest, PipesHaveNoPosition) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abc", 3), 3);
  FileHandle file;
  file.handle = ends[0];
  file.report_errors = false;
  EXPECT_FALSE(file.seek_raw(0, SEEK_FROM_START));
  char buffer[2];
  EXPECT_EQ(file.read(buffer, 2), 2);
  EXPECT_EQ(file.position(), -1);
  EXPECT_FALSE(file.seek_raw(2, SEEK_FROM_START));
  EXPECT_EQ(file.read_byte(), 'c');
  EXPECT_TRUE(file.close());
  ::close(ends[1]);
}

ssize_t refuse_large_reads(int fd, void* buffer, size_t size) {
  if (size > static_cast<size_t>(PIPE_READ_CHUNK)) {
    errno = EINVAL;
    return -1;
  }
  return ::read(fd, buffer, size);
}

int read_calls = 0;
ssize_t counted_read(int fd, void* buffer, size_t size) {
  read_calls++;
  return ::read(fd, buffer, size);
}

// Small reads and short hops forward, as a reader walking headers makes them,
// cost one system call per buffer; a read as large as the buffer goes
// straight through.
TEST_F(SeamTest, ReadBufferSparesSystemCalls) {
  write_file("headers.bin", std::string(10000, 'h'));
  posix_file_calls.read = counted_read;
  read_calls = 0;
  FileHandle file;
  ASSERT_TRUE(file.open("headers.bin", nullptr));
  ASSERT_TRUE(file.use_read_buffer(4096));
  char bytes[4096];
  for (int i = 0; i < 100; i++) {  // 7 + 33 bytes read, 20 skipped: 6,000 bytes
    ASSERT_EQ(file.read(bytes, 7), 7);
    ASSERT_EQ(file.read(bytes, 33), 33);
    ASSERT_TRUE(file.seek(20, SEEK_FROM_CURRENT));
  }
  EXPECT_EQ(read_calls, 2);
  EXPECT_EQ(file.position(), 6000);
  ASSERT_TRUE(file.seek(4096, SEEK_FROM_START));  // the start of what is held
  EXPECT_EQ(read_calls, 2);
  ASSERT_TRUE(file.seek(0, SEEK_FROM_START));
  ASSERT_EQ(file.read(bytes, 4096), 4096);
  EXPECT_EQ(read_calls, 3);
  ASSERT_EQ(file.read(bytes, 10), 10);
  EXPECT_EQ(read_calls, 4);
  EXPECT_EQ(file.position(), 4106);
  EXPECT_TRUE(file.close());
}

TEST_F(SeamTest, PipeReadIsRetriedWithASmallerSize) {
  posix_file_calls.read = refuse_large_reads;
  std::vector<char> buffer(30000, 1);

  FileHandle device;
  ASSERT_TRUE(device.open("/dev/zero", nullptr));
  EXPECT_EQ(device.read(buffer.data(), 30000), PIPE_READ_CHUNK);
  EXPECT_EQ(buffer[PIPE_READ_CHUNK - 1], 0);
  EXPECT_EQ(buffer[PIPE_READ_CHUNK], 1);
  EXPECT_TRUE(device.close());

  // A regular file gets no second try.
  write_file("regular.bin", std::string(30000, 'r'));
  FileHandle regular;
  ASSERT_TRUE(regular.open("regular.bin", nullptr));
  regular.report_errors = false;
  EXPECT_EQ(regular.read(buffer.data(), 30000), -1);
  EXPECT_EQ(regular.read(buffer.data(), PIPE_READ_CHUNK), PIPE_READ_CHUNK);
  EXPECT_TRUE(regular.close());
}
#endif

}  // namespace
