// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The option parser's errors in the words of the help: which option, what
// was wrong, the form it takes, and for a misspelt name the nearest one.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tools/kora/command.h"

namespace kora::cli {
namespace {

// Edits between two words, a swap of neighbours counting as one.
std::size_t distance(const std::string &a, const std::string &b) {
  // d[i][j] is the number of edits between the first i characters of a and the first j of b, so
  // the answer is the last cell. The extra row and column stand for the empty prefix, which is i
  // deletions or j insertions away.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap case looks two characters back, hence the guard on i and j. It makes "uot" one
      // edit from "out": at i = 2, j = 2 it takes d[0][0] + 1 = 1, and the matching "t" adds
      // nothing. Without it the result would be 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// A name that is empty or all dashes gives an empty string; passing npos straight to substr would
// throw. Dashes inside stay: "--ovmf-code" becomes "ovmf-code".
std::string without_dashes(const std::string &name) { return name.substr(name.find_first_not_of('-') == std::string::npos ? name.size() : name.find_first_not_of('-')); }

// "--out FILE", "FILE", "--json"
std::string form_of(const CLI::Option *option) {
  // The full list of names is the fallback for an option with short names alone; a long name
  // replaces it below.
  std::string name = option->get_name(false, true);
  if (option->get_positional()) return option->get_name();
  if (!option->get_lnames().empty()) name = "--" + option->get_lnames().front();
  std::string type = option->get_type_name();
  // CLI11 appends a validator's description to the type name after a colon, which does not belong
  // in a message.
  type = type.substr(0, type.find(':'));
  // An option whose value is optional has a type starting with "[=", which is joined to the name
  // without a space. It is tested here too, so that such an option is not shortened to its bare
  // name as a flag is.
  if (option->get_expected_max() == 0 && type.rfind("[=", 0) != 0) return name;  // a flag
  return name + (type.empty() ? "" : (type.rfind("[=", 0) == 0 ? type : " " + type));
}

// The option's help text, as a clause after a colon.
std::string help_of(const CLI::Option *option) {
  std::string text = option->get_description();
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string command_of(const CLI::App *sub) { return sub == nullptr ? "kora" : "kora " + sub->get_name(); }

// Every long option name of the subcommand, with its dashes.
std::vector<std::string> option_names(const CLI::App *app) {
  std::vector<std::string> names;
  for (const CLI::Option *option : app->get_options()) {
    for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
    // Short names are listed too, with one dash, so that unknown_option can match a word such as
    // "-q" exactly.
    for (const std::string &name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// Accepts a name with dashes, a positional's name or a bare long name, and returns null when
// nothing fits, which callers must check.
const CLI::Option *find_option(const CLI::App *app, const std::string &name) {
  for (const CLI::Option *option : app->get_options()) {
    if (option->check_name(name) || option->get_name() == name) return option;
    // CLI11 names a flag without its dashes in some messages.
    const auto &longs = option->get_lnames();
    if (std::find(longs.begin(), longs.end(), name) != longs.end()) return option;
  }
  return nullptr;
}

std::string hint_for(const CLI::App *sub) {
  if (sub == nullptr) return "Run kora help for the subcommands.";
  if (sub->get_name() == "help") return "Run kora help for the subcommands, kora help SUBCOMMAND for one of them.";
  // Leaves out the option whose long names are exactly "help"; if nothing remains, the
  // subcommand's own help page has no options to show.
  if (sub->get_options([](const CLI::Option *o) { return o->get_lnames() != std::vector<std::string>{"help"}; })
          .empty()) {
    return "Run kora help for the subcommands.";
  }
  const bool examples = sub->get_footer().find("Examples:") != std::string::npos;
  return "Run kora help " + sub->get_name() + (examples ? " for its options and examples." : " for its options.");
}

// An option no subcommand of this name has: the nearest of its own, or the
// subcommands that do have it.
Error unknown_option(const CLI::App &kora, const CLI::App *sub, const std::string &word) {
  // Cuts off an attached value, so "--timout=5" is looked up as "--timout". Without an equals sign
  // find returns npos and the word stays whole.
  const std::string name = word.substr(0, word.find('='));
  const CLI::App *where = sub != nullptr ? sub : &kora;
  std::string message = command_of(sub) + " has no option " + name;
  // The subcommand's own options come first: a near match here wins even over an exact match in
  // another subcommand. The name is turned back into its option to show the value it takes, as in
  // "kora vm has no option --timout; did you mean --timeout SECONDS?".
  if (auto near = nearest(name, option_names(where))) {
    const CLI::Option *option = find_option(where, *near);
    return Error::bad_input(message + "; did you mean " + (option ? form_of(option) : *near) + "?", hint_for(sub));
  }
  std::vector<std::string> others;
  // The filter that accepts everything is needed: without one, get_subcommands returns just the
  // subcommands that were parsed.
  for (const CLI::App *other : kora.get_subcommands([](const CLI::App *) { return true; })) {
    if (other == sub) continue;
    const auto names = option_names(other);
    if (std::find(names.begin(), names.end(), name) != names.end()) others.push_back(command_of(other));
  }
  if (!others.empty()) {
    std::string list;
    for (std::size_t i = 0; i < others.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == others.size() ? " and " : ", ") + others[i];
    }
    // With no subcommand the option stood before its subcommand's name, so the message says where
    // to move it.
    message += sub == nullptr ? "; it is an option of " + list + ": give it after the subcommand"
                              : "; it is an option of " + list;
    return Error::bad_input(message, hint_for(sub));
  }
  return Error::bad_input(message, hint_for(sub));
}

// Words that are no option: more than the positionals take.
Error unexpected_argument(const CLI::App *sub, const std::string &word) {
  std::vector<const CLI::Option *> positionals = sub->get_options([](const CLI::Option *o) { return o->get_positional(); });
  if (positionals.empty()) {
    const bool options = sub->get_options([](const CLI::Option *o) {
                               return o->get_lnames() != std::vector<std::string>{"help"};
                             }).size() != 0;
    return Error::bad_input(command_of(sub) + (options ? " takes no arguments besides its options" : " takes no arguments") +
                                "; found \"" + word + "\"",
                            hint_for(sub));
  }
  std::string names;
  for (const CLI::Option *p : positionals) names += (names.empty() ? "" : " ") + p->get_name();
  return Error::bad_input(command_of(sub) + " takes " + names + " and options; \"" + word + "\" is one argument more",
                          hint_for(sub));
}

// The option a CLI11 message starts with ("--out: ..." or "--out was ...").
const CLI::Option *option_named_in(const CLI::App *app, const std::string &message) {
  // find_first_of takes a set of characters, so this stops at the first colon or space, whichever
  // comes sooner, and covers both message forms.
  const std::size_t end = message.find_first_of(": ");
  if (end == std::string::npos || app == nullptr) return nullptr;
  return find_option(app, message.substr(0, end));
}

}  // namespace

std::optional<std::string> nearest(const std::string &word, const std::vector<std::string> &candidates) {
  const std::string bare = without_dashes(word);
  // A word of dashes alone has nothing to compare.
  if (bare.empty()) return std::nullopt;
  std::optional<std::string> best;
  std::size_t best_distance = SIZE_MAX;
  for (const std::string &candidate : candidates) {
    const std::string other = without_dashes(candidate);
    std::size_t d = distance(bare, other);
    // The beginning of a longer name is as near as one slip.
    if (bare.size() >= 3 && other.rfind(bare, 0) == 0) d = std::min<std::size_t>(d, 1);
    // Strictly less, so among equally near candidates the first in the list wins.
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  }
  // The tolerance grows with the word: one edit up to three characters, two up to six, three
  // beyond. The last test below also refuses a match that would change as many characters as were
  // typed: "-x" is one edit from "-q", within the tolerance, but its single letter is all there
  // is.
  const std::size_t allowed = bare.size() <= 3 ? 1 : bare.size() <= 6 ? 2 : 3;
  if (!best || best_distance > allowed || best_distance >= bare.size()) return std::nullopt;
  return best;
}

Error unknown_subcommand(const CLI::App &kora, const std::string &word) {
  std::vector<std::string> names;
  for (const CLI::App *sub : kora.get_subcommands([](const CLI::App *) { return true; })) {
    // help is held back and added once after the loop, so it ends the list and appears a single
    // time whether or not it is among the subcommands.
    if (sub->get_name() != "help") names.push_back(sub->get_name());
  }
  names.push_back("help");
  std::string list;
  for (const std::string &name : names) list += (list.empty() ? "" : ", ") + name;
  const std::string message = "unknown subcommand \"" + word + "\"";
  if (auto near = nearest(word, names)) {
    return Error::bad_input(message + "; did you mean " + *near + "? The subcommands are " + list,
                            "Run kora help for the subcommands.");
  }
  return Error::bad_input(message + "; the subcommands are " + list, "Run kora help for the subcommands.");
}

Error unknown_main_option(const CLI::App &kora, const std::string &word) {
  // A null subcommand makes the search start with kora's own options.
  return unknown_option(kora, nullptr, word);
}

// Goes from the most specific kind of error to the least. A case that cannot find its word or
// option does not return but falls through, so each error ends in some message, at worst the
// parser's own.
Error command_line_error(const CLI::App &kora, const CLI::App *sub, const CLI::ParseError &error) {
  const std::string message = error.what();
  const std::string hint = hint_for(sub);
  if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr && sub != nullptr) {
    const std::vector<std::string> extras = sub->remaining();
    // An unknown option first: it may be why a later word is left over.
    for (const std::string &word : extras) {
      // A lone "-" is no option, since it commonly stands for standard input or output; it is
      // reported as an argument too many.
      if (word.size() > 1 && word[0] == '-') return unknown_option(kora, sub, word);
    }
    if (!extras.empty()) return unexpected_argument(sub, extras.front());
  }
  if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr && sub != nullptr) {
    for (const CLI::Option *option : sub->get_options()) {
      // The error is matched to the first required option that got no value. If there is none, the
      // requirement was about something else and the general text below is used.
      if (!option->get_required() || option->count() != 0) continue;
      const std::string what = option->get_positional() ? command_of(sub) + " needs " + form_of(option)
                                                        : form_of(option) + " is required";
      return Error::bad_input(what + ": " + help_of(option), hint);
    }
  }
  const CLI::Option *option = option_named_in(sub, message);
  // The kinds of mismatch are told apart by the wording of CLI11's messages, letter case included.
  // If that wording changes, the case is not recognised and the parser's text is shown instead.
  if (option != nullptr && dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr) {
    if (message.find(" missing") != std::string::npos) {
      return Error::bad_input(form_of(option) + ": the value is missing (" + help_of(option) + ")", hint);
    }
    if (message.find("At Most") != std::string::npos) {
      return Error::bad_input(form_of(option) + " is given more than once: give it once", hint);
    }
    if (message.find("flag override") != std::string::npos) {
      return Error::bad_input(form_of(option) + " takes no value: write it alone", hint);
    }
  }
  if (option != nullptr && (dynamic_cast<const CLI::ValidationError *>(&error) != nullptr ||
                            dynamic_cast<const CLI::ConversionError *>(&error) != nullptr)) {
    // Our validators say what was expected and what was found; CLI11's own
    // conversion says only that it failed.
    const std::size_t colon = message.find(": ");
    // Drops the option's name, which form_of puts back with its value type. Only the first colon
    // counts, so one inside the reason survives: "--timeout SECONDS: 4000 is out of range:
    // expected a whole number of seconds from 1 to 3600".
    std::string why = colon == std::string::npos ? message : message.substr(colon + 2);
    if (dynamic_cast<const CLI::ConversionError *>(&error) != nullptr) {
      why = "not a value " + form_of(option) + " takes (" + help_of(option) + ")";
    }
    return Error::bad_input(form_of(option) + ": " + why, hint);
  }
  // What is left, such as two options that exclude each other, keeps the parser's wording with a
  // small first letter.
  std::string text = message;
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error::bad_input(text, hint);
}

}  // namespace kora::cli
