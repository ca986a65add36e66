// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/render/report.h"

#include <algorithm>
#include <sstream>

#include "lib/diag/fatal_stop.h"
#include "tools/kora/render/names.h"
#include "tools/kora/render/text.h"

namespace kora::cli {
namespace {

using model::Outcome;
using model::Part;

// Only a heap buffer with this handle is compared with the installed tables in write_heap.
constexpr std::uint32_t kTableHeapHandle = 0xD007;
// Shared with print_comparison, so that both spell the phrase alike.
constexpr const char *kNotObserved = "not observed";

// "not observed (why)", the one spelling of a part a run did not see.
template <class T>
std::string not_observed(const Part<T> &part) {
  return std::string(kNotObserved) + " (" + part.why_not() + ")";
}

// One-word forms for the JSON report; the text report has phrases of its own. The switch has no
// default, which lets a compiler warn about a new role, and None leaves it for the final return.
std::string heap_list_text(model::HeapListRole role) {
  switch (role) {
    case model::HeapListRole::Published:
      return "published";
    case model::HeapListRole::Adopted:
      return "adopted";
    case model::HeapListRole::Own:
      return "own";
    case model::HeapListRole::None:
      break;
  }
  return "none";
}

// One list of the boot in order, from the parts that carry their run's
// sequence numbers.
struct TimelineEntry {
  // Sort key of the timeline. Sequence numbers are comparable across the kinds of record, which is
  // what lets separate lists be merged.
  std::uint64_t seq = 0;
  // Counts from zero, as an index into the boot's steps; the JSON report adds one.
  std::size_t step = 0;
  std::string kind;
  std::string text;
  // The details of this kind of entry, merged into its JSON object; the text report uses the text
  // member instead.
  Json fields;
};

// Every fact a report derives from the model, derived once for both forms.
struct Facts {
  // Runs parallel to the observed port writes, index for index, and stays empty if they were not
  // observed.
  std::vector<std::string> port_meanings;  // one per port write
  // Empty if no image is known to have created the data.
  std::optional<unsigned> private_data_creator;  // the image that created the S3 private data
  std::optional<std::array<std::uint8_t, 2>> end_offset_bytes;  // of a still allocated S3 table
  Part<std::vector<TimelineEntry>> timeline;
  // Why no close-table message was sent, where the boot says.
  std::string no_close_table_message;
};

// Goes from the most specific explanation to the most general: the announce port, the code of a
// recorded stop, the display of a stop that holds the machine, then the tables of known codes. An
// empty string means that the write has no known meaning.
std::string port_meaning(const model::PortWrite &w, const std::vector<model::FatalStop> &stops) {
  if (w.port == FATAL_ANNOUNCE_PORT) return w.value == FATAL_ANNOUNCE_VALUE ? "fatal-error stop announces a code" : "";
  for (const model::FatalStop &stop : stops) {
    // A stop and the port write that carried its code share one sequence number.
    if (stop.seq == w.seq) return "fatal: " + post_code(stop.code).meaning;
    // A stop that returned lets the boot go on, so later writes are not its display. Writes before
    // the stop are excluded by their sequence number.
    if (!stop.returned && w.seq > stop.seq && !stop.display.empty()) {
      auto it = std::find(stop.display.begin(), stop.display.end(), w.value);
      if (it != stop.display.end()) {
        // The position in the display gives the step, counted from 1: offset 0 is step 1. The
        // remainder keeps the number within one cycle if the display holds several.
        return format("stop display of %s, step %zu of %u", hex(stop.code, 8).c_str(),
                      static_cast<std::size_t>(it - stop.display.begin()) % FATAL_STEPS_PER_CYCLE + 1,
                      FATAL_STEPS_PER_CYCLE);
      }
    }
  }
  const PostCode code = post_code(w.value);
  switch (code.kind) {
    case PostCode::Kind::Progress:
      return "progress: " + code.meaning;
    case PostCode::Kind::Fatal:
      return "fatal: " + code.meaning;
    case PostCode::Kind::Unknown:
      break;
  }
  return "";
}

// Builds the merged list only if all its sources were observed, because a list with one kind
// missing would look complete. Otherwise the result is an unobserved part that names what was
// missing.
Part<std::vector<TimelineEntry>> timeline(const Outcome &boot, const std::vector<std::string> &meanings) {
  std::vector<std::string> missing;
  if (!boot.calls.is_observed()) missing.push_back("the calls");
  if (!boot.messages.is_observed()) missing.push_back("the debug messages");
  if (!boot.port_writes.is_observed()) missing.push_back("the port writes");
  if (!boot.protocols.is_observed()) missing.push_back("the protocol installs");
  const auto *tables = boot.tables.if_observed();
  // Tables carry their sequence and step as parts that may be unobserved, so each one is checked.
  // An empty list passes. A null pointer makes this false, which leads to the early return and
  // protects the loop over the tables further down.
  const bool table_seqs = tables != nullptr && std::all_of(tables->begin(), tables->end(), [](const model::Table &t) {
                            return t.seq.is_observed() && t.step.is_observed();
                          });
  if (!table_seqs) missing.push_back("the table installs");
  if (!missing.empty()) {
    std::string why;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      // Joins the names as in a sentence: "the calls and the port writes", or with three, commas
      // before the last "and".
      why += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    return Part<std::vector<TimelineEntry>>::not_observed(boot.run, "it needs " + why + " in order");
  }
  std::vector<TimelineEntry> entries;
  for (const model::Call &c : boot.calls.value()) {
    entries.push_back({c.seq, c.step, "call",
                       c.service + " #" + std::to_string(c.number) + (c.faulted ? "  (injected fault)" : ""),
                       {{"service", c.service}, {"number", c.number}, {"faulted", c.faulted}}});
  }
  for (const model::Message &m : boot.messages.value()) {
    // The text form loses its newline and has control characters escaped; the JSON field keeps the
    // message as it was.
    entries.push_back({m.seq, m.step, "debug", format("%-7s  ", debug_level_name(m.level).c_str()) + printable(without_newline(m.text)),
                       {{"level", debug_level_name(m.level)}, {"text", m.text}}});
  }
  const auto &writes = boot.port_writes.value();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const model::PortWrite &w = writes[i];
    // The width is in bytes, with two hex digits for each, so a 4-byte write shows 8 digits. The
    // meanings must come from this same list of writes, as they are picked by index.
    entries.push_back({w.seq, w.step, "port",
                       format("0x%02X  %s", w.port, hex(w.value, w.width * 2).c_str()) +
                           (meanings[i].empty() ? "" : "  " + meanings[i]),
                       {{"port", hex(w.port, 2)}, {"value", hex(w.value, w.width * 2)}, {"meaning", meanings[i]}}});
  }
  for (const model::Protocol &p : boot.protocols.value()) {
    entries.push_back({p.seq, p.step, "protocol", p.name + " installed by the " + (p.by_platform ? "platform" : "driver"),
                       {{"name", p.name}, {"installed_by", p.by_platform ? "platform" : "driver"}}});
  }
  for (std::size_t i = 0; i < tables->size(); ++i) {
    const model::Table &t = (*tables)[i];
    const std::string key = t.key.is_observed() ? "key " + std::to_string(t.key.value()) : "key not observed";
    // Tables are numbered from 1, as in the section on installed tables.
    entries.push_back({t.seq.value(), t.step.value(), "table",
                       "table " + std::to_string(i + 1) + " installed (" + key + ")", {{"table", i + 1}}});
  }
  // The sort is stable, so records with the same sequence number keep the order in which they were
  // added: calls, messages, port writes, protocols, tables.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimelineEntry &a, const TimelineEntry &b) { return a.seq < b.seq; });
  return Part<std::vector<TimelineEntry>>::observed(boot.run, std::move(entries));
}

// Run once for a report, before anything is written. Facts that depend on an unobserved part stay
// empty, and the section that uses them decides how to say so.
Facts facts_of(const Outcome &boot) {
  Facts f;
  if (const auto *writes = boot.port_writes.if_observed()) {
    // Stands in for the stops if they were not observed; the writes then still get their meaning
    // from the code tables.
    static const std::vector<model::FatalStop> none;
    const auto *stops = boot.fatal_stops.if_observed();
    for (const model::PortWrite &w : *writes) f.port_meanings.push_back(port_meaning(w, stops ? *stops : none));
  }
  if (const auto *images = boot.images.if_observed()) {
    for (const model::Image &image : *images) {
      // An unobserved flag is skipped like a false one. If several images claim the creation, the
      // last in the list is kept.
      if (const bool *created = image.created_private_data.if_observed(); created != nullptr && *created) {
        f.private_data_creator = image.image;
      }
    }
  }
  if (const model::S3Data *s3 = boot.s3.if_observed(); s3 != nullptr && s3->table_after) {
    const std::vector<std::uint8_t> &t = *s3->table_after;
    // The offset is compared with the size first, so that the unsigned subtraction cannot wrap. In
    // a table of 0x100 bytes, offset 0xFE still leaves two bytes, while 0xFF leaves one and gives
    // no result.
    if (s3->end_offset <= t.size() && t.size() - s3->end_offset >= 2) {
      f.end_offset_bytes = std::array<std::uint8_t, 2>{t[s3->end_offset], t[s3->end_offset + 1]};
    }
  }
  // Has to follow the port meanings, which the timeline reads by index.
  f.timeline = timeline(boot, f.port_meanings);

  const auto *steps = boot.steps.if_observed();
  const bool signalled = steps != nullptr && std::any_of(steps->begin(), steps->end(), [](const model::Step &s) {
                           return s.kind == model::StepKind::ReadyToBoot;
                         });
  const auto *early = boot.ended_early.if_observed();
  const model::S3Data *s3 = boot.s3.if_observed();
  // The reasons are tested from the broadest down: a boot that ended early comes before a missing
  // ready-to-boot signal, and that before missing private data. If none applies, the text stays
  // empty and the report says just that no message was sent.
  if (early != nullptr && *early) {
    f.no_close_table_message = " (the boot ended before ready-to-boot)";
  } else if (!signalled) {
    // The strings bring their own leading space or colon, because write_s3 appends them directly
    // to "none sent".
    f.no_close_table_message = " (ready-to-boot was not signalled; see --ready-to-boot)";
  } else if (s3 != nullptr && s3->private_data && !f.private_data_creator && boot.images.is_observed()) {
    f.no_close_table_message = ": no image created the private data, so none awaits ready-to-boot";
  }
  return f;
}

// The step a record happened in, by name.
std::string step_name(const Outcome &boot, std::size_t step) {
  // Falls back to "the boot" for unobserved steps and for an index past their end, so callers need
  // no check of their own.
  const auto *steps = boot.steps.if_observed();
  return steps != nullptr && step < steps->size() ? (*steps)[step].what : "the boot";
}

// --- Text

void fault_line(std::ostream &out, const model::Fault &f) {
  // Shows which of the two sources a fault came from, then whether it struck.
  out << "  " << f.text << (f.from_command_line ? " (--fail)" : " (the description's faults)") << "\n      ";
  // For a fault that did not fire, the count of matching calls tells a fault that was set too late
  // from one whose service was not called.
  if (f.fired == 0) {
    out << "never fired: " << f.matching_calls << " matching " << (f.matching_calls == 1 ? "call" : "calls")
        << " after it was armed\n";
    return;
  }
  // Read only after the zero case has returned: the model must set first_call whenever fired is
  // not zero.
  out << "fired at call " << *f.first_call;
  // The first firing is named above, so three firings read as "and 2 more".
  if (f.fired > 1) out << " and " << f.fired - 1 << " more";
  out << "\n";
}

void write_steps(std::ostream &out, const Outcome &boot) {
  out << "\nBoot steps\n";
  const auto *steps = boot.steps.if_observed();
  if (steps == nullptr) {
    out << "  " << not_observed(boot.steps) << "\n";
    return;
  }
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const model::Step &s = (*steps)[i];
    out << format("  %2zu  %s", i + 1, s.what.c_str());
    const std::uint64_t *load = s.load_status.if_observed();
    // Two levels of absence: a null pointer means the result was not observed, an empty optional
    // that the action did not return.
    const std::optional<std::uint64_t> *result = s.result.if_observed();
    // The load failure is tested before the entry result, so a step that has both reports the
    // load.
    if (s.kind == model::StepKind::StartImage && load != nullptr && EFI_ERROR(*load)) {
      out << ": OVMF could not load the image (" << status_name(*load) << ")";
    } else if (s.kind == model::StepKind::StartImage && result != nullptr && *result) {
      out << ": returned " << status_name(**result);
    } else if (result != nullptr && *result && EFI_ERROR(**result)) {
      // An action of the platform that did not happen must not read as done.
      out << ": failed with " << status_name(**result);
    }
    out << "\n";
  }
  // The pointer tells whether the run could see an early end, the optional inside it whether there
  // was one.
  if (const auto *early = boot.ended_early.if_observed(); early != nullptr && *early) {
    out << "      the boot ended here: " << **early << "\n";
  }
}

// Writes one line per image, put together from four phrases: entry, heap buffer list, S3 private
// data and tables.
void write_images(std::ostream &out, const Outcome &boot) {
  out << "\nDriver images (shared state: the heap buffer list, the S3 private data)\n";
  const auto *images = boot.images.if_observed();
  if (images == nullptr) {
    out << "  " << not_observed(boot.images) << "\n";
    return;
  }
  const model::S3Data *s3 = boot.s3.if_observed();
  for (const model::Image &role : *images) {
    // Uses the steps without a check: a model with observed images must also have observed steps,
    // and the image's step must be a valid index into them.
    const model::Step &s = boot.steps.value()[role.step];
    const std::uint64_t *load = s.load_status.if_observed();
    const std::optional<std::uint64_t> *result = s.result.if_observed();
    // The order of the conditions matters, as the last two dereference the result pointer that the
    // second has found not to be null.
    std::string entry = load != nullptr && EFI_ERROR(*load) ? "OVMF could not load it (" + status_name(*load) + ")"
                        : result == nullptr                ? "entry result " + not_observed(s.result)
                        : *result                          ? "entry returned " + status_name(**result)
                                                           : "entry did not return";
    // The phrase for the unobserved case is written first and replaced if the value is there. The
    // same pattern follows for the private data and the tables, so why_not() is also called on
    // observed parts.
    std::string heap = "heap buffer list " + not_observed(role.heap_list);
    if (const model::HeapListRole *r = role.heap_list.if_observed()) {
      heap = *r == model::HeapListRole::Published ? "published the heap buffer list"
             : *r == model::HeapListRole::Adopted ? "adopted the heap buffer list"
             : *r == model::HeapListRole::Own     ? "kept a heap buffer list of its own, unpublished"
                                                  : "no heap buffer list";
    }
    std::string private_data = "S3 private data " + not_observed(role.created_private_data);
    if (const bool *created = role.created_private_data.if_observed()) {
      // The flag tells creation alone. For an image that did not create the data, adoption is
      // concluded from the private data found in the S3 part.
      private_data = *created                        ? "created the S3 private data"
                     : s3 != nullptr && s3->private_data ? "adopted the S3 private data"
                                                         : "no S3 private data";
    }
    std::string tables = "the tables installed during its entry " + not_observed(role.tables);
    if (const auto *during = role.tables.if_observed()) {
      // Names the first table of the list, shifted to the numbering from 1 used elsewhere.
      tables = during->empty() ? "no table installed during its entry"
                               : "installed table " + std::to_string((*during)[0] + 1) + " during its entry";
    }
    out << format("  image %u: %s; %s; %s; %s\n", role.image, entry.c_str(), heap.c_str(), private_data.c_str(),
                  tables.c_str());
  }
  if (images->empty()) out << "  none started\n";
}

// Groups messages under the step they belong to, writing a heading whenever the step changes. A
// step whose messages are not adjacent would get more than one heading.
void write_messages(std::ostream &out, const Outcome &boot) {
  out << "\nDebug messages (level, text), by step\n";
  const auto *messages = boot.messages.if_observed();
  if (messages == nullptr) {
    out << "  " << not_observed(boot.messages) << "\n";
    return;
  }
  // The texts are the driver's own, kept as it prints them; its value dumps
  // ("PsppPolicy = %x") carry no base, so the report says it once.
  if (!messages->empty()) out << "  note: the driver prints the values in its messages in hex, without 0x\n";
  // No step has this index, so the first message gets its heading.
  std::size_t shown_step = SIZE_MAX;
  for (const model::Message &m : *messages) {
    if (m.step != shown_step) {
      out << "  " << step_name(boot, m.step) << "\n";
      shown_step = m.step;
    }
    // The driver's text, or a guest's: escaped, so that none can move the terminal's cursor.
    out << format("    %-7s  %s\n", debug_level_name(m.level).c_str(), printable(without_newline(m.text)).c_str());
  }
  if (messages->empty()) out << "  none\n";
}

// Two sections that read different parts, so one can be missing while the other is shown.
void write_ports_and_stops(std::ostream &out, const Outcome &boot, const Facts &facts) {
  out << "\nPort 0x80 and 0xE0 writes (virtual time-stamp counter, port, value, meaning)\n";
  if (const auto *writes = boot.port_writes.if_observed()) {
    for (std::size_t i = 0; i < writes->size(); ++i) {
      const model::PortWrite &w = (*writes)[i];
      // Meanings are taken by index from the facts, which were derived from this same list. The
      // casts fit the counter to the printf-style format.
      out << format("  %14llu  0x%02X  %-10s  %s\n", static_cast<unsigned long long>(w.tsc), w.port,
                    hex(w.value, w.width * 2).c_str(), facts.port_meanings[i].c_str());
    }
    // The word "none" is kept for a list that was observed and is empty; an unobserved list gives
    // its reason instead.
    if (writes->empty()) out << "  none\n";
  } else {
    out << "  " << not_observed(boot.port_writes) << "\n";
  }

  out << "\nFatal errors\n";
  const auto *stops = boot.fatal_stops.if_observed();
  if (stops == nullptr) {
    out << "  " << not_observed(boot.fatal_stops) << "\n";
    return;
  }
  for (const model::FatalStop &stop : *stops) {
    out << format("  %s  %s\n", hex(stop.code, 8).c_str(), post_code(stop.code).meaning.c_str());
    out << "              during " << step_name(boot, stop.step) << "; ";
    // An absent probe value means the stop did not get as far as asking, so neither outcome below
    // applies.
    if (!stop.probe_si) {
      out << "the stop never asked its probe\n";
    } else if (stop.returned) {
      // The value is dereferenced safely because the branch above has taken the case without one.
      out << "the stop returned: the platform's probe answered SI = " << hex(*stop.probe_si, 4) << "\n";
    } else {
      out << "the stop did not return: the platform's probe answered SI = 0x0000, so it holds the machine\n";
      std::string cycle;
      // Prints one cycle at most, and less if the display recorded fewer values.
      for (std::size_t i = 0; i < stop.display.size() && i < FATAL_STEPS_PER_CYCLE; ++i) {
        cycle += " " + hex(stop.display[i], 8);
      }
      out << "              display cycle:" << cycle << "\n";
    }
  }
  if (stops->empty()) out << "  none\n";
}

// Covers protocols from both sides, the platform's and the driver's, and then the events, which
// belong to driver images.
void write_protocols_and_events(std::ostream &out, const Outcome &boot) {
  out << "\nProtocols installed\n";
  if (const auto *protocols = boot.protocols.if_observed()) {
    for (const model::Protocol &p : *protocols) {
      // A platform protocol's own step is named after it already.
      const std::string step = step_name(boot, p.step);
      // The step is shown by number and also by name, unless the name already contains that of the
      // protocol.
      out << format("  %-8s  %-34s  step %zu", p.by_platform ? "platform" : "driver", p.name.c_str(), p.step + 1)
          << (step.find(p.name) == std::string::npos ? ": " + step : "") << "\n";
    }
  } else {
    out << "  " << not_observed(boot.protocols) << "\n";
  }

  out << "\nEvents of the driver images (notification TPL, times run, state)\n";
  if (const auto *events = boot.events.if_observed()) {
    for (const model::Event &e : *events) {
      // The wide column holds the event's description; the count tells how often its notification
      // ran, zero included.
      out << format("  image %u  %-48s  TPL %2llu  ran %llu  %s\n", e.image, e.what.c_str(),
                    static_cast<unsigned long long>(e.tpl), static_cast<unsigned long long>(e.notifications),
                    e.closed ? "closed" : "open");
    }
    if (events->empty()) out << "  none\n";
  } else {
    out << "  " << not_observed(boot.events) << "\n";
  }
}

void write_heap(std::ostream &out, const Outcome &boot) {
  out << "\nHeap buffers (the HEAP_BUFFER_PROTOCOL list, in list order)\n";
  const model::HeapList *heap = boot.heap.if_observed();
  if (heap == nullptr) {
    out << "  " << not_observed(boot.heap) << "\n";
    return;
  }
  // Three cases follow: observed as absent, observed as present, and not observed. In the last,
  // the buffers are still listed below a line that gives the reason.
  const bool *installed = heap->protocol_installed.if_observed();
  if (installed != nullptr && !*installed) {
    out << "  no HEAP_BUFFER_PROTOCOL is installed\n";
  } else {
    if (installed == nullptr) out << "  HEAP_BUFFER_PROTOCOL: " << not_observed(heap->protocol_installed) << "\n";
    // The pool's columns, where the run sees the pool.
    const bool pool = !heap->buffers.empty() && heap->buffers.front().memory_type.is_observed() &&
                      heap->buffers.front().step.is_observed();
    // The column headings depend on whether the run saw memory type and step. That is judged by
    // the first buffer and taken to hold for the others.
    if (!heap->buffers.empty()) {
      out << (pool ? "  handle        size  persist  in use  memory type             step  contents\n"
                   : "  handle        size  persist  in use  contents\n");
    }
    const auto *tables = boot.tables.if_observed();
    for (const model::HeapBuffer &b : heap->buffers) {
      std::string contents = hex_bytes(b.contents, 8);
      // Looks for an installed table inside the buffer, so that the report can name it instead of
      // printing its first bytes. The null check in the condition skips the search if the tables
      // were not observed.
      for (std::size_t t = 0; tables != nullptr && t < tables->size(); ++t) {
        const std::vector<std::uint8_t> &bytes = (*tables)[t].bytes;
        // The size is tested before the comparison, which would otherwise read past the end of a
        // buffer smaller than the table.
        if (b.handle == kTableHeapHandle && b.contents.size() >= bytes.size() &&
            std::equal(bytes.begin(), bytes.end(), b.contents.begin())) {
          // Equal sizes mean the buffer is the table; a larger buffer has it at the start and
          // something after it.
          contents = bytes.size() == b.contents.size() ? "(the installed table)" : "(the installed table, and more)";
          break;
        }
      }
      if (pool) {
        // Both value() calls here rely on each buffer having been observed like the first one.
        const std::optional<std::size_t> &step = b.step.value();
        out << format("  %s  %6u  %7u  %6u  %-22s  %4s  %s\n", hex(b.handle, 8).c_str(), b.size, b.persist, b.in_use,
                      b.memory_type.value().c_str(), step ? std::to_string(*step + 1).c_str() : "-", contents.c_str());
      } else {
        out << format("  %s  %6u  %7u  %6u  %s\n", hex(b.handle, 8).c_str(), b.size, b.persist, b.in_use,
                      contents.c_str());
      }
    }
    // Gives the reason for the missing columns once, taken from the first buffer, instead of on
    // each line.
    if (!pool && !heap->buffers.empty()) {
      out << "  memory type and step: " << not_observed(heap->buffers.front().memory_type) << "\n";
    }
    // Without the protocol's own word, no buffer is no evidence of a list.
    if (heap->buffers.empty() && installed != nullptr) out << "  the list is empty\n";
    // Comes after the buffers, so those reached before the break are still shown.
    if (heap->broken) out << "  the list is broken: " << *heap->broken << "\n";
  }
  if (const auto *images = boot.images.if_observed()) {
    for (const model::Image &role : *images) {
      // A list that no protocol publishes cannot be reached through the one shown above, so its
      // existence is at least mentioned.
      if (const auto *r = role.heap_list.if_observed(); r != nullptr && *r == model::HeapListRole::Own) {
        out << "  image " << role.image << " kept a list of its own that no protocol publishes; its buffers are not shown\n";
      }
    }
  }
}

// Reports the private data, the S3 table and the message that closes it. The message is a part of
// its own and is shown even if the S3 data was not observed.
void write_s3(std::ostream &out, const Outcome &boot, const Facts &facts) {
  out << "\nS3 save library\n";
  const model::S3Data *s3p = boot.s3.if_observed();
  if (s3p == nullptr) {
    out << "  " << not_observed(boot.s3) << "\n";
  } else {
    const model::S3Data &s3 = *s3p;
    if (!s3.private_data) {
      out << "  private data: none (PCD token 455 is 0)\n";
    } else {
      // Starts from the general origin and replaces it if facts_of has found the very image.
      std::string creator = s3.preset ? "created by an earlier driver" : "created by the driver";
      if (facts.private_data_creator) creator = "created by image " + std::to_string(*facts.private_data_creator);
      out << "  private data (PCD token 455): " << creator << "\n";
      const bool *freed = s3.table_freed.if_observed();
      // TableBase is described in words and not as an address: none, set, or set to a table that
      // has since been freed.
      out << format("    BootScriptLocked %u  TableClosed %u  Reserved %s  TableBase %s\n", s3.boot_script_locked,
                    s3.table_closed, hex_bytes(s3.reserved).c_str(),
                    !s3.table_base_set            ? "0 (no table)"
                    : freed != nullptr && *freed ? "set (the table, since freed)"
                                                 : "set (the S3 table)");
    }
    // A reason for not recording the table is printed independently of the branch for a recorded
    // one.
    if (s3.table_not_recorded) out << "  S3 table: not recorded: " << *s3.table_not_recorded << "\n";
    if (s3.table_recorded) {
      const bool *freed = s3.table_freed.if_observed();
      if (freed != nullptr && *freed) {
        out << "  S3 table: freed by the close\n";
      } else if (s3.table_after) {
        const std::vector<std::uint8_t> &t = *s3.table_after;
        // "Still allocated" is claimed only if the run observed the freeing state; otherwise the
        // line speaks of the bytes at the end.
        out << "  S3 table: " << (freed != nullptr ? "still allocated" : "its bytes at the end") << ", first bytes "
            << hex_bytes(t, 8) << "\n";
        // Guards against an offset past the end before subtracting, as facts_of does, and asks for
        // the four bytes of the marker.
        if (s3.boundary_offset <= t.size() && t.size() - s3.boundary_offset >= 4) {
          out << format("    boundary marker at %s: %s\n", hex(s3.boundary_offset).c_str(),
                        hex_bytes({t.data() + s3.boundary_offset, 4}).c_str());
        }
        if (facts.end_offset_bytes) {
          const auto &end = *facts.end_offset_bytes;
          // The end marker is two bytes of 0xFF; other bytes at this offset mean that none was
          // written.
          const bool marked = end[0] == 0xFF && end[1] == 0xFF;
          out << format("    at EndOffset %s: %s (%s)\n", hex(s3.end_offset).c_str(), hex_bytes(end).c_str(),
                        marked ? "the end marker" : "no end marker written");
        }
      } else if (freed == nullptr) {
        out << "  S3 table: freed: " << not_observed(s3.table_freed) << "\n";
      }
    }
  }
  const auto *messages = boot.close_table_messages.if_observed();
  if (messages == nullptr) {
    out << "  close-table message: " << not_observed(boot.close_table_messages) << "\n";
    return;
  }
  for (const model::CloseTableMessage &m : *messages) {
    // Leaves the line open, without a newline; both branches below complete it.
    out << format("  close-table message to SMM: %zu bytes (size %s)", m.bytes,
                  m.size ? std::to_string(*m.size).c_str() : "none");
    // The fields exist only for a message long enough to hold a header and its content, and the
    // other branch says so.
    if (m.fields) {
      const CloseTableFields &f = *m.fields;
      out << format(", HeaderGuid %s, MessageLength %llu, Function %u%s, Reserved %u, PrivateData %s\n",
                    f.header_guid_name.c_str(), static_cast<unsigned long long>(f.message_length), f.function,
                    f.function == 1 ? " (close table)" : "", f.reserved,
                    m.names_private_data ? "= the private data" : "is not the private data");
    } else {
      out << ", too short for a message header and a message\n";
    }
  }
  // Adds the reason worked out by facts_of, which may be empty.
  if (messages->empty()) out << "  close-table message: none sent" << facts.no_close_table_message << "\n";
}

// Numbers the tables from 1 in installation-list order; the image section and the timeline refer
// to these numbers.
void write_tables(std::ostream &out, const Outcome &boot) {
  out << "\nInstalled tables\n";
  const auto *tables = boot.tables.if_observed();
  if (tables == nullptr) {
    out << "  " << not_observed(boot.tables) << "\n";
    return;
  }
  for (std::size_t i = 0; i < tables->size(); ++i) {
    const model::Table &t = (*tables)[i];
    // Key and step are observed separately from the table itself, so a table can be shown in full
    // while either is missing.
    const std::string key = t.key.is_observed() ? "key " + std::to_string(t.key.value()) : "key not observed";
    const std::string during = t.step.is_observed() ? "installed during " + step_name(boot, t.step.value())
                                                    : "its install step " + not_observed(t.step);
    out << "  table " << i + 1 << " (" << key << "), " << during << "\n";
    write_table(out, t.info, "    ");
  }
  if (tables->empty()) out << "  none\n";
}

// Prints the merged list from facts_of. Being in sequence order, it repeats a step's heading if
// entries of another step come in between.
void write_timeline(std::ostream &out, const Outcome &boot, const Facts &facts) {
  out << "\nTimeline (number, kind, what; a call's #N is the N of --fail CALL:N)\n";
  const auto *entries = facts.timeline.if_observed();
  if (entries == nullptr) {
    out << "  " << not_observed(facts.timeline) << "\n";
    return;
  }
  // Matches no step, so the first entry starts with a heading.
  std::size_t shown_step = SIZE_MAX;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const TimelineEntry &e = (*entries)[i];
    if (e.step != shown_step) {
      out << "  " << step_name(boot, e.step) << "\n";
      shown_step = e.step;
    }
    // The number is the place in this list, not the run's sequence number; the JSON report gives
    // both.
    out << format("    %6zu  %-8s  %s\n", i + 1, e.kind.c_str(), e.text.c_str());
  }
}

// Dereferences the machine without a check, so it may be called only for a boot that has one, as
// write_boot_report does.
void write_machine(std::ostream &out, const Outcome &boot) {
  const model::MachineRun &m = *boot.machine;
  out << "\nVirtual machine (OVMF in QEMU, TCG)\n";
  out << "  driver image     " << printable(m.driver_image) << "\n";
  out << "  firmware         " << printable(m.firmware) << "\n";
  // Prints seconds with one decimal, cut and not rounded: 12380 ms gives 12 and 380 / 100 = 3, so
  // "12.3 s".
  out << "  run time         " << m.milliseconds / 1000 << "." << m.milliseconds % 1000 / 100 << " s"
      << (m.timed_out ? " (timed out: QEMU was stopped)" : "") << "\n";
  for (const model::MachineRun::Withdrawal &w : m.withdrawn) {
    if (w.withdrawn) {
      out << "  OVMF's " << w.protocol << " protocol withdrawn before the driver\n";
    } else {
      // A protocol that could not be withdrawn stays beside the driver's surroundings, so the
      // status is given with it.
      out << "  OVMF's " << w.protocol << " protocol could not be withdrawn (" << status_name(w.status)
          << "): it stayed installed\n";
    }
  }
  for (const std::string &note : m.notes) out << "  note: " << printable(note) << "\n";
  for (const std::string &failure : m.failures) out << "  failed: " << printable(failure) << "\n";
  // Collects the parts this kind of run could not see, so that the section ends with one line
  // about them all.
  std::vector<std::string> unseen;
  auto check = [&](const char *name, bool observed) {
    if (!observed) unseen.push_back(name);
  };
  check("the protocol database", boot.protocols.is_observed());
  check("the driver's events", boot.events.is_observed());
  check("the boot-service calls", boot.calls.is_observed());
  check("the platform's violations", boot.violations.is_observed());
  // Memory types belong to single buffers, so the question arises only if there is one; an empty
  // list has nothing unseen. The first buffer speaks for the rest, and the tables below are
  // treated likewise.
  if (const model::HeapList *heap = boot.heap.if_observed(); heap != nullptr && !heap->buffers.empty()) {
    check("the pool blocks' memory types", heap->buffers.front().memory_type.is_observed());
  }
  if (const auto *tables = boot.tables.if_observed(); tables != nullptr && !tables->empty()) {
    check("the tables' keys", tables->front().key.is_observed());
  }
  if (!unseen.empty()) {
    std::string list;
    for (std::size_t i = 0; i < unseen.size(); ++i) list += (i == 0 ? "" : ", ") + unseen[i];
    out << "  not observed from inside the VM: " << list << "\n";
  }
}

// Begins with an empty line that separates it from the section before; print_verdict removes that
// line when the verdict stands alone.
void write_verdict(std::ostream &out, const Outcome &boot) {
  out << "\nVerdict\n";
  // The judgement comes from good(); the problems are printed only for a boot that fails it.
  if (boot.good()) {
    out << "  good boot: the table was installed with its port data, and no fatal error occurred\n";
  } else {
    out << "  not a good boot:\n";
    for (const std::string &p : boot.problems) out << "    - " << printable(p) << "\n";
  }
}

// Derives the facts first and hands them to the sections that need them, so that these do not work
// them out again. The machine section is written only if there is a machine.
void write_boot_report(std::ostream &out, const Outcome &boot, const ReportOptions &options) {
  const Facts facts = facts_of(boot);
  out << boot.run.command << ": platform \"" << printable(boot.platform_name) << "\" from "
      << printable(boot.platform_source) << "\n";
  write_steps(out, boot);
  write_images(out, boot);
  write_messages(out, boot);
  write_ports_and_stops(out, boot, facts);
  write_protocols_and_events(out, boot);
  write_heap(out, boot);
  write_s3(out, boot, facts);
  write_tables(out, boot);
  // Differs from the other sections: if violations were observed and there were none, even the
  // heading is left out. If they were not observed, the heading appears with the reason.
  if (const auto *violations = boot.violations.if_observed()) {
    if (!violations->empty()) {
      out << "\nViolations (what a real platform would not have tolerated)\n";
      for (const std::string &v : *violations) out << "  " << v << "\n";
    }
  } else {
    out << "\nViolations (what a real platform would not have tolerated)\n  " << not_observed(boot.violations) << "\n";
  }
  // Without faults there is nothing to say, so the section is left out.
  if (const auto *faults = boot.faults.if_observed(); faults != nullptr && !faults->empty()) {
    out << "\nInjected faults\n";
    for (const model::Fault &f : *faults) fault_line(out, f);
  }
  if (options.timeline) write_timeline(out, boot, facts);
  write_verdict(out, boot);
  if (boot.machine) write_machine(out, boot);
}

// The kernel's ACPI lines that say what became of the tables.
bool names_the_tables(const std::string &line) {
  // A plain, case-sensitive search for words. It selects lines for display and has no influence on
  // the count printed above them.
  return line.find("SSDT") != std::string::npos || line.find("KORA") != std::string::npos ||
         line.find("tables") != std::string::npos || line.find("Interpreter") != std::string::npos;
}

// Shows what Linux reported about the table. Each section can be complete or cut short on its own,
// and the wording depends on which it is.
void write_linux_load(std::ostream &out, const Outcome &boot) {
  out << "\nLinux on the installed table\n";
  const model::LinuxLoad *load = boot.linux_load.if_observed();
  if (load == nullptr) {
    out << "  " << not_observed(boot.linux_load) << "\n";
    return;
  }
  // Of a report cut short, a section not seen whole says so: what it did
  // not show is not said to be absent.
  const auto cut = [](bool whole) { return whole ? "" : " (not all seen: the report was cut)"; };
  out << "  kernel " << printable(load->kernel) << "\n";
  // Counts the full list of ACPI lines, though the loop below prints just those that name the
  // tables.
  out << "  ACPI lines of the kernel: " << load->acpi_lines.size() << cut(load->kernel_lines_whole) << "\n";
  for (const std::string &line : load->acpi_lines) {
    if (names_the_tables(line)) out << "    " << printable(line) << "\n";
  }
  // "None" needs an empty list and complete kernel lines; an empty list from a cut report reads
  // "0" with the remark instead.
  out << "  ACPI errors and warnings: "
      << (load->errors.empty() && load->kernel_lines_whole ? "none" : std::to_string(load->errors.size()))
      << cut(load->kernel_lines_whole) << "\n";
  for (const std::string &line : load->errors) out << "    " << printable(line) << "\n";
  out << "  devices of the table (path, _HID, _UID)" << cut(load->devices_whole) << "\n";
  for (const model::LinuxDevice &d : load->devices) {
    // The text report keeps to devices whose path begins with this prefix, while the JSON report
    // lists them unfiltered.
    if (d.path.rfind("\\_SB_.AWR", 0) != 0) continue;
    out << "    " << printable(d.path) << "  " << printable(d.hid) << "  " << printable(d.uid) << "\n";
  }
  // Three outcomes: the table was found; all tables were seen and it was not among them; or the
  // report ended too early to tell.
  if (load->kora_table) {
    out << "  the KORA table is " << printable(*load->kora_table) << " in /sys/firmware/acpi/tables, "
        << load->kora_table_bytes.size() << " bytes\n";
  } else if (load->tables_whole) {
    out << "  no SSDT in /sys/firmware/acpi/tables holds the KORA table\n";
  } else {
    out << "  the KORA table: not seen (the report was cut before its tables were all seen)\n";
  }
}

// --- JSON

// The JSON pointers of the parts the run did not observe, with why.
class NotObserved {
 public:
  // Converts an observed value with the given function. Otherwise it records the reason under the
  // pointer and returns null, so that a null in the report can be told from an unseen value. The
  // call is needed for this recording even where the caller already knows that the part is
  // missing.
  template <class T, class Each>
  Json part(const Part<T> &part, const std::string &pointer, Each each) {
    if (const T *value = part.if_observed()) return each(*value);
    map_[pointer] = part.why_not();
    return nullptr;
  }
  // For values that convert to JSON as they are.
  template <class T>
  Json part(const Part<T> &part, const std::string &pointer) {
    // The parameter has the same name as the method and hides it, so the call has to go through
    // this.
    return this->part(part, pointer, [](const T &value) { return Json(value); });
  }
  // A value observed only in part, null in the report.
  void note(const std::string &pointer, const std::string &why) { map_[pointer] = why; }
  const Json &map() const { return map_; }

 private:
  // Starts as an object, so that a run with nothing missing yields an empty one and not null.
  Json map_ = Json::object();
};

// A missing list is one null with one reason. In an observed list, each element records its own
// gaps under its own pointer.
Json steps_json(const Outcome &boot, NotObserved &unseen) {
  return unseen.part(boot.steps, "/steps", [&](const std::vector<model::Step> &steps) {
    Json list = Json::array();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const model::Step &s = steps[i];
      // JSON pointers count array elements from 0, unlike the step numbers in the reports, which
      // start at 1.
      const std::string at = "/steps/" + std::to_string(i);
      Json step = {{"what", s.what}};
      // Absent for an action that never returned, as readers of the
      // simulation's reports have always found it.
      const Json status = unseen.part(s.result, at + "/status", [](const std::optional<std::uint64_t> &r) {
        return r ? Json(status_name(*r)) : Json(nullptr);
      });
      // The key is left out for a null, whether the action did not return or its result was not
      // observed; in the second case the reason is in the map.
      if (!status.is_null()) step["status"] = status;
      // Other kinds of step load no image, so they have no such key.
      if (s.kind == model::StepKind::StartImage) {
        step["load_status"] = unseen.part(s.load_status, at + "/load_status",
                                          [](std::uint64_t status) { return Json(status_name(status)); });
      }
      list.push_back(step);
    }
    return list;
  });
}

// Mirrors write_images in data form, with step and table numbers counted from 1.
Json images_json(const Outcome &boot, NotObserved &unseen) {
  return unseen.part(boot.images, "/images", [&](const std::vector<model::Image> &images) {
    Json list = Json::array();
    for (std::size_t i = 0; i < images.size(); ++i) {
      const model::Image &role = images[i];
      const std::string at = "/images/" + std::to_string(i);
      Json image = {{"image", role.image}, {"step", role.step + 1}};
      // One part feeds two keys, this yes-or-no form and the role by name below. If it was not
      // observed, both are null and both pointers get a reason.
      image["published_heap_list"] = unseen.part(role.heap_list, at + "/published_heap_list", [](model::HeapListRole r) {
        return Json(r == model::HeapListRole::Published);
      });
      image["heap_list"] =
          unseen.part(role.heap_list, at + "/heap_list", [](model::HeapListRole r) { return Json(heap_list_text(r)); });
      image["created_private_data"] = unseen.part(role.created_private_data, at + "/created_private_data");
      image["tables"] = unseen.part(role.tables, at + "/tables", [](const std::vector<std::size_t> &tables) {
        Json numbers = Json::array();
        for (std::size_t t : tables) numbers.push_back(t + 1);
        return numbers;
      });
      list.push_back(image);
    }
    return list;
  });
}

// Sets two keys of the report directly and returns the value for a third, the buffer list, which
// the caller stores.
Json heap_json(const Outcome &boot, Json &j, NotObserved &unseen) {
  const model::HeapList *heap = boot.heap.if_observed();
  if (heap == nullptr) {
    // The functions given here do not run, since the part is known to be unobserved. The calls
    // serve to record the reason under each of the three keys.
    j["heap_protocol"] = unseen.part(boot.heap, "/heap_protocol", [](const model::HeapList &) { return Json(); });
    j["heap_list_broken"] = unseen.part(boot.heap, "/heap_list_broken", [](const model::HeapList &) { return Json(); });
    return unseen.part(boot.heap, "/heap_buffers", [](const model::HeapList &) { return Json(); });
  }
  j["heap_protocol"] = unseen.part(heap->protocol_installed, "/heap_protocol");
  // Null here means that the list is intact. An unobserved list has taken the branch above and has
  // an entry in the map.
  j["heap_list_broken"] = heap->broken ? Json(*heap->broken) : Json(nullptr);
  Json list = Json::array();
  for (std::size_t i = 0; i < heap->buffers.size(); ++i) {
    const model::HeapBuffer &b = heap->buffers[i];
    const std::string at = "/heap_buffers/" + std::to_string(i);
    // Includes up to 64 bytes of the contents, where the text report stops at 8 and may name the
    // table instead.
    list.push_back({{"handle", hex(b.handle, 8)},
                    {"size", b.size},
                    {"persist", b.persist},
                    {"in_use", b.in_use},
                    {"memory_type", unseen.part(b.memory_type, at + "/memory_type")},
                    {"step", unseen.part(b.step, at + "/step",
                                         [](const std::optional<std::size_t> &s) { return s ? Json(*s + 1) : Json(nullptr); })},
                    {"contents", hex_bytes(b.contents, 64)}});
  }
  return list;
}

// Null for a run that started no Linux; a Linux run's object holds its
// verdict whether or not its report came. Of a report cut short, a section
// not seen whole is null (why in not_observed) and what it showed is under
// seen_before_cut, so that no list reads as complete that was not.
Json linux_json(const Outcome &boot, NotObserved &unseen) {
  // The run that the part belongs to tells whether Linux was meant to start at all; the part being
  // observed would not tell that.
  if (boot.linux_load.run() != model::kLinuxRun) {
    return unseen.part(boot.linux_load, "/linux", [](const model::LinuxLoad &) { return Json(); });
  }
  Json j;
  const model::LinuxLoad *load = boot.linux_load.if_observed();
  j["reported"] = load != nullptr;
  // Adds one section by name. The first function says whether the section was seen to its end, the
  // second extracts its value.
  const auto section = [&](const char *name, bool whole(const model::LinuxLoad &), auto value) {
    const std::string pointer = std::string("/linux/") + name;
    // The right side is evaluated before the key is looked up on the left, so adding
    // seen_before_cut to the same object inside is no conflict.
    j[name] = unseen.part(boot.linux_load, pointer, [&](const model::LinuxLoad &l) -> Json {
      if (whole(l)) return value(l);
      j["seen_before_cut"][name] = value(l);
      return nullptr;
    });
    // A section cut short belongs to an observed part, for which the call above records no reason,
    // so it is noted separately.
    if (load != nullptr && !whole(*load)) {
      unseen.note(pointer, "Linux's report was cut before this section's end: what it showed is under "
                           "/linux/seen_before_cut/" + std::string(name));
    }
  };
  // Used for the kernel name, which does not depend on how far the report got.
  const auto always = [](const model::LinuxLoad &) { return true; };
  const auto kernel_lines = [](const model::LinuxLoad &l) { return l.kernel_lines_whole; };
  const auto devices = [](const model::LinuxLoad &l) { return l.devices_whole; };
  // Once the table has been found, tables that were not seen could not change the answer, so the
  // section counts as whole.
  const auto tables = [](const model::LinuxLoad &l) { return l.tables_whole || l.kora_table.has_value(); };
  section("kernel", always, [](const model::LinuxLoad &l) { return Json(l.kernel); });
  section("acpi_lines", kernel_lines, [](const model::LinuxLoad &l) { return Json(l.acpi_lines); });
  section("errors", kernel_lines, [](const model::LinuxLoad &l) { return Json(l.errors); });
  section("devices", devices, [](const model::LinuxLoad &l) {
    Json list = Json::array();
    for (const model::LinuxDevice &d : l.devices) list.push_back({{"path", d.path}, {"hid", d.hid}, {"uid", d.uid}});
    return list;
  });
  section("kora_table", tables,
          [](const model::LinuxLoad &l) { return l.kora_table ? Json(*l.kora_table) : Json(nullptr); });
  // Missing, not null, if no report came; the reported key above already says so.
  if (load != nullptr) j["ended"] = load->ended;
  j["problems"] = boot.linux_problems;
  return j;
}

// Keeps the same keys whether or not the S3 data was observed, so that readers can depend on them.
Json s3_json(const Outcome &boot, const Facts &facts, NotObserved &unseen) {
  Json s3j;
  if (const model::S3Data *s3p = boot.s3.if_observed()) {
    const model::S3Data &s3 = *s3p;
    // A null without an entry in the map means there was no private data; with one, it was not
    // observed.
    if (s3.private_data) {
      s3j["private_data"] = {{"created_by", s3.preset ? "earlier driver" : "driver"},
                             {"created_by_image", facts.private_data_creator ? Json(*facts.private_data_creator)
                                                                             : Json(nullptr)},
                             {"boot_script_locked", s3.boot_script_locked},
                             {"table_closed", s3.table_closed},
                             {"reserved", hex_bytes(s3.reserved)},
                             {"table_base_set", s3.table_base_set}};
    } else {
      s3j["private_data"] = nullptr;
    }
    s3j["table_recorded"] = s3.table_recorded;
    s3j["table_freed"] = unseen.part(s3.table_freed, "/s3/table_freed");
    s3j["end_offset_bytes"] = facts.end_offset_bytes ? Json(hex_bytes(*facts.end_offset_bytes)) : Json(nullptr);
  } else {
    // Each of the four keys gets its own entry in the map, all with the same reason.
    for (const char *field : {"private_data", "table_recorded", "table_freed", "end_offset_bytes"}) {
      s3j[field] = unseen.part(boot.s3, std::string("/s3/") + field, [](const model::S3Data &) { return Json(); });
    }
  }
  // Comes from a part of its own, so it is filled in even if the S3 data above is missing.
  s3j["close_table_messages"] = unseen.part(
      boot.close_table_messages, "/s3/close_table_messages", [](const std::vector<model::CloseTableMessage> &messages) {
        Json list = Json::array();
        for (const model::CloseTableMessage &m : messages) {
          // A null pointer stands for a message too short to have fields; the keys below then
          // become null together.
          const CloseTableFields *f = m.fields ? &*m.fields : nullptr;
          list.push_back({{"bytes", m.bytes},
                          {"size", m.size ? Json(*m.size) : Json(nullptr)},
                          {"header_guid", f ? Json(f->header_guid) : Json(nullptr)},
                          {"header_guid_name", f ? Json(f->header_guid_name) : Json(nullptr)},
                          {"message_length", f ? Json(f->message_length) : Json(nullptr)},
                          {"function", f ? Json(f->function) : Json(nullptr)},
                          {"reserved", f ? Json(f->reserved) : Json(nullptr)},
                          {"private_data_matches", m.names_private_data}});
        }
        return list;
      });
  return s3j;
}

}  // namespace

// Collects the report in memory first, because fit_lines works on the finished text.
void print_boot_report(std::ostream &out, const Outcome &boot, const ReportOptions &options) {
  std::ostringstream text;
  write_boot_report(text, boot, options);
  out << fit_lines(text.str(), kReportWidth);
}

void print_linux_load(std::ostream &out, const Outcome &boot) {
  // Prints nothing for a run that started no Linux, where the JSON report has a null.
  if (boot.linux_load.run() != model::kLinuxRun) return;
  std::ostringstream text;
  write_linux_load(text, boot);
  out << fit_lines(text.str(), kReportWidth);
}

// Fills in the keys section by section while one collector gathers what was not observed. Step
// numbers count from 1, as in the text report.
Json boot_report_json(const Outcome &boot) {
  const Facts facts = facts_of(boot);
  NotObserved unseen;
  Json j;
  j["run"] = std::string(boot.run.id);
  j["platform"] = {{"name", boot.platform_name}, {"source", boot.platform_source}};
  j["options"] = {{"ready_to_lock", boot.ready_to_lock}, {"ready_to_boot", boot.ready_to_boot}};
  j["steps"] = steps_json(boot, unseen);
  j["images"] = images_json(boot, unseen);
  // Null if the boot ran to its end; an unobserved end is null as well but has its reason in the
  // map.
  j["ended_early"] = unseen.part(boot.ended_early, "/ended_early",
                                 [](const std::optional<std::string> &why) { return why ? Json(*why) : Json(nullptr); });
  j["messages"] = unseen.part(boot.messages, "/messages", [](const std::vector<model::Message> &messages) {
    Json list = Json::array();
    for (const model::Message &m : messages) {
      // The text is stored unescaped, as control characters are a concern of terminals and the
      // JSON form has its own escaping.
      list.push_back({{"step", m.step + 1}, {"level", debug_level_name(m.level)}, {"text", m.text}});
    }
    return list;
  });
  // Reads the meanings by index from the facts, which exist for exactly these writes.
  j["port_writes"] = unseen.part(boot.port_writes, "/port_writes", [&](const std::vector<model::PortWrite> &writes) {
    Json list = Json::array();
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const model::PortWrite &w = writes[i];
      list.push_back({{"tsc", w.tsc},
                      {"port", hex(w.port, 2)},
                      {"width", w.width},
                      {"value", hex(w.value, w.width * 2)},
                      {"meaning", facts.port_meanings[i]}});
    }
    return list;
  });
  j["fatal_errors"] = unseen.part(boot.fatal_stops, "/fatal_errors", [](const std::vector<model::FatalStop> &stops) {
    Json list = Json::array();
    for (const model::FatalStop &stop : stops) {
      Json display = Json::array();
      // Holds the full display, not just the first cycle that the text report prints.
      for (std::uint32_t v : stop.display) display.push_back(hex(v, 8));
      list.push_back({{"code", hex(stop.code, 8)},
                      {"meaning", post_code(stop.code).meaning},
                      {"step", stop.step + 1},
                      {"probe_si", stop.probe_si ? Json(hex(*stop.probe_si, 4)) : Json(nullptr)},
                      {"returned", stop.returned},
                      {"display", display}});
    }
    return list;
  });
  j["protocols"] = unseen.part(boot.protocols, "/protocols", [](const std::vector<model::Protocol> &protocols) {
    Json list = Json::array();
    for (const model::Protocol &p : protocols) {
      list.push_back({{"name", p.name},
                      {"guid", p.guid},
                      {"installed_by", p.by_platform ? "platform" : "driver"},
                      {"step", p.step + 1}});
    }
    return list;
  });
  j["events"] = unseen.part(boot.events, "/events", [](const std::vector<model::Event> &events) {
    Json list = Json::array();
    for (const model::Event &e : events) {
      list.push_back({{"image", e.image},
                      {"what", e.what},
                      {"tpl", e.tpl},
                      {"notifications", e.notifications},
                      {"closed", e.closed}});
    }
    return list;
  });
  // The right side is evaluated first, so the keys heap_json adds to the same object are in place
  // before this one is assigned.
  j["heap_buffers"] = heap_json(boot, j, unseen);
  j["s3"] = s3_json(boot, facts, unseen);
  j["tables"] = unseen.part(boot.tables, "/tables", [&](const std::vector<model::Table> &tables) {
    Json list = Json::array();
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const model::Table &t = tables[i];
      const std::string at = "/tables/" + std::to_string(i);
      // The decoded table comes first; key and step, which depend on what the run could see, are
      // added to its object.
      Json table = table_json(t.info);
      table["key"] = unseen.part(t.key, at + "/key");
      table["step"] = unseen.part(t.step, at + "/step", [](std::size_t s) { return Json(s + 1); });
      list.push_back(table);
    }
    return list;
  });
  j["violations"] = unseen.part(boot.violations, "/violations");
  j["faults_fired"] = unseen.part(boot.faults_fired, "/faults_fired");
  j["faults"] = unseen.part(boot.faults, "/faults", [](const std::vector<model::Fault> &faults) {
    Json list = Json::array();
    for (const model::Fault &f : faults) {
      list.push_back({{"fault", f.text},
                      {"from_command_line", f.from_command_line},
                      {"matching_calls", f.matching_calls},
                      {"fired", f.fired},
                      {"first_call", f.first_call ? Json(*f.first_call) : Json(nullptr)}});
    }
    return list;
  });
  // A derived part: if it is missing, the reason is the sentence put together by timeline, which
  // names the missing sources.
  j["timeline"] = unseen.part(facts.timeline, "/timeline", [](const std::vector<TimelineEntry> &entries) {
    Json list = Json::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TimelineEntry &e = entries[i];
      Json entry = {{"entry", i + 1}, {"seq", e.seq}, {"step", e.step + 1}, {"kind", e.kind}};
      // Details are merged at the same level as the common keys, so no kind of entry may use
      // entry, seq, step or kind for a detail, or it would replace the common value.
      entry.update(e.fields);
      list.push_back(entry);
    }
    return list;
  });
  // The vm key exists only for a boot that ran in a virtual machine.
  if (boot.machine) {
    const model::MachineRun &m = *boot.machine;
    Json withdrawn = Json::array();
    for (const model::MachineRun::Withdrawal &w : m.withdrawn) {
      // The status is given only for a failed withdrawal and is null otherwise.
      withdrawn.push_back({{"protocol", w.protocol},
                           {"withdrawn", w.withdrawn},
                           {"status", w.withdrawn ? Json(nullptr) : Json(status_name(w.status))}});
    }
    j["vm"] = {{"seconds", static_cast<double>(m.milliseconds) / 1000.0},
               {"timed_out", m.timed_out},
               {"last_console", m.last_console},
               {"last_console_line", m.last_console_line},
               {"withdrawn", withdrawn},
               {"notes", m.notes},
               {"failures", m.failures}};
  }
  j["linux"] = linux_json(boot, unseen);
  j["good"] = boot.good();
  j["problems"] = boot.problems;
  // Must come after the last section has been built, because the map is complete only then.
  j["not_observed"] = unseen.map();
  return j;
}

void print_verdict(std::ostream &out, const model::Outcome &boot) {
  std::ostringstream text;
  write_verdict(text, boot);
  // Drops the empty line with which write_verdict begins; here nothing stands before it.
  out << fit_lines(text.str().substr(1), kReportWidth);
}

// Lists the differences, then what could not be compared, so that "no difference" is not read as
// covering parts one run did not see.
void print_comparison(std::ostream &out, const model::Comparison &comparison, const std::string &title) {
  std::ostringstream text;
  text << "\n" << title << "\n";
  for (const std::string &line : comparison.differences) text << "  " << printable(line) << "\n";
  if (comparison.differences.empty()) text << "  no difference in any part both runs observed\n";
  // One line per run that left parts out.
  std::vector<std::string> runs;
  // Collects the runs in order of first appearance, each once, so that the lines below can group
  // the parts by run.
  for (const auto &skipped : comparison.not_compared) {
    if (std::find(runs.begin(), runs.end(), skipped.run) == runs.end()) runs.push_back(skipped.run);
  }
  for (const std::string &run : runs) {
    std::string parts;
    for (const auto &skipped : comparison.not_compared) {
      // Goes through the full list again for each run and joins its parts with commas.
      if (skipped.run == run) parts += (parts.empty() ? "" : ", ") + skipped.part;
    }
    text << "  not compared, " << kNotObserved << " by " << run << ": " << parts << "\n";
  }
  out << fit_lines(text.str(), kReportWidth);
}

// Keeps one record per part that was not compared, with its reason, which the grouped lines of the
// text form leave out.
Json comparison_json(const model::Comparison &comparison) {
  Json skipped = Json::array();
  for (const auto &s : comparison.not_compared) skipped.push_back({{"part", s.part}, {"run", s.run}, {"why", s.why}});
  return {{"differences", comparison.differences}, {"not_compared", skipped}};
}

}  // namespace kora::cli
