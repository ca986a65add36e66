// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora: boots the driver on a simulated platform and runs the installed
// table's methods on ACPICA.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acpica/acpiexec.h"
#include "acpica/process.h"
#include "tools/kora/command.h"
#include "tools/kora/files/files.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
std::vector<Command> &registry() {
  static std::vector<Command> commands;
  return commands;
}

std::map<const CLI::Option *, std::vector<std::string>> &option_words() {
  static std::map<const CLI::Option *, std::vector<std::string>> words;
  return words;
}
}  // namespace kora::cli

namespace {

// Help goes to the terminal's width; to 80 columns when it is no terminal
// (COLUMNS, when set, says otherwise).
std::size_t help_width() {
  winsize size{};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return std::clamp<std::size_t>(size.ws_col, 40, 200);
  }
  if (const char *columns = std::getenv("COLUMNS")) {
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 0) return std::clamp<std::size_t>(static_cast<std::size_t>(value), 40, 200);
  }
  return 80;
}

// Words of `text` in lines of at most `width` columns, the first after
// `first` and the others after `rest` (a longer word stands alone).
std::string wrap_paragraph(const std::string &text, std::size_t width, const std::string &first,
                           const std::string &rest) {
  std::istringstream words(text);
  std::string out = first, word;
  std::size_t column = first.size();
  bool line_empty = true;
  while (words >> word) {
    if (!line_empty && column + 1 + word.size() > width) {
      out += "\n" + rest;
      column = rest.size();
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  return out;
}

// Prose is wrapped; an indented line that starts with "kora " is an
// example ("  kora ...  what it does") and keeps its command whole: when it
// is too long, its comment moves to the next line.
std::string wrap_text(const std::string &text, std::size_t width, const std::string &indent = "") {
  // Consecutive note lines are one paragraph.
  std::vector<std::string> joined;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t hash = line.find_first_not_of(' ');
    const bool note = hash != std::string::npos && hash > 0 && line.compare(hash, 2, "# ") == 0;
    if (note && !joined.empty() && joined.back().compare(0, hash + 2, line, 0, hash + 2) == 0 &&
        joined.back().size() > hash + 2) {
      joined.back() += " " + line.substr(hash + 2);
    } else {
      joined.push_back(line);
    }
  }
  std::string out;
  for (const std::string &line : joined) {
    const std::size_t lead = line.find_first_not_of(' ');
    if (lead != std::string::npos && lead > 0 && line.compare(lead, 5, "kora ") != 0) {
      // An indented note ("  # what the next example shows"): wrapped, each
      // line with the same lead.
      const std::string start = line.substr(0, lead) + (line.compare(lead, 2, "# ") == 0 ? "# " : "");
      out += wrap_paragraph(line.substr(start.size()), width, indent + start, indent + start) + "\n";
    } else if (line.rfind("  ", 0) == 0) {
      const std::size_t gap = line.find("  ", 2);
      if (indent.size() + line.size() <= width || gap == std::string::npos) {
        out += indent + line + "\n";
      } else {
        const std::size_t comment = line.find_first_not_of(' ', gap);
        out += indent + line.substr(0, gap) + "\n";
        if (comment != std::string::npos) {
          out += wrap_paragraph(line.substr(comment), width, indent + "      ", indent + "      ") + "\n";
        }
      }
    } else {
      out += wrap_paragraph(line, width, indent, indent) + "\n";
    }
  }
  return out;
}

// The help names kora's documents and examples where this kora has them:
// "{docs}" and "{examples}" in a text stand for those folders.
std::string with_paths(std::string text) {
  const std::pair<const char *, std::string> folders[] = {
      {"{docs}", (kora::cli::docs_folder() / "docs").string()},
      {"{examples}", kora::cli::examples_folder().string()},
  };
  for (const auto &[token, folder] : folders) {
    for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, std::strlen(token), folder);
  }
  return text;
}

// The overview lists each subcommand by its one-line summary; a
// subcommand's own help shows its full description. Every text is wrapped
// to the width of the terminal.
class Formatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App *app) const override {
    // Its paragraphs apart, as a man page has them.
    std::string description = with_paths(app->get_description());
    for (std::size_t at = 0; (at = description.find('\n', at)) != std::string::npos; at += 2) description.insert(at, "\n");
    return description.empty() ? "" : wrap_text(description, help_width()) + "\n";
  }

  std::string make_footer(const CLI::App *app) const override {
    const std::string footer = with_paths(app->get_footer());
    return footer.empty() ? "" : wrap_text(footer, help_width());
  }

  std::string make_subcommand(const CLI::App *sub) const override {
    std::string summary = sub->get_description();
    for (const auto &command : kora::cli::registry()) {
      if (command.name == sub->get_name()) summary = command.summary;
    }
    return item(sub->get_display_name(true), summary);
  }

  std::string make_option(const CLI::Option *opt, bool is_positional) const override {
    return item(make_option_name(opt, is_positional) + make_option_opts(opt), with_paths(make_option_desc(opt)));
  }

 private:
  // "  NAME      description", the description wrapped in its column.
  std::string item(const std::string &name, const std::string &text) const {
    const std::size_t column = get_column_width();
    std::string left = "  " + name;
    std::string out;
    if (left.size() + 1 > column) {
      out = left + "\n";
      left.clear();
    }
    left.resize(column, ' ');
    const std::size_t width = std::max(help_width(), column + 20);
    return out + wrap_paragraph(text, width, left, std::string(column, ' ')) + "\n";
  }
};

std::string known_subcommands() {
  std::string names;
  for (const auto &command : kora::cli::registry()) names += (names.empty() ? "" : ", ") + command.name;
  return names + ", help";
}

bool is_subcommand(const std::string &name) {
  if (name == "help") return true;
  const auto &commands = kora::cli::registry();
  return std::any_of(commands.begin(), commands.end(), [&](const auto &c) { return c.name == name; });
}

int fail(const std::string &message, const std::string &hint) {
  return kora::cli::finish(kora::cli::Error::bad_input(message, hint));
}

// How a subcommand's run ended: its result, or the error it raised. A
// SIGINT or SIGTERM received meanwhile makes it an interruption, so that
// every subcommand ends by the signal (finish()): a command that gives up
// its work says what it was doing; one that went on to the end of its work
// says that what it wrote is whole.
kora::cli::Result run_to_end(const std::string &name, const std::function<kora::cli::Result()> &run) {
  using kora::cli::Error;
  kora::cli::Result result;
  bool raised = false;
  try {
    result = run();
  } catch (const CLI::Error &) {
    throw;
  } catch (const kora::cli::Raised &error) {
    result = error.error();
    raised = true;
  } catch (const kora::process::Interrupted &stop) {
    return Error::interrupted(name, stop.signal(), stop.doing());
  } catch (const std::exception &error) {
    // What a library function throws without an Error is bad input: a
    // description, a table or a file it could not use.
    result = Error::bad_input(error.what());
    raised = true;
  }
  // A report that did not reach standard output is no success (a full
  // disk, a closed descriptor).
  std::cout.flush();
  const bool unwritten = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (unwritten && !result.interrupted() && (result.ok() || result.error()->kind() == Error::Kind::NotGood)) {
    if (const Error *error = result.error()) std::fputs(error->text().c_str(), stderr);
    result = Error::bad_input("cannot write to standard output");
  }
  kora::process::checkpoint("end");
  const int signal = kora::process::interrupt_signal();
  if (signal == 0 || result.interrupted()) return result;
  // A run that broke off after the signal may have broken off because of
  // it: the signal is what ended it.
  if (raised) return Error::interrupted(name, signal);
  // A verdict reached before the signal still stands beside it.
  if (const Error *error = result.error()) std::fputs(error->text().c_str(), stderr);
  return Error::interrupted_when_done(name, signal);
}

}  // namespace

int main(int argc, char **argv) {
  // SIGINT and SIGTERM are the run's to handle: a command ends its children,
  // says how far it got and ends by the signal (run_to_end, finish).
  const kora::process::Interrupts interrupts;
  // Every subcommand that runs acpiexec (call, table, vm --linux) preloads
  // the library from where this kora runs, installed or in its build tree.
  kora::acpica::set_nopause_library(kora::cli::runtime_file(kora::cli::kAcpiexecNopauseFile));
  CLI::App app{"kora: the KORA table driver on a simulated platform, and its table on ACPICA"};
  app.name("kora");
  app.formatter(std::make_shared<Formatter>());
  app.footer(
      "Run kora help SUBCOMMAND (or kora SUBCOMMAND --help) for its options and examples.\n"
      "Exit status, for every subcommand: 0 for success; 1 when the boot, the table, a call or the run is not a "
      "good one (the report stays on stdout; the verdict and its reasons go to stderr, after \"kora "
      "SUBCOMMAND:\"); 2 for bad input, an output that cannot be written included (the error goes to stderr, "
      "after \"kora:\"); 128 + N when signal N (Ctrl-C, SIGTERM) ended the run (kora ends what it started, says "
      "on stderr how far it got, after \"kora SUBCOMMAND: interrupted by\", and then ends by that signal).");
  app.set_version_flag("--version", "kora " KORA_VERSION);
  app.require_subcommand(1);

  int status = 0;
  for (auto &command : kora::cli::registry()) {
    CLI::App *sub = app.add_subcommand(command.name, command.summary);
    // A flag given a value (--timeline=3) is a mistake, not a way to set it;
    // an option that takes one after = says so itself.
    sub->option_defaults()->disable_flag_override();
    auto run = std::make_shared<std::function<kora::cli::Result()>>(command.setup(*sub));
    sub->callback([run, name = command.name, &status] { status = kora::cli::finish(run_to_end(name, *run)); });
  }
  std::string topic;
  CLI::App *help = app.add_subcommand("help", "Show the overview, or a subcommand's options and examples");
  help->add_option("SUBCOMMAND", topic, "The subcommand to explain");
  help->callback([&] {
    status = kora::cli::finish(run_to_end("help", [&]() -> kora::cli::Result {
      // App::help() would explain the subcommand being run, this one.
      const auto formatter = app.get_formatter();
      if (topic.empty()) {
        std::fputs(formatter->make_help(&app, "kora", CLI::AppFormatMode::Normal).c_str(), stdout);
      } else if (is_subcommand(topic)) {
        const CLI::App *sub = app.get_subcommand(topic);
        std::fputs(formatter->make_help(sub, "kora " + topic, CLI::AppFormatMode::Normal).c_str(), stdout);
      } else {
        const kora::cli::Error unknown = kora::cli::unknown_subcommand(app, topic);
        return kora::cli::Error::bad_input("help: " + unknown.message(), "Run kora help for the subcommands.");
      }
      return {};
    }));
  });

  // The subcommand is the first word that is no option; kora itself takes
  // no option but --help and --version, so any other before it is a
  // mistake (an option of a subcommand given before it, or a misspelling).
  std::string subcommand;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] != '-') {
      subcommand = arg;
      break;
    }
    if (arg != "-h" && arg != "--help" && arg != "--version") {
      return kora::cli::finish(kora::cli::unknown_main_option(app, arg));
    }
  }
  if (!subcommand.empty() && !is_subcommand(subcommand)) {
    return kora::cli::finish(kora::cli::unknown_subcommand(app, subcommand));
  }
  const CLI::App *sub = subcommand.empty() ? nullptr : app.get_subcommand(subcommand);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &request) {
    return app.exit(request);
  } catch (const CLI::CallForAllHelp &request) {
    return app.exit(request);
  } catch (const CLI::CallForVersion &request) {
    return app.exit(request);
  } catch (const CLI::RequiredError &error) {
    if (sub == nullptr) return fail("a subcommand is required: " + known_subcommands(), "Run kora help for the subcommands.");
    return kora::cli::finish(kora::cli::command_line_error(app, sub, error));
  } catch (const CLI::ParseError &error) {
    return kora::cli::finish(kora::cli::command_line_error(app, sub, error));
  } catch (const kora::cli::Raised &raised) {
    return kora::cli::finish(raised.error());
  } catch (const std::exception &error) {
    // What a library function throws without an Error is bad input: a
    // description, a table or a file it could not use.
    return kora::cli::finish(kora::cli::Error::bad_input(error.what()));
  }
  return status;
}
