// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/model/compare.h"

#include <algorithm>

#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

constexpr std::uint32_t kTableHeapHandle = 0xD007;

// The first offset at which the two differ, or the shorter one's size when
// it is the start of the other.
std::size_t first_difference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
  const std::size_t common = std::min(a.size(), b.size());
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin());
}

class Differences {
 public:
  Differences(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {}

  template <class T, class Show>
  void field(const std::string &what, const T &a, const T &b, Show show) {
    if (!(a == b)) lines_.push_back(what + ": " + a_ + " " + show(a) + ", " + b_ + " " + show(b));
  }
  void field(const std::string &what, const std::string &a, const std::string &b) {
    field(what, a, b, [](const std::string &s) { return "\"" + printable(s) + "\""; });
  }
  void number(const std::string &what, std::uint64_t a, std::uint64_t b) {
    field(what, a, b, [](std::uint64_t v) { return hex(v); });
  }
  void flag(const std::string &what, bool a, bool b) {
    field(what, a, b, [](bool v) { return std::string(v ? "yes" : "no"); });
  }
  void bytes(const std::string &what, const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
    if (a == b) return;
    const std::size_t first = first_difference(a, b);
    std::size_t differing = 0;
    for (std::size_t i = first; i < std::min(a.size(), b.size()); ++i) differing += a[i] != b[i];
    std::string line = what + ": ";
    if (a.size() != b.size()) {
      line += a_ + " " + std::to_string(a.size()) + " bytes, " + b_ + " " + std::to_string(b.size()) + " bytes";
      if (differing != 0) line += "; ";
    }
    if (differing != 0) {
      line += std::to_string(differing) + " bytes differ, the first at offset " + hex(first) + " (" + a_ + " " +
              hex(a[first], 2) + ", " + b_ + " " + hex(b[first], 2) + ")";
    }
    lines_.push_back(line);
  }
  void add(std::string line) { lines_.push_back(std::move(line)); }
  const std::string &a() const { return a_; }
  const std::string &b() const { return b_; }
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::string a_, b_;
  std::vector<std::string> lines_;
};

std::string count_of(std::size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

template <class T, class Each>
void lists(Differences &out, const std::string &what, const std::vector<T> &a, const std::vector<T> &b,
           const char *one, const char *many, Each each) {
  if (a.size() != b.size()) {
    out.add(what + ": " + out.a() + " " + count_of(a.size(), one, many) + ", " + out.b() + " " +
            count_of(b.size(), one, many));
  }
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) each(what + " " + std::to_string(i + 1), a[i], b[i]);
}

std::string status_text(const std::optional<std::uint64_t> &status) {
  return status ? status_name(*status) : std::string("none");
}

const HeapBuffer *heap_buffer(const BootOutcome &boot, std::uint32_t handle) {
  for (const HeapBuffer &b : boot.heap_buffers) {
    if (b.handle == handle) return &b;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> compare_boots(const BootOutcome &a, const BootOutcome &b, const std::string &a_name,
                                       const std::string &b_name) {
  Differences out(a_name, b_name);
  lists(out, "boot step", a.steps, b.steps, "step", "steps", [&](const std::string &what, const BootStep &x,
                                                                  const BootStep &y) {
    out.field(what, x.what, y.what);
    out.field(what + " (" + x.what + ") result", status_text(x.status), status_text(y.status),
              [](const std::string &s) { return s; });
  });
  out.flag("the boot ended early", a.ended_early.has_value(), b.ended_early.has_value());
  lists(out, "debug message", a.messages, b.messages, "message", "messages",
        [&](const std::string &what, const BootMessage &x, const BootMessage &y) {
          out.field(what + " level", debug_level_name(x.level), debug_level_name(y.level),
                    [](const std::string &s) { return s; });
          out.field(what, x.text, y.text);
        });
  lists(out, "port write", a.port_writes, b.port_writes, "write", "writes",
        [&](const std::string &what, const PortWrite &x, const PortWrite &y) {
          auto show = [](const PortWrite &w) { return hex(w.port, 2) + " <- " + hex(w.value, w.width * 2); };
          if (x.port != y.port || x.width != y.width || x.value != y.value) {
            out.add(what + ": " + out.a() + " " + show(x) + ", " + out.b() + " " + show(y));
          }
        });
  lists(out, "fatal-error stop", a.fatal_stops, b.fatal_stops, "stop", "stops",
        [&](const std::string &what, const FatalStop &x, const FatalStop &y) {
          out.number(what + " code", x.code, y.code);
          out.flag(what + " returned", x.returned, y.returned);
        });
  lists(out, "installed table", a.tables, b.tables, "table", "tables",
        [&](const std::string &what, const InstalledTable &x, const InstalledTable &y) {
          out.bytes(what + " bytes", x.bytes, y.bytes);
        });

  lists(out, "heap buffer", a.heap_buffers, b.heap_buffers, "buffer", "buffers",
        [&](const std::string &what, const HeapBuffer &x, const HeapBuffer &y) {
          out.number(what + " handle", x.handle, y.handle);
          const std::string name = what + " (" + hex(x.handle, 8) + ")";
          out.number(name + " size", x.size, y.size);
          out.number(name + " persist", x.persist, y.persist);
          out.number(name + " in use", x.in_use, y.in_use);
          out.number(name + " signature", x.signature, y.signature);
          out.bytes(name + " contents", x.contents, y.contents);
        });

  const S3State &s = a.s3, &t = b.s3;
  out.flag("S3 private data", s.private_data, t.private_data);
  out.number("S3 BootScriptLocked", s.boot_script_locked, t.boot_script_locked);
  out.number("S3 TableClosed", s.table_closed, t.table_closed);
  out.bytes("S3 Reserved", {s.reserved.begin(), s.reserved.end()}, {t.reserved.begin(), t.reserved.end()});
  out.flag("S3 TableBase set", s.table_base_set, t.table_base_set);
  out.flag("S3 table recorded", s.table_recorded, t.table_recorded);
  out.flag("S3 table freed", s.table_freed, t.table_freed);
  out.flag("S3 table still allocated", s.table_after.has_value(), t.table_after.has_value());
  if (s.table_after && t.table_after) out.bytes("S3 table bytes", *s.table_after, *t.table_after);
  lists(out, "close-table message", s.messages, t.messages, "message", "messages",
        [&](const std::string &what, const SmmClose &x, const SmmClose &y) {
          out.field(what + " CommSize", x.size, y.size, [](const std::optional<std::uint64_t> &v) {
            return v ? hex(*v) : std::string("(no size)");
          });
          out.number(what + " bytes", x.bytes, y.bytes);
          out.field(what + " HeaderGuid", x.header_guid, y.header_guid);
          out.number(what + " MessageLength", x.message_length, y.message_length);
          out.number(what + " Function", x.function, y.function);
          out.number(what + " Reserved", x.reserved, y.reserved);
          out.flag(what + " names the private data", x.names_private_data, y.names_private_data);
        });
  return out.take();
}

std::vector<std::string> compare_published_and_kept(const BootOutcome &vm) {
  std::vector<std::string> lines;
  const HeapBuffer *kept = heap_buffer(vm, kTableHeapHandle);
  for (std::size_t i = 0; i < vm.tables.size(); ++i) {
    const std::vector<std::uint8_t> &published = vm.tables[i].bytes;
    const std::string which = "the table OVMF published" + (vm.tables.size() > 1 ? " (" + std::to_string(i + 1) + ")" : "");
    if (kept == nullptr) {
      lines.push_back(which + " has no copy in heap buffer 0xD007");
      continue;
    }
    const std::vector<std::uint8_t> &copy = kept->contents;
    const std::size_t first = first_difference(published, copy);
    if (first < published.size()) {
      lines.push_back(which + " differs from the driver's copy in heap buffer 0xD007 (" +
                      std::to_string(published.size()) + " and " + std::to_string(copy.size()) +
                      " bytes, first difference at offset " + hex(first) + ")");
    }
  }
  return lines;
}

}  // namespace kora::cli
