// Subcommands of the kora command. Each cmd_*.cpp file registers one
// subcommand with a KoraCommand object at namespace scope; main() builds the
// command line from the registry.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kora::cli {

struct Command {
  std::string name;
  std::string summary;
  // Adds options to the subcommand and returns the function that runs it
  // after parsing; its result is the process exit status.
  std::function<std::function<int()>(CLI::App &)> setup;
};

std::vector<Command> &registry();

struct Register {
  explicit Register(Command command) { registry().push_back(std::move(command)); }
};

}  // namespace kora::cli
