# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake -DINPUT=default.json -DOUTPUT=default_platform.cpp -P embed_default.cmake
# Writes the file's bytes as a C++ character array, so no character of the
# JSON needs escaping.
file(READ ${INPUT} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Generated from platforms/default.json; do not edit.\n"
  "#include <string>\n\n"
  "#include \"tools/kora/description/description.h\"\n\n"
  "namespace kora::cli {\n"
  "namespace {\n"
  "const unsigned char kDefaultPlatform[] = {${bytes} 0x00};\n"
  "}  // namespace\n\n"
  "const std::string &default_description_text() {\n"
  "  static const std::string text(reinterpret_cast<const char *>(kDefaultPlatform),\n"
  "                               sizeof kDefaultPlatform - 1);\n"
  "  return text;\n"
  "}\n"
  "}  // namespace kora::cli\n")
