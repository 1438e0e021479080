/*
 * Checks how GUIDs turn into and from text in upper-case braced form, and into the 16-byte stored
 * form. Also checks that freshly created GUIDs carry the version-4 and variant marks, are
 * distinct, and differ between a forked child and its parent.
 */
#include "platform/sys/Guid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace platform {
namespace {

TEST(Guid, TextFormIsUpperCaseRegistryForm) {
  TGUID g;
  g.D1 = 0x0123ABCD;
  g.D2 = 0x00EF;
  g.D3 = 0x4A5B;
  g.D4 = {0x8C, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFE, 0xFF};
  // Leading zeros are kept in each group: D2 0x00EF prints as "00EF". D4 is split after its second
  // byte.
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-00EF-4A5B-8C01-02030405FEFF}");

  TGUID back;
  // Parsing accepts lower-case hex.
  ASSERT_TRUE(TryStringToGUID("{0123abcd-00ef-4a5b-8c01-02030405feff}", back));
  EXPECT_EQ(back, g);
  for (const char* bad : {"", "0123ABCD-00EF-4A5B-8C01-02030405FEFF",
                          "{0123ABCD-00EF-4A5B-8C01-02030405FEFG}",
                          "{0123ABCD+00EF-4A5B-8C01-02030405FEFF}",
                          "{0123ABCD-00EF-4A5B-8C01-02030405FEFF}x"})
    EXPECT_FALSE(TryStringToGUID(bad, back)) << bad;
}

TEST(Guid, CreatedGuidsAreRandomVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const TGUID g = CreateGUID();
    const std::string s = GUIDToString(g);
    ASSERT_EQ(s.size(), 38u);
    // Index 15 is the first digit of the third group: one brace, eight digits, a dash, four digits
    // and a dash come before it.
    EXPECT_EQ(s[15], '4') << s;                      // version nibble
    // Index 20 opens the fourth group. Its top two bits, 10, allow only 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(s[20]), std::string::npos) << s;  // variant
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// A forked child draws other GUIDs than its parent's next ones, though it
// starts with a copy of the parent's memory.
TEST(Guid, AForkedChildDoesNotRepeatItsParent) {
  CreateGUID();  // the pool filled before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string s = GUIDToString(CreateGUID());
    const ssize_t written = write(fds[1], s.data(), s.size());
    _exit(written == static_cast<ssize_t>(s.size()) ? 0 : 1);
  }
  close(fds[1]);
  const std::string mine = GUIDToString(CreateGUID());
  std::string theirs(38, ' ');
  // The child writes all 38 characters, so the parent expects them in one read.
  ASSERT_EQ(read(fds[0], theirs.data(), theirs.size()), 38);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(mine, theirs);
}

TEST(Guid, StoredFormIsLittleEndianFields) {
  TGUID g;
  ASSERT_TRUE(TryStringToGUID("{04030201-0605-0807-090A-0B0C0D0E0F10}", g));
  uint8_t bytes[TGUID::kEncodedLength];
  g.EncodeTo(bytes);
  // D1 0x04030201 is stored as 01 02 03 04, then D2 as 05 06 and D3 as 07 08. D4 follows as is,
  // giving bytes 1 to 16.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i + 1);
  EXPECT_EQ(TGUID::DecodeFrom(bytes), g);
}

}  // namespace
}  // namespace platform
