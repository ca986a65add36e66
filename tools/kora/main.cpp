// kora: boots the driver on a simulated platform and runs the installed
// table's methods on ACPICA.
#include <cstdio>
#include <exception>

#include "tools/kora/command.h"

namespace kora::cli {
std::vector<Command> &registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace kora::cli

int main(int argc, char **argv) {
  CLI::App app{"kora: the KORA table driver on a simulated platform, and its table on ACPICA"};
  app.require_subcommand(1);
  int status = 0;
  for (auto &command : kora::cli::registry()) {
    CLI::App *sub = app.add_subcommand(command.name, command.summary);
    auto run = std::make_shared<std::function<int()>>(command.setup(*sub));
    sub->callback([run, &status] { status = (*run)(); });
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    return app.exit(error);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "kora: %s\n", error.what());
    return 2;
  }
  return status;
}
