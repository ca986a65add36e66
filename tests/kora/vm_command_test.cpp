// The commands around the virtual machine, as a user runs them, in what
// needs no virtual machine: a PE32+ image handed to kora boot is pointed to
// kora vm.
#include <gtest/gtest.h>

#include <string>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

#define EXPECT_CONTAINS(text, part) EXPECT_TRUE(contains(text, part)) << "missing: " << (part) << "\n" << (text)

// The headers that make a file a PE32+ image and nothing else.
std::string pe32plus_headers(bool plus = true) {
  std::string bytes(0x200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = 0x80;  // e_lfanew
  bytes.replace(0x80, 4, std::string("PE\0\0", 4));
  bytes[0x80 + 4 + 20] = 0x0B;
  bytes[0x80 + 4 + 21] = plus ? 0x02 : 0x01;
  return bytes;
}

TEST(BootDriver, APe32PlusImageIsPointedToTheVirtualMachine) {
  Scratch dir;
  const auto image = dir.write("KoraDxe.efi", pe32plus_headers());
  const Outcome run = kora({"boot", "--driver", image.string()}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_CONTAINS(run.err, "is a PE32+ image: the simulation runs the host build of the driver");
  EXPECT_CONTAINS(run.err, "kora vm --driver " + image.string());
}

TEST(BootDriver, AFileThatIsNoPe32PlusImageIsLeftToTheLoader) {
  // A 32-bit PE image is no image of this driver either, but not the
  // shipped form: the loader's own error names it.
  Scratch dir;
  const auto image = dir.write("Other.efi", pe32plus_headers(false));
  const Outcome run = kora({"boot", "--driver", image.string()}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.find("PE32+"), std::string::npos) << run.err;
  EXPECT_CONTAINS(run.err, "cannot load image");
}

}  // namespace
}  // namespace kora::cli::command_test
