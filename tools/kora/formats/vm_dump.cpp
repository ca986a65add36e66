// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/vm_dump.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "lib/diag/debug_format.h"
#include "sim/debug_print.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

// Reads the debug console log line by line, passes over lines without the dump prefix and turns
// the hex digits of the others into bytes. A Payload walks the bytes of one record: the branch for
// its tag takes the fixed structure first, then the parts whose sizes that structure states. A
// malformed record ends the whole parse with an exception that names its line. Whether the dump
// began and ended is only recorded in the result, for the caller to judge.
constexpr const char *kLinuxTag = "LNUX";

// A forward-only reader of one record. at_ never passes the size of bytes_, which keeps the
// subtractions of the two from wrapping; each read is checked before it moves at_.
class Payload {
 public:
  Payload(std::vector<std::uint8_t> bytes, std::string where) : bytes_(std::move(bytes)), where_(std::move(where)) {}

  // Copies the bytes straight into a T, so T must be trivially copyable and laid out exactly as
  // the record was written.
  template <class T>
  T fixed() {
    T value;
    take(&value, sizeof value);
    return value;
  }
  std::vector<std::uint8_t> bytes(std::size_t count) {
    // Checked before the allocation: a count is the record's own claim.
    check(count);
    std::vector<std::uint8_t> out(count);
    take(out.data(), count);
    return out;
  }
  std::vector<std::uint8_t> rest() { return bytes(bytes_.size() - at_); }
  void done() const {
    if (at_ != bytes_.size()) fail(std::to_string(bytes_.size() - at_) + " bytes more than its fields");
  }
  [[noreturn]] void fail(const std::string &problem) const {
    throw std::runtime_error(where_ + ": " + problem);
  }

 private:
  void check(std::size_t count) const {
    // Compared with what is left instead of adding count to at_, a sum that a huge count could
    // wrap.
    if (count > bytes_.size() - at_) {
      fail("a record of " + std::to_string(bytes_.size()) + " bytes, too short for its fields");
    }
  }
  void take(void *out, std::size_t count) {
    check(count);
    // An empty vector's data() may be null, and memcpy requires valid pointers even for a size of
    // 0.
    if (count == 0) return;
    std::memcpy(out, bytes_.data() + at_, count);
    at_ += count;
  }

  std::vector<std::uint8_t> bytes_;
  std::string where_;
  std::size_t at_ = 0;
};

// Returns -1 for any other character; callers must test for it before they combine two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A message's recorded slots. A string argument is an address of the VM:
// named, never read, so that no value of the other machine is ever taken
// for a pointer here.
class DumpArguments final : public sim::FormatArguments {
 public:
  explicit DumpArguments(const std::vector<std::uint64_t> &slots) : slots_(slots) {}

  // Beyond the recorded slots (the application records at most
  // KORA_VM_MAX_SLOTS), zeros.
  std::uint64_t next() override { return at_ < slots_.size() ? slots_[at_++] : 0; }
  std::string string(std::uint64_t address, bool, std::size_t, std::vector<std::string> &) override {
    return "<VM string at " + hex(address, 16) + ">";
  }

 private:
  // A reference, so the slots must outlive this object; message_of keeps both in the same scope.
  const std::vector<std::uint64_t> &slots_;
  std::size_t at_ = 0;
};

VmMessage message_of(Payload &p) {
  const auto fixed = p.fixed<KORA_VM_DUMP_MESSAGE>();
  // Checked before the vector is sized, since the count is only what the record claims.
  if (fixed.SlotCount > KORA_VM_MAX_SLOTS) p.fail("more argument slots than a message has");
  std::vector<std::uint64_t> slots(fixed.SlotCount);
  for (std::uint64_t &slot : slots) slot = p.fixed<std::uint64_t>();
  const std::vector<std::uint8_t> text = p.bytes(fixed.FormatLength);
  p.done();
  const std::string format(text.begin(), text.end());
  // The slots must be as many as the format takes, up to the maximum, or values would be paired
  // with the wrong conversions. A format that takes none but comes with one slot is refused; one
  // that takes more than the maximum must come with exactly the maximum.
  const std::size_t takes = DebugFormatSlotCount(format.data(), format.size());
  if (fixed.SlotCount != std::min<std::size_t>(takes, KORA_VM_MAX_SLOTS)) {
    p.fail(std::to_string(fixed.SlotCount) + " argument slots for a format that takes " + std::to_string(takes));
  }
  DumpArguments args(slots);
  return {fixed.Seq, fixed.Level, sim::format_message(format, args).text};
}

}  // namespace

VmDump parse_vm_dump(const std::string &log) {
  VmDump dump;
  std::istringstream in(log);
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The prefix may stand anywhere in the line, so other output ahead of it does not hide the
    // record.
    const std::size_t at = line.find(KORA_VM_DUMP_PREFIX);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + std::strlen(KORA_VM_DUMP_PREFIX));
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
    const std::string tag = rest.substr(0, 4);
    const std::string where = "debug console log line " + std::to_string(number) + " (" + printable(tag) + ")";
    // A record is a four-character tag, alone or followed by a space and the digits. A tag alone
    // has an empty payload, which suits only a record without fixed fields, such as an empty NOTE.
    if (rest.size() < 4 || (rest.size() > 4 && rest[4] != ' ')) {
      throw std::runtime_error(where + ": not a dump record");
    }
    const std::string digits = rest.size() > 5 ? rest.substr(5) : "";
    if (digits.size() % 2 != 0) throw std::runtime_error(where + ": an odd number of hex digits");
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Two digits make a byte, the high one first: 2A is 2 << 4 | 10, which is 42.
      const int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
      if (hi < 0 || lo < 0) throw std::runtime_error(where + ": a character that is no hex digit");
      bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    Payload p(std::move(bytes), where);

    if (tag == "BEGN") {
      const auto begin = p.fixed<KORA_VM_DUMP_BEGIN>();
      // Compared as soon as this record is read, ahead of the records after it, whose layouts may
      // differ between versions.
      if (begin.Version != KORA_VM_DUMP_VERSION) {
        p.fail("dump version " + std::to_string(begin.Version) + ", this kora reads version " +
               std::to_string(KORA_VM_DUMP_VERSION) + ": the test application and kora are of different builds");
      }
      dump.begun = true;
    } else if (tag == "WDRW") {
      dump.withdrawn.push_back(p.fixed<KORA_VM_DUMP_WITHDRAW>());
    } else if (tag == "STEP") {
      dump.steps.push_back(p.fixed<KORA_VM_DUMP_STEP>());
    } else if (tag == "DMSG") {
      dump.messages.push_back(message_of(p));
    } else if (tag == "PORT") {
      const auto r = p.fixed<KORA_VM_DUMP_PORT>();
      // The values fill the simulation's type by position, so their order must follow its
      // declaration. Any nonzero Write counts as true.
      dump.ports.push_back({r.Seq, r.Tsc, r.Port, r.Width, r.Write != 0, r.Value});
    } else if (tag == "MSR_") {
      const auto r = p.fixed<KORA_VM_DUMP_MSR>();
      dump.msrs.push_back({r.Seq, r.Tsc, r.Index, r.Write != 0, r.Value});
    } else if (tag == "CPID") {
      const auto r = p.fixed<KORA_VM_DUMP_CPUID>();
      sim::CpuidCall call;
      call.seq = r.Seq;
      call.leaf = r.Leaf;
      call.ebx = r.Ebx;
      call.ecx = r.Ecx;
      call.out = {r.OutEax, r.OutEbx, r.OutEcx, r.OutEdx};
      call.si = r.Si;
      dump.cpuid.push_back(call);
    } else if (tag == "PCD_") {
      dump.pcd.push_back(p.fixed<KORA_VM_DUMP_PCD>());
    } else if (tag == "SMMC") {
      VmSmmMessage m;
      m.fixed = p.fixed<KORA_VM_DUMP_SMM>();
      // The buffer and the S3 table follow the fixed part in this order, so the two reads cannot
      // be swapped.
      m.buffer = p.bytes(m.fixed.BufferBytes);
      m.s3_table = p.bytes(m.fixed.S3TableBytes);
      dump.smm.push_back(std::move(m));
    } else if (tag == "STOP") {
      // A second STOP replaces the first, as do a second S3PD and END_; records kept in vectors
      // are appended in the order of the log.
      dump.stop = p.fixed<KORA_VM_DUMP_STOP>();
    } else if (tag == "TABL") {
      const auto r = p.fixed<KORA_VM_DUMP_TABLE>();
      dump.tables.push_back(p.bytes(r.Length));
    } else if (tag == "HEAP") {
      VmHeapNode node;
      node.fixed = p.fixed<KORA_VM_DUMP_HEAP>();
      node.data = p.bytes(node.fixed.DataBytes);
      dump.heap.push_back(std::move(node));
    } else if (tag == "S3PD") {
      VmS3 s3;
      s3.fixed = p.fixed<KORA_VM_DUMP_S3>();
      s3.table = p.bytes(s3.fixed.TableBytes);
      dump.s3 = std::move(s3);
    } else if (tag == "NOTE" || tag == "FAIL") {
      // The text has no length field: it is whatever the record holds, possibly nothing.
      const std::vector<std::uint8_t> text = p.rest();
      (tag == "NOTE" ? dump.notes : dump.failures).push_back(printable(std::string(text.begin(), text.end())));
    } else if (tag == "END_") {
      dump.end = p.fixed<KORA_VM_DUMP_END>();
    } else if (tag == kLinuxTag) {
      dump.linux_starts.push_back(p.fixed<KORA_VM_DUMP_LINUX>());
    } else {
      // An unknown tag stops the parse instead of being skipped, so a new kind of record needs a
      // branch here before a log may contain it.
      p.fail("a tag this kora does not know");
    }
    // Runs after every branch: bytes left over mean that the record is not laid out as it was
    // read.
    p.done();
  }
  return dump;
}

}  // namespace kora::cli
