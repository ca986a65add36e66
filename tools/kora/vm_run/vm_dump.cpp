// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_dump.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <sstream>
#include <stdexcept>

#include "lib/s3save/s3save_data.h"
#include "sim/debug_print.h"
#include "tools/kora/description/boot_plan.h"
#include "tools/kora/render/names.h"
#include "uefi/status.h"

namespace kora::cli {
namespace {

constexpr std::uint16_t kStopAnnouncePort = 0xE0;
constexpr const char *kLinuxTag = "LNUX";

class Payload {
 public:
  Payload(std::vector<std::uint8_t> bytes, std::string where) : bytes_(std::move(bytes)), where_(std::move(where)) {}

  template <class T>
  T fixed() {
    T value;
    take(&value, sizeof value);
    return value;
  }
  std::vector<std::uint8_t> bytes(std::size_t count) {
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
  void take(void *out, std::size_t count) {
    if (count > bytes_.size() - at_) {
      fail("a record of " + std::to_string(bytes_.size()) + " bytes, too short for its fields");
    }
    if (count == 0) return;
    std::memcpy(out, bytes_.data() + at_, count);
    at_ += count;
  }

  std::vector<std::uint8_t> bytes_;
  std::string where_;
  std::size_t at_ = 0;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The argument slots with every string conversion's slot pointing at a
// host string that names the VM address: the formatter must never read
// memory through an address of the other machine.
class Slots {
 public:
  Slots(const std::string &format, std::vector<std::uint64_t> slots) : slots_(std::move(slots)) {
    std::size_t slot = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '%') continue;
      ++i;
      while (i < format.size() && (format[i] == '-' || format[i] == '0')) ++i;
      if (i < format.size() && format[i] == '*') {
        ++slot;
        ++i;
      }
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
      while (i < format.size() && (format[i] == 'l' || format[i] == 'L')) ++i;
      if (i >= format.size()) break;
      const char c = format[i];
      if (c == 'a' || c == 's') {
        if (slot < slots_.size()) {
          const std::string name = "<VM string at " + hex(slots_[slot], 16) + ">";
          if (c == 'a') {
            ascii_.push_back(name);
            slots_[slot] = reinterpret_cast<std::uint64_t>(ascii_.back().c_str());
          } else {
            wide_.emplace_back(name.begin(), name.end());
            slots_[slot] = reinterpret_cast<std::uint64_t>(wide_.back().c_str());
          }
        }
        ++slot;
      } else if (std::strchr("diuxXcpr", c) != nullptr) {
        ++slot;
      }
    }
    // Conversions beyond the recorded slots read zeros, never past them.
    slots_.resize(std::max(slots_.size(), slot) + 1, 0);
  }
  VA_LIST list() { return reinterpret_cast<VA_LIST>(slots_.data()); }

 private:
  std::vector<std::uint64_t> slots_;
  std::deque<std::string> ascii_;
  std::deque<std::u16string> wide_;
};

VmMessage message_of(Payload &p) {
  const auto fixed = p.fixed<KORA_VM_DUMP_MESSAGE>();
  if (fixed.SlotCount > KORA_VM_MAX_SLOTS) p.fail("more argument slots than a message has");
  std::vector<std::uint64_t> slots(fixed.SlotCount);
  for (std::uint64_t &slot : slots) slot = p.fixed<std::uint64_t>();
  const std::vector<std::uint8_t> text = p.bytes(fixed.FormatLength);
  p.done();
  const std::string format(text.begin(), text.end());
  Slots args(format, std::move(slots));
  return {fixed.Seq, fixed.Level, sim::format_message(format.c_str(), args.list()).text};
}

}  // namespace

VmDump parse_vm_dump(const std::string &log) {
  VmDump dump;
  std::istringstream in(log);
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::size_t at = line.find(KORA_VM_DUMP_PREFIX);
    if (at == std::string::npos) continue;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::string rest = line.substr(at + std::strlen(KORA_VM_DUMP_PREFIX));
    const std::string tag = rest.substr(0, 4);
    const std::string where = "debug console log line " + std::to_string(number) + " (" + printable(tag) + ")";
    if (rest.size() < 4 || (rest.size() > 4 && rest[4] != ' ')) {
      throw std::runtime_error(where + ": not a dump record");
    }
    const std::string digits = rest.size() > 5 ? rest.substr(5) : "";
    if (digits.size() % 2 != 0) throw std::runtime_error(where + ": an odd number of hex digits");
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
      if (hi < 0 || lo < 0) throw std::runtime_error(where + ": a character that is no hex digit");
      bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    Payload p(std::move(bytes), where);

    if (tag == "BEGN") {
      const auto begin = p.fixed<KORA_VM_DUMP_BEGIN>();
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
      m.buffer = p.bytes(m.fixed.BufferBytes);
      m.s3_table = p.bytes(m.fixed.S3TableBytes);
      dump.smm.push_back(std::move(m));
    } else if (tag == "STOP") {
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
      const std::vector<std::uint8_t> text = p.rest();
      (tag == "NOTE" ? dump.notes : dump.failures).push_back(printable(std::string(text.begin(), text.end())));
    } else if (tag == "END_") {
      dump.end = p.fixed<KORA_VM_DUMP_END>();
    } else if (tag == kLinuxTag) {
      dump.linux_starts.push_back(p.fixed<KORA_VM_DUMP_LINUX>());
    } else {
      p.fail("a tag this kora does not know");
    }
    p.done();
  }
  return dump;
}

BootOutcome vm_outcome(const VmDump &dump, const PlatformDescription &d, const BootOptions &options) {
  BootOutcome out;
  out.platform_name = d.name;
  out.platform_source = d.source;
  out.options = options;
  const std::vector<PlanStep> plan = boot_plan(d, options);

  // Steps as the application carried them out; a stop ends the run inside
  // its action, which then has no STEP record.
  std::vector<std::size_t> image_steps;
  for (const KORA_VM_DUMP_STEP &s : dump.steps) {
    if (s.Index >= plan.size()) throw std::runtime_error("the dump has a step beyond the data file's actions");
    BootStep step{plan[s.Index].what, std::nullopt, s.StartSeq + 1, s.EndSeq - 1};
    if (s.Kind == KORA_VM_ACTION_START_IMAGE) {
      image_steps.push_back(out.steps.size());
      step.status = EFI_ERROR(s.LoadStatus) ? s.LoadStatus : s.Status;
      if (EFI_ERROR(s.LoadStatus)) out.problems.push_back(step.what + ": OVMF could not load the image (" + status_name(s.LoadStatus) + ")");
    } else if (s.Kind == KORA_VM_ACTION_INSTALL && EFI_ERROR(s.Status)) {
      out.problems.push_back(step.what + ": the test application could not install it (" + status_name(s.Status) + ")");
    }
    if (s.Kind == KORA_VM_ACTION_RECORD_S3_TABLE) {
      if (s.Status == EFI_SUCCESS) {
        out.s3.table_recorded = true;
        out.s3.end_offset = d.s3_table->end_offset;
        out.s3.boundary_offset = d.s3_table->boundary_offset;
      } else {
        out.s3.table_not_recorded = "token 455 names no S3 private data, so no driver can record a table";
      }
    }
    out.steps.push_back(step);
  }
  if (dump.stop) {
    if (dump.stop->Action < plan.size()) {
      const std::uint64_t first = out.steps.empty() ? 1 : out.steps.back().last_seq + 1;
      if (plan[dump.stop->Action].kind == PlanStep::Kind::StartImage) image_steps.push_back(out.steps.size());
      out.steps.push_back({plan[dump.stop->Action].what, std::nullopt, first, UINT64_MAX});
    }
    out.ended_early = "the fatal-error stop for " + hex(dump.stop->Code, 8) +
                      " holds the machine (the probe answered 0, so the stop never returns)";
  } else if (!dump.failures.empty()) {
    out.ended_early = "the test application stopped: " + dump.failures.front();
  } else if (!dump.end) {
    out.ended_early = dump.begun ? "the VM's dump was cut before its end (the VM died or timed out)"
                                 : "the test application wrote no dump (it did not start or could not read the data file)";
  }
  auto step_of = [&out](std::uint64_t seq) -> std::size_t {
    for (std::size_t i = 0; i < out.steps.size(); ++i) {
      if (seq <= out.steps[i].last_seq) return i;
    }
    return out.steps.empty() ? 0 : out.steps.size() - 1;
  };

  for (const VmMessage &m : dump.messages) out.messages.push_back({m.seq, m.level, m.text, step_of(m.seq)});
  for (const sim::IoAccess &a : dump.ports) {
    if (!a.write || (a.port != sim::kPostCodePort && a.port != kStopAnnouncePort)) continue;
    out.port_writes.push_back({a.seq, a.tsc, a.port, a.width, a.value, step_of(a.seq)});
  }
  out.fatal_stops = find_fatal_stops(dump.ports, dump.cpuid, step_of);

  // The tables are built at the driver's entry when the ACPI table
  // protocol is there, else when it appears.
  std::size_t table_step = image_steps.empty() ? 0 : image_steps.front();
  for (std::size_t i = 0; i < plan.size() && i < out.steps.size(); ++i) {
    if (plan[i].kind == PlanStep::Kind::Install && plan[i].protocol == PlatformProtocolId::AcpiTable) {
      if (image_steps.empty() || i > image_steps.front()) table_step = i;
    }
  }
  for (const std::vector<std::uint8_t> &bytes : dump.tables) {
    InstalledTable t;
    t.bytes = bytes;
    t.info = decode_table(bytes);
    t.step = table_step;
    out.tables.push_back(std::move(t));
  }

  out.heap_protocol = !dump.heap.empty();
  for (const VmHeapNode &n : dump.heap) {
    out.heap_buffers.push_back({n.fixed.BufferHandle, n.fixed.BufferSize, n.fixed.Persist, n.fixed.InUse,
                                n.fixed.Signature, "not seen in the VM", n.data, std::nullopt});
  }

  S3State &s3 = out.s3;
  s3.preset = d.pcd.s3_private_data;
  if (dump.s3 && dump.s3->fixed.Address != 0) {
    QelS3LibPrivateData data;
    std::memcpy(&data, dump.s3->fixed.Data, sizeof data);
    s3.private_data = true;
    s3.boot_script_locked = data.BootScriptLocked;
    s3.table_closed = data.TableClosed;
    std::copy(std::begin(data.Reserved), std::end(data.Reserved), s3.reserved.begin());
    s3.table_base_set = data.TableBase != 0;
    if (!dump.s3->table.empty()) s3.table_after = dump.s3->table;
    s3.table_freed = s3.table_recorded && dump.s3->table.empty();
  }
  for (const VmSmmMessage &m : dump.smm) {
    SmmClose close;
    close.seq = m.fixed.Seq;
    if (m.fixed.Size != ~0ull) close.size = m.fixed.Size;
    close.bytes = m.buffer.size();
    if (m.buffer.size() >= sizeof(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE)) {
      S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE raw;
      std::memcpy(&raw, m.buffer.data(), sizeof raw);
      close.header_guid = guid_name(raw.HeaderGuid);
      close.message_length = raw.MessageLength;
      close.function = raw.Message.Function;
      close.reserved = raw.Message.Reserved;
      close.names_private_data = dump.s3 && raw.Message.PrivateData == dump.s3->fixed.Address;
    }
    s3.messages.push_back(close);
  }

  for (std::size_t i = 0; i < image_steps.size(); ++i) {
    ImageRole role;
    role.image = static_cast<unsigned>(i + 1);
    role.step = image_steps[i];
    for (const KORA_VM_DUMP_PCD &a : dump.pcd) {
      role.created_private_data |= a.Set != 0 && a.Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA && a.Value != 0 &&
                                   step_of(a.Seq) == role.step;
    }
    for (std::size_t t = 0; t < out.tables.size(); ++t) {
      if (out.tables[t].step == role.step) role.tables.push_back(t);
    }
    out.images.push_back(role);
  }

  std::vector<std::string> vm_problems = std::move(out.problems);
  judge_boot(out, d);
  out.problems.insert(out.problems.end(), vm_problems.begin(), vm_problems.end());
  for (const std::string &failure : dump.failures) out.problems.push_back("the test application failed: " + failure);
  return out;
}

}  // namespace kora::cli
