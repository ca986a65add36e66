// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform-description parser: what a well-formed file yields, and
// that every kind of mistake is an error naming the file, the field and
// what was expected.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "driver/pcie_topology.h"
#include "tools/kora/description/description.h"
#include "tools/kora/description/json_reader.h"

namespace kora::cli {
namespace {

// Shared starting point of the parser tests: a description the parser accepts as it stands. It is
// built anew on each call, so a test can alter its copy without touching another's. Optional parts
// are left out, and the expectations below lean on their defaults: one image (the message "N from
// 1 to 1") and an S3 table of 512 bytes.
Json minimal() {
  return Json::parse(R"({
    "name": "board",
    "pcie": {
      "pspp_policy": 2,
      "instances": [
        { "number": 0, "engines": [ { "port_id": 0, "device": 1, "function": 1 } ] }
      ]
    }
  })");
}

// Returns a reference into d, not a copy, so assignments through it change the document. It must
// not be held across anything that grows the engines array, which may move the elements; the cases
// below call it afresh for each change.
Json &engine0(Json &d) { return d["pcie"]["instances"][0]["engines"][0]; }

// One mistake and the error it must cause. The change is applied to minimal(), which is valid, so
// whatever the parser then refuses comes from the change alone.
struct BadCase {
  const char *what;
  // Edits the document in place and should introduce a single mistake; with two of them the
  // expected pointer would depend on the order in which the parser checks.
  std::function<void(Json &)> change;
  // JSON pointer of the field to blame, compared in full. For a missing field it names the place
  // where the field should have been, as /name does once "name" is erased. Keys appear as the file
  // spells them, so an MSR key stays "0xZZ".
  const char *pointer;
  const char *problem;  // a part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadCase &c, std::ostream *out) { *out << c.what; }

class BadDescription : public ::testing::TestWithParam<BadCase> {};

// Applies the change, writes the document out as text and parses that text, so the whole path from
// characters to error is exercised. An exception of another type is not caught here and fails the
// test through GoogleTest's own handler.
TEST_P(BadDescription, IsAnErrorNamingTheFileTheFieldAndTheExpectation) {
  const BadCase &c = GetParam();
  Json d = minimal();
  c.change(d);
  try {
    parse_description(d.dump(2), "board.json");
    FAIL() << c.what << ": accepted";
  } catch (const DescriptionError &e) {
    EXPECT_EQ(e.file(), "board.json");
    EXPECT_EQ(e.pointer(), c.pointer) << e.what();
    // Only a part of the message is looked for, which lets a row quote the telling words and leave
    // out long lists or computed addresses.
    EXPECT_NE(e.problem().find(c.problem), std::string::npos) << e.what();
    // The full text is file, pointer and problem joined by ": ". This form holds for a pointer
    // that is not empty; errors about the file as a whole leave the middle part out, as the 1e400
    // test shows.
    EXPECT_EQ(std::string(e.what()), "board.json: " + std::string(c.pointer) + ": " + e.problem());
  }
}

// Brace depth decides what a row builds: {{"size", 48}} is an object with one field, and one more
// pair of braces makes an array holding that object, as for "faults". The wrapping offsets are
// picked so that a plain sum would pass: 0xFFFFFFFFFFFFFFFE plus the marker's 4 bytes is 2 in 64
// bits, which is below 512. Without wrapping, 0x1FE is 510, and 510 + 4 = 514 overruns the table.
const BadCase kBadCases[] = {
    {"a number as a string that is none", [](Json &d) { engine0(d)["hotplug"] = "yes"; },
     "/pcie/instances/0/engines/0/hotplug", "expected a whole number from 0 to 255 (decimal, or hex with 0x), found the string \"yes\""},
    {"a boolean as a number", [](Json &d) { engine0(d)["allocated"] = 1; }, "/pcie/instances/0/engines/0/allocated",
     "expected true or false, found the number 1"},
    {"an array for an object", [](Json &d) { d["pcie"] = Json::array(); }, "/pcie", "expected an object, found an array"},
    {"a misspelt engine field", [](Json &d) { engine0(d)["hotplg"] = 1; }, "/pcie/instances/0/engines/0/hotplg",
     "unknown field \"hotplg\"; expected one of: name, port_id, device, function, allocated, hotplug"},
    {"an unknown top-level field", [](Json &d) { d["protocol"] = Json::object(); }, "/protocol",
     "unknown field \"protocol\""},
    {"a missing port id", [](Json &d) { engine0(d).erase("port_id"); }, "/pcie/instances/0/engines/0/port_id",
     "missing required field \"port_id\""},
    {"a missing name", [](Json &d) { d.erase("name"); }, "/name", "missing required field \"name\""},
    {"a port id above 15", [](Json &d) { engine0(d)["port_id"] = 16; }, "/pcie/instances/0/engines/0/port_id",
     "expected a whole number from 0 to 15, found the number 16"},
    {"a function above 7 in hex", [](Json &d) { engine0(d)["function"] = "0x8"; },
     "/pcie/instances/0/engines/0/function", "from 0 to 7, found the string \"0x8\""},
    {"a negative policy", [](Json &d) { d["pcie"]["pspp_policy"] = -1; }, "/pcie/pspp_policy",
     "found the number -1"},
    {"an MSR index that is no number", [](Json &d) { d["msr"] = {{"0xZZ", 1}}; }, "/msr/0xZZ",
     "expected a whole number"},
    {"lanes that are not a pair", [](Json &d) { engine0(d)["phy_lanes"] = {1}; },
     "/pcie/instances/0/engines/0/phy_lanes", "expected an array of 2 elements, found 1"},
    {"a protocol moment of no kind", [](Json &d) { d["protocols"] = {{"acpi_table", "later"}}; },
     "/protocols/acpi_table", "\"after-image-N\" with N from 1 to 1"},
    {"a protocol after an image that does not exist", [](Json &d) { d["protocols"] = {{"acpi_table", "after-image-2"}}; },
     "/protocols/acpi_table", "found the string \"after-image-2\""},
    {"an SMM buffer too small for the message", [](Json &d) { d["pcd"] = {{"smm_comm_buffer", 16}}; },
     "/pcd/smm_comm_buffer", "at least 40 bytes"},
    {"an S3 boundary marker outside the table", [](Json &d) { d["s3_table"] = {{"size", 512}, {"boundary_offset", "0x1FE"}}; },
     "/s3_table/boundary_offset", "inside the table of 512 bytes"},
    {"a fault of an unknown service", [](Json &d) { d["faults"] = {{{"call", "AllocPool"}}}; }, "/faults/0/call",
     "expected \"AllocatePool\", \"FreePool\""},
    {"a pool type on another service", [](Json &d) { d["faults"] = {{{"call", "LocateProtocol"}, {"pool_type", "EfiBootServicesData"}}}; },
     "/faults/0/pool_type", "AllocatePool faults only"},
    {"a next offset that leads outside the topology block",
     [](Json &d) { engine0(d)["raw"] = {{"next_offset", "0x4000"}}; }, "/pcie/instances/0/engines/0/raw/next_offset",
     "expected an offset that leads to a descriptor inside the topology block"},
    {"a parent offset that leads before the block", [](Json &d) { engine0(d)["raw"] = {{"parent_offset", "0x800"}}; },
     "/pcie/instances/0/engines/0/raw/parent_offset", "would reach -0x"},
    {"a child offset that leads past the block", [](Json &d) { d["pcie"]["instances"][0]["raw"] = {{"child_offset", 200}}; },
     "/pcie/instances/0/raw/child_offset", "in a block of"},
    {"a device below a port without a bus", [](Json &d) {
       // The bus numbers are equal, so the rule that the subordinate bus is not below the
       // secondary one is met. What is wrong is a function listed behind bus 0, and the error is
       // placed on the functions list, not on the bus number.
       engine0(d)["hardware"] = {{"secondary_bus", 0}, {"subordinate_bus", 0}, {"functions", {{{"function", 0}}}}};
     }, "/pcie/instances/0/engines/0/hardware/functions", "secondary bus number above 0"},
    {"a subordinate bus below the secondary one",
     [](Json &d) { engine0(d)["hardware"] = {{"secondary_bus", 3}, {"subordinate_bus", 2}}; },
     "/pcie/instances/0/engines/0/hardware/subordinate_bus", "not below the secondary bus number 3"},
    {"a link dword on a capability other than PCI Express", [](Json &d) {
       // The capability has id 1, while "link" belongs to id 0x10. The offset 0x40 is the lowest
       // one allowed, so the link field is the only thing to object to.
       engine0(d)["hardware"] = {{"secondary_bus", 1}, {"subordinate_bus", 1},
                                 {"functions", {{{"function", 0}, {"capabilities", {{{"offset", "0x40"}, {"id", 1}, {"link", 2}}}}}}}};
     }, "/pcie/instances/0/engines/0/hardware/functions/0/capabilities/0/link", "PCI Express capability (id 0x10) only"},
    {"two root ports with hardware at one location", [](Json &d) {
       // Copied before either engine has hardware, so the second engine keeps device 1, function 1
       // of the first. The location has to be shared for this case to work.
       Json second = engine0(d);
       // Port id and bus numbers are made to differ, leaving device and function as the only
       // clash. Engines that share a location but have no hardware are accepted: the case of 64
       // engines below repeats one location throughout.
       second["port_id"] = 1;
       second["hardware"] = {{"secondary_bus", 2}, {"subordinate_bus", 2}};
       engine0(d)["hardware"] = {{"secondary_bus", 1}, {"subordinate_bus", 1}};
       // Appended last, because growing the array may move its elements. The order also fixes the
       // blame: the error points at engine 1 and its message mentions engine 0 as the earlier
       // holder.
       d["pcie"]["instances"][0]["engines"].push_back(second);
     }, "/pcie/instances/0/engines/1/hardware", "already has hardware at /pcie/instances/0/engines/0"},
    {"an S3 boundary offset so large that adding the marker wraps",
     [](Json &d) { d["s3_table"] = {{"boundary_offset", "0xFFFFFFFFFFFFFFFE"}}; }, "/s3_table/boundary_offset",
     "inside the table of 512 bytes"},
    {"an S3 end offset so large that adding the marker wraps",
     [](Json &d) { d["s3_table"] = {{"end_offset", "0xFFFFFFFFFFFFFFFF"}}; }, "/s3_table/end_offset",
     "inside the table of 512 bytes"},
    {"an S3 table with no room for its boundary marker", [](Json &d) { d["s3_table"] = {{"size", 48}}; },
     "/s3_table/size", "expected a whole number from 52 to 0x100000, found the number 48"},
    {"an MSR given twice in decimal and hex", [](Json &d) { d["msr"] = {{"0xC0010058", 1}, {"3221291096", 2}}; },
     "/msr/3221291096", "MSR 0xC0010058 is given twice, written another way"},
    {"a register given twice in decimal and hex", [](Json &d) {
       // 0x6C is 6 * 16 + 12 = 108. The two keys differ as text, so the check for repeated JSON
       // keys cannot catch them; the parser has to compare the numbers. The later key is blamed
       // and the message gives the offset in hex.
       engine0(d)["hardware"] = {{"secondary_bus", 1}, {"subordinate_bus", 1}, {"registers", {{"0x6C", 1}, {"108", 2}}}};
     }, "/pcie/instances/0/engines/0/hardware/registers/108", "the offset 0x6C is given twice"},
    {"heap HOB data that is not hex", [](Json &d) { d["hobs"] = {{"heap_buffers", {{{"handle", 1}, {"data", "zz"}}}}}; },
     "/hobs/heap_buffers/0/data", "found the character 'z'"},
};

// A case's words as a test name: "an SMM buffer" is AnSMMBuffer.
std::string camel(const char *what) {
  // GoogleTest wants parameter names made of letters, digits and underscores and unique within a
  // suite, hence the filtering. Two descriptions in one table must therefore differ in more than
  // spacing, punctuation or the case of a word's first letter.
  std::string name;
  bool upper = true;
  for (const char *c = what; *c != '\0'; ++c) {
    // The cast matters because isalnum and toupper are undefined for negative values other than
    // EOF, which a plain char can hold.
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      // Only the first character of a word is raised and the rest is kept, so "SMM" survives. A
      // digit also uses up the capital: "0xFF" stays "0xFF" and does not become "0XFF".
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      upper = false;
    } else {
      // A run of separators just sets the flag again, so "size - 4" gives "Size4" with nothing in
      // between.
      upper = true;
    }
  }
  return name;
}

std::string case_name(const ::testing::TestParamInfo<BadCase> &info) { return camel(info.param.what); }

// The last argument turns each row into a readable test name, such as
// Cases/BadDescription.IsAnErrorNamingTheFileTheFieldAndTheExpectation/APortIdAbove15, which can
// be used in a test filter. Rewording a row renames its test.
INSTANTIATE_TEST_SUITE_P(Cases, BadDescription, ::testing::ValuesIn(kBadCases), case_name);


// Every range check of the format at its limit, which is accepted, and
// one past it, which is refused at the field's pointer: a check that
// allowed one more or one less would fail here.
struct LimitCase {
  const char *what;
  // Called twice per case, each time on a fresh minimal(), so it need not undo anything. "Past"
  // may also mean below a lower limit: images goes from 1 to 0.
  std::function<void(Json &, bool past)> set;  // at the limit, or one past it
  // Some pointers exist only in the refused document, because the offending value is itself a key,
  // as in registers/0x1000.
  const char *pointer;                         // of the error one past it
  const char *problem;
};

void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.what; }

class DescriptionLimit : public ::testing::TestWithParam<LimitCase> {};

// Both halves are needed: the first catches a check that is too strict, the second one that is too
// lax. A failure at the limit does not end the test, so one run reports on both sides.
TEST_P(DescriptionLimit, IsAcceptedAtTheLimitAndRefusedOnePast) {
  const LimitCase &c = GetParam();
  Json at = minimal();
  c.set(at, false);
  EXPECT_NO_THROW(parse_description(at.dump(), "board.json")) << c.what << " at the limit";
  Json past = minimal();
  c.set(past, true);
  try {
    parse_description(past.dump(), "board.json");
    ADD_FAILURE() << c.what << ": one past the limit accepted";
  } catch (const DescriptionError &e) {
    EXPECT_EQ(e.pointer(), c.pointer) << e.what();
    EXPECT_NE(e.problem().find(c.problem), std::string::npos) << e.what();
  }
}

// A field set to `at`, or to `past` one past it.
std::function<void(Json &, bool)> field(const char *pointer, Json at, Json past) {
  // The lambda outlives this call, so the values are captured by copy; the pointer is copied as an
  // address only and must be a string literal or live as long. Indexing by JSON pointer creates
  // missing parents, which is how "/s3_table/size" works on a document without an S3 table.
  return [pointer, at, past](Json &d, bool is_past) { d[Json::json_pointer(pointer)] = is_past ? past : at; };
}

// An array of `count` copies of `element`, or one more.
std::function<void(Json &, bool)> count(const char *pointer, std::size_t count, Json element) {
  // Replaces whatever array stood there, including the one from minimal(). Since the copies are
  // identical, a case built this way suits only lists in which repeated elements are accepted.
  return [pointer, count, element](Json &d, bool past) {
    d[Json::json_pointer(pointer)] = Json(std::vector<Json>(count + (past ? 1 : 0), element));
  };
}

// Hardware whose bus numbers satisfy both bus rules (secondary above 0, subordinate not below it),
// so that only the added fields can be refused. Fields in `more` replace those of the same name.
Json hardware(Json more = Json::object()) {
  Json h = {{"secondary_bus", 1}, {"subordinate_bus", 1}};
  h.update(more);
  return h;
}

// An S3 table of `size` bytes with one offset set.
std::function<void(Json &, bool)> s3(const char *key, std::uint64_t at) {
  // The size is written out so that the limits do not depend on the default. The boundary marker
  // takes 4 bytes, so its last offset is 508; the end offset needs room for 2, so its last is 510.
  return [key, at](Json &d, bool past) { d["s3_table"] = {{"size", 512}, {key, at + (past ? 1 : 0)}}; };
}

// "One past" means the next value that breaks just the limit under test. For register and
// capability offsets that is a step of 4, from 0xFFC to 0x1000, so the value stays on a dword and
// the range is what refuses it. The off-its-dword case does the reverse: 0x7D is well inside the
// range and only its alignment is wrong.
const LimitCase kLimitCases[] = {
    {"pspp_policy at 255", field("/pcie/pspp_policy", 255, 256), "/pcie/pspp_policy", "from 0 to 255"},
    {"a negative pspp_policy", field("/pcie/pspp_policy", 0, -1), "/pcie/pspp_policy", "found the number -1"},
    {"the port id at 15", field("/pcie/instances/0/engines/0/port_id", 15, 16), "/pcie/instances/0/engines/0/port_id",
     "from 0 to 15"},
    {"the device at 31", field("/pcie/instances/0/engines/0/device", 31, 32), "/pcie/instances/0/engines/0/device",
     "from 0 to 31"},
    {"the function at 7", field("/pcie/instances/0/engines/0/function", 7, 8), "/pcie/instances/0/engines/0/function",
     "from 0 to 7"},
    {"the bridge id at 15", field("/pcie/instances/0/engines/0/bridge_id", 15, 16),
     "/pcie/instances/0/engines/0/bridge_id", "from 0 to 15"},
    {"a byte field at 0xFF", field("/pcie/instances/0/engines/0/hotplug", "0xFF", "0x100"),
     "/pcie/instances/0/engines/0/hotplug", "from 0 to 255"},
    {"a lane at 255", field("/pcie/instances/0/engines/0/phy_lanes", Json::array({0, 255}), Json::array({0, 256})),
     "/pcie/instances/0/engines/0/phy_lanes/1", "from 0 to 255"},
    {"an instance number at 255", field("/pcie/instances/0/number", 255, 256), "/pcie/instances/0/number",
     "from 0 to 255"},
    {"64 instances", count("/pcie/instances", 64, {{"number", 1}}), "/pcie/instances", "0 to 64 elements, found 65"},
    {"64 engines of an instance",
     count("/pcie/instances/0/engines", 64, {{"port_id", 1}, {"device", 1}, {"function", 1}}),
     "/pcie/instances/0/engines", "0 to 64 elements, found 65"},
    {"raw flags at 0xFFFFFFFF", field("/pcie/instances/0/engines/0/raw/flags", "0xFFFFFFFF", "0x100000000"),
     "/pcie/instances/0/engines/0/raw/flags", "from 0 to 0xFFFFFFFF"},
    {"a subordinate bus equal to the secondary",
     [](Json &d, bool past) { engine0(d)["hardware"] = {{"secondary_bus", 5}, {"subordinate_bus", past ? 4 : 5}}; },
     "/pcie/instances/0/engines/0/hardware/subordinate_bus", "not below the secondary bus number 5"},
    {"a port register at 0xFFC",
     [](Json &d, bool past) { engine0(d)["hardware"] = hardware({{"registers", {{past ? "0x1000" : "0xFFC", 1}}}}); },
     "/pcie/instances/0/engines/0/hardware/registers/0x1000", "from 0 to 0xFFC"},
    {"a port register off its dword",
     [](Json &d, bool past) { engine0(d)["hardware"] = hardware({{"registers", {{past ? "0x7D" : "0x7C", 1}}}}); },
     "/pcie/instances/0/engines/0/hardware/registers/0x7D", "a multiple of 4"},
    {"a function register at 0x40, not below",
     [](Json &d, bool past) {
       // 0x3C is 60, one dword below the first offset allowed, 64. Registers of a function start
       // at 0x40, whereas those of the port itself start at 0, so the two lists have different
       // ranges.
       engine0(d)["hardware"] = hardware({{"functions", {{{"function", 0}, {"registers", {{past ? "0x3C" : "0x40", 1}}}}}}});
     },
     "/pcie/instances/0/engines/0/hardware/functions/0/registers/0x3C", "from 64 to 0xFFC"},
    {"eight functions below a port",
     [](Json &d, bool past) {
       Json list = Json::array();
       // The modulo keeps each number within 0 to 7, so a range error cannot hide the count. The
       // ninth entry has to repeat 0, and the error expected is still the one about nine elements.
       for (int f = 0; f < (past ? 9 : 8); ++f) list.push_back({{"function", f % 8}});
       engine0(d)["hardware"] = hardware({{"functions", list}});
     },
     "/pcie/instances/0/engines/0/hardware/functions", "0 to 8 elements, found 9"},
    {"a capability at 0xFC",
     [](Json &d, bool past) {
       // 0xFC is 252, the last dword of the 256-byte configuration space, and 0x100 is the first
       // one beyond it.
       engine0(d)["hardware"] =
           hardware({{"functions", {{{"function", 0}, {"capabilities", {{{"offset", past ? 0x100 : 0xFC}, {"id", 1}}}}}}}});
     },
     "/pcie/instances/0/engines/0/hardware/functions/0/capabilities/0/offset", "from 64 to 252"},
    {"a capability at 0x40, not below",
     [](Json &d, bool past) {
       engine0(d)["hardware"] =
           hardware({{"functions", {{{"function", 0}, {"capabilities", {{{"offset", past ? 0x3C : 0x40}, {"id", 1}}}}}}}});
     },
     "/pcie/instances/0/engines/0/hardware/functions/0/capabilities/0/offset", "from 64 to 252"},
    {"48 capabilities of a function",
     [](Json &d, bool past) {
       Json caps = Json::array();
       // The offsets run 0x40, 0x44 and so on up to 0x40 + 4 * 47 = 0xFC, so 48 capabilities fill
       // the allowed dwords exactly. A 49th has no free place and wraps back to 0x40; the expected
       // error is the one about the count.
       for (int i = 0; i < (past ? 49 : 48); ++i) caps.push_back({{"offset", 0x40 + 4 * (i % 48)}, {"id", 1}});
       if (past) caps.back()["offset"] = 0x40;
       engine0(d)["hardware"] = hardware({{"functions", {{{"function", 0}, {"capabilities", caps}}}}});
     },
     "/pcie/instances/0/engines/0/hardware/functions/0/capabilities", "0 to 48 elements, found 49"},
    {"images at 8", field("/images", 8, 9), "/images", "from 1 to 8"},
    {"images at 1, not 0", field("/images", 1, 0), "/images", "from 1 to 8"},
    {"a protocol after the last image",
     [](Json &d, bool past) {
       // The highest N allowed follows from this field. With three images after-image-3 is valid,
       // while the same text is refused in a file that keeps the default of one image.
       d["images"] = 3;
       d["protocols"] = {{"acpi_table", past ? "after-image-4" : "after-image-3"}};
     },
     "/protocols/acpi_table", "with N from 1 to 3"},
    {"a protocol after image 1, not 0",
     [](Json &d, bool past) {
       // Two images are declared so that 1 is not also the upper limit; the case is about the
       // lower end only, where counting starts at 1.
       d["images"] = 2;
       d["protocols"] = {{"acpi_table", past ? "after-image-0" : "after-image-1"}};
     },
     "/protocols/acpi_table", "with N from 1 to 2"},
    {"ready_to_boot at 8", field("/ready_to_boot", 8, 9), "/ready_to_boot", "from 0 to 8"},
    {"256 MSRs",
     [](Json &d, bool past) {
       Json msrs = Json::object();
       // The keys are the decimal numbers from 0 up, all different, so none is refused as given
       // twice. MSRs are an object and not an array, which is why count() cannot build this case.
       for (int i = 0; i < (past ? 257 : 256); ++i) msrs[std::to_string(i)] = 0;
       d["msr"] = msrs;
     },
     "/msr", "at most 256 MSRs, found 257"},
    {"an MSR index at 0xFFFFFFFF",
     [](Json &d, bool past) { d["msr"] = {{past ? "0x100000000" : "0xFFFFFFFF", 1}}; }, "/msr/0x100000000",
     "from 0 to 0xFFFFFFFF"},
    {"256 CPUID leaves", count("/cpuid/leaves", 256, {{"leaf", 1}}), "/cpuid/leaves", "0 to 256 elements, found 257"},
    {"probe_si at 0xFFFF", field("/cpuid/probe_si", 0xFFFF, 0x10000), "/cpuid/probe_si", "from 0 to 0xFFFF"},
    {"64 faults", count("/faults", 64, {{"call", "FreePool"}}), "/faults", "0 to 64 elements, found 65"},
    {"a fault's nth at 100000",
     [](Json &d, bool past) { d["faults"] = {{{"call", "FreePool"}, {"nth", past ? 100001 : 100000}}}; }, "/faults/0/nth",
     "from 0 to 100000"},
    {"64 heap-buffer HOBs", count("/hobs/heap_buffers", 64, {{"handle", 1}}), "/hobs/heap_buffers",
     "0 to 64 elements, found 65"},
    {"a heap HOB's size at 64 KiB",
     [](Json &d, bool past) { d["hobs"]["heap_buffers"] = {{{"handle", 1}, {"size", past ? 0x10001 : 0x10000}}}; },
     "/hobs/heap_buffers/0/size", "from 0 to 0x10000"},
    {"a heap HOB's data that just fits its HobLength",
     [](Json &d, bool past) {
       // Two hex digits make a byte, so the string has 2 * 65488 = 130976 characters at the limit
       // and two more past it. The error is placed on the buffer as a whole, not on its data
       // field, because what overflows is the length of the HOB built from it.
       d["hobs"]["heap_buffers"] = {{{"handle", 1}, {"data", std::string(2 * (0xFFD0 + (past ? 1 : 0)), 'a')}}};
     },
     "/hobs/heap_buffers/0", "would not fit its 16-bit HobLength"},
    {"an SMM buffer of 40 bytes", field("/pcd/smm_comm_buffer", 40, 39), "/pcd/smm_comm_buffer", "at least 40 bytes"},
    {"an SMM buffer of 64 KiB", field("/pcd/smm_comm_buffer", "0x10000", "0x10001"), "/pcd/smm_comm_buffer",
     "from 0 to 0x10000"},
    {"an S3 table of 52 bytes",
     [](Json &d, bool past) { d["s3_table"] = {{"size", past ? 51 : 52}, {"boundary_offset", 48}, {"end_offset", 48}}; },
     "/s3_table/size", "from 52 to 0x100000"},
    {"an S3 table of 1 MiB", field("/s3_table/size", 0x100000, 0x100001), "/s3_table/size", "from 52 to 0x100000"},
    // The marker's four bytes end at the table's last byte; one further and
    // they overrun it by one.
    {"an S3 boundary offset of size - 4", s3("boundary_offset", 512 - 4), "/s3_table/boundary_offset",
     "from 48 to 508"},
    {"an S3 boundary offset of 48, not below",
     [](Json &d, bool past) { d["s3_table"] = {{"size", 512}, {"boundary_offset", past ? 47 : 48}}; },
     "/s3_table/boundary_offset", "from 48 to 508"},
    {"an S3 end offset of size - 2", s3("end_offset", 512 - 2), "/s3_table/end_offset", "from 48 to 510"},
    {"an S3 end offset of 48, not below",
     [](Json &d, bool past) { d["s3_table"] = {{"size", 512}, {"end_offset", past ? 47 : 48}}; },
     "/s3_table/end_offset", "from 48 to 510"},
    {"an S3 marker at 0xFFFFFFFF", field("/s3_table/boundary_marker", "0xFFFFFFFF", "0x100000000"),
     "/s3_table/boundary_marker", "from 0 to 0xFFFFFFFF"},
};

std::string limit_name(const ::testing::TestParamInfo<LimitCase> &info) { return camel(info.param.what); }

INSTANTIATE_TEST_SUITE_P(Limits, DescriptionLimit, ::testing::ValuesIn(kLimitCases), limit_name);

// A number is all of its text: nothing may follow it, nor stand before it.
TEST(DescriptionNumbers, TakeNothingButDigits) {
  // The accepted forms all mean 64 (0x40 is 4 * 16), so one expected value serves them. Entries
  // without quotes are JSON numbers and the others JSON strings, because a field may be written
  // either way.
  const std::pair<Json, bool> cases[] = {
      {"64", true}, {"0x40", true}, {"0X40", true}, {64, true},
      {"64kB", false}, {"64 ", false}, {" 64", false}, {"0x40h", false}, {"+64", false}, {"6_4", false},
      {"0x", false}, {"", false}, {"64.0", false}, {64.5, false}, {"0b1", false}, {"1e2", false},
  };
  for (const auto &[text, accepted] : cases) {
    Json d = minimal();
    // This field suits the test because 64 lies inside its range, 40 to 0x10000. "64.0" and "1e2"
    // would also be in range by value, so their refusal comes from how they are written.
    d["pcd"] = {{"smm_comm_buffer", text}};
    if (accepted) {
      EXPECT_EQ(parse_description(d.dump(), "b.json").pcd.smm_comm_buffer, 64u) << text;
    } else {
      EXPECT_THROW(parse_description(d.dump(), "b.json"), DescriptionError) << text;
    }
  }
}

// The whole description's size, at 16 MiB and one byte more.
TEST(DescriptionText, SizeIsCheckedAtItsLimit) {
  const std::string head = minimal().dump();
  std::string text = head;
  // JSON allows white space after the document, so padding with blanks changes the length and
  // nothing else. 16u << 20 is 16777216, the figure in the message below.
  text.resize(16u << 20, ' ');
  EXPECT_NO_THROW(parse_description(text, "big.json"));
  text += ' ';
  try {
    parse_description(text, "big.json");
    ADD_FAILURE() << "16 MiB and one byte accepted";
  } catch (const DescriptionError &e) {
    EXPECT_NE(e.problem().find("at most 16777216 (16 MiB)"), std::string::npos) << e.what();
  }
}

TEST(DescriptionText, FieldGivenTwiceIsNamed) {
  // Written as raw text because a Json value cannot hold a key twice. In the last row "x" is not a
  // known field, yet the repetition is what must be reported, so that check comes before the one
  // for field names. Its pointer reads: element 1 of x, element 0 of that, element 1 of that, then
  // k. The first k holds a nested value, so the path must be restored correctly after leaving it.
  const std::pair<const char *, const char *> cases[] = {
      {R"({"name": "a", "pcie": {"pspp_policy": 1, "pspp_policy": 2, "instances": []}})", "/pcie/pspp_policy"},
      {R"({"name": "a", "faults": [{"call": "FreePool"}, {"call": "FreePool", "nth": 1, "call": "x"}]})",
       "/faults/1/call"},
      {R"({"name": "a", "x": [[], [[0, {"k": [{}], "k": 1}]]]})", "/x/1/0/1/k"},
  };
  for (const auto &[text, pointer] : cases) {
    try {
      parse_description(text, "twice.json");
      ADD_FAILURE() << text << ": accepted";
    } catch (const DescriptionError &e) {
      EXPECT_EQ(e.pointer(), pointer);
      EXPECT_NE(e.problem().find("appears twice"), std::string::npos) << e.what();
    }
  }
}

TEST(DescriptionText, SyntaxErrorNamesTheLine) {
  try {
    parse_description("{\n  \"name\": \"a\",\n  \"pcie\": {\n}", "broken.json");
    FAIL() << "accepted";
  } catch (const DescriptionError &e) {
    EXPECT_EQ(e.file(), "broken.json");
    // Broken text has no field that could be named, so the pointer is empty.
    EXPECT_EQ(e.pointer(), "");
    EXPECT_NE(e.problem().find("not valid JSON"), std::string::npos) << e.what();
    EXPECT_NE(e.problem().find("line 4"), std::string::npos) << e.what();
  }
}

TEST(DescriptionText, NumberBeyondEveryTypeIsASyntaxErrorOfTheFile) {
  try {
    // 1e400 is far above the largest double, about 1.8e308. The reading of the text fails before
    // the range of pspp_policy is looked at, so the error belongs to the file and carries no
    // pointer.
    parse_description(R"({"name": "a", "pcie": {"pspp_policy": 1e400, "instances": []}})", "huge.json");
    FAIL() << "accepted";
  } catch (const DescriptionError &e) {
    EXPECT_EQ(std::string(e.what()), "huge.json: not valid JSON: number overflow parsing '1e400'");
  }
}

TEST(DescriptionText, MissingFileIsNamed) {
  try {
    // The only test here that goes through the file system; the others hand their text to the
    // parser directly. The path given is used as the file name in the error.
    load_description("/nonexistent/board.json");
    FAIL() << "accepted";
  } catch (const DescriptionError &e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/board.json: no such file");
  }
}

TEST(Description, ReadsEveryPartOfAFile) {
  // Mixes the notations on purpose of coverage: numbers as JSON numbers, as decimal strings and as
  // hex strings. "after-image-2" is valid only because "images" is 2.
  const PlatformDescription d = parse_description(R"({
    "name": "full", "description": "all parts", "images": 2,
    "msr": { "0xC0010058": "0xE0000001", "3221291108": 5 },
    "cpuid": { "probe_si": "0x0001", "leaves": [ { "leaf": "0x80000001", "eax": "0x00A20F10" } ] },
    "protocols": { "acpi_table": "after-image-2", "pcie_services": "absent", "ready_to_lock": "after" },
    "ready_to_boot": 2,
    "hobs": { "heap_buffers": [ { "handle": "0x51", "persist": 8, "signature": "HEAQ", "data": [1, 2, "0x03"] } ] },
    "pcd": { "s3_private_data": "preset", "smm_comm_buffer": 0 },
    "s3_table": { "signature": "0x11223344" },
    "faults": [ { "call": "AllocatePool", "nth": 2, "status": "EFI_DEVICE_ERROR", "pool_type": "EfiRuntimeServicesData", "mode": "override" } ],
    "pcie": { "pspp_policy": "3", "instances": [ { "number": 1, "engines": [
      { "name": "GPP9", "port_id": 9, "device": 2, "function": 3, "allocated": false, "hotplug": 2,
        "port_status": 8, "port_control": "0x0E", "phy_lanes": [4, 7], "core_lanes": [0, 3], "bridge_id": 15,
        "hardware": { "secondary_bus": 5, "subordinate_bus": 6, "link_control": "0x0043",
          "functions": [ { "function": 1, "vendor": "0x8086", "header_type": "0x80",
            "capabilities": [ { "offset": "0x40", "id": "0x10", "link": "0x10110002" } ] } ] } } ] } ] }
  })", "full.json");
  EXPECT_EQ(d.name, "full");
  EXPECT_EQ(d.images, 2u);
  EXPECT_EQ(d.msrs.at(0xC0010058), 0xE0000001u);
  // The file gives this key in decimal: 3221291108 is 0xC0010064. MSRs are stored by number, so
  // the spelling of the key is lost.
  EXPECT_EQ(d.msrs.at(0xC0010064), 5u);
  EXPECT_EQ(d.probe_si, 1);
  ASSERT_EQ(d.cpuid.size(), 1u);
  EXPECT_EQ(d.cpuid[0].eax, 0x00A20F10u);
  EXPECT_EQ(d.protocols.acpi_table.text(), "after-image-2");
  EXPECT_FALSE(d.protocols.pcie_services.present());
  // Not set in the text above, so this checks the default of a protocol that a file leaves out.
  EXPECT_EQ(d.protocols.debug_print.text(), "before");
  EXPECT_EQ(d.protocols.ready_to_lock.text(), "after");
  EXPECT_EQ(d.ready_to_boot, 2u);
  ASSERT_EQ(d.hobs.heap_buffers.size(), 1u);
  EXPECT_EQ(d.hobs.heap_buffers[0].handle, 0x51u);
  // The four characters are packed with the first in the lowest byte: H 0x48, E 0x45, A 0x41, Q
  // 0x51.
  EXPECT_EQ(d.hobs.heap_buffers[0].signature, 0x51414548u);  // "HEAQ"
  EXPECT_EQ(d.hobs.heap_buffers[0].data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(d.pcd.s3_private_data);
  // Zero is accepted although 39 is refused, so the minimum of 40 bytes applies only to sizes
  // other than zero.
  EXPECT_EQ(d.pcd.smm_comm_buffer, 0u);
  ASSERT_TRUE(d.s3_table);
  EXPECT_EQ(d.s3_table->signature, 0x11223344u);
  ASSERT_EQ(d.faults.size(), 1u);
  EXPECT_EQ(d.faults[0].nth, 2u);
  // The status name becomes its 64-bit value: the top bit marks an error and 7 is the code of
  // EFI_DEVICE_ERROR.
  EXPECT_EQ(d.faults[0].status, 0x8000000000000007u);
  EXPECT_EQ(d.faults[0].pool_type, EfiRuntimeServicesData);
  EXPECT_EQ(d.faults[0].mode, sim::FaultMode::Override);
  EXPECT_EQ(d.pcie.pspp_policy, 3);
  const auto engines = d.engines();
  ASSERT_EQ(engines.size(), 1u);
  const Engine &e = *engines[0];
  EXPECT_EQ(e.name, "GPP9");
  EXPECT_EQ(e.fields.port_id, 9);
  EXPECT_FALSE(e.fields.allocated);
  EXPECT_EQ(e.fields.port_control, 0x0E);
  // A lane pair is split into start and end fields; the 7 is the second element of [4, 7].
  EXPECT_EQ(e.fields.end_phy_lane, 7);
  EXPECT_EQ(e.fields.bridge_id, 15);
  ASSERT_TRUE(e.hardware);
  EXPECT_EQ(e.hardware->subordinate_bus, 6);
  EXPECT_EQ(e.hardware->link_control, 0x43);
  ASSERT_EQ(e.hardware->functions.size(), 1u);
  EXPECT_EQ(e.hardware->functions[0].header_type, 0x80);
  EXPECT_EQ(e.hardware->functions[0].capabilities[0].link, 0x10110002u);
}

TEST(Description, DefaultPlatformHasEveryKindOfPort) {
  const PlatformDescription d = default_description();
  EXPECT_EQ(d.name, "default");
  ASSERT_EQ(d.pcie.instances.size(), 2u);
  bool hotplug_with_device = false, allocated_not_hotplug = false, unallocated = false;
  for (const Engine *e : d.engines()) {
    // Compares with 1 exactly, so a port with another hotplug value does not count. The hardware
    // is tested before it is dereferenced, as an engine may have none.
    hotplug_with_device |= e->fields.link_hotplug == 1 && e->hardware && !e->hardware->functions.empty();
    allocated_not_hotplug |= e->fields.allocated && e->fields.link_hotplug == 0;
    unallocated |= !e->fields.allocated;
  }
  EXPECT_TRUE(hotplug_with_device);
  EXPECT_TRUE(allocated_not_hotplug);
  EXPECT_TRUE(unallocated);
}

// Raw header values reach the topology record; the layout around them stays.
TEST(Description, RawOverridesAreWrittenIntoTheTopology) {
  Json d = minimal();
  // The given flags replace the complete word and are not merged with the computed one. That is
  // why the last-descriptor bit, present in the plain topology, is gone from the raw one.
  engine0(d)["raw"] = {{"flags", "0x00800000"}, {"next_offset", 0}};
  const sim::PcieTopology plain = build_topology(parse_description(minimal().dump(), "plain.json"));
  const sim::PcieTopology raw = build_topology(parse_description(d.dump(), "raw.json"));
  ASSERT_EQ(plain.size(), raw.size());
  // Root, instance, engine: the engine is the last descriptor laid out.
  const std::size_t engine = raw.offset(2);
  EXPECT_NE(plain.flags(2) & PCIE_DESCRIPTOR_LAST, 0u);
  EXPECT_EQ(raw.flags(2), PCIE_DESCRIPTOR_ENGINE);
  // The next offset is a 16-bit value 6 bytes into the descriptor. It is read straight from the
  // block's bytes, which shows that the override reached the data itself.
  EXPECT_EQ(PcieTopologyRead16(raw.data() + engine + 6), 0);
  EXPECT_EQ(raw.offset(1), plain.offset(1));
}

TEST(Description, FaultOptionOfTheCommandLine) {
  // The second argument takes the place of the file name in errors, and CALL, N or STATUS that of
  // the pointer, so a mistake on the command line reads like one in a file.
  const sim::Fault fault = parse_fault_option("InstallProtocolInterface:2:EFI_DEVICE_ERROR", "--fail");
  EXPECT_EQ(fault.call, "InstallProtocolInterface");
  EXPECT_EQ(fault.nth, 2u);
  EXPECT_EQ(fault.status, 0x8000000000000007u);
  EXPECT_THROW(parse_fault_option("AllocatePool:1:2:3", "--fail"), DescriptionError);
  // A mistake is named by the part of CALL[:N[:STATUS]] it is in.
  const std::pair<const char *, const char *> mistakes[] = {
      {"Install:1", "--fail: CALL: expected \"AllocatePool\""},
      {"AllocatePool:x", "--fail: N: expected a whole number from 0 to 100000 (decimal, or hex with 0x), found the string \"x\""},
      {"AllocatePool:1:EFI_NOTHING", "--fail: STATUS: expected an EFI status name"},
  };
  for (const auto &[option, message] : mistakes) {
    try {
      parse_fault_option(option, "--fail");
      ADD_FAILURE() << option << ": accepted";
    } catch (const DescriptionError &e) {
      // rfind with position 0 can match only at the start, which makes this a prefix test; the
      // rest of the message, such as the list of services, is left open.
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace kora::cli
