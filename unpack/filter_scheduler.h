// The filters of an LZ stream and the window ranges waiting for them: a
// record brings a program or reuses one by number and names a range; once the
// range is decoded, the window's flush runs the filters over it and their
// result replaces it in the output. The LZ decoder owns one scheduler.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/runtime.h"
#include "unpack/filter_vm.h"

// A program sent once and reusable by number.
struct FilterDefinition {
  FilterProgram program;
  uint32_t exec_count;   // how many later records reused it
  uint32_t last_length;  // block length of its last use
};

// One use of a definition on one window range, waiting until the range is
// decoded.
struct PendingFilter {
  uint32_t block_start;
  uint32_t block_length;
  uint32_t exec_count;
  // The range starts where unflushed data lies only after the window turns:
  // the next flush leaves this filter alone once.
  bool next_window;
  FilterProgram program;  // runs the definition's commands with its own data
};

// What the filters have run and may still run (bounded as filter_vm.h says):
// what is left of the current file's floor and of the floor shared by the
// files since the owner last set it (for each archive; VM_SHARED_STEP_FLOOR
// at first), and over the decoder's life the runs, the steps taken and the
// runs not made. The owner reads and sets them through the LZ decoder.
struct FilterWork {
  uint32_t filter_run_count;
  int32_t file_steps_left;
  int32_t shared_steps_left;
  uint64_t filter_step_count;
  uint32_t filter_skip_count;
};

// What the filters of one range gave: the bytes that replace it in the
// output, and the window position after the range.
struct FilteredRange {
  const uint8_t* data;
  uint32_t size;
  uint32_t end;
};

class FilterScheduler {
public:
  FilterScheduler();
  ~FilterScheduler();
  FilterScheduler(const FilterScheduler&) = delete;
  FilterScheduler& operator=(const FilterScheduler&) = delete;

  // Drops every definition and pending filter.
  void discard();
  // Takes one record's flags and body (the body is read as at most the first
  // VM_CODE_LIMIT bytes); its range starts relative to write_pos, the window's
  // next position, and flushed_pos is the first one not yet output. False on
  // an invalid record, or with out_of_memory set when memory ran out.
  bool add(uint32_t flags, const uint8_t* body, uint32_t body_length, uint32_t write_pos, uint32_t flushed_pos);

  // The window's flush asks for the filters in record order. next_in_range
  // finds, from *index on, the first filter whose range starts within the
  // size bytes from border (passing over, once, those that wait for the
  // window to turn) and gives its index and start; false when none is left.
  bool next_in_range(size_t* index, uint32_t border, uint32_t size, uint32_t* start);
  // Runs the filter at *index, whose range starts at the border with size
  // bytes decoded from there, then the filters on the same range whose length
  // is the previous result's size, each on that result; moves *index past
  // them. written: output so far, which the programs see. False, and the
  // filter left waiting, while its range is not decoded completely.
  bool run_ready(size_t* index, const uint8_t* window, uint32_t size, uint64_t written, FilterWork* work,
                 FilteredRange* result);

  FilterVm vm;
  // Entries of pending are in record order; an empty entry is null.
  GrowArray<FilterDefinition*> definitions;
  GrowArray<PendingFilter*> pending;
  uint32_t last_filter;
  uint32_t pending_count;  // non-empty entries of pending
  // What the definitions and pending filters hold, counted the same on every
  // platform; a record that would take it past the budget is refused.
  uint32_t held_bytes;
  bool out_of_memory;  // an allocation failed; the owner reports it

private:
  FilterDefinition* choose_definition(uint32_t flags, VmBits* bits, bool* is_new);
  bool read_program(VmBits* bits, FilterProgram* program);
  void insert_pending(PendingFilter* filter);
  void remove_pending(size_t index);
  void run(PendingFilter* filter, uint64_t written, FilterWork* work);
};
