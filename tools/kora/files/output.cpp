// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/files/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "acpica/harness.h"
#include "tools/kora/files/input.h"

namespace kora::cli {

namespace {

// Writes and reads whole files, checks output paths before the work that fills them, and fills a
// boot folder with tables, disassemblies and the platform description. The checks report a clash
// between paths as std::invalid_argument and a path that cannot be used as std::runtime_error.
// folders_to_make has to run before prepare_output_directory, since it lists only folders that do
// not exist yet; its list, deepest first, is the order remove_empty_folders needs.
// is_boot_directory_file holds the naming rule by which write_boot_directory clears out an earlier
// boot's files.
[[noreturn]] void cannot_write(const std::filesystem::path &path, int error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) throw std::runtime_error("cannot write " + path.string() + ": it is a directory");
  throw std::runtime_error("cannot write " + path.string() + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
}

}  // namespace

void write_text_file(const std::filesystem::path &path, const std::string &text) {
  // A stream need not set errno when it fails. Starting from 0 keeps a stale value from being
  // reported as the cause; cannot_write then gives no reason.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a disk that turns out full only at that point is still caught
  // by the test below.
  out.close();
  if (!out) cannot_write(path, errno);
}

void write_binary_file(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) cannot_write(path, errno);
}

std::vector<std::uint8_t> read_binary_file(const std::filesystem::path &path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw std::runtime_error(path.string() + ": is a directory, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": " + why_unreadable(path));
  std::ostringstream bytes;
  // For an empty file this inserts nothing and sets failbit on the string stream; str() still
  // gives an empty string, and the result is an empty vector.
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void check_output_file(const std::string &path, const std::string &option) {
  if (is_standard_output(path)) return;
  const std::filesystem::path file(path);
  const std::string what = option + " " + path + ": ";
  std::error_code error;
  if (std::filesystem::is_directory(file, error)) throw std::runtime_error(what + "it is a directory, not a file");
  std::filesystem::path folder = file.parent_path();
  // A bare name such as out.json has no parent path: the file goes into the working folder.
  if (folder.empty()) folder = ".";
  if (!std::filesystem::is_directory(folder, error)) {
    throw std::runtime_error(what + "the folder " + folder.string() + " does not exist");
  }
  // An existing file must be writable itself; a new one needs a writable folder. Nothing is opened
  // here, so an existing file keeps its contents if the command fails before writing.
  if (std::filesystem::exists(file, error) ? ::access(file.c_str(), W_OK) != 0 : ::access(folder.c_str(), W_OK) != 0) {
    throw std::runtime_error(what + "cannot be written: " + std::strerror(errno));
  }
}

void prepare_output_directory(const std::string &path, const std::string &option) {
  const std::string what = option + " " + path + ": ";
  if (is_standard_output(path)) {
    throw std::runtime_error(what + "takes a folder, so - (standard output) cannot stand for it");
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // create_directories sets no error when the folder is already there, so its return value
  // (whether it made one) is not what decides.
  if (error || !std::filesystem::is_directory(path, error)) {
    throw std::runtime_error(what + "cannot make the folder" + (error ? ": " + error.message() : std::string()));
  }
  if (::access(path.c_str(), W_OK) != 0) {
    throw std::runtime_error(what + "files cannot be written in it: " + std::strerror(errno));
  }
}

std::vector<std::filesystem::path> folders_to_make(const std::filesystem::path &dir) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  // Climbs from `dir` to the first folder that exists: for /a/b/c where only /a exists, the list
  // is /a/b/c, /a/b. The path is made absolute first, so that a relative one climbs through the
  // working folder.
  for (std::filesystem::path at = std::filesystem::absolute(dir, error).lexically_normal();
       !at.empty() && !std::filesystem::exists(at, error); at = at.parent_path()) {
    // "out/" normalizes to a path with an empty last part, whose parent is the same folder without
    // the slash. Skipping the first form keeps the folder from being listed twice.
    if (at.has_filename()) folders.push_back(at);
    // The root is its own parent, so without this stop the climb could go on forever.
    if (at == at.parent_path()) break;
  }
  return folders;
}

void remove_empty_folders(const std::vector<std::filesystem::path> &folders) {
  std::error_code ignored;
  // Taking the deepest first lets each removal empty the parent that comes next. A folder that
  // holds anything stays, and so do its parents; failures are ignored, as this is only tidying up.
  for (const std::filesystem::path &folder : folders) {
    if (std::filesystem::is_directory(folder, ignored) && std::filesystem::is_empty(folder, ignored)) {
      std::filesystem::remove(folder, ignored);
    }
  }
}

void write_output(const std::string &path, const std::string &text) {
  if (!is_standard_output(path)) return write_text_file(path, text);
  std::cout << text;
  // Output still in the buffer has not failed yet: the flush brings a write error out before the
  // test.
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write to standard output");
}

std::string why_unreadable(const std::filesystem::path &path) {
  std::error_code error;
  // A missing file gives false without an error; an error means that the lookup itself failed, for
  // instance at a parent folder that may not be searched.
  if (!std::filesystem::exists(path, error)) return error ? "cannot read the file: " + error.message() : "no such file";
  // Opened again only to learn the reason from errno. If it opens this time, no reason is known
  // and the message gives none.
  if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    return "cannot read the file";
  }
  return std::string("cannot read the file: ") + std::strerror(errno);
}

std::optional<std::string> disassemble_table(const std::vector<std::uint8_t> &table, const std::string &name,
                                             std::string *why) {
  std::error_code error;
  if (!std::filesystem::exists(KORA_IASL_PATH, error)) {
    if (why != nullptr) *why = std::string("iasl is not installed (") + KORA_IASL_PATH + ")";
    return std::nullopt;
  }
  try {
    std::string text = acpica::disassemble(table);
    // iasl's header comment names the file it read: " * Disassembly of
    // PATH, DATE". The temporary path means nothing beside the table.
    const std::string lead = "\n * Disassembly of ";
    const std::size_t at = text.find(lead);
    // The search starts one past `at` because `lead` itself begins with a newline, which would
    // otherwise be taken for the end of the line.
    const std::size_t end = at == std::string::npos ? at : text.find('\n', at + 1);
    if (end != std::string::npos) {
      // The last ", " of the line starts the date, so a comma in the path does no harm:
      // "/tmp/t.aml, DATE" becomes "kora.aml, DATE". rfind may also hit a ", " before this line,
      // hence the test against `from`; without a date, the rest of the line is replaced.
      const std::size_t date = text.rfind(", ", end);
      const std::size_t from = at + lead.size();
      text.replace(from, (date != std::string::npos && date > from ? date : end) - from, name);
    }
    return text;
  } catch (const std::exception &e) {
    if (why != nullptr) *why = e.what();
    return std::nullopt;
  }
}

bool is_boot_directory_file(const std::string &name) {
  if (name == kBootTableFile || name == kBootDisassemblyFile || name == kBootPlatformFile) return true;
  const std::filesystem::path path(name);
  return name.rfind("kora-", 0) == 0 && (path.extension() == ".aml" || path.extension() == ".dsl");
}

namespace {

// The path with ".", ".." and the symbolic links of its existing part
// resolved, relative paths from the working folder.
std::filesystem::path resolved(const std::string &path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  // Links that cannot be followed, such as a loop of them, leave the path tidied as text only, so
  // that there is still something to compare.
  if (error) full = std::filesystem::absolute(path).lexically_normal();
  return full;
}

bool same_file(const std::string &a, const std::string &b) {
  // Comparing resolved names also works for outputs that do not exist yet. equivalent then finds
  // one file under two names, such as hard links; when it fails, the paths count as different.
  if (resolved(a) == resolved(b)) return true;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

void check_outputs_distinct(const std::vector<NamedPath> &outputs, const std::vector<NamedPath> &inputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const NamedPath &a = outputs[i];
    if (a.path.empty()) continue;
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const NamedPath &b = outputs[j];
      if (b.path.empty()) continue;
      const bool a_out = is_standard_output(a.path);
      const bool b_out = is_standard_output(b.path);
      // Handled before same_file, which would take "-" for a file of that name in the working
      // folder. A single "-" clashes with no file.
      if (a_out || b_out) {
        if (a_out && b_out) {
          throw std::invalid_argument(a.option + " - and " + b.option +
                                      " - both write to standard output: give one of them a file");
        }
        continue;
      }
      if (same_file(a.path, b.path)) {
        throw std::invalid_argument(a.option + " " + a.path + " and " + b.option + " " + b.path +
                                    " are one file: the second output would replace the first");
      }
      // A file inside a folder output whose writer writes that name.
      for (const auto &[file, folder] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        // Either of the pair may be the folder, so both ways round are tried. Only files directly
        // in the folder clash: with a folder output `out` whose writer claims platform.json,
        // out/platform.json is refused and out/sub/platform.json is not.
        if (file->folder_files || !folder->folder_files) continue;
        const std::filesystem::path path = resolved(file->path);
        if (path.parent_path() == resolved(folder->path) && folder->folder_files(path.filename().string())) {
          throw std::invalid_argument(file->option + " " + file->path + " is a file " + folder->option + " " +
                                      folder->path + " writes (" + path.filename().string() +
                                      "): give it another name or folder");
        }
      }
    }
    if (a.folder_files || is_standard_output(a.path)) continue;
    for (const NamedPath &input : inputs) {
      if (input.path.empty() || is_standard_input(input.path)) continue;
      if (same_file(a.path, input.path)) {
        const std::string what = input.option.rfind("-", 0) == 0 ? "the " + input.option + " file" : input.option;
        throw std::invalid_argument(a.option + " " + a.path + " is " + what +
                                    ": writing it would replace what the command reads");
      }
    }
  }
}

std::vector<std::string> write_boot_directory(const std::filesystem::path &dir,
                                              const PlatformDescription &description,
                                              const std::vector<std::vector<std::uint8_t>> &tables) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir)) {
    throw std::runtime_error("cannot make the directory " + dir.string() +
                             (error ? ": " + error.message() : std::string()));
  }
  // Files of an earlier boot into the same directory would not belong to this one.
  for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // platform.json can stay because it is overwritten below in any case. kora.dsl must go:
    // without iasl no new one is written, and the old one would sit beside a table it does not
    // describe.
    if (name != kBootPlatformFile && is_boot_directory_file(name)) std::filesystem::remove(entry.path(), error);
  }
  std::vector<std::string> written;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // There is no kora-1: three tables become kora.aml, kora-2.aml and kora-3.aml.
    const std::string stem = i == 0 ? "kora" : "kora-" + std::to_string(i + 1);
    write_binary_file(dir / (stem + ".aml"), tables[i]);
    written.push_back(stem + ".aml");
    // Without a disassembly only the .dsl is left out, of the folder and of the returned names;
    // the boot directory is still good without it.
    if (auto text = disassemble_table(tables[i], stem + ".aml")) {
      write_text_file(dir / (stem + ".dsl"), *text);
      written.push_back(stem + ".dsl");
    }
  }
  write_text_file(dir / kBootPlatformFile, description.text);
  written.push_back(kBootPlatformFile);
  return written;
}

}  // namespace kora::cli
