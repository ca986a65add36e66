/*
 * Registers a command whose action prints the compile-time string KORA_VERSION after the program's
 * name and returns 0.
 */
#include <cstdio>

#include "tools/kora/command.h"

namespace {
kora::cli::Register version{{"version", "Print the version of kora", [](CLI::App &) {
                               return [] {
                                 std::puts("kora " KORA_VERSION);
                                 return 0;
                               };
                             }}};
}  // namespace
