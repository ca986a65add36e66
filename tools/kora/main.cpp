// kora: boots the driver on a simulated platform and runs the installed
// table's methods on ACPICA.
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "tools/kora/command.h"
#include "tools/kora/platform/names.h"

namespace kora::cli {
std::vector<Command> &registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace kora::cli

namespace {

// The overview lists each subcommand by its one-line summary; a
// subcommand's own --help shows its full description.
class Formatter : public CLI::Formatter {
 public:
  std::string make_subcommand(const CLI::App *sub) const override {
    std::string summary = sub->get_description();
    for (const auto &command : kora::cli::registry()) {
      if (command.name == sub->get_name()) summary = command.summary;
    }
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), summary, get_column_width());
    return out.str();
  }
};

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"kora: the KORA table driver on a simulated platform, and its table on ACPICA"};
  app.formatter(std::make_shared<Formatter>());
  app.footer("Run kora SUBCOMMAND --help for its options and examples. Exit status 2 means bad input.");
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
    return app.exit(error) == 0 ? 0 : 2;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "kora: %s\n", kora::cli::printable(error.what()).c_str());
    return 2;
  }
  return status;
}
