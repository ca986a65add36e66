// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/kora/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

// Starts a program with posix_spawn, waits for it to end, and hands back its status, signal and
// both output streams as an Outcome. kora() and shell() only build the argument list; spawn() does
// the work for both and takes the child's environment from environment_with(). The two streams
// pass through files of fixed names in the working directory, read by read_text() after the wait
// and then removed, so runs that overlap in time need different directories. Scratch provides such
// a directory and removes it again.
extern char **environ;

namespace kora::cli::command_test {
namespace {

Outcome spawn(const std::vector<std::string> &argv, const std::filesystem::path &cwd, const std::string &path_prefix) {
  const std::filesystem::path out = cwd / ".kora-test-stdout";
  const std::filesystem::path err = cwd / ".kora-test-stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order they are added, so the files below are opened after
  // this change of directory. The parent reads them from its own directory, hence cwd needs to be
  // absolute.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> env = environment_with(path_prefix);
  std::vector<char *> envp;
  // envp points into the strings of env, so env must stay unchanged until the spawn.
  for (std::string &entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn " + argv[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  Outcome run;
  // An exit with 2 gives status 2 and signal 0; death by SIGKILL (9) gives status 137 and signal
  // 9.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.out = read_text(out);
  run.err = read_text(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

}  // namespace

std::vector<std::string> environment_with(const std::string &path_prefix, const std::vector<std::string> &settings) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // With the prefix "/x", "PATH=/bin" becomes "PATH=/x:/bin".
    if (entry.rfind("PATH=", 0) == 0 && !path_prefix.empty()) {
      env.push_back("PATH=" + path_prefix + ":" + entry.substr(5));
    } else {
      env.push_back(entry);
    }
  }
  for (const std::string &set : settings) {
    // The '=' stays part of the name, so that "A=1" replaces "A=0" but leaves "AB=0" alone. A
    // setting needs its '=': without one the name would be empty and match every entry.
    const std::string name = set.substr(0, set.find('=') + 1);
    std::erase_if(env, [&](const std::string &entry) { return entry.rfind(name, 0) == 0; });
    env.push_back(set);
  }
  return env;
}

Scratch::Scratch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kora-cli-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

Scratch::~Scratch() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path Scratch::write(const std::string &name, const std::string &text) const {
  const std::filesystem::path file = path_ / name;
  // The temporary stream is closed at the end of this statement, before the caller gets the path.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

Outcome kora(const std::vector<std::string> &args, const std::filesystem::path &cwd) {
  std::vector<std::string> argv{KORA_COMMAND};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(argv, cwd, "");
}

Outcome shell(const std::string &script, const std::filesystem::path &cwd, const std::string &path_prefix) {
  return spawn({"/bin/sh", "-c", script}, cwd, path_prefix);
}

std::string read_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string spin_table() {
  static const unsigned char table[] = {0x53, 0x53, 0x44, 0x54, 0x2e, 0x00, 0x00, 0x00, 0x02, 0x89, 0x4b, 0x4f,
                                        0x52, 0x41, 0x00, 0x00, 0x53, 0x50, 0x49, 0x4e, 0x00, 0x00, 0x00, 0x00,
                                        0x01, 0x00, 0x00, 0x00, 0x49, 0x4e, 0x54, 0x4c, 0x25, 0x09, 0x20, 0x20,
                                        0x14, 0x09, 0x53, 0x50, 0x49, 0x4e, 0x00, 0xa2, 0x02, 0x01};
  // The size is passed along because the table holds zero bytes, where a C string would end.
  return std::string(reinterpret_cast<const char *>(table), sizeof table);
}

std::filesystem::path source(const std::string &relative) { return std::filesystem::path(KORA_SOURCE_DIR) / relative; }

std::filesystem::path command_path() { return KORA_COMMAND; }

}  // namespace kora::cli::command_test
