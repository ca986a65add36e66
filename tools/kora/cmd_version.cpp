#include <cstdio>

#include "tools/kora/command.h"

namespace {
kora::cli::Register version{{"version", "Print the version of kora", [](CLI::App &) {
                               return [] {
                                 std::puts("kora 0.1");
                                 return 0;
                               };
                             }}};
}  // namespace
