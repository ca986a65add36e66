// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/model/compare.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "tools/kora/render/names.h"

namespace kora::model {
namespace {

using cli::hex;
using cli::printable;

// The quotation marks go around the result of printable, so an empty string still shows as a
// visible "" in a difference line.
std::string quoted(const std::string &s) { return "\"" + printable(s) + "\""; }
std::string number(std::uint64_t v) { return hex(v); }
std::string yes_no(bool v) { return v ? "yes" : "no"; }
std::string decimal(std::uint64_t v) { return std::to_string(v); }

// An absent status is a value of its own here: it prints as "none" and, in field, differs from
// every status that is present.
std::string status_text(const std::optional<std::uint64_t> &status) {
  return status ? cli::status_name(*status) : std::string("none");
}

// The first offset at which the two differ, or the shorter one's size when
// it is the start of the other.
std::size_t first_difference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
  // Bounding the search by the shorter vector keeps mismatch from reading past the end of b, which
  // it is given only a start for.
  const std::size_t common = std::min(a.size(), b.size());
  // With {1, 2, 3} and {1, 9}, common is 2 and the result is 1. With {1, 2} and {1, 2, 3} no byte
  // differs, so mismatch stops at common and the result is 2, which is no valid index into the
  // shorter vector.
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin());
}

// Collects the differences of one pair of values. With `count_only` it
// only counts them (the alignment's test of equality), building no text.
class Diff {
 public:
  // The two strings are the names of the runs, put before each value in a line; they are not the
  // values compared. In count-only mode they are not read by the methods that build lines, so
  // align passes empty ones.
  Diff(std::string a, std::string b, bool count_only = false) : a_(std::move(a)), b_(std::move(b)), count_only_(count_only) {}

  // The other typed helpers go through this one, apart from bytes and add. T needs only
  // operator==, and show is called just for a value that goes into a line, so equal values cost no
  // formatting. A differing pair gives one line such as "image 1 number: A 1, B 2".
  template <class T, class Show>
  void field(const std::string &what, const T &x, const T &y, Show show) {
    if (x == y) return;
    ++count_;
    if (!count_only_) lines_.push_back(what + ": " + a_ + " " + show(x) + ", " + b_ + " " + show(y));
  }
  void text(const std::string &what, const std::string &x, const std::string &y) { field(what, x, y, quoted); }
  // The qualified name is needed: inside the class, plain number means this method and hides the
  // free function that formats the value.
  void number(const std::string &what, std::uint64_t x, std::uint64_t y) { field(what, x, y, model::number); }
  void flag(const std::string &what, bool x, bool y) { field(what, x, y, yes_no); }
  void index(const std::string &what, std::size_t x, std::size_t y) { field(what, x, y, decimal); }
  // Two vectors count as one difference however many bytes differ, and the line sums them up: the
  // sizes if they are unequal, then the number of differing bytes within the common length and the
  // first of them.
  void bytes(const std::string &what, const std::vector<std::uint8_t> &x, const std::vector<std::uint8_t> &y) {
    if (x == y) return;
    ++count_;
    if (count_only_) return;
    // The bytes before this offset are equal, so the count below can start here. When one vector
    // is the start of the other, the offset equals the shorter size, the loop does not run and
    // differing stays 0.
    const std::size_t first = first_difference(x, y);
    std::size_t differing = 0;
    for (std::size_t i = first; i < std::min(x.size(), y.size()); ++i) differing += x[i] != y[i];
    std::string line = what + ": ";
    // For 4 and 6 bytes that agree in the first 4, the line holds the sizes alone. If the byte at
    // offset 1 differs as well, "; 1 bytes differ, the first at offset" and both values follow.
    if (x.size() != y.size()) {
      line += a_ + " " + std::to_string(x.size()) + " bytes, " + b_ + " " + std::to_string(y.size()) + " bytes";
      if (differing != 0) line += "; ";
    }
    // This test also guards the indexing below: a nonzero count means that first lies inside both
    // vectors. With equal sizes the count cannot be 0 here, since equal vectors returned at the
    // top, so the line has at least one of its two halves.
    if (differing != 0) {
      line += std::to_string(differing) + " bytes differ, the first at offset " + hex(first) + " (" + a_ + " " +
              hex(x[first], 2) + ", " + b_ + " " + hex(y[first], 2) + ")";
    }
    lines_.push_back(line);
  }
  // A field inside a record that one of the runs may not observe.
  template <class T, class Each>
  void part(const std::string &what, const Part<T> &x, const Part<T> &y, Each each) {
    // If either side was not observed, nothing is counted and no line is written. For align, two
    // records that differ only in such a part are therefore equal. The whole parts of an outcome
    // are treated otherwise: compare lists those it had to leave out.
    if (x.is_observed() && y.is_observed()) each(what, x.value(), y.value());
  }
  // For callers that have found a difference themselves and worded it: it is counted without any
  // check.
  void add(std::string line) {
    ++count_;
    if (!count_only_) lines_.push_back(std::move(line));
  }

  const std::string &a() const { return a_; }
  const std::string &b() const { return b_; }
  bool count_only() const { return count_only_; }
  std::size_t count() const { return count_; }
  // Moves the lines out, so it is to be called once, after the last comparison; the count is left
  // as it was.
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::string a_, b_;
  bool count_only_;
  // Goes up in both modes. Outside count-only mode each increase comes with one line in lines_.
  std::size_t count_ = 0;
  std::vector<std::string> lines_;
};

// The shape shared by the functions that compare one kind of record: where to report, the label to
// begin each line with, then the first run's record and the second's. align calls them to test
// equality and list calls them again for the text, so a field added to one of them affects the
// pairing as well as the report.
template <class T>
using Fields = std::function<void(Diff &, const std::string &, const T &, const T &)>;

// The pairs of a longest common subsequence of equal records (by every
// compared field), with the records between two pairs matched up in order
// as replaced ones and the rest left alone: {i, j}, {i, none}, {none, j}.
template <class T>
std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> align(const std::vector<T> &a,
                                                                                    const std::vector<T> &b,
                                                                                    const Fields<T> &fields) {
  // Equality is whatever the record's field function finds no difference in, so pairing and
  // reporting cannot disagree about which fields matter.
  auto equal = [&](const T &x, const T &y) {
    Diff d("", "", true);
    fields(d, "", x, y);
    return d.count() == 0;
  };
  const std::size_t n = a.size(), m = b.size();
  // length[i][j]: of the longest common subsequence of a[i..] and b[j..].
  std::vector<std::vector<std::uint32_t>> length(n + 1, std::vector<std::uint32_t>(m + 1, 0));
  // Keeps the outcome of each comparison for the walk below, which would otherwise have to run the
  // field functions again. Time and memory grow with n times m.
  std::vector<std::vector<bool>> same(n, std::vector<bool>(m, false));
  // Both loops run from the end because an entry needs its neighbours at i + 1 and j + 1. The
  // extra row and column stay 0, the length for an empty rest. The index is tested before it is
  // lowered, as an unsigned one cannot go below 0.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      same[i][j] = equal(a[i], b[j]);
      // For a = [P, Q] and b = [Q], length[1][0] is 1 since the Qs match, and length[0][0] is
      // max(1, 0) = 1: dropping P loses nothing.
      length[i][j] = same[i][j] ? length[i + 1][j + 1] + 1 : std::max(length[i + 1][j], length[i][j + 1]);
    }
  }
  std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> pairs;
  // Indices passed over since the last match, still waiting to be paired with each other by flush.
  std::vector<std::size_t> only_a, only_b;
  // With only_a = {1, 2} and only_b = {1}, this gives {1, 1} and then {2, none}: one changed
  // record and one that only the first run has. It must run before a match is added, or the pairs
  // would leave the order of the records.
  auto flush = [&] {
    const std::size_t both = std::min(only_a.size(), only_b.size());
    for (std::size_t k = 0; k < both; ++k) pairs.push_back({only_a[k], only_b[k]});
    for (std::size_t k = both; k < only_a.size(); ++k) pairs.push_back({only_a[k], std::nullopt});
    for (std::size_t k = both; k < only_b.size(); ++k) pairs.push_back({std::nullopt, only_b[k]});
    only_a.clear();
    only_b.clear();
  };
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    // Taking a match at once is never worse than skipping: leaving out a single record can shorten
    // the common subsequence by one at most, and the match makes up for that one.
    if (i < n && j < m && same[i][j]) {
      flush();
      pairs.push_back({i++, j++});
    } else if (j == m || (i < n && length[i + 1][j] >= length[i][j + 1])) {
      only_a.push_back(i++);
    } else {
      only_b.push_back(j++);
    }
  }
  // Records after the last match are still waiting at this point; without this call a difference
  // at the very end would be lost.
  flush();
  return pairs;
}

// Compares two sequences of records so that one inserted or missing record does not make all the
// later ones differ. `what` labels each line, `one` and `many` are the nouns for the totals, and
// `show` describes a record that has no counterpart.
template <class T>
void list(Diff &out, const std::string &what, const std::vector<T> &a, const std::vector<T> &b, const char *one,
          const char *many, const Fields<T> &fields, const std::function<std::string(const T &)> &show) {
  if (out.count_only()) {
    if (a.size() != b.size()) out.add("");
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) fields(out, "", a[i], b[i]);
    return;
  }
  // Equal pairs come through here too and add nothing, as their field function finds no
  // difference. Replaced pairs yield a line for each differing field.
  for (const auto &[i, j] : align(a, b, fields)) {
    if (i && j) {
      // Numbered as the first run counts them.
      fields(out, what + " " + std::to_string(*i + 1), a[*i], b[*j]);
    } else if (i) {
      out.add(what + " " + std::to_string(*i + 1) + ": only " + out.a() + " has it: " + show(a[*i]));
    } else {
      // This number counts in the second run, unlike those of the other lines, so the label says
      // whose record it is.
      out.add(what + " " + std::to_string(*j + 1) + " of " + out.b() + ": only " + out.b() + " has it: " + show(b[*j]));
    }
  }
  // The totals come on top of the lines for single records, for example "boot step: A 3 steps, B 1
  // step".
  if (a.size() != b.size()) {
    auto count = [&](std::size_t k) { return std::to_string(k) + " " + (k == 1 ? one : many); };
    out.add(what + ": " + out.a() + " " + count(a.size()) + ", " + out.b() + " " + count(b.size()));
  }
}

// --- The fields of each record, as the comparison names them.

void step_fields(Diff &d, const std::string &w, const Step &x, const Step &y) {
  // The lines after this one carry the first run's text in their label, even when the two texts
  // differ.
  d.text(w, x.what, y.what);
  // The last branch takes whatever kind is not named before it, so a new StepKind would be shown
  // as the ready-to-boot signal until it gets a branch.
  d.field(w + " (" + x.what + ") kind", x.kind, y.kind, [](StepKind k) {
    return std::string(k == StepKind::Install       ? "install"
                       : k == StepKind::StartImage  ? "image start"
                       : k == StepKind::RecordS3Table ? "S3 table record"
                                                      : "ready-to-boot signal");
  });
  // Two levels of absence: an unobserved result is skipped by part, while an observed one without
  // a status is compared and shown as "none".
  d.part(w + " (" + x.what + ") result", x.result, y.result,
         [&](const std::string &name, const std::optional<std::uint64_t> &p, const std::optional<std::uint64_t> &q) {
           d.field(name, p, q, status_text);
         });
  d.part(w + " (" + x.what + ") load status", x.load_status, y.load_status,
         [&](const std::string &name, std::uint64_t p, std::uint64_t q) {
           d.field(name, p, q, [](std::uint64_t s) { return cli::status_name(s); });
         });
}

void image_fields(Diff &d, const std::string &w, const Image &x, const Image &y) {
  // The image number is compared and shown as stored, whereas step and table indices are stored
  // from 0 and shown from 1.
  d.index(w + " number", x.image, y.image);
  d.index(w + " entry step", x.step + 1, y.step + 1);
  d.part(w + " heap buffer list", x.heap_list, y.heap_list, [&](const std::string &name, HeapListRole p, HeapListRole q) {
    d.field(name, p, q, [](HeapListRole r) {
      return std::string(r == HeapListRole::Published ? "published" : r == HeapListRole::Adopted ? "adopted"
                         : r == HeapListRole::Own     ? "own"
                                                      : "none");
    });
  });
  d.part(w + " created the private data", x.created_private_data, y.created_private_data,
         [&](const std::string &name, bool p, bool q) { d.flag(name, p, q); });
  // The vectors are compared whole, so the order of the indices counts. {0, 2} is shown as "[1,
  // 3]", and no tables as "[]".
  d.part(w + " tables", x.tables, y.tables,
         [&](const std::string &name, const std::vector<std::size_t> &p, const std::vector<std::size_t> &q) {
           d.field(name, p, q, [](const std::vector<std::size_t> &v) {
             std::string s;
             for (std::size_t t : v) s += (s.empty() ? "" : ", ") + std::to_string(t + 1);
             return "[" + s + "]";
           });
         });
}

// Stored step indices start at 0: index 0 reads "step 1", in keeping with the record numbers that
// list prints.
std::string step_name(std::size_t step) { return "step " + std::to_string(step + 1); }

void message_fields(Diff &d, const std::string &w, const Message &x, const Message &y) {
  d.field(w + " level", x.level, y.level, [](std::uint64_t l) { return cli::debug_level_name(l); });
  d.text(w, x.text, y.text);
  d.field(w + " step", x.step, y.step, step_name);
}

void port_fields(Diff &d, const std::string &w, const PortWrite &x, const PortWrite &y) {
  // The value gets two hex digits for each unit of width, so a width of 2 asks for 4 digits and
  // writes of different widths look different.
  auto show = [](const PortWrite &p) { return hex(p.port, 2) + " <- " + hex(p.value, p.width * 2); };
  // Port, width and value make up one difference, since a single line shows the whole write of
  // each run.
  if (x.port != y.port || x.width != y.width || x.value != y.value) {
    d.add(w + ": " + d.a() + " " + show(x) + ", " + d.b() + " " + show(y));
  }
  // Both machines run the same virtual time-stamp counter.
  d.field(w + " time-stamp counter", x.tsc, y.tsc, decimal);
  d.field(w + " step", x.step, y.step, step_name);
}

void stop_fields(Diff &d, const std::string &w, const FatalStop &x, const FatalStop &y) {
  d.number(w + " code", x.code, y.code);
  // A missing value reads "never asked" and so stays distinct from a probe that gave 0.
  d.field(w + " probe SI", x.probe_si, y.probe_si,
          [](const std::optional<std::uint16_t> &v) { return v ? hex(*v, 4) : std::string("never asked"); });
  d.flag(w + " returned", x.returned, y.returned);
  // Compared as a sequence: another order or length is a difference, reported as one line with
  // both lists in full.
  d.field(w + " display", x.display, y.display, [](const std::vector<std::uint32_t> &v) {
    std::string s;
    for (std::uint32_t value : v) s += (s.empty() ? "" : " ") + hex(value, 8);
    return "[" + s + "]";
  });
  d.field(w + " step", x.step, y.step, step_name);
}

void protocol_fields(Diff &d, const std::string &w, const Protocol &x, const Protocol &y) {
  d.text(w + " name", x.name, y.name);
  d.text(w + " GUID", x.guid, y.guid);
  d.field(w + " installed by", x.by_platform, y.by_platform,
          [](bool p) { return std::string(p ? "the platform" : "the driver"); });
  d.field(w + " step", x.step, y.step, step_name);
}

void event_fields(Diff &d, const std::string &w, const Event &x, const Event &y) {
  d.index(w + " image", x.image, y.image);
  d.text(w, x.what, y.what);
  d.number(w + " TPL", x.tpl, y.tpl);
  d.index(w + " times run", x.notifications, y.notifications);
  d.flag(w + " closed", x.closed, y.closed);
}

void heap_buffer_fields(Diff &d, const std::string &w, const HeapBuffer &x, const HeapBuffer &y) {
  d.number(w + " handle", x.handle, y.handle);
  // The remaining labels carry the first run's handle, so that a line tells which buffer it is
  // about. If the handles differ, the line above has already given both.
  const std::string name = w + " (" + hex(x.handle, 8) + ")";
  d.number(name + " size", x.size, y.size);
  d.number(name + " persist", x.persist, y.persist);
  d.number(name + " in use", x.in_use, y.in_use);
  d.number(name + " signature", x.signature, y.signature);
  d.bytes(name + " contents", x.contents, y.contents);
  d.part(name + " memory type", x.memory_type, y.memory_type,
         [&](const std::string &n, const std::string &p, const std::string &q) { d.text(n, p, q); });
  // A step that was observed but is empty differs from a real step and is shown as "none"; one
  // that was not observed is left out by part.
  d.part(name + " step", x.step, y.step,
         [&](const std::string &n, const std::optional<std::size_t> &p, const std::optional<std::size_t> &q) {
           d.field(n, p, q, [](const std::optional<std::size_t> &s) { return s ? step_name(*s) : std::string("none"); });
         });
}

void close_fields(Diff &d, const std::string &w, const CloseTableMessage &x, const CloseTableMessage &y) {
  d.field(w + " CommSize", x.size, y.size,
          [](const std::optional<std::uint64_t> &v) { return v ? hex(*v) : std::string("(no size)"); });
  d.number(w + " bytes", x.bytes, y.bytes);
  // Whether there is a decoded message is compared first. If just one side has one, this line is
  // the whole report of it, because the block below dereferences both and runs only when both are
  // present.
  d.flag(w + " holds a whole message", x.fields.has_value(), y.fields.has_value());
  if (x.fields && y.fields) {
    const cli::CloseTableFields &p = *x.fields, &q = *y.fields;
    d.text(w + " HeaderGuid", p.header_guid, q.header_guid);
    d.text(w + " HeaderGuid name", p.header_guid_name, q.header_guid_name);
    d.number(w + " MessageLength", p.message_length, q.message_length);
    d.number(w + " Function", p.function, q.function);
    d.number(w + " Reserved", p.reserved, q.reserved);
  }
  d.flag(w + " names the private data", x.names_private_data, y.names_private_data);
}

// Two tables pair up as equal when their bytes agree, and also key and step where both runs
// observed them. Identical bytes installed at different steps therefore still give a difference.
void table_fields(Diff &d, const std::string &w, const Table &x, const Table &y) {
  d.bytes(w + " bytes", x.bytes, y.bytes);
  d.part(w + " key", x.key, y.key, [&](const std::string &n, std::uint64_t p, std::uint64_t q) { d.number(n, p, q); });
  d.part(w + " step", x.step, y.step,
         [&](const std::string &n, std::size_t p, std::size_t q) { d.field(n, p, q, step_name); });
}

// Gives Diff::text the signature of Fields, so that list can take plain strings as its records.
void string_fields(Diff &d, const std::string &w, const std::string &x, const std::string &y) { d.text(w, x, y); }

void fault_fields(Diff &d, const std::string &w, const Fault &x, const Fault &y) {
  d.text(w, x.text, y.text);
  d.flag(w + " from the command line", x.from_command_line, y.from_command_line);
  d.index(w + " matching calls", x.matching_calls, y.matching_calls);
  d.index(w + " times fired", x.fired, y.fired);
  d.field(w + " first call", x.first_call, y.first_call,
          [](const std::optional<unsigned> &c) { return c ? std::to_string(*c) : std::string("none"); });
}

void call_fields(Diff &d, const std::string &w, const Call &x, const Call &y) {
  d.text(w + " service", x.service, y.service);
  d.index(w + " number", x.number, y.number);
  d.flag(w + " faulted", x.faulted, y.faulted);
  d.field(w + " step", x.step, y.step, step_name);
  d.text(w + " subject", x.subject, y.subject);
}

// Takes no label, because an outcome has one heap state; the lines name their subject themselves.
// The buffers go through list, so a buffer that only one run has does not shift the others.
void heap_fields(Diff &d, const HeapList &x, const HeapList &y) {
  d.part("HEAP_BUFFER_PROTOCOL installed", x.protocol_installed, y.protocol_installed,
         [&](const std::string &n, bool p, bool q) { d.flag(n, p, q); });
  d.field("the heap buffer list broken", x.broken, y.broken,
          [](const std::optional<std::string> &b) { return b ? quoted(*b) : std::string("no"); });
  // The record type is written out at each use of list because the compiler cannot deduce it from
  // a function name or lambda passed as a std::function.
  list<HeapBuffer>(d, "heap buffer", x.buffers, y.buffers, "buffer", "buffers", heap_buffer_fields,
                   [](const HeapBuffer &b) { return hex(b.handle, 8) + ", " + std::to_string(b.size) + " bytes"; });
}

void s3_fields(Diff &d, const S3Data &s, const S3Data &t) {
  d.flag("S3 private data", s.private_data, t.private_data);
  d.flag("S3 private data created by an earlier driver", s.preset, t.preset);
  d.number("S3 BootScriptLocked", s.boot_script_locked, t.boot_script_locked);
  d.number("S3 TableClosed", s.table_closed, t.table_closed);
  // bytes takes vectors, so the braces copy each Reserved field into a temporary one.
  d.bytes("S3 Reserved", {s.reserved.begin(), s.reserved.end()}, {t.reserved.begin(), t.reserved.end()});
  d.flag("S3 TableBase set", s.table_base_set, t.table_base_set);
  d.flag("S3 table recorded", s.table_recorded, t.table_recorded);
  // The optional holds a reason, so its absence is the good case and reads "(recorded)". Two runs
  // that both failed to record the table, but for different reasons, differ here.
  d.field("S3 table not recorded", s.table_not_recorded, t.table_not_recorded,
          [](const std::optional<std::string> &why) { return why ? quoted(*why) : std::string("(recorded)"); });
  // Presence is compared on its own, and the contents only when both runs still have the table;
  // with one side missing there is nothing to dereference.
  d.flag("S3 table still allocated", s.table_after.has_value(), t.table_after.has_value());
  if (s.table_after && t.table_after) d.bytes("S3 table bytes", *s.table_after, *t.table_after);
  d.number("S3 table EndOffset", s.end_offset, t.end_offset);
  d.number("S3 table BoundaryOffset", s.boundary_offset, t.boundary_offset);
  d.part("S3 table freed", s.table_freed, t.table_freed, [&](const std::string &n, bool p, bool q) { d.flag(n, p, q); });
}

std::string message_show(const Message &m) { return cli::debug_level_name(m.level) + " " + quoted(m.text); }

void device_fields(Diff &d, const std::string &w, const LinuxDevice &x, const LinuxDevice &y) {
  d.text(w + " path", x.path, y.path);
  // As with heap buffers, the label holds the first run's path, made printable, to tell the
  // devices apart in the report.
  d.text(w + " (" + printable(x.path) + ") _HID", x.hid, y.hid);
  d.text(w + " (" + printable(x.path) + ") _UID", x.uid, y.uid);
}

void linux_fields(Diff &d, const LinuxLoad &x, const LinuxLoad &y) {
  d.text("Linux's kernel", x.kernel, y.kernel);
  // Text lines are records without inner fields: one that changed between two matches is reported
  // as a pair with both texts, an extra one as belonging to one run only.
  list<std::string>(d, "Linux's ACPI line", x.acpi_lines, y.acpi_lines, "line", "lines", string_fields, quoted);
  list<std::string>(d, "Linux's ACPI error", x.errors, y.errors, "error", "errors", string_fields, quoted);
  list<LinuxDevice>(d, "Linux's device", x.devices, y.devices, "device", "devices", device_fields,
                    [](const LinuxDevice &v) { return printable(v.path); });
  d.field("Linux's KORA table", x.kora_table, y.kora_table,
          [](const std::optional<std::string> &name) { return name ? quoted(*name) : std::string("none"); });
  d.bytes("Linux's KORA table bytes", x.kora_table_bytes, y.kora_table_bytes);
  d.flag("Linux's report reached its end", x.ended, y.ended);
  list<std::string>(d, "Linux's garbled report line", x.garbled, y.garbled, "line", "lines", string_fields, quoted);
}

}  // namespace

// Puts the differences in the order of the calls below and lists separately the parts that could
// not be compared. An empty list of differences thus means equality only for what both runs
// observed; a caller has to look at not_compared as well.
Comparison compare(const Outcome &a, const Outcome &b) {
  Comparison result;
  Diff out(std::string(a.run.name), std::string(b.run.name));
  // The two options are plain values and not observed parts, so they are compared for any two
  // outcomes.
  out.flag("the --ready-to-lock option", a.ready_to_lock, b.ready_to_lock);
  out.flag("the --ready-to-boot option", a.ready_to_boot, b.ready_to_boot);
  // Each part both observed is compared; the others are named.
  auto both = [&](const char *name, const auto &x, const auto &y, auto each) {
    if (x.is_observed() && y.is_observed()) {
      each(x.value(), y.value());
      return;
    }
    // The run that did not observe it is the one that would have: its
    // collector's, which for a part of another run (Linux's) names that run.
    if (!x.is_observed()) result.not_compared.push_back({name, std::string(x.run().name), x.why_not()});
    // Not an else: when neither run observed the part, it is listed twice, once for each run with
    // its own reason.
    if (!y.is_observed()) result.not_compared.push_back({name, std::string(y.run().name), y.why_not()});
  };
  both("boot steps", a.steps, b.steps, [&](const auto &x, const auto &y) {
    list<Step>(out, "boot step", x, y, "step", "steps", step_fields, [](const Step &s) { return s.what; });
  });
  // An absent reason means the boot did not end early and reads "no"; two early ends with
  // different reasons still differ.
  both("the early end", a.ended_early, b.ended_early, [&](const auto &x, const auto &y) {
    out.field("the boot ended early", x, y,
              [](const std::optional<std::string> &why) { return why ? quoted(*why) : std::string("no"); });
  });
  both("driver images", a.images, b.images, [&](const auto &x, const auto &y) {
    list<Image>(out, "image", x, y, "image", "images", image_fields,
                [](const Image &i) { return "image " + std::to_string(i.image); });
  });
  both("debug messages", a.messages, b.messages, [&](const auto &x, const auto &y) {
    list<Message>(out, "debug message", x, y, "message", "messages", message_fields, message_show);
  });
  both("port writes", a.port_writes, b.port_writes, [&](const auto &x, const auto &y) {
    list<PortWrite>(out, "port write", x, y, "write", "writes", port_fields,
                    [](const PortWrite &w) { return hex(w.port, 2) + " <- " + hex(w.value, w.width * 2); });
  });
  both("fatal-error stops", a.fatal_stops, b.fatal_stops, [&](const auto &x, const auto &y) {
    list<FatalStop>(out, "fatal-error stop", x, y, "stop", "stops", stop_fields,
                    [](const FatalStop &s) { return hex(s.code, 8); });
  });
  both("protocols", a.protocols, b.protocols, [&](const auto &x, const auto &y) {
    list<Protocol>(out, "protocol", x, y, "protocol", "protocols", protocol_fields,
                   [](const Protocol &p) { return p.name; });
  });
  both("events", a.events, b.events, [&](const auto &x, const auto &y) {
    list<Event>(out, "event", x, y, "event", "events", event_fields, [](const Event &e) { return e.what; });
  });
  // Heap and S3 state are single records and not sequences, so they go to their own functions,
  // which label the lines themselves.
  both("heap buffers", a.heap, b.heap, [&](const auto &x, const auto &y) { heap_fields(out, x, y); });
  both("S3 state", a.s3, b.s3, [&](const auto &x, const auto &y) { s3_fields(out, x, y); });
  both("close-table messages", a.close_table_messages, b.close_table_messages, [&](const auto &x, const auto &y) {
    list<CloseTableMessage>(out, "close-table message", x, y, "message", "messages", close_fields,
                            [](const CloseTableMessage &m) { return std::to_string(m.bytes) + " bytes"; });
  });
  both("installed tables", a.tables, b.tables, [&](const auto &x, const auto &y) {
    list<Table>(out, "installed table", x, y, "table", "tables", table_fields,
                [](const Table &t) { return std::to_string(t.bytes.size()) + " bytes"; });
  });
  both("violations", a.violations, b.violations, [&](const auto &x, const auto &y) {
    list<std::string>(out, "violation", x, y, "violation", "violations", string_fields, quoted);
  });
  both("faults", a.faults, b.faults, [&](const auto &x, const auto &y) {
    list<Fault>(out, "fault", x, y, "fault", "faults", fault_fields, [](const Fault &f) { return f.text; });
  });
  both("faults fired", a.faults_fired, b.faults_fired, [&](const auto &x, const auto &y) {
    list<std::string>(out, "fault fired", x, y, "fault", "faults", string_fields, quoted);
  });
  both("calls", a.calls, b.calls, [&](const auto &x, const auto &y) {
    list<Call>(out, "call", x, y, "call", "calls", call_fields,
               [](const Call &c) { return c.service + " #" + std::to_string(c.number); });
  });
  both("Linux's load of the table", a.linux_load, b.linux_load,
       [&](const auto &x, const auto &y) { linux_fields(out, x, y); });
  // Has to come after the last comparison, since take empties the collector into the result.
  result.differences = out.take();
  return result;
}

}  // namespace kora::model
