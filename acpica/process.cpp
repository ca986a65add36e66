// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

// Starts child programs in process groups of their own, waits for them and collects their exit
// status, output and processor time. start() forks, become() arranges the child and execs, and a
// pipe between the two carries back a failed exec. run() and Session::wait() then loop around
// poll_once(), which watches the child, the signal pipe and any extra descriptors, and both end
// the child through Child::finish(). The signal handler shares its atomics and pipe with those
// waits; Interrupts sets them up and takes them down. Memory files and locked temporary folders
// carry data to and from the children.
extern char **environ;

namespace kora::process {
namespace {

// ---------------------------------------------------------------------------
// The signal handler's state. The pipe's read end becomes readable at the
// first signal and stays so: every wait polls it.

std::atomic<int> received{0};
// A value of -1 means that no Interrupts object is installed. run() and Session::wait() test it
// before they treat a stored signal as an interruption.
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
std::atomic<bool> installed{false};
struct sigaction previous_int {};
struct sigaction previous_term {};

// An atomic that took a lock could deadlock if the signal arrived while the interrupted thread
// held that lock.
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into an atomic int");

extern "C" void on_signal(int signal) {
  // The handler can run between a failed call and the code that looks at errno, so its own write
  // must leave no trace there.
  const int saved = errno;
  int none = 0;
  // The exchange succeeds while the value is 0, so the first signal is kept: SIGINT followed by
  // SIGTERM still reads as SIGINT.
  received.compare_exchange_strong(none, signal);
  const int fd = wake_write.load();
  if (fd >= 0) {
    const char byte = 1;
    // The pipe is non-blocking, so the handler cannot hang here. Nothing reads the byte back,
    // which is what keeps the read end readable for later waits.
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Setting the variable to -1 makes a second call do nothing; otherwise it could close an unrelated
// descriptor that had since been given the same number.
void close_fd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Takes errno as it stands on entry. Where descriptors must be closed before the throw, start()
// and run() save errno first and build the exception themselves.
std::system_error os_error(const std::string &what) { return std::system_error(errno, std::generic_category(), what); }

// ---------------------------------------------------------------------------
// Starting a child

int pidfd_of(pid_t pid) {
#ifdef SYS_pidfd_open
  // A pidfd becomes readable when the process ends, so poll can wait for it. On -1, poll_once()
  // falls back to looking at the child at short intervals.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

// One call covers the range up to the highest number. If the kernel refuses it, the loop closes up
// to the open-file limit, or up to 1024 when that limit is unknown.
void close_from(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0) == 0) return;
#endif
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (max > 0 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void become(const char *program, char *const *argv, char *const *envp, const char *directory,
                         pid_t parent, int input, int output, const int *files, std::size_t file_count,
                         int error_pipe) {
  // Blocked signals and ignored signals both survive execve, so without this reset a program could
  // start deaf to SIGTERM or SIGINT because of its parent's settings.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP}) ::sigaction(signal, &standard, nullptr);
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed

  // Everything is moved above the numbers it goes to, then into place, so
  // that no descriptor is overwritten before it is copied.
  const int top = static_cast<int>(3 + file_count + 1);
  // With two files the targets are 0 to 2 for the standard streams, 3 and 4 for the files and 5
  // for the error pipe, so the copies start at 6.
  const int moved_input = ::fcntl(input, F_DUPFD, top);
  const int moved_output = ::fcntl(output, F_DUPFD, top);
  const int moved_error = ::fcntl(error_pipe, F_DUPFD, top);
  // The size matches the limit that Command's constructor enforces before the fork.
  int moved_files[64];
  for (std::size_t i = 0; i < file_count; ++i) moved_files[i] = ::fcntl(files[i], F_DUPFD, top);
  ::dup2(moved_input, STDIN_FILENO);
  ::dup2(moved_output, STDOUT_FILENO);
  ::dup2(moved_output, STDERR_FILENO);
  // dup2 leaves close-on-exec off on the new descriptor, so these stay open in the program
  // although the parent's originals are marked to close.
  for (std::size_t i = 0; i < file_count; ++i) ::dup2(moved_files[i], static_cast<int>(3 + i));
  // The error pipe is the one descriptor here that closes on exec. A successful execve thus shows
  // up in the parent as end of file, a failed one as an errno value.
  const int error_fd = static_cast<int>(3 + file_count);
  ::dup2(moved_error, error_fd);
  ::fcntl(error_fd, F_SETFD, FD_CLOEXEC);
  // This also closes the high copies made above. A surviving copy of the error pipe would stay
  // open across exec and keep start() blocked in its read for as long as the program ran.
  close_from(error_fd + 1);
  if (directory != nullptr && ::chdir(directory) != 0) {
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(error_fd, &error, sizeof error);
    ::_exit(127);
  }
  ::execve(program, argv, envp);
  // The parent turns this number into the exception's message. _exit skips exit handlers and stdio
  // buffers, which are copies of the parent's and would otherwise run or be flushed twice.
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(error_fd, &error, sizeof error);
  ::_exit(127);
}

// Owns one process through three states: running, ended but still a zombie, and reaped. After
// reaping, the kernel may give the pid to another process, so nothing is signalled from then on.
// The destructor calls finish(), so an exception in the owner also kills and reaps.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;
  bool ended = false;   // seen to have exited (not yet reaped)
  bool reaped = false;
  int status = 0;
  rusage usage{};
  Clock::time_point start;

  Child() = default;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() { finish(); }

  void signal_group(int signal) const {
    // A negative pid addresses the whole group. Without the first test, the initial -1 would turn
    // into 1, a process that is not ours.
    if (pid > 0 && !reaped) ::kill(-pid, signal);
  }

  // Whether it has exited; it stays a zombie, so that its group cannot be
  // taken by another process before it is killed.
  bool exited() {
    // A child that was never started counts as ended, so a loop on this method does not wait for
    // it.
    if (ended || pid <= 0) return true;
    siginfo_t info{};
    // With WNOHANG the call also returns 0 when the child is still running, leaving si_pid at 0;
    // hence the comparison. WNOWAIT leaves the status for finish() to collect.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      ended = true;
    }
    return ended;
  }

  // Kills what is left of the group and reaps the child: every way out.
  void finish() {
    // The kill comes before the wait, so the wait does not depend on the child ending by itself.
    // If the child is already a zombie, the signal reaches what remains of its group and the
    // recorded exit status stays as it was.
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGKILL);
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    reaped = true;
    ended = true;
    close_fd(pidfd);
  }
};

// argv and envp as execve takes them, made before fork.
struct Command {
  // envp points into this storage, while argv points into the strings of the Options, which must
  // therefore outlive this object.
  std::vector<std::string> env_storage;
  std::vector<char *> argv;
  std::vector<char *> envp;

  explicit Command(const Options &o) {
    if (o.argv.empty()) throw std::invalid_argument("process: no program to run");
    if (o.files.size() > 64) throw std::invalid_argument("process: at most 64 files for a child");
    for (const std::string &arg : o.argv) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    for (char **entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // For "PATH=/x" the name length is 4, so five characters are compared: an inherited
      // "PATH=/bin" is dropped and "PATHS=1" is kept. An entry without '=' replaces nothing.
      const bool replaced = std::any_of(o.environment.begin(), o.environment.end(), [&text](const std::string &set) {
        const std::size_t name = set.find('=');
        return name != std::string::npos && text.size() > name && text.compare(0, name + 1, set, 0, name + 1) == 0;
      });
      if (!replaced) env_storage.emplace_back(text);
    }
    env_storage.insert(env_storage.end(), o.environment.begin(), o.environment.end());
    // The pointers are taken once the vector has stopped growing, because a reallocation would
    // move the strings and leave them dangling.
    for (std::string &entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
};

// Returns once the child has executed its program, or throws after reaping it. The caller still
// owns input and output and closes them in either case.
void start(Child &child, const Options &o, int input, int output) {
  // Whatever allocates is prepared before the fork: another thread may hold the allocator's lock
  // at that moment, and in the child nobody would release it.
  Command command(o);
  int files[64];
  for (std::size_t i = 0; i < o.files.size(); ++i) files[i] = o.files[i]->fd();
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) throw os_error("pipe");
  const std::string directory = o.directory.string();
  const pid_t parent = ::getpid();
  child.start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    throw std::system_error(error, std::generic_category(), "cannot start " + o.argv[0]);
  }
  if (pid == 0) {
    become(o.argv[0].c_str(), command.argv.data(), command.envp.data(), directory.empty() ? nullptr : directory.c_str(),
           parent, input, output, files, o.files.size(), error_pipe[1]);
  }
  ::close(error_pipe[1]);
  child.pid = pid;
  ::setpgid(pid, pid);  // also here, so the group exists before anything signals it
  int error = 0;
  ssize_t got;
  // A full int arrives when chdir or execve failed; otherwise the read meets end of file. The
  // parent's own write end has to be closed by now, or that end of file would never come.
  while ((got = ::read(error_pipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(error_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    child.finish();
    throw std::system_error(error, std::generic_category(), "cannot start " + o.argv[0]);
  }
  // The child has not been reaped yet, so its pid cannot have passed to another process.
  child.pidfd = pidfd_of(pid);
}

// Call it right after finish(): before that, the status of 0 would read as a clean exit, and the
// elapsed time runs up to this call.
Result result_of(const Child &child) {
  Result result;
  if (WIFEXITED(child.status)) {
    result.exit_status = WEXITSTATUS(child.status);
  } else if (WIFSIGNALED(child.status)) {
    result.signal = WTERMSIG(child.status);
    // A child killed by SIGKILL, signal 9, reports 137, as a shell would.
    result.exit_status = 128 + result.signal;
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - child.start);
  const auto time = [](const timeval &t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  result.cpu = time(child.usage.ru_utime) + time(child.usage.ru_stime);
  return result;
}

int poll_timeout(Clock::time_point until) {
  const auto left = until - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up turns 0.4 ms into 1 rather than 0, which would make the callers spin until the
  // moment came. The cap of an hour keeps a time point of max() within an int; the callers loop,
  // so an early return does no harm.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 60 * 60 * 1000));
}

// One poll over the child's end, the signal pipe and `extra`; returns
// whether the signal pipe is readable. Without a pidfd the child is looked
// at every 10 ms.
bool poll_once(Child &child, std::vector<pollfd> &extra, Clock::time_point until) {
  std::vector<pollfd> fds = extra;
  // The caller's entries come first and the signal pipe last, so results can be copied back by
  // index and back() is the signal pipe whenever there is one.
  const std::size_t own = fds.size();
  // The pidfd of an ended child stays readable and would make each poll return at once while
  // remaining output is awaited.
  if (child.pidfd >= 0 && !child.ended) fds.push_back({child.pidfd, POLLIN, 0});
  const int wake = wake_read.load();
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  int timeout = poll_timeout(until);
  if (child.pidfd < 0 && !child.ended) timeout = std::min(timeout, 10);
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) throw os_error("poll");
  // After a time-out or an interrupted poll the entries are cleared, so the caller does not act on
  // stale events.
  for (std::size_t i = 0; i < own; ++i) extra[i].revents = ready > 0 ? fds[i].revents : 0;
  return wake >= 0 && ready > 0 && fds.back().revents != 0;
}

// Folder prefixes this process has already cleaned up after; the mutex covers TempDir objects made
// in several threads.
std::mutex swept_mutex;
std::set<std::string> swept;

}  // namespace

// ---------------------------------------------------------------------------
// SIGINT and SIGTERM

Interrupts::Interrupts() {
  if (installed.exchange(true)) throw std::logic_error("process::Interrupts is already installed");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    installed = false;
    throw os_error("pipe");
  }
  // The pipe is in place before the handler is, so the first signal finds a descriptor to write
  // to.
  received = 0;
  wake_read = fds[0];
  wake_write = fds[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  // Reads and writes under way go on; the second signal of a kind kills.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previous_int);
  ::sigaction(SIGTERM, &action, &previous_term);
}

Interrupts::~Interrupts() {
  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGTERM, &previous_term, nullptr);
  // The previous handlers are back before the descriptors are withdrawn and closed, so a signal
  // arriving from here on is not written to a closed or reused number.
  int read_end = wake_read.exchange(-1);
  int write_end = wake_write.exchange(-1);
  close_fd(read_end);
  close_fd(write_end);
  // The signal was this handler's: runs after it (the next test of a test
  // program, another Interrupts) are not taken for interrupted.
  received = 0;
  installed = false;
}

int interrupt_signal() { return received.load(); }

bool wait_readable(int fd) {
  for (;;) {
    const int wake = wake_read.load();
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, wake >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) throw os_error("poll");
    // The signal pipe is looked at first, so an interruption wins over input that is ready at the
    // same time.
    if (wake >= 0 && ready > 0 && fds[1].revents != 0) return false;
    // A hang-up or an error sets revents too; the caller's next read then reports it.
    if (ready > 0 && fds[0].revents != 0) return true;
  }
}

int end_by_signal(int signal) {
  // While a handler is installed or the signal is blocked, raise would simply return, so both are
  // undone first.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(signal, &standard, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  return 128 + signal;
}

void checkpoint(std::string_view point) {
  static const std::pair<std::string, int> armed = [] {
    const char *value = std::getenv("KORA_TEST_SIGNAL");
    if (value == nullptr || *value == '\0') return std::make_pair(std::string(), 0);
    std::string text = value;
    int signal = SIGTERM;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
      const std::string name = text.substr(colon + 1);
      // "load:INT" arms the point "load" with SIGINT. After any other suffix, as in "a:b", the
      // whole text is the point's name and the signal stays SIGTERM.
      if (name == "INT" || name == "TERM") {
        signal = name == "INT" ? SIGINT : SIGTERM;
        text.resize(colon);
      }
    }
    return std::make_pair(text, signal);
  }();
  static std::atomic<bool> fired{false};
  if (armed.second != 0 && point == armed.first && !fired.exchange(true)) ::raise(armed.second);
}

// ---------------------------------------------------------------------------
// Files

MemoryFile::MemoryFile(const char *name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
  if (fd_ < 0) throw os_error("memfd_create");
}

// Once the delegated constructor has finished, the object counts as built, so the destructor
// closes the descriptor if append throws.
MemoryFile::MemoryFile(const char *name, std::string_view contents) : MemoryFile(name) { append(contents); }

MemoryFile::~MemoryFile() { close_fd(fd_); }

void MemoryFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw os_error("write to a memory file");
    }
    // write may take fewer bytes than offered; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string MemoryFile::read() const {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    // Reading at an explicit offset leaves the file's own position alone, so a later append
    // continues where the last write stopped.
    const ssize_t got = ::pread(fd_, chunk, sizeof chunk, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw os_error("read a memory file");
    }
    if (got == 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
}

std::string child_file_path(std::size_t index) { return "/dev/fd/" + std::to_string(3 + index); }

std::size_t remove_abandoned(const std::filesystem::path &parent, const std::string &prefix,
                             std::chrono::seconds age) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (name.rfind(prefix + "-", 0) != 0) continue;
    struct stat info {};
    // lstat does not follow links, so a link to a folder is passed over, as are plain files and
    // folders of other users.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    std::error_code time_error;
    const auto written = fs::last_write_time(path, time_error);
    if (time_error || now - written < age) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A live owner holds this lock, so the attempt fails at once and the folder stays. It is held
    // during the removal and goes with the close.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code remove_error;
      fs::remove_all(path, remove_error);
      if (!remove_error) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

TempDir::TempDir(const std::string &prefix) {
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  {
    const std::lock_guard<std::mutex> lock(swept_mutex);
    // insert reports true the first time a parent and prefix are seen, so later objects of this
    // process skip the scan.
    if (swept.insert(parent.string() + "/" + prefix).second) remove_abandoned(parent, prefix, std::chrono::minutes(1));
  }
  std::string pattern = (parent / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw os_error("mkdtemp " + pattern);
  // mkdtemp has replaced the X's in place, so the pattern now holds the real name.
  path_ = pattern;
  lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The folder goes before the lock does, so another process's sweep cannot take it for abandoned
  // halfway through.
  std::filesystem::remove_all(path_, ignored);
  close_fd(lock_);
}

// ---------------------------------------------------------------------------
// run

Result run(const Options &o) {
  // With a signal already received no child is started, and the result keeps its exit status of
  // -1.
  if (const int signal = interrupt_signal(); signal != 0 && wake_read.load() >= 0) {
    Result result;
    result.interrupted = signal;
    return result;
  }
  std::optional<MemoryFile> capture;
  int output = -1;
  if (o.output_file.empty()) {
    capture.emplace("output");
    // The duplicate lets both branches hand over a descriptor that is closed after the start,
    // while the capture keeps its own for reading the output back.
    output = ::dup(capture->fd());
  } else {
    output = ::open(o.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (output < 0) throw os_error("cannot open the output of " + o.argv.at(0));
  // A memory file is opened anew, so the child reads it from its start.
  const std::string input_path =
      o.input != nullptr ? "/proc/self/fd/" + std::to_string(o.input->fd()) : o.input_file.string();
  int input = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    const int error = errno;
    ::close(output);
    throw std::system_error(error, std::generic_category(), "cannot open " + input_path);
  }

  // Lives outside the try block so that an exception in the loop below, from tick() for instance,
  // still kills and reaps the child.
  Child child;
  try {
    start(child, o, input, output);
  } catch (...) {
    ::close(input);
    ::close(output);
    throw;
  }
  ::close(input);
  ::close(output);

  bool timed_out = false;
  int interrupted = 0;
  const Clock::time_point deadline =
      o.timeout.count() > 0 ? child.start + o.timeout : Clock::time_point::max();
  Clock::time_point next_tick = o.tick ? Clock::now() + o.tick_every : Clock::time_point::max();
  Clock::time_point kill_at = Clock::time_point::max();  // after SIGTERM at the time-out
  std::vector<pollfd> none;
  while (!child.exited()) {
    const bool signalled = poll_once(child, none, std::min({deadline, next_tick, kill_at}));
    if (signalled) {
      interrupted = interrupt_signal();
      break;
    }
    if (child.exited()) break;
    const Clock::time_point now = Clock::now();
    // Leaving the loop is what kills, through finish(). With a time-out of 60 s and a grace of 5
    // s, SIGTERM goes out at about 60 s and this test ends the loop at about 65 s.
    if (now >= kill_at) break;
    if (now >= deadline && !timed_out) {
      timed_out = true;
      if (o.grace.count() <= 0) break;
      child.signal_group(SIGTERM);
      kill_at = now + o.grace;
    }
    if (now >= next_tick) {
      o.tick();
      // Counted from the end of the callback, so a slow one does not cause a burst of late calls.
      next_tick = Clock::now() + o.tick_every;
    }
  }
  child.finish();
  Result result = result_of(child);
  // An interruption during the grace period takes precedence, so the result names one reason.
  result.timed_out = timed_out && interrupted == 0;
  result.interrupted = interrupted;
  if (capture) result.output = capture->read();
  return result;
}

// ---------------------------------------------------------------------------
// Session

struct Session::State {
  Child child;
  int input = -1;   // our end of the child's standard input (a socket, so a dead reader is no SIGPIPE)
  int output = -1;  // our end of its standard output and error
  // Bytes queued by send(); wait() writes them as the socket takes them.
  std::string pending;
  bool close_when_sent = false;
  bool output_ended = false;
  bool stopped = false;  // killed after a time-out or an interruption
  bool stop_reported = false;
  Result result;
};

Session::Session(const Options &o) : state_(new State) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  try {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) throw os_error("socketpair");
    if (::pipe2(out, O_CLOEXEC) != 0) throw os_error("pipe");
    ::shutdown(in[0], SHUT_WR);
    start(state_->child, o, in[0], out[1]);
  } catch (...) {
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
    // A destructor does not run for an object whose constructor threw, so the state is freed here,
    // and its Child ends with it.
    delete state_;
    throw;
  }
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed in this process by now; an open copy of the output's write end
  // would keep wait() from ever seeing its end.
  state_->input = in[1];
  state_->output = out[0];
  ::fcntl(state_->input, F_SETFL, O_NONBLOCK);
  ::fcntl(state_->output, F_SETFL, O_NONBLOCK);
}

Session::~Session() {
  state_->child.finish();
  close_fd(state_->input);
  close_fd(state_->output);
  delete state_;
}

void Session::send(std::string_view bytes) {
  // Once the input is closed, further bytes are dropped silently.
  if (state_->input >= 0) state_->pending.append(bytes);
}

void Session::close_input() {
  state_->close_when_sent = true;
  // With bytes still queued the close is left to wait(), which does it after the last one is sent.
  if (state_->pending.empty()) close_fd(state_->input);
}

// Kills without reaping: wait() still drains the output and then reports Ended. The stopped flag
// makes later waits disregard the deadline and the signal.
void Session::kill() {
  state_->child.signal_group(SIGKILL);
  state_->stopped = true;
  state_->pending.clear();
  close_fd(state_->input);
}

pid_t Session::pid() const { return state_->child.pid; }

const Result &Session::result() const { return state_->result; }

Session::Event Session::wait(std::string &output, Clock::time_point deadline) {
  State &s = *state_;
  for (;;) {
    if (!s.stopped && interrupt_signal() != 0 && wake_read.load() >= 0) {
      kill();
      s.result.interrupted = interrupt_signal();
      return Event::Interrupted;
    }
    // Looked at once a round: a child seen to end is not polled again.
    const bool exited = s.child.exited();
    // Both are needed: output may still be in the pipe after the exit, or a descendant may hold it
    // open. Until then the child stays unreaped, so kill() can still reach its group.
    if (s.output_ended && exited) {
      if (!s.child.reaped) {
        s.child.finish();
        const Result ended = result_of(s.child);
        // Copied field by field, so a timed_out or interrupted set in an earlier wait survives.
        s.result.exit_status = ended.exit_status;
        s.result.signal = ended.signal;
        s.result.elapsed = ended.elapsed;
        s.result.cpu = ended.cpu;
      }
      return Event::Ended;
    }
    std::vector<pollfd> fds;
    if (!s.output_ended) fds.push_back({s.output, POLLIN, 0});
    const bool writing = s.input >= 0 && !s.pending.empty();
    if (writing) fds.push_back({s.input, POLLOUT, 0});
    const Clock::time_point until = s.stopped ? Clock::time_point::max() : deadline;
    // A signal goes back to the top of the loop to be reported there. After a stop it is passed
    // over, so that remaining output is still read.
    if (poll_once(s.child, fds, until) && !s.stopped) continue;
    // Follows the order of the pushes above: the input is entry 1 while output is polled, and
    // entry 0 once output has ended.
    std::size_t at = 0;
    if (!s.output_ended) {
      if (fds[at].revents != 0) {
        char chunk[65536];
        const ssize_t got = ::read(s.output, chunk, sizeof chunk);
        if (got > 0) {
          output.append(chunk, static_cast<std::size_t>(got));
          return Event::Output;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) s.output_ended = true;
      }
      ++at;
    }
    if (writing && fds[at].revents != 0) {
      // A child that closed its input yields an error here instead of SIGPIPE. A partial send
      // leaves the remainder queued for the next round.
      const ssize_t sent = ::send(s.input, s.pending.data(), s.pending.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        s.pending.erase(0, static_cast<std::size_t>(sent));
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        s.pending.clear();  // the child no longer reads
      }
      if (s.pending.empty() && s.close_when_sent) close_fd(s.input);
    }
    // Tested after the reads, so output that is ready is returned even when the deadline has
    // already passed.
    if (!s.stopped && Clock::now() >= deadline) {
      kill();
      s.result.timed_out = true;
      return Event::TimedOut;
    }
  }
}

}  // namespace kora::process
