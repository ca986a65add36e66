// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora completion: the bash completion of kora, written from the same
// option tables the parser uses, so that it cannot drift from them. The
// build writes it once and installs it where bash-completion finds it.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/kora/command.h"

namespace kora::cli {
namespace {

// What an option's value is, by the name the help gives its type.
enum class ValueKind { None, File, Folder, Words, Other };

// True when CLI11 lets the option take no separate value. An option whose value can only follow an
// =, such as --trace=FILTER, also counts as a flag here; subcommand_case tells the two apart by
// the type name.
bool is_flag(const CLI::Option *option) { return option->get_expected_max() == 0; }

// The tests run from the most to the least specific: a flag has no value whatever its type name
// says, and a word list in option_words wins over the type. CLI11 appends validators to the type
// name after a colon, so "TEXT:FILE" is cut to "TEXT"; without a colon the whole name stays. TEXT
// is CLI11's default for string options, so one declared without a type_name is completed as a
// file.
ValueKind kind_of(const CLI::Option *option) {
  if (is_flag(option)) return ValueKind::None;
  if (option_words().count(option) != 0) return ValueKind::Words;
  std::string type = option->get_type_name();
  type = type.substr(0, type.find(':'));
  if (type == "FILE" || type == "TEXT") return ValueKind::File;
  if (type == "DIR") return ValueKind::Folder;
  return ValueKind::Other;
}

std::string join(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Makes the text one literal bash argument. Nothing is escaped, so the text must hold no single
// quote of its own.
std::string quoted(const std::string &text) { return "'" + text + "'"; }

// Builds one branch of the script's "case $sub in". The loop sorts the option names by what their
// value is; the text after it then becomes an inner "case $prev in" that completes a value,
// followed by a line that completes an option name or the positional. A value arm ends in return,
// so that last line is reached only when $prev wants no value.
std::string subcommand_case(const CLI::App *sub) {
  std::vector<std::string> options;
  std::vector<std::string> files, folders, others, after_equals;
  std::string words_cases;
  // This is a bash command pasted into the else branch below, so it must never be empty: a
  // subcommand without a positional offers nothing there.
  std::string positional = "return";
  for (const CLI::Option *option : sub->get_options()) {
    // A positional is completed by its place, not by a name, so it stays out of the options list.
    // With several positionals the last one decides what is offered.
    if (option->get_positional()) {
      const ValueKind kind = kind_of(option);
      positional = kind == ValueKind::File ? "_kora_files" : kind == ValueKind::Folder ? "_kora_folders" : "return";
      continue;
    }
    std::vector<std::string> names;
    for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string &name : option->get_snames()) names.push_back("-" + name);
    options.insert(options.end(), names.begin(), names.end());
    // A flag that takes a value after = (--trace=FILTER): nothing to offer
    // after the =; without it, it is a flag like the others.
    if (is_flag(option)) {
      if (option->get_type_name().rfind("[=", 0) == 0) after_equals.insert(after_equals.end(), names.begin(), names.end());
      continue;
    }
    // Flags have already left the loop, so default receives only values of kind Other.
    switch (kind_of(option)) {
      case ValueKind::File:
        files.insert(files.end(), names.begin(), names.end());
        break;
      case ValueKind::Folder:
        folders.insert(folders.end(), names.begin(), names.end());
        break;
      case ValueKind::Words: {
        std::string pattern;
        for (const std::string &name : names) pattern += (pattern.empty() ? "" : "|") + name;
        // Each option gets an arm of its own because its word list differs, while file and folder
        // options share one arm per kind. Names "--mode" and "-m" with words "a" and "b" would
        // give: --mode|-m) _kora_words 'a b'; return ;;
        words_cases += "        " + pattern + ") _kora_words " + quoted(join(option_words().at(option))) + "; return ;;\n";
        break;
      }
      default:
        others.insert(others.end(), names.begin(), names.end());
        break;
    }
  }
  const auto pattern = [](const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : "|") + name;
    return text;
  };
  std::string text = "    " + sub->get_name() + ")\n      case $prev in\n";
  if (!files.empty()) text += "        " + pattern(files) + ") _kora_files; return ;;\n";
  if (!folders.empty()) text += "        " + pattern(folders) + ") _kora_folders; return ;;\n";
  text += words_cases;
  // A value of no fixed kind: nothing to offer.
  if (!others.empty()) text += "        " + pattern(others) + ") return ;;\n";
  // This arm returns only when the value was joined with =. After a plain "--trace " the case
  // falls through, and the next word is completed as after any other flag.
  if (!after_equals.empty()) text += "        " + pattern(after_equals) + ") if [[ -n $equals ]]; then return; fi ;;\n";
  text += "      esac\n";
  text += "      if [[ $cur == -* ]]; then _kora_words " + quoted(join(options)) + "; else " + positional +
          "; fi\n      ;;\n";
  return text;
}

// The filter that accepts everything matters: without a filter, CLI11 returns only the subcommands
// parsed on this command line. help is listed among the names but gets no generated branch, since
// the script has a fixed one that offers the subcommand names.
std::string bash_completion(const CLI::App &kora) {
  std::vector<std::string> names;
  std::string cases;
  for (const CLI::App *sub : kora.get_subcommands([](const CLI::App *) { return true; })) {
    names.push_back(sub->get_name());
    if (sub->get_name() != "help") cases += subcommand_case(sub);
  }
  // In the script, _init_completion -n = keeps "--out=ta" as one word, which is then split into
  // prev "--out", cur "ta" and equals 1; prev must be assigned first, while cur is still whole.
  // The loop over earlier words takes the first one without a dash as the subcommand, and a "--"
  // ends completion. KORA_VERSION has to be a string literal, as it is joined to its neighbours at
  // compile time.
  return "# bash completion for kora " KORA_VERSION
         ", written by kora completion from the option tables of the command.\n"
         "_kora_words() { COMPREPLY=($(compgen -W \"$1\" -- \"$cur\")); }\n"
         "_kora_files() { if declare -F _filedir >/dev/null; then _filedir; else COMPREPLY=($(compgen -f -- \"$cur\")); fi; }\n"
         "_kora_folders() {\n"
         "  if declare -F _filedir >/dev/null; then _filedir -d; else COMPREPLY=($(compgen -d -- \"$cur\")); fi\n"
         "}\n"
         "_kora() {\n"
         "  local cur prev words cword\n"
         "  if declare -F _init_completion >/dev/null; then\n"
         "    _init_completion -n = || return\n"
         "  else\n"
         "    cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} words=(\"${COMP_WORDS[@]}\") "
         "cword=$COMP_CWORD\n"
         "  fi\n"
         "  COMPREPLY=()\n"
         "  # --option=VALUE: the value after the option.\n"
         "  local equals=''\n"
         "  if [[ $cur == --*=* ]]; then prev=${cur%%=*} cur=${cur#*=} equals=1; fi\n"
         "  local sub='' i\n"
         "  for ((i = 1; i < cword; i++)); do\n"
         "    case ${words[i]} in\n"
         "      --) return ;;\n"
         "      -*) ;;\n"
         "      *) if [[ -z $sub ]]; then sub=${words[i]}; fi ;;\n"
         "    esac\n"
         "  done\n"
         "  case $sub in\n"
         "    '') _kora_words " + quoted(join(names) + " --help --version") + " ;;\n"
         "    help) _kora_words " + quoted(join(names)) + " ;;\n" +
         cases +
         "  esac\n"
         "}\n"
         "complete -F _kora kora\n";
}

Register command{{"completion", "Print the bash completion of kora (installed for bash-completion)", [](CLI::App &app) {
                    app.description(
                        "Print a bash completion script for kora, written from the option tables of the command "
                        "itself. An install puts it where bash-completion loads it "
                        "(share/bash-completion/completions/kora); for a build tree, load it with "
                        "source <(kora completion).");
                    app.footer("Examples:\n"
                               "  source <(kora completion)    complete kora's subcommands and options in this shell");
                    // The option tables are read when the command runs, not here during setup, and
                    // through the parent, so that the script covers the whole command. app is held
                    // by reference and must outlive this action.
                    return [&app] {
                      std::cout << bash_completion(*app.get_parent());
                      std::cout.flush();
                      return Result();
                    };
                  }}};

}  // namespace
}  // namespace kora::cli
