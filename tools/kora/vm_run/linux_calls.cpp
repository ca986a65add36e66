// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/linux_calls.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tools/kora/call/hardware.h"
#include "tools/kora/files/files.h"
#include "tools/kora/files/output.h"
#include "tools/kora/formats/table_decode.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

using nlohmann::json;
using Verdict = CallComparison::Verdict;

// Resolved through runtime_file in prepare_guest_calls, which tests that the file exists before
// reading it, so a build without the module ends in install instructions.
constexpr const char *kCallModuleFile = "vm/kora_acpi_call.ko";

// Each byte becomes two lowercase digits, high half first, with no separator: 0x0A gives "0a". A
// count of 0 gives "", so an empty buffer argument is sent as a bare "b:".
std::string hex_digits(const std::uint8_t *bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

void append(std::vector<std::uint8_t> &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }

// Pads by the size of the whole output so far, not by the size of one field. This gives newc's
// four-byte alignment because newc_archive starts with an empty vector.
void pad4(std::vector<std::uint8_t> &out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// Appends one archive member: header, name with its zero, padding, data, padding. Sizes come from
// the arguments, so the header matches what follows. For the name "kora", 110 + 5 = 115 bytes are
// padded to 116 before the data begins.
void newc_entry(std::vector<std::uint8_t> &out, unsigned ino, unsigned mode, const std::string &name,
                const std::vector<std::uint8_t> &bytes) {
  // Six characters of magic and 13 fields of eight hex digits make 110 characters; the 111th holds
  // the zero that snprintf writes.
  char header[111];
  // magic, ino, mode, uid, gid, nlink, mtime, filesize, devmajor, devminor,
  // rdevmajor, rdevminor, namesize (with its zero), check
  std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", ino, mode, 0u,
                0u, (mode & 0040000) != 0 ? 2u : 1u, 0u, bytes.size(), 0u, 0u, 0u, 0u, name.size() + 1, 0u);
  // The explicit length keeps snprintf's closing zero out of the archive, where the name must
  // follow the header directly.
  append(out, std::string(header, 110));
  append(out, name);
  // The header's namesize counts this zero (name.size() + 1), so leaving it out would shift
  // everything a reader takes after the name.
  out.push_back(0);
  pad4(out);
  out.insert(out.end(), bytes.begin(), bytes.end());
  pad4(out);
}

// Counts calls from 1, as the printed report does, while the JSON pointers in linux_calls_json
// count from 0.
std::string call_label(std::size_t index, const acpica::Call &call) {
  return "call " + std::to_string(index + 1) + ", " + call_text(call);
}

// The kernel's line without its time stamp ("[    3.834414] ").
std::string kernel_text(const std::string &line) {
  if (line.rfind("[", 0) == 0) {
    // The first "] " ends the stamp, so brackets later in the message stay. A line that lacks
    // either mark is returned whole.
    const std::size_t close = line.find("] ");
    if (close != std::string::npos) return line.substr(close + 2);
  }
  return line;
}

// Words in lines of at most `width` columns, each after `indent`.
std::string wrapped(const std::string &text, const std::string &indent, std::size_t width) {
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    // For the last word find returns npos, and min turns that into the end of the text.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    // The 1 is the space that would join the word to the line. A word too long for the width still
    // gets a line of its own, unbroken, because an empty line is never flushed.
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Steps over the space. After the last word this is one past the end, which ends the loop.
    at = end + 1;
  }
  if (!line.empty()) out += indent + line + "\n";
  return out;
}

// Serves the message for results of different types. The switch has no default; a value outside
// the enumerators falls through to "?".
std::string type_name(const acpica::Object &o) {
  switch (o.type) {
    case acpica::Object::Type::None:
      return "no object";
    case acpica::Object::Type::Integer:
      return "Integer";
    case acpica::Object::Type::String:
      return "String";
    case acpica::Object::Type::Buffer:
      return "Buffer";
    case acpica::Object::Type::Package:
      return "Package";
    case acpica::Object::Type::Other:
      return "other object";
  }
  return "?";
}

// Where two results first differ, "" when they are the same. With
// `low_bits`, a Linux Integer that holds the low 32 bits of acpiexec's is
// the same.
std::string first_difference(const acpica::Object &linux_value, const acpica::Object &acpiexec, bool low_bits,
                             const std::string &where) {
  // The prefix is empty for the top-level result. Inside packages it gives the path to the
  // element, such as "element 1, element 0: ".
  const std::string at = where.empty() ? "" : where + ": ";
  // Types come first because the type decides which member of the two objects is meaningful below.
  if (linux_value.type != acpiexec.type) {
    return at + type_name(linux_value) + " on Linux, " + type_name(acpiexec) + " on acpiexec";
  }
  switch (linux_value.type) {
    case acpica::Object::Type::None:
      return "";
    case acpica::Object::Type::Integer: {
      // Only acpiexec's value is cut. With low_bits, 0x100000005 there equals 0x5 on Linux, but a
      // Linux value with high bits set still differs. The message below shows acpiexec's full
      // value, not the cut one.
      const std::uint64_t expected = low_bits ? acpiexec.integer & 0xFFFFFFFFu : acpiexec.integer;
      if (linux_value.integer == expected) return "";
      return at + "Integer " + hex(linux_value.integer) + " on Linux, " + hex(acpiexec.integer) + " on acpiexec";
    }
    case acpica::Object::Type::String:
    case acpica::Object::Type::Other:
      if (linux_value.string == acpiexec.string) return "";
      return at + "\"" + printable(linux_value.string) + "\" on Linux, \"" + printable(acpiexec.string) +
             "\" on acpiexec";
    case acpica::Object::Type::Buffer: {
      const acpica::Bytes &l = linux_value.buffer, &a = acpiexec.buffer;
      // Equal sizes are needed before the byte loop, which indexes both buffers by one counter.
      // low_bits has no effect on buffers or strings, so a length that follows the integer width
      // still counts as a difference.
      if (l.size() != a.size()) {
        return at + std::to_string(l.size()) + " bytes on Linux, " + std::to_string(a.size()) + " on acpiexec";
      }
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i] != a[i]) {
          return at + "byte " + std::to_string(i) + " is " + hex(l[i], 2) + " on Linux, " + hex(a[i], 2) +
                 " on acpiexec";
        }
      }
      return "";
    }
    case acpica::Object::Type::Package: {
      const auto &l = linux_value.elements, &a = acpiexec.elements;
      if (l.size() != a.size()) {
        return at + std::to_string(l.size()) + " elements on Linux, " + std::to_string(a.size()) + " on acpiexec";
      }
      // Goes depth first and stops at the first element that differs. low_bits is passed down, so
      // integers inside nested packages are compared by the same rule as a plain one.
      for (std::size_t i = 0; i < l.size(); ++i) {
        const std::string inner = (where.empty() ? "" : where + ", ") + "element " + std::to_string(i);
        const std::string difference = first_difference(l[i], a[i], low_bits, inner);
        if (!difference.empty()) return difference;
      }
      return "";
    }
  }
  return "";
}

// compare_linux_calls gives this reason whenever both calls succeed and acpiexec alone has no
// object, whatever value Linux returned.
Explanation implicit_return() {
  return {"implicit-return",
          "the method ends without Return: acpiexec gives no object, while Linux runs its interpreter in slack "
          "mode, where such a method returns the result of its last operation (Integer 0 when it has none)"};
}

// Used only when the guest reported a DSDT revision below 2, so the caller always has a number to
// pass.
Explanation integer_width(unsigned dsdt_revision) {
  return {"integer-width",
          "the VM's DSDT (QEMU's) has revision " + std::to_string(dsdt_revision) +
              ", so Linux runs every table with 32-bit integers and keeps the low 32 bits; acpiexec runs the "
              "table with 64-bit integers, as Linux does on a platform whose DSDT has revision 2 or above"};
}

// Why the guest gave no result for call `k`, "" when it gave one.
std::string guest_not_observed(const LinuxCalls &guest, std::size_t k, const std::string &guest_stopped) {
  // The tests run from the widest cause to the narrowest. A module that did not load explains
  // every call, so it must win over the message about a report that ends early.
  if (!guest.module_loaded) {
    std::string why = "the call module did not load in the guest";
    for (std::size_t i = 0; i < guest.module_failure.size(); ++i) {
      why += (i == 0 ? ": " : "; ") + printable(guest.module_failure[i]);
    }
    return why;
  }
  // Results are matched by position, so an index past the end means that the guest reported
  // nothing for this call. An earlier timeout is the better explanation and is looked for first.
  if (k >= guest.calls.size()) {
    for (const LinuxCall &c : guest.calls) {
      if (c.timeout) return "not run in the guest: call " + std::to_string(c.number) + " did not return";
    }
    // compare_linux_calls recognises the opening words "not run in the guest" and folds such calls
    // into one problem line. Change the wording here and in the timeout message above only
    // together with that test.
    return "not run in the guest: its report ends before this call" +
           (guest_stopped.empty() ? std::string() : " (" + guest_stopped + ")");
  }
  const LinuxCall &c = guest.calls[k];
  if (c.unreadable) return "the guest's result cannot be read: " + *c.unreadable;
  if (c.timeout) {
    return "did not return in the guest within " + std::to_string(*c.timeout) +
           " s (the call module stopped waiting; the calls after it did not run)";
  }
  if (c.refused) return "the guest's call module refused it: " + *c.refused;
  // A call with no status was begun but not finished. This comes after the other tests so that a
  // timed-out or refused call without a status keeps its own reason.
  if (!c.status) {
    return "the guest stopped during this call, which never returned: " +
           (guest_stopped.empty() ? std::string("its report ends there (the kernel crashed or powered off)")
                                  : guest_stopped);
  }
  // The empty string is a promise to the caller: guest.calls[k] exists and has a status, and
  // compare_linux_calls dereferences both without another check.
  return "";
}

// Gives both interpreters' results the same JSON shape. A null value pointer, used for a failed
// call, becomes a JSON null under "result".
json side_json(const std::string &status, const acpica::Object *value, const std::vector<std::string> &messages) {
  return {{"status", status}, {"result", value != nullptr ? object_json(*value) : json(nullptr)}, {"messages", messages}};
}

// These words are the values of "verdict" in the JSON, so changing one changes the output format.
// The text report has its own wording in print_linux_calls.
const char *verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Equal:
      return "equal";
    case Verdict::Explained:
      return "explained";
    case Verdict::Different:
      return "different";
    case Verdict::NotCompared:
      return "not compared";
  }
  return "?";
}

}  // namespace

// Returns nothing for an image that is too short, lacks the signature or has no readable text at
// the offset. prepare_guest_calls then skips its release check instead of failing.
std::optional<std::string> kernel_release(const std::vector<std::uint8_t> &image) {
  // The boot protocol's header: "HdrS" at 0x202, then at 0x20E the offset
  // (from 0x200) of a text that starts with the release.
  if (image.size() < 0x210 || std::string(image.begin() + 0x202, image.begin() + 0x206) != "HdrS") return std::nullopt;
  // The offset is two bytes, low byte first: 0x40 then 0x35 is 0x3540, which puts the text at
  // 0x3740. The size test above guarantees that both bytes exist.
  const std::size_t at = 0x200 + (image[0x20E] | image[0x20F] << 8);
  std::string release;
  // Stops at the first space or unprintable byte, so only the release is taken from the longer
  // version text. An offset beyond the image reads nothing, and 64 characters is the limit for a
  // text that has no end.
  for (std::size_t i = at; i < image.size() && i < at + 64 && image[i] > ' ' && image[i] < 0x7F; ++i) {
    release += static_cast<char>(image[i]);
  }
  return release.empty() ? std::nullopt : std::optional(release);
}

// Searches the raw bytes for the first "vermagic=" instead of parsing the ELF sections. The
// release is the first word after it, cut at the same characters as in kernel_release, so the two
// strings can be compared directly.
std::optional<std::string> module_release(const std::vector<std::uint8_t> &module) {
  static const std::string key = "vermagic=";
  const auto at = std::search(module.begin(), module.end(), key.begin(), key.end());
  if (at == module.end()) return std::nullopt;
  std::string release;
  for (auto i = at + static_cast<std::ptrdiff_t>(key.size()); i != module.end() && *i > ' ' && *i < 0x7F; ++i) {
    release += static_cast<char>(*i);
  }
  return release.empty() ? std::nullopt : std::optional(release);
}

// Writes the path and then each argument after a space, tagged by type: the integer 255 is "i:ff",
// the bytes 01 A0 are "b:01a0" and the string "Hi" is "s:4869".
std::string guest_call_line(const acpica::Call &call) {
  std::string line = acpica::canonical_path(call.path);
  for (const acpica::Argument &arg : call.args) {
    switch (arg.type()) {
      case acpica::Argument::Type::Integer: {
        // Room for the longest case: three characters of tag, 16 hex digits and the closing zero
        // make 20.
        char text[24];
        std::snprintf(text, sizeof text, " i:%llx", static_cast<unsigned long long>(arg.integer()));
        line += text;
        break;
      }
      case acpica::Argument::Type::Buffer:
        line += " b:" + hex_digits(arg.buffer().data(), arg.buffer().size());
        break;
      case acpica::Argument::Type::String:
        // Strings go as hex because a space separates arguments and a newline ends the call;
        // either one inside a raw string would break the line apart.
        line += " s:" + hex_digits(reinterpret_cast<const std::uint8_t *>(arg.text().data()), arg.text().size());
        break;
    }
  }
  return line;
}

// Writes entries in the order given, so a directory has to come before the files in it. Inode
// numbers count up from 1 and no two entries share one.
std::vector<std::uint8_t> newc_archive(const std::vector<ArchiveEntry> &entries) {
  std::vector<std::uint8_t> out;
  unsigned ino = 1;
  for (const ArchiveEntry &e : entries) {
    // The octal modes are a directory with rwxr-xr-x and a regular file with rw-r--r--. Bytes set
    // on a directory entry are ignored.
    newc_entry(out, ino++, e.directory ? 0040755 : 0100644, e.name, e.directory ? std::vector<std::uint8_t>{} : e.bytes);
  }
  // This name marks the end of a cpio archive; a reader needs it to know that no more members
  // follow.
  newc_entry(out, 0, 0, "TRAILER!!!", {});
  return out;
}

// One line per call, in the order of `calls`. That order matters, because compare_linux_calls
// pairs the guest's results with the calls by position alone.
std::vector<std::uint8_t> guest_calls_archive(const std::vector<acpica::Call> &calls,
                                              const std::vector<std::uint8_t> &module, unsigned timeout) {
  std::string lines;
  for (const acpica::Call &call : calls) lines += guest_call_line(call) + "\n";
  const std::string seconds = std::to_string(timeout) + "\n";
  return newc_archive({{"kora", true, {}},
                       {"kora/calls", false, {lines.begin(), lines.end()}},
                       {"kora/call-timeout", false, {seconds.begin(), seconds.end()}},
                       {"kora/kora_acpi_call.ko", false, module}});
}

// Pairs the two runs call by call, gives each pair a verdict and counts it. Without a guest,
// guest_missing must not be empty: an empty reason means "observed", and the guest's calls would
// then be read from an empty optional.
LinuxCallsComparison compare_linux_calls(const std::vector<acpica::Call> &calls,
                                         const std::optional<LinuxCalls> &guest, const std::string &guest_missing,
                                         const CallRun &acpiexec, const std::string &guest_stopped) {
  LinuxCallsComparison out;
  if (guest) out.dsdt_revision = guest->dsdt_revision;
  // With an unknown revision this is false, so a result that differs only in its high bits is then
  // reported as different, not explained.
  const bool narrow = out.dsdt_revision && *out.dsdt_revision < 2;
  bool reported_not_run = false;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    CallComparison c;
    c.call = calls[k];
    const std::string why_not = guest ? guest_not_observed(*guest, k, guest_stopped) : guest_missing;
    c.linux_result = why_not.empty() ? model::Part<LinuxCall>::observed(kLinuxRun, guest->calls[k])
                                     : model::Part<LinuxCall>::not_observed(kLinuxRun, why_not);
    // acpiexec's results are also matched by position; a run that ended early has a shorter list,
    // and the calls past its end get a reason instead.
    if (k < acpiexec.calls.size()) {
      c.acpiexec = model::Part<CallReport>::observed(kAcpiexecRun, acpiexec.calls[k]);
    } else {
      c.acpiexec = model::Part<CallReport>::not_observed(
          kAcpiexecRun, !acpiexec.loaded ? "acpiexec did not load the table"
                        : acpiexec.stopped ? *acpiexec.stopped
                                           : "acpiexec's run ended before this call");
    }

    // Only a pair with both results is judged. Otherwise the verdict keeps its initial value and
    // the reasons for the missing side go into the problems.
    if (c.linux_result.is_observed() && c.acpiexec.is_observed()) {
      const std::string &linux_status = *c.linux_result.value().status;
      const std::string &acpiexec_status = c.acpiexec.value().result.status;
      // A different status is never explained away, and the values are then not looked at.
      if (linux_status != acpiexec_status) {
        c.verdict = Verdict::Different;
        c.difference = "status " + linux_status + " on Linux, " + acpiexec_status + " on acpiexec";
      } else if (linux_status != "AE_OK") {
        // Both failed with the same status, which counts as equal. There are no values to compare,
        // and the interpreters' messages play no part in the verdict.
        c.verdict = Verdict::Equal;
      } else {
        // Relies on a Linux call with status AE_OK having a value, even if its type is None.
        const acpica::Object &l = *c.linux_result.value().value, &a = c.acpiexec.value().result.value;
        // The exact comparison goes first, so that results which agree fully are equal even on a
        // 32-bit guest. The known differences are tried only after it fails.
        const std::string exact = first_difference(l, a, false, "");
        if (exact.empty()) {
          c.verdict = Verdict::Equal;
        } else if (a.type == acpica::Object::Type::None) {
          c.verdict = Verdict::Explained;
          c.difference = exact;
          c.explanation = implicit_return();
        } else if (narrow && first_difference(l, a, true, "").empty()) {
          c.verdict = Verdict::Explained;
          // Keeps the text of the exact comparison, since the one with low_bits found nothing to
          // describe. For 0x5 against 0x100000005 the report thus shows both values.
          c.difference = exact;
          c.explanation = integer_width(*out.dsdt_revision);
        } else {
          c.verdict = Verdict::Different;
          c.difference = exact;
        }
      }
    }

    const std::string label = call_label(k, c.call);
    switch (c.verdict) {
      case Verdict::Equal:
        ++out.equal;
        break;
      case Verdict::Explained:
        ++out.explained;
        break;
      case Verdict::Different:
        ++out.different;
        // Differences without a known reason become problems; explained ones are only counted.
        out.problems.push_back(label + ": Linux and acpiexec differ: " + c.difference);
        break;
      case Verdict::NotCompared: {
        ++out.not_compared;
        // The calls a stopped guest never ran share one line.
        const std::string &linux_why = c.linux_result.why_not();
        // Matches the opening words that guest_not_observed uses for calls the guest never
        // reached.
        const bool not_run = linux_why.rfind("not run in the guest", 0) == 0;
        // This leaves the switch, not the loop, so the call is still counted and still stored in
        // out.calls with its own reasons.
        if (not_run && reported_not_run) break;
        if (not_run) {
          // The range can run to the last call because the guest's results are a prefix of the
          // list: once one call is past its end, so are all later ones. With five calls and two
          // results this reads "calls 3 to 5".
          out.problems.push_back("calls " + std::to_string(k + 1) + " to " + std::to_string(calls.size()) + ": " +
                                 linux_why);
          reported_not_run = true;
        } else if (!linux_why.empty()) {
          out.problems.push_back(label + ": no result from Linux: " + linux_why);
        }
        // Separate from the Linux reason above, so a call that failed to give a result on both
        // sides can add two lines.
        if (!c.acpiexec.is_observed()) {
          out.problems.push_back(label + ": no result from acpiexec: " + c.acpiexec.why_not());
        }
        break;
      }
    }
    out.calls.push_back(std::move(c));
  }
  return out;
}

// Checks the calls and the module on the host, then writes a copy of the initramfs extended with
// the calls, the timeout and the module. The caller boots the returned path; the given initramfs
// is only read.
std::filesystem::path prepare_guest_calls(const std::vector<acpica::Call> &calls,
                                          const std::filesystem::path &kernel,
                                          const std::filesystem::path &initramfs,
                                          const std::filesystem::path &work_dir) {
  check_arguments(calls, read_binary_file(runtime_file(kTableTemplateFile)));
  // May be empty for a kernel image that kernel_release cannot read; the messages then name the
  // headers package in general terms.
  const std::optional<std::string> release = kernel_release(read_binary_file(kernel));
  const std::filesystem::path module_path = runtime_file(kCallModuleFile);
  const std::string headers = release ? "linux-headers-" + *release : "the linux-headers package of its release";
  std::error_code error;
  // The overload with an error code returns false instead of throwing, so a path that cannot be
  // examined also ends in the message below.
  if (!std::filesystem::is_regular_file(module_path, error)) {
    throw std::runtime_error("the guest's call module " + module_path.string() + " is missing: install " + headers +
                             " (scripts/deps.sh installs the headers of the newest kernel in /boot), then build "
                             "the host preset again");
  }
  const std::vector<std::uint8_t> module = read_binary_file(module_path);
  const std::optional<std::string> built_for = module_release(module);
  // Compares the whole release text, as Linux refuses a module whose version magic does not match.
  // If either release is unknown there is nothing to compare, and the run goes on.
  if (release && built_for && *release != *built_for) {
    throw std::runtime_error("the guest's call module is built for Linux " + *built_for + ", but the kernel " +
                             kernel.string() + " is Linux " + *release + ": install " + headers +
                             " and build the host preset with -DKORA_GUEST_KERNEL=" + *release);
  }
  std::vector<std::uint8_t> bytes = read_binary_file(initramfs);
  const std::vector<std::uint8_t> archive = guest_calls_archive(calls, module, kGuestCallTimeout);
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  // The name is fixed, so two preparations that share a work_dir also share this file.
  const std::filesystem::path out = work_dir / "initramfs-calls.cpio";
  write_binary_file(out, bytes);
  return out;
}

// Runs the calls through acpiexec on the host and hands the result, together with the guest's
// report, to compare_linux_calls.
LinuxCallsComparison compare_calls_on_both(const std::vector<acpica::Call> &calls, const LinuxReport &report,
                                           const std::vector<std::uint8_t> &published_table,
                                           const PlatformDescription &description,
                                           const std::string &guest_stopped) {
  acpica::set_nopause_library(runtime_file(kAcpiexecNopauseFile));
  // Prefers the table as Linux reported it, so that both interpreters work on the same bytes; the
  // table that the firmware published is the fallback.
  const std::vector<std::uint8_t> &table = report.kora_table_name ? report.kora_table : published_table;
  CallRun acpiexec;
  // Without a table acpiexec is not run at all, but the comparison still is, so the guest's side
  // is reported either way.
  if (table.empty()) {
    acpiexec.asked = calls.size();
    acpiexec.stopped = "no table to run: OVMF published none and Linux holds none";
  } else {
    acpiexec = run_calls(table, decode_table(table), description, calls);
  }
  // Filled in whenever the report has no calls, which is the one case where compare_linux_calls
  // uses it.
  std::string missing;
  if (!report.begun) {
    missing = "Linux did not report";
  } else if (!report.calls) {
    missing = "the guest's report ends before its calls" + (guest_stopped.empty() ? "" : " (" + guest_stopped + ")");
  }
  return compare_linux_calls(calls, report.calls, missing, acpiexec, guest_stopped);
}

void print_linux_calls(std::ostream &out, const LinuxCallsComparison &comparison) {
  out << "\nCalls on Linux's interpreter and on acpiexec, on the same table bytes\n";
  if (comparison.dsdt_revision && *comparison.dsdt_revision < 2) {
    out << "  Linux runs the tables with 32-bit integers here: the VM's DSDT has revision "
        << *comparison.dsdt_revision << "\n";
  }
  for (std::size_t k = 0; k < comparison.calls.size(); ++k) {
    const CallComparison &c = comparison.calls[k];
    out << "\n" << k + 1 << ". " << call_text(c.call) << "\n";
    // A missing value means a failed call, so the status is printed in its place.
    const auto result_text = [](const std::optional<acpica::Object> &value, const std::string &status,
                                const std::string &label) {
      return value ? object_text(*value, label) : label + "failed: " + status;
    };
    const LinuxCall *l = c.linux_result.if_observed();
    const CallReport *a = c.acpiexec.if_observed();
    // acpiexec's result always has a value member, so it is made optional here: a failed call then
    // prints its status, as on the Linux side.
    const std::optional<acpica::Object> acpiexec_value =
        a && a->result.ok() ? std::optional(a->result.value) : std::nullopt;
    // Equal is given only when both sides were observed, so `l` can be dereferenced here without a
    // check.
    if (c.verdict == Verdict::Equal) {
      // One result stands for both.
      out << result_text(l->value, *l->status, "  both:     ") << "\n";
    } else {
      out << (l ? result_text(l->value, *l->status, "  Linux:    ")
                : "  Linux:    not observed (" + printable(c.linux_result.why_not()) + ")")
          << "\n";
      out << (a ? result_text(acpiexec_value, a->result.status, "  acpiexec: ")
                : "  acpiexec: not observed (" + printable(c.acpiexec.why_not()) + ")")
          << "\n";
    }
    // Messages are printed whatever the verdict, so those of equal calls show too.
    if (l) {
      for (const std::string &line : l->messages) out << "    Linux: " << printable(kernel_text(line)) << "\n";
    }
    if (a) {
      for (const std::string &line : a->messages) out << "    acpiexec: " << line << "\n";
      for (const std::string &note : a->notes) out << "    note: " << note << "\n";
    }
    switch (c.verdict) {
      case Verdict::Equal:
        out << "  equal\n";
        break;
      case Verdict::Explained:
        // The explanation is set together with the Explained verdict, which makes this dereference
        // valid.
        out << "  explained (" << c.explanation->id << "): " << printable(c.difference) << "\n"
            << wrapped(c.explanation->text, "    ", 100);
        break;
      case Verdict::Different:
        out << "  DIFFERENT: " << printable(c.difference) << "\n";
        break;
      case Verdict::NotCompared:
        out << "  not compared\n";
        break;
    }
  }
  out << "\n" << comparison.calls.size() << (comparison.calls.size() == 1 ? " call: " : " calls: ") << comparison.equal
      << " equal, " << comparison.explained << " explained by a known difference, " << comparison.different
      << " different, " << comparison.not_compared << " not compared\n";
}

// Builds the comparison's JSON and adds to the caller's not_observed map. `pointer` is where the
// caller will place the returned object, and it must match for the keys to lead to the right
// nulls.
json linux_calls_json(const LinuxCallsComparison &comparison, json &not_observed, const std::string &pointer) {
  json calls = json::array();
  for (std::size_t k = 0; k < comparison.calls.size(); ++k) {
    const CallComparison &c = comparison.calls[k];
    const LinuxCall *l = c.linux_result.if_observed();
    const CallReport *a = c.acpiexec.if_observed();
    // Counts from 0, as JSON pointers index arrays: the first call's Linux side is pointer +
    // "/calls/0/linux".
    const std::string at = pointer + "/calls/" + std::to_string(k);
    // Each side that is null in the call's object gets an entry here, which separates a result
    // that was not observed from one that is empty.
    if (l == nullptr) not_observed[at + "/linux"] = c.linux_result.why_not();
    if (a == nullptr) not_observed[at + "/acpiexec"] = c.acpiexec.why_not();
    calls.push_back(
        {{"call", call_text(c.call)},
         {"path", c.call.path},
         {"linux", l ? side_json(*l->status, l->value ? &*l->value : nullptr, l->messages) : json(nullptr)},
         {"acpiexec", a ? side_json(a->result.status, a->result.ok() ? &a->result.value : nullptr, a->messages)
                        : json(nullptr)},
         {"verdict", verdict_name(c.verdict)},
         {"difference", c.difference.empty() ? json(nullptr) : json(c.difference)},
         {"explanation", c.explanation ? json{{"id", c.explanation->id}, {"text", c.explanation->text}}
                                       : json(nullptr)}});
  }
  return {{"dsdt_revision", comparison.dsdt_revision ? json(*comparison.dsdt_revision) : json(nullptr)},
          {"calls", calls},
          {"equal", comparison.equal},
          {"explained", comparison.explained},
          {"different", comparison.different},
          {"not_compared", comparison.not_compared},
          {"problems", comparison.problems}};
}

}  // namespace kora::cli
