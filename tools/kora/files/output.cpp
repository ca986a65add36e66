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

namespace kora::cli {

namespace {

[[noreturn]] void cannot_write(const std::filesystem::path &path, int error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) throw std::runtime_error("cannot write " + path.string() + ": it is a directory");
  throw std::runtime_error("cannot write " + path.string() + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
}

}  // namespace

void write_text_file(const std::filesystem::path &path, const std::string &text) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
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
  if (folder.empty()) folder = ".";
  if (!std::filesystem::is_directory(folder, error)) {
    throw std::runtime_error(what + "the folder " + folder.string() + " does not exist");
  }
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
  if (error || !std::filesystem::is_directory(path, error)) {
    throw std::runtime_error(what + "cannot make the folder" + (error ? ": " + error.message() : std::string()));
  }
  if (::access(path.c_str(), W_OK) != 0) {
    throw std::runtime_error(what + "files cannot be written in it: " + std::strerror(errno));
  }
}

void write_output(const std::string &path, const std::string &text) {
  if (!is_standard_output(path)) return write_text_file(path, text);
  std::cout << text;
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write to standard output");
}

std::string why_unreadable(const std::filesystem::path &path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return error ? "cannot read the file: " + error.message() : "no such file";
  if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    return "cannot read the file";
  }
  return std::string("cannot read the file: ") + std::strerror(errno);
}

std::optional<std::string> disassemble_table(const std::vector<std::uint8_t> &table, std::string *why) {
  std::error_code error;
  if (!std::filesystem::exists(KORA_IASL_PATH, error)) {
    if (why != nullptr) *why = std::string("iasl is not installed (") + KORA_IASL_PATH + ")";
    return std::nullopt;
  }
  try {
    return acpica::disassemble(table);
  } catch (const std::exception &e) {
    if (why != nullptr) *why = e.what();
    return std::nullopt;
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
    if (name == kBootTableFile || name == kBootDisassemblyFile ||
        (name.rfind("kora-", 0) == 0 && (entry.path().extension() == ".aml" || entry.path().extension() == ".dsl"))) {
      std::filesystem::remove(entry.path(), error);
    }
  }
  std::vector<std::string> written;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::string stem = i == 0 ? "kora" : "kora-" + std::to_string(i + 1);
    write_binary_file(dir / (stem + ".aml"), tables[i]);
    written.push_back(stem + ".aml");
    if (auto text = disassemble_table(tables[i])) {
      write_text_file(dir / (stem + ".dsl"), *text);
      written.push_back(stem + ".dsl");
    }
  }
  write_text_file(dir / kBootPlatformFile, description.text);
  written.push_back(kBootPlatformFile);
  return written;
}

}  // namespace kora::cli
