// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kora command line: version and help, errors of every kind after
// "kora:", help wrapped to the terminal, the overrides a boot keeps so that
// it can be run again from its artefacts, and the boot's timeline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

using nlohmann::json;

// Runs a script in dir through shell(), handing over the directory that holds the kora binary so
// that the script can name kora without a path. Used where a test must set an environment variable
// such as COLUMNS in front of the command, which the argument list of kora() has no place for.
Outcome in_shell(const std::string &script, const Scratch &dir) {
  return shell(script, dir.path(), command_path().parent_path().string());
}

// Splits on newlines with getline, so a final newline adds no empty entry, while a blank line in
// the middle is kept as an empty string: "a\n\nb\n" gives "a", "" and "b". Empty text gives an
// empty vector.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CommandLine, VersionAndHelp) {
  Scratch dir;
  const Outcome version = kora({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match at the very start alone, so it serves as a prefix test; the
  // version after "kora " is left open.
  EXPECT_EQ(version.out.rfind("kora ", 0), 0u) << version.out;
  EXPECT_EQ(kora({"version"}, dir.path()).out, version.out);

  const Outcome overview = kora({"help"}, dir.path());
  EXPECT_EQ(overview.status, 0);
  for (const char *sub : {"boot", "call", "decode", "table", "version", "help"}) {
    // The newline and two spaces in front and the space behind tie the match to an entry of the
    // subcommand list, so the same word elsewhere in the text does not count.
    EXPECT_CONTAINS(overview.out, std::string("\n  ") + sub + " ");
    // The error for an unknown subcommand must list the same names. help closes that list, so it
    // is looked for between a comma and the end of the line; the others are followed by a comma.
    EXPECT_CONTAINS(kora({"frob"}, dir.path()).err, std::string(sub) == "help" ? ", help\n" : std::string(sub) + ", ");
  }
  EXPECT_CONTAINS(overview.out, "Usage: kora [OPTIONS] SUBCOMMAND");
  for (const char *sub : {"boot", "call", "decode", "table"}) {
    const Outcome help = kora({"help", sub}, dir.path());
    EXPECT_EQ(help.status, 0) << sub;
    // Both spellings of the request must give the same text, byte for byte.
    EXPECT_EQ(help.out, kora({sub, "--help"}, dir.path()).out) << sub;
    EXPECT_CONTAINS(help.out, std::string("Usage: kora ") + sub);
  }
}

// Every subcommand can be scripted through JSON: kora version and kora
// table too.
TEST(CommandLine, VersionAndTableAsJson) {
  Scratch dir;
  // json::parse throws on anything but one complete JSON document, so a stray line on standard
  // output fails the test here.
  const json version = json::parse(kora({"version", "--json"}, dir.path()).out);
  EXPECT_EQ(version["name"], "kora");
  // Rebuilds the line of the text form from the JSON field, which ties the two forms together
  // without fixing a version number in the test.
  EXPECT_EQ("kora " + version["version"].get<std::string>() + "\n", kora({"version"}, dir.path()).out);
  EXPECT_TRUE(version["install_prefix"].is_null());  // the build tree

  // The same table is taken once as text and once as JSON; the checks below read a value from the
  // JSON and look for it in the text, so the two reports cannot drift apart.
  const Outcome text = kora({"table"}, dir.path());
  const Outcome run = kora({"table", "--json", "--out", "t.aml"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json table = json::parse(run.out);
  EXPECT_EQ(table["written"], "t.aml");
  // The size the report states must be the number of bytes that reached the file, not just a
  // figure from the header.
  EXPECT_EQ(read_text(dir / "t.aml").size(), table["table"]["size"].get<std::size_t>());
  EXPECT_EQ(table["table"]["header"]["oem_table_id"], "KORA");
  EXPECT_EQ(table["table"]["agrb"], "0xFFFFFFFF");
  EXPECT_CONTAINS(text.out, "Objects of \\_SB_ (" + std::to_string(table["objects"].size()) + ", in definition order)");
  unsigned methods = 0;
  // Counts the methods among the entries of "objects" itself, without descending into "children".
  // The total must agree with the tally under "kinds" and with the count in the text.
  for (const json &o : table["objects"]) methods += o["type"] == "Method" ? 1 : 0;
  EXPECT_EQ(table["kinds"]["Method"], methods);
  EXPECT_CONTAINS(text.out, " " + std::to_string(methods) + " Method");
  // The last port device, as the text shows it.
  const json *awr1 = nullptr;
  for (const json &o : table["objects"]) {
    // Keeps a pointer into table, which stays unchanged until the test ends, so the pointer
    // remains valid. It is null if no object has the name, hence the ASSERT before it is
    // dereferenced.
    if (o["name"] == "AWR1") awr1 = &o;
  }
  ASSERT_NE(awr1, nullptr);
  // back() picks the last child. Its uid is a hex string in the JSON while record_offset is a
  // plain number, 0x14C or 332; the text shows both in hex.
  const json &abrf = (*awr1)["children"].back();
  EXPECT_EQ(abrf["name"], "ABRF");
  EXPECT_EQ(abrf["uid"], "0x8F");
  EXPECT_EQ(abrf["record_offset"], 0x14C);
  EXPECT_CONTAINS(text.out, "      AWR1.ABRF  _UID 0x8F, record at ADAT+0x14C, " + std::to_string(abrf["objects"].get<int>()) +
                                " objects\n");

  // Two documents on one stream could not be told apart, so the combination is refused as a
  // command line error, before anything is printed.
  const Outcome both = kora({"table", "--json", "--out", "-"}, dir.path());
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_CONTAINS(both.err, "kora: --out - and --json both write to standard output");
}

// The bash completion comes from the option tables: for every subcommand
// it offers exactly the options its help lists, the subcommands at the
// start, and the words or files an option takes.
TEST(CommandLine, TheBashCompletionOffersWhatTheHelpLists) {
  Scratch dir;
  dir.write("kora.bash", kora({"completion"}, dir.path()).out);
  dir.write("board.json", "{}");
  // Fills bash's completion variables by hand, calls _kora and returns what it left in COMPREPLY,
  // sorted. "kora boot --platform boa" gives four words and COMP_CWORD 3. A line that ends in a
  // space gets an empty last word, as when Tab is pressed before a new word is begun: "kora "
  // gives two words and COMP_CWORD 1. The line must not be empty, since back() reads its last
  // character.
  const auto complete = [&](const std::string &line) {
    // As bash calls a completion function: the words, the current one last.
    const std::string script = "source ./kora.bash; COMP_WORDS=(" + line + "); " +
                               (line.back() == ' ' ? "COMP_WORDS+=(''); " : "") +
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kora; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    // Names bash explicitly, because the script uses arrays, which a plain POSIX shell need not
    // have. The script goes inside single quotes, where a quote cannot be escaped, so each one in
    // it becomes '\'': close the quotes, add a literal quote, open them again.
    const Outcome run = shell("bash -c '" + [&] {
      std::string quoted;
      for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return quoted;
    }() + "'", dir.path(), "");
    EXPECT_EQ(run.status, 0) << line << "\n" << run.err;
    std::vector<std::string> words;
    for (const std::string &word : lines_of(run.out)) {
      // With an empty COMPREPLY, printf still prints one blank line. Dropping it makes "nothing
      // offered" an empty vector, which the last check of this test depends on.
      if (!word.empty()) words.push_back(word);
    }
    return words;
  };
  // Reads the subcommand names from the help itself, so that a new subcommand is covered without a
  // change here. If the heading is missing, find gives npos and substr throws, which fails the
  // test.
  const std::vector<std::string> subs = [&] {
    std::vector<std::string> names;
    const Outcome overview = kora({"help"}, dir.path());
    std::istringstream lines(overview.out.substr(overview.out.find("Subcommands:")));
    std::string line;
    std::getline(lines, line);
    // The first getline above consumed the heading. From there the list runs as long as lines are
    // indented by two spaces; a blank line or a new heading ends it.
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
      // A third space marks the continuation of a wrapped description, which holds no name.
      // Otherwise the name runs from column 2 to the next space: in "  boot  ..." that space is at
      // 6, so 6 - 2 = 4 characters are taken.
      if (line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    std::sort(names.begin(), names.end());
    return names;
  }();
  // Stops the test if the list was read short, since the loop below would then pass while checking
  // few subcommands or none.
  ASSERT_GE(subs.size(), 8u);
  std::vector<std::string> start = subs;
  // At the start kora's own two options are offered beside the subcommands. The list is sorted
  // again because complete() returns its words in order and the vectors are compared element by
  // element.
  start.insert(start.end(), {"--help", "--version"});
  std::sort(start.begin(), start.end());
  EXPECT_EQ(complete("kora "), start);
  for (const std::string &sub : subs) {
    // help is left out of the option comparison; its argument is a subcommand name, and that
    // completion is checked further down.
    if (sub == "help") continue;
    std::vector<std::string> options;
    for (const std::string &line : lines_of(kora({sub, "--help"}, dir.path()).out)) {
      // An option's entry starts with two spaces and a dash; headings, examples and wrapped
      // descriptions do not, and are passed over.
      if (line.rfind("  -", 0) != 0) continue;
      const std::string names = line.substr(2, line.find(' ', 2) - 2);
      std::istringstream split(names);
      // The names of one option are joined by commas without a space, so "-q,--quiet" yields two
      // entries. Cutting at the bracket turns "--trace[=FILTER]" into "--trace", the part that
      // completion offers.
      for (std::string name; std::getline(split, name, ',');) options.push_back(name.substr(0, name.find('[')));
    }
    std::sort(options.begin(), options.end());
    EXPECT_EQ(complete("kora " + sub + " -"), options) << sub;
  }
  // The trailing space leaves the current word empty, so all the values the option takes must be
  // offered. The next checks give the beginning of a word instead, and "boa" must find board.json
  // but not kora.bash.
  EXPECT_EQ(complete("kora boot --acpi-table "), (std::vector<std::string>{"absent", "later", "present"}));
  EXPECT_EQ(complete("kora boot --platform boa"), std::vector<std::string>{"board.json"});
  EXPECT_EQ(complete("kora decode boa"), std::vector<std::string>{"board.json"});
  EXPECT_EQ(complete("kora help de"), std::vector<std::string>{"decode"});
  // After a bare -- the words are no longer kora's options, so a dash must bring up nothing.
  EXPECT_TRUE(complete("kora vm -- -").empty());
}

// Without the ANSI sequences colour adds.
std::string plain(const std::string &text) {
  // Drops everything from an escape character up to and including the next m, so
  // "\033[1mBoot\033[0m" becomes "Boot". Setting i to the position of the m is enough, as the
  // loop's own increment steps past it. A sequence without an m ends the text there.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033') {
      i = text.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    out += text[i];
  }
  return out;
}

// --quiet prints the verdict alone, with the same exit status and the same
// reasons on standard error; --color adds colour and nothing else, on a
// terminal by default, never when NO_COLOR is set, always when asked.
TEST(CommandLine, QuietAndColour) {
  Scratch dir;
  const std::string good =
      "Verdict\n  good boot: the table was installed with its port data, and no fatal error occurred\n";
  const Outcome quiet = kora({"boot", "--quiet", "--out", "out"}, dir.path());
  EXPECT_EQ(quiet.status, 0);
  // Compares the whole output, so a single extra line under --quiet fails.
  EXPECT_EQ(quiet.out, good);
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "kora.aml"));
  // The short form -q is used here and --quiet above, so both spellings are covered. The quiet and
  // the full run boot the same board and must agree on standard error.
  const Outcome bad = kora({"boot", "-q", "--platform", source("examples/no-pcie-services.json").string()}, dir.path());
  const Outcome loud = kora({"boot", "--platform", source("examples/no-pcie-services.json").string()}, dir.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, loud.err);
  EXPECT_EQ(bad.out.rfind("Verdict\n  not a good boot:\n    - fatal error 0xA2E10211", 0), 0u) << bad.out;
  // The quiet verdict must appear word for word in the full report: --quiet may leave text out,
  // but not rephrase it.
  EXPECT_NE(loud.out.find(bad.out), std::string::npos);

  // The first call fails in the interpreter, yet "2 of 2 calls ran": a failed call does not keep
  // the one after --then from running. A single failure is enough for status 1.
  const Outcome calls = kora({"call", "-q", "KORA", "0", "buffer:00", "--then", "AD00"}, dir.path());
  EXPECT_EQ(calls.status, 1);
  EXPECT_EQ(calls.out, "failed: 2 of 2 calls ran, 1 failed in the interpreter\n");
  EXPECT_CONTAINS(calls.err, "kora call: 1 of 2 calls failed in the interpreter:");
  EXPECT_EQ(kora({"call", "--quiet", "AD00"}, dir.path()).out, "all succeeded: 1 of 1 call ran\n");

  const std::vector<std::vector<std::string>> runs = {{"boot"}, {"call", "KORA", "0", "buffer:00", "--then", "AD00"}};
  for (const std::vector<std::string> &args : runs) {
    const Outcome text = kora(args, dir.path());
    std::vector<std::string> always = args;
    always.push_back("--color=always");
    const Outcome colour = kora(always, dir.path());
    // Without this check the comparison through plain() below would also pass if --color=always
    // did nothing.
    EXPECT_NE(colour.out, text.out) << args[0];
    EXPECT_CONTAINS(colour.out, "\033[1m");
    EXPECT_EQ(plain(colour.out), text.out) << args[0];
    EXPECT_EQ(colour.status, text.status);
    // Not a terminal, or NO_COLOR: no colour, unless asked for always.
    std::string line = "NO_COLOR=1 kora";
    for (const std::string &arg : args) line += " '" + arg + "'";
    const std::string bin = command_path().parent_path().string();
    EXPECT_EQ(shell(line, dir.path(), bin).out, text.out);
    EXPECT_EQ(shell(line + " --color=auto", dir.path(), bin).out, text.out);
    EXPECT_EQ(shell(line + " --color=never", dir.path(), bin).out, text.out);
    // An explicit request outranks NO_COLOR, and the bytes must be the same as without the
    // variable.
    EXPECT_EQ(shell(line + " --color=always", dir.path(), bin).out, colour.out);
  }
  const Outcome colours = kora({"boot", "--color=always"}, dir.path());
  // The colour covers the verdict's words alone, green (32) for a good boot and red (31) for a bad
  // one, and is reset straight after the colon.
  EXPECT_CONTAINS(colours.out, "\033[32mgood boot:\033[0m");
  EXPECT_CONTAINS(kora({"boot", "--color=always", "--platform", source("examples/no-pcie-services.json").string()},
                       dir.path()).out,
                  "\033[31mnot a good boot:\033[0m");
}

// The driver's value dumps carry no base: the report says once that they
// are hex.
TEST(Report, SaysOnceThatTheDriversValuesAreHex) {
  Scratch dir;
  const std::string text = kora({"boot"}, dir.path()).out;
  const std::string note = "  note: the driver prints the values in its messages in hex, without 0x\n";
  const std::size_t at = text.find(note);
  ASSERT_NE(at, std::string::npos) << text;
  // Searching again from one character past the first match shows that there is no second note.
  EXPECT_EQ(text.find(note, at + 1), std::string::npos);
  const std::string heading = "Debug messages (level, text), by step\n";
  // The heading must end exactly where the note begins: its start is the note's position less its
  // own length, which leaves no room for a line between them.
  EXPECT_EQ(text.rfind(heading, at), at - heading.size());
}

// Bad command lines of every kind: exit status 2, nothing on standard
// output, and one error after "kora:" that names the option, what was
// wrong and the form the help gives, then a hint that fits.
TEST(CommandLine, EveryErrorNamesTheOptionAndTheFormOfTheHelp) {
  Scratch dir;
  struct Case {
    // What kora is given after its own name; an empty list runs it with no arguments at all.
    std::vector<std::string> args;
    std::string error;  // the first line of stderr, after "kora: "
    std::string hint;   // the second line
  };
  // Ends after table on purpose. Errors are compared as prefixes, so a row that closes with this
  // list does not depend on the subcommands that follow.
  const std::string known = "boot, call, completion, decode, table";  // and the rest
  const std::string subcommands = "Run kora help for the subcommands.";
  const std::string boot = "Run kora help boot for its options and examples.";
  const std::string call = "Run kora help call for its options and examples.";
  // Near misses stand beside words that resemble nothing: "boto" must bring a suggestion, "frob"
  // none. The numeric rows sit just outside each range: 0 and 3601 for 1 to 3600, 256 for a limit
  // of 0xFF, 0x100000000 for 0xFFFFFFFF. A value that is no number, such as "5s", gets another
  // message than one out of range. An empty hint leaves the second line unchecked.
  const Case cases[] = {
      {{"frob"}, "unknown subcommand \"frob\"; the subcommands are " + known, subcommands},
      {{"boto"}, "unknown subcommand \"boto\"; did you mean boot? The subcommands are " + known, subcommands},
      {{}, "a subcommand is required: " + known, subcommands},
      {{"help", "frob"}, "help: unknown subcommand \"frob\"; the subcommands are " + known, subcommands},
      {{"help", "decdoe"}, "help: unknown subcommand \"decdoe\"; did you mean decode?", subcommands},
      // kora itself takes --help and --version only.
      {{"--bogus"}, "kora has no option --bogus", subcommands},
      {{"--verison"}, "kora has no option --verison; did you mean --version?", subcommands},
      {{"--platform", "x.json", "boot"},
       "kora has no option --platform; it is an option of kora boot, kora call, kora vm and kora vm-data: give it "
       "after the subcommand",
       subcommands},
      {{"boot", "--bogus"}, "kora boot has no option --bogus", boot},
      {{"boot", "--platfrom", "x.json"}, "kora boot has no option --platfrom; did you mean --platform FILE?", boot},
      {{"boot", "--time"}, "kora boot has no option --time; did you mean --timeline?", boot},
      {{"call", "--trcae", "KORA"}, "kora call has no option --trcae; did you mean --trace[=FILTER]?", call},
      {{"boot", "--trace"}, "kora boot has no option --trace; it is an option of kora call", boot},
      {{"boot", "extra"}, "kora boot takes no arguments besides its options; found \"extra\"", boot},
      {{"decode", "a.aml", "b.aml"}, "kora decode takes FILE and options; \"b.aml\" is one argument more",
       "Run kora help decode for its options and examples."},
      {{"version", "x"}, "kora version takes no arguments besides its options; found \"x\"",
       "Run kora help version for its options."},
      {{"decode"}, "kora decode needs FILE: the table: a table file", "Run kora help decode for its options and examples."},
      {{"vm-data"}, "--out FILE is required: the data file to write (- for standard output)",
       "Run kora help vm-data for its options and examples."},
      {{"boot", "--out"}, "--out DIR: the value is missing (directory for kora.aml, kora.dsl", boot},
      {{"boot", "--acpi-table"}, "--acpi-table WHEN: the value is missing (override when the ACPI table protocol", boot},
      {{"vm", "--timeout"}, "--timeout SECONDS: the value is missing (seconds before QEMU is stopped",
       "Run kora help vm for its options and examples."},
      {{"table", "--out", "a.aml", "--out", "b.aml"}, "--out FILE is given more than once: give it once",
       "Run kora help table for its options and examples."},
      {{"boot", "--timeline=3"}, "--timeline takes no value: write it alone", boot},
      {{"decode", "--json=yes", "t.aml"}, "--json takes no value: write it alone",
       "Run kora help decode for its options and examples."},
      {{"boot", "--acpi-table", "soon"}, "--acpi-table WHEN: expected present, later or absent, found \"soon\"", boot},
      {{"vm", "--timeout", "0"}, "--timeout SECONDS: 0 is out of range: expected a whole number of seconds from 1 to 3600",
       "Run kora help vm for its options and examples."},
      {{"vm", "--timeout", "3601"}, "--timeout SECONDS: 3601 is out of range", "Run kora help vm for its options and examples."},
      {{"vm", "--timeout", "5s"},
       "--timeout SECONDS: expected a whole number of seconds from 1 to 3600, found \"5s\"",
       "Run kora help vm for its options and examples."},
      {{"call", "--ecam", "0x100000000", "KORA"},
       "--ecam BASE: 0x100000000 is out of range: expected from 0 to 0xFFFFFFFF (4294967295)", call},
      {{"call", "--ecam", "12x", "KORA"},
       "--ecam BASE: expected a whole number from 0 to 0xFFFFFFFF (4294967295), found \"12x\"", call},
      {{"call", "--policy", "256", "KORA"}, "--policy BYTE: 256 is out of range: expected from 0 to 0xFF (255)", call},
      {{"call", "--trace", "writes"},
       "--trace takes its filter after =: --trace=writes (\"writes\" was taken as the method to call)", ""},
      {{"boot", "--fail", "AllocPool:1"}, "--fail AllocPool:1: CALL: expected \"AllocatePool\"", ""},
  };
  // CLI11's own words, which say nothing a user can act on.
  const char *const raw[] = {"required", "missing", "not in {", "Value ", "At Most", "not expected",
                             "flag override", ":UINT", "TEXT", "in [", "argument was"};
  for (const Case &c : cases) {
    const Outcome run = kora(c.args, dir.path());
    // Collects the arguments into one string so that a failure shows which command line it belongs
    // to.
    std::string what;
    for (const std::string &arg : c.args) what += arg + " ";
    EXPECT_EQ(run.status, 2) << what;
    EXPECT_EQ(run.out, "") << what;
    const std::string first = run.err.substr(0, run.err.find('\n'));
    // The 6 is the length of "kora: ". Only as many characters as the row gives are compared, so a
    // row may stop before a long list or description ends.
    EXPECT_EQ(first.substr(0, 6 + c.error.size()), "kora: " + c.error) << what;
    // Takes everything after the first newline, not just one line, so the comparison below also
    // shows that nothing follows the hint. If there is no newline, npos + 1 wraps to 0 and the
    // whole text is compared, which then fails.
    const std::string second = run.err.substr(run.err.find('\n') + 1);
    if (!c.hint.empty()) {
      EXPECT_EQ(second, c.hint + "\n") << what;
    }
    for (const char *word : raw) {
      // Some of these words also occur in kora's own messages, such as "the value is missing" or
      // "a subcommand is required". A word that the row itself expects is therefore not held
      // against it.
      if (c.error.find(word) == std::string::npos) {
        EXPECT_LACKS(first, word);
      }
    }
  }
}

// A value the option accepts in decimal or hex is read as the number it
// says: a leading zero is no octal.
TEST(CommandLine, NumbersAreDecimalOrHex) {
  Scratch dir;
  // Read as octal, 010 would be 8. The run must match the one with a plain 10 in status and
  // output.
  const Outcome run = kora({"call", "--policy", "010", "AD00"}, dir.path());
  const Outcome decimal = kora({"call", "--policy", "10", "AD00"}, dir.path());
  EXPECT_EQ(run.status, decimal.status);
  EXPECT_EQ(run.out, decimal.out);
}

// Help fits the terminal (COLUMNS when standard output is no terminal);
// only an example's command, kept whole so that it can be copied, may be
// longer.
TEST(CommandLine, HelpIsWrappedToTheTerminalWidth) {
  Scratch dir;
  for (const char *width : {"60", "100"}) {
    // The empty name runs kora help alone, so the overview is measured along with the subcommands'
    // pages.
    for (const char *sub : {"", "boot", "call", "decode", "table"}) {
      const Outcome help = in_shell(std::string("COLUMNS=") + width + " kora help " + sub, dir);
      ASSERT_EQ(help.status, 0) << sub;
      for (const std::string &line : lines_of(help.out)) {
        // An example's command starts with "  kora " and has no further double space. A line that
        // does have one is laid out in columns and is still measured.
        if (line.rfind("  kora ", 0) == 0 && line.find("  ", 2) == std::string::npos) continue;
        const std::size_t text = line.find_first_not_of(' ');
        // A line that holds a single word has no space to break at, so it may run over. Blank
        // lines give npos and go on to the width check, which they pass.
        if (text != std::string::npos && line.find(' ', text) == std::string::npos) continue;  // one long word
        EXPECT_LE(line.size(), std::stoul(width)) << "kora help " << sub << ", " << width << " columns:\n" << line;
      }
    }
  }
  // Wider terminals get longer lines.
  const Outcome wide = in_shell("COLUMNS=160 kora help boot", dir);
  // The limits above would also hold if help were capped at 100 columns. At 160 at least one line
  // has to go beyond that.
  std::size_t longest = 0;
  for (const std::string &line : lines_of(wide.out)) longest = std::max(longest, line.size());
  EXPECT_GT(longest, 100u);
}

// The readable report of each shipped board fits in 100 columns.
TEST(Report, LinesFitInAHundredColumns) {
  Scratch dir;
  for (const char *board : {"platforms/default.json", "examples/two-drivers.json", "examples/no-pcie-services.json",
                            "examples/config-base-disabled.json", "examples/s3-ready-to-boot.json",
                            "examples/stop-holds.json"}) {
    // The timeline is requested so that its lines are measured too. The status is not checked,
    // because some of these boards do not boot well and their reports must fit all the same.
    const Outcome run = kora({"boot", "--timeline", "--platform", source(board).string()}, dir.path());
    for (const std::string &line : lines_of(run.out)) {
      // The length of a path under the source directory depends on where the tree lies, so lines
      // that show it are skipped.
      if (line.find(source("").string()) != std::string::npos) continue;  // the file's own name
      EXPECT_LE(line.size(), 100u) << board << ":\n" << line;
    }
  }
  // This boot writes the out/kora.aml that the loop below decodes, so the test stops if it fails.
  ASSERT_EQ(kora({"boot", "--out", "out"}, dir.path()).status, 0);
  for (const std::string &line : lines_of(kora({"decode", "out/kora.aml"}, dir.path()).out)) {
    EXPECT_LE(line.size(), 100u) << line;
  }
}

// Overrides on the command line are kept: in the JSON report's options,
// and in the platform.json that --out writes, which boots the same board.
TEST(Reproduce, OverridesAreKeptInTheArtefacts) {
  Scratch dir;
  // The fault is written in full as call, number and status; further down the same three parts are
  // expected as separate fields in platform.json.
  const std::vector<std::string> overrides{"--platform", source("examples/stop-holds.json").string(),
                                           "--acpi-table", "later", "--no-debug-print", "--stops-return",
                                           "--fail", "LocateProtocol:3:EFI_NOT_FOUND"};
  std::vector<std::string> first{"boot", "--out", "out", "--json", "first.json"};
  first.insert(first.end(), overrides.begin(), overrides.end());
  const Outcome run = kora(first, dir.path());
  // Status 2 would mean that the command line was refused. A bad boot is acceptable here, and the
  // end of the test in fact requires fatal errors.
  ASSERT_NE(run.status, 2) << run.err;
  const json report = json::parse(read_text(dir / "first.json"));
  const json &options = report["options"];
  EXPECT_EQ(options["acpi_table"], "later");
  EXPECT_TRUE(options["no_debug_print"]);
  EXPECT_TRUE(options["stops_return"]);
  EXPECT_EQ(options["fail"], json({"LocateProtocol:3:EFI_NOT_FOUND"}));
  EXPECT_EQ(options["platform"], source("examples/stop-holds.json").string());
  EXPECT_FALSE(options["ready_to_boot"]);

  const json written = json::parse(read_text(dir / "out" / "platform.json"));
  // The description has words of its own for the overrides: --acpi-table later is stored as
  // "after", and --no-debug-print as "absent".
  EXPECT_EQ(written["protocols"]["acpi_table"], "after");
  EXPECT_EQ(written["protocols"]["debug_print"], "absent");
  EXPECT_EQ(written["cpuid"]["probe_si"], 1);
  // The fault from the command line must be the last in the list, so any that the board brings
  // along would come before it.
  EXPECT_EQ(written["faults"].back(), json({{"call", "LocateProtocol"}, {"nth", 3}, {"status", "EFI_NOT_FOUND"}}));

  // The written description alone boots the same board the same way.
  const Outcome again = kora({"boot", "--platform", "out/platform.json", "--json", "again.json"}, dir.path());
  EXPECT_EQ(again.status, run.status);
  const json replay = json::parse(read_text(dir / "again.json"));
  // "options" is not among these fields, since the two command lines differ and so must what they
  // record.
  for (const char *field : {"steps", "messages", "port_writes", "fatal_errors", "faults_fired", "tables", "problems"}) {
    EXPECT_EQ(replay[field], report[field]) << field;
  }
  // Shows that the comparison had something to compare: the board really stopped, and the missing
  // debug print really silenced the messages.
  EXPECT_FALSE(report["fatal_errors"].empty());
  EXPECT_TRUE(report["messages"].empty());
}

// Each option of kora boot alone: its own field of the JSON report's
// options takes its value, every other field keeps its default, so that
// no option can show in another's place.
struct OptionCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest requires.
  const char *name;
  std::vector<std::string> args;
  json fields;  // the options that differ from the defaults
};

// The full set of fields under "options" when nothing but --json is given: null for a value not
// given, false for a flag, an empty list for the faults. The test compares whole objects, so a
// field added to the report has to be added here too, or every case fails.
json default_options() {
  return {{"platform", nullptr}, {"out", nullptr},          {"ready_to_lock", false}, {"ready_to_boot", false},
          {"driver", nullptr},   {"acpi_table", nullptr},   {"no_debug_print", false}, {"stops_return", false},
          {"fail", json::array()}, {"timeline", false}};
}

// Adds nothing to the base class; it gives the parameterised test a name and its parameter type.
class BootOption : public ::testing::TestWithParam<OptionCase> {};

// GoogleTest finds this through the namespace of OptionCase and uses it in its messages; without
// it, it would fall back to printing the struct's raw bytes.
void PrintTo(const OptionCase &c, std::ostream *out) { *out << c.name; }

TEST_P(BootOption, AloneSetsItsOwnFieldOnly) {
  Scratch dir;
  // Gives the platform case a file in the run's own directory, so that the value expected in the
  // report is the short name as typed. The other cases leave it unused.
  dir.write("board.json", read_text(source("platforms/default.json")));
  std::vector<std::string> args = {"boot", "--json", "report.json"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome run = kora(args, dir.path());
  // Status 1 is let through, because an option such as --fail may spoil the boot; what matters is
  // that the command line was accepted and the report written.
  ASSERT_NE(run.status, 2) << run.err;
  json expected = default_options();
  // update overwrites the keys the case names and leaves the others at their defaults; the empty
  // object of "none" changes nothing.
  expected.update(GetParam().fields);
  const json report = json::parse(read_text(dir / "report.json"));
  EXPECT_EQ(report["options"], expected) << report["options"].dump(2);
}

// "none" is the baseline that checks the defaults themselves. Each further case gives one option
// and the one field it may change. The lambda at the end turns the case's name into the test's
// suffix, as in AloneSetsItsOwnFieldOnly/ready_to_lock.
INSTANTIATE_TEST_SUITE_P(
    Options, BootOption,
    ::testing::Values(OptionCase{"none", {}, json::object()},
                      OptionCase{"platform", {"--platform", "board.json"}, {{"platform", "board.json"}}},
                      OptionCase{"out", {"--out", "out"}, {{"out", "out"}}},
                      OptionCase{"ready_to_lock", {"--ready-to-lock"}, {{"ready_to_lock", true}}},
                      OptionCase{"ready_to_boot", {"--ready-to-boot"}, {{"ready_to_boot", true}}},
                      OptionCase{"driver", {"--driver", KORA_DRIVER_MODULE}, {{"driver", KORA_DRIVER_MODULE}}},
                      OptionCase{"acpi_table", {"--acpi-table", "later"}, {{"acpi_table", "later"}}},
                      OptionCase{"no_debug_print", {"--no-debug-print"}, {{"no_debug_print", true}}},
                      OptionCase{"stops_return", {"--stops-return"}, {{"stops_return", true}}},
                      OptionCase{"fail", {"--fail", "AllocatePool:1"}, {{"fail", {"AllocatePool:1"}}}},
                      OptionCase{"timeline", {"--timeline"}, {{"timeline", true}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Faults, TheDescriptionsFaultsAndThoseOfTheCommandLineAreToldApart) {
  Scratch dir;
  dir.write("board.json", read_text(source("platforms/default.json")));
  json board = json::parse(read_text(dir / "board.json"));
  // The outer braces make a list and the pairs within them one object, so the board now has
  // exactly one fault, replacing any the default listed. No status is given.
  board["faults"] = {{{"call", "FreePool"}, {"nth", 9}}};
  dir.write("board.json", board.dump());
  for (const bool with_option : {false, true}) {
    std::vector<std::string> args = {"boot", "--platform", "board.json", "--json", "report.json"};
    if (with_option) args.insert(args.end(), {"--fail", "LocateProtocol:9"});
    ASSERT_NE(kora(args, dir.path()).status, 2);
    const json faults = json::parse(read_text(dir / "report.json"))["faults"];
    // Has to stop the test on a wrong count, because the checks below index into the list.
    ASSERT_EQ(faults.size(), with_option ? 2u : 1u) << faults.dump(2);
    // The prefix ends at the second colon and leaves open the status kora filled in. The board's
    // own fault comes first, that of --fail after it.
    EXPECT_EQ(faults[0]["fault"].get<std::string>().rfind("FreePool:9:", 0), 0u) << faults.dump(2);
    EXPECT_EQ(faults[0]["from_command_line"], false);
    if (with_option) {
      EXPECT_EQ(faults[1]["fault"].get<std::string>().rfind("LocateProtocol:9:", 0), 0u) << faults.dump(2);
      EXPECT_EQ(faults[1]["from_command_line"], true);
    }
  }
}

TEST(Faults, AFaultThatNeverFiredSaysSo) {
  Scratch dir;
  // Nothing talks to SMM before ready-to-boot.
  const Outcome run = kora({"boot", "--fail", "SmmCommunication.Communicate:1", "--json", "r.json"}, dir.path());
  // A fault that finds no matching call does not spoil the boot: the status stays 0, and the
  // remark on standard error is all that tells of it.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out,
                  "Injected faults\n  SmmCommunication.Communicate:1:EFI_OUT_OF_RESOURCES (--fail)\n      never fired: "
                  "0 matching calls after it was armed\n");
  EXPECT_CONTAINS(run.err, "kora boot: the fault SmmCommunication.Communicate:1:EFI_OUT_OF_RESOURCES never fired\n");
  const json faults = json::parse(read_text(dir / "r.json"))["faults"];
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0]["fired"], 0);
  // With no call to name, first_call is null rather than 0, which could be mistaken for a number.
  EXPECT_TRUE(faults[0]["first_call"].is_null());
  EXPECT_TRUE(faults[0]["from_command_line"]);

  // The counterpart: on a board that does reach ready-to-boot, the same fault fires at the first
  // call and the remark must be gone.
  const Outcome fired = kora({"boot", "--platform", source("examples/s3-ready-to-boot.json").string(), "--fail",
                              "SmmCommunication.Communicate:1"},
                             dir.path());
  EXPECT_CONTAINS(fired.out, "SmmCommunication.Communicate:1:EFI_OUT_OF_RESOURCES (--fail)\n      fired at call 1\n");
  EXPECT_LACKS(fired.err, "never fired");
}

// The timeline interleaves calls, messages, port writes and installs as
// they happened; a call's number is what --fail aims at.
TEST(Timeline, ShowsTheBootInOrderAndAimsFaults) {
  Scratch dir;
  const Outcome run = kora({"boot", "--timeline", "--json", "r.json"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Cuts off all that precedes the timeline, so the searches below cannot match the same words in
  // another section. A missing heading makes substr throw.
  const std::string timeline = run.out.substr(run.out.find("\nTimeline "));
  const std::size_t heap = timeline.find("protocol  HEAP_BUFFER_PROTOCOL installed by the driver");
  const std::size_t progress = timeline.find("port      0x80  0xB000A90E  progress: driver entry starts its own work");
  const std::size_t entry = timeline.find("debug     GENERAL  QelNbioKoraEntry");
  ASSERT_NE(heap, std::string::npos) << timeline;
  ASSERT_NE(progress, std::string::npos) << timeline;
  ASSERT_NE(entry, std::string::npos) << timeline;
  // Positions in the text stand for order in time: an entry found at a smaller offset happened
  // earlier.
  EXPECT_LT(heap, progress);
  EXPECT_LT(progress, entry);
  // The message comes through the debug-print call just before it.
  const std::size_t line_start = timeline.rfind('\n', entry);
  const std::size_t previous = timeline.rfind('\n', line_start - 1);
  const std::string last_line = timeline.substr(previous, line_start - previous);
  EXPECT_CONTAINS(last_line, "call      DebugPrint.Print #");

  // The entries are numbered 1, 2, 3, ... without a gap, in text and JSON.
  std::size_t expected_number = 1;
  // The text begins with a newline, so searching from 1 finds the end of the heading, and reading
  // starts on the line after it. The first blank line ends the loop.
  std::istringstream entries(timeline.substr(timeline.find('\n', 1) + 1));
  for (std::string line; std::getline(entries, line) && !line.empty();) {
    if (line.rfind("    ", 0) != 0) continue;  // a step's name
    // stoul skips the indentation and stops at the first character that is no digit, so it reads
    // the number at the start of the entry.
    EXPECT_EQ(std::stoul(line), expected_number) << line;
    ++expected_number;
  }
  // The counter is one past the last entry, so this asks for at least 100 entries; a loop that
  // ended early would otherwise go unnoticed.
  EXPECT_GT(expected_number, 100u);

  const json report = json::parse(read_text(dir / "r.json"));
  std::uint64_t last = 0;
  std::string table_buffer;  // the pool allocation just before the table is installed
  std::size_t number = 1;
  for (const json &e : report["timeline"]) {
    // seq has to grow from entry to entry but may leave gaps, while "entry" counts 1, 2, 3 without
    // any. As last starts at 0, the first seq must be at least 1.
    EXPECT_GT(e["seq"].get<std::uint64_t>(), last);
    EXPECT_EQ(e["entry"], number++);
    last = e["seq"];
    // The empty() test keeps the first AllocatePool call and passes over later ones. Its number is
    // joined to the name in the form --fail takes, so call 3 would give "AllocatePool:3".
    if (e["kind"] == "call" && e["service"] == "AllocatePool" && table_buffer.empty()) {
      table_buffer = "AllocatePool:" + std::to_string(e["number"].get<unsigned>());
    }
  }
  ASSERT_FALSE(table_buffer.empty());
  // Aimed at a call of the timeline, a fault fires at that call.
  const Outcome aimed = kora({"boot", "--fail", table_buffer, "--json", "aimed.json"}, dir.path());
  const json fired = json::parse(read_text(dir / "aimed.json"));
  const std::string call = table_buffer.substr(table_buffer.find(':') + 1);
  // Exactly one fault may have fired, and at the number read from the earlier run. This works
  // because both boots make the same calls up to that point.
  EXPECT_EQ(fired["faults_fired"], json({"AllocatePool#" + call}));
  EXPECT_EQ(std::to_string(fired["faults"][0]["first_call"].get<unsigned>()), call);
  // Without --timeline the readable report has none.
  EXPECT_LACKS(kora({"boot"}, dir.path()).out, "\nTimeline ");
}

// The JSON rule: bit patterns are hex strings as wide as their field, a
// GUID is a GUID with its name beside it.
TEST(JsonReport, BitPatternsAreHexStringsAndGuidsAreGuids) {
  Scratch dir;
  // digits leaves out the "0x": a one-byte checksum needs 2, so "0x0A" passes while "0xA" and
  // "0x0a" do not. A JSON number is refused at once, before the conversion to a string could
  // throw.
  const auto hex_of_width = [](const json &value, std::size_t digits) {
    if (!value.is_string()) return false;
    const std::string text = value;
    return text.size() == 2 + digits && text.rfind("0x", 0) == 0 &&
           text.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos;
  };
  ASSERT_NE(kora({"boot", "--platform", source("examples/s3-ready-to-boot.json").string(), "--json", "s3.json"},
                 dir.path())
                .status,
            2);
  const json report = json::parse(read_text(dir / "s3.json"));
  const json &header = report["tables"][0]["header"];
  EXPECT_TRUE(hex_of_width(header["checksum"], 2)) << header;
  EXPECT_TRUE(hex_of_width(header["creator_revision"], 8)) << header;
  // The counter-example: a revision that counts is a plain number, not a bit pattern.
  EXPECT_TRUE(header["oem_revision"].is_number()) << header;
  // at(0) throws if no message was recorded, which fails the test cleanly; the index operator on a
  // constant list makes no such check.
  const json &message = report["s3"]["close_table_messages"].at(0);
  const std::string guid = message["header_guid"];
  ASSERT_EQ(guid.size(), 36u) << guid;
  // A GUID is written in groups of 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18
  // and 23 and makes 36 characters.
  for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(guid[at], '-') << guid;
  EXPECT_EQ(message["header_guid_name"], "S3 save SMM communication");

  // The status is not looked at, as this board is expected to stop; the report is what counts.
  kora({"boot", "--platform", source("examples/config-base-disabled.json").string(), "--json", "stops.json"},
       dir.path());
  const json stops = json::parse(read_text(dir / "stops.json"));
  // Without at least one fatal error the loop below would check nothing and still pass.
  ASSERT_FALSE(stops["fatal_errors"].empty());
  for (const json &stop : stops["fatal_errors"]) {
    EXPECT_TRUE(hex_of_width(stop["probe_si"], 4)) << stop;
    EXPECT_TRUE(hex_of_width(stop["code"], 8)) << stop;
  }
}

// The bridge ID reaches only the placeholder's line; the full record's
// line prints the record index, in hex.
TEST(BootMessages, BridgeIdIsPrintedOnlyForAPlaceholder) {
  Scratch dir;
  // GPP4 (bridge ID 4, record 16) gets a full record, GPP5 (bridge ID 5) a placeholder.
  const Outcome run = kora({"boot"}, dir.path());
  // Record 16 is 0x10, and the driver prints it without the prefix, hence "10".
  EXPECT_CONTAINS(run.out, "    PCIE       Engine->Type.Port.PcieBridgeId = 10\n");
  EXPECT_CONTAINS(run.out, "    PCIE       Engine->Type.Port.PcieBridgeId = 5 not allocated or non-hotplug\n");
  // The newline ends the number, so a longer value that merely begins with 4 would not match.
  EXPECT_LACKS(run.out, "PcieBridgeId = 4\n");
}

}  // namespace
}  // namespace kora::cli::command_test
