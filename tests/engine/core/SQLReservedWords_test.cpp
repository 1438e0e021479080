/*
 * Fixes the reserved-word table that parsers index into. It pins its size, the words at the
 * indexes they use, and the rw constants. It also checks that ReservedWordIndex matches whole
 * words without regard to case and returns -1 when nothing matches.
 */
#include "engine/core/SQLReservedWords.h"

#include <gtest/gtest.h>

#include <string>

namespace kst {
namespace {

TEST(SQLReservedWords, ParsersRelyOnTheseIndexes) {
  struct {
    int index;
    const char* word;
  } const cases[] = {
      {0, "ABSOLUTE"}, {9, "AS"},          {74, "END-EXEC"},  {90, "FROM"},
      {128, "MEMORY"}, {130, "MINUS"},     {179, "SELECT"},   {202, "TOP"},
      {224, "WHERE"},  {229, "ZONE"},      {230, "PASSWORD"}, {233, "BLOBCOMPRESSIONALGORITHM"},
      {266, "TRUNCATE"}, {267, "ABS"},     {282, "SQRT"},     {283, "HALFEVEN"},
      {287, "HALFUP"}, {291, "RNDUP"},
  };
  // The table holds 292 entries, so valid indexes run from 0 to 291.
  ASSERT_EQ(SQLReservedWords.size(), 292u);
  for (const auto& c : cases) EXPECT_EQ(SQLReservedWords[c.index], c.word) << c.index;
  EXPECT_EQ(rwABSOLUTE, 0);
  EXPECT_EQ(rwEND_EXEC, 74);
  EXPECT_EQ(rwSELECT, 179);
  EXPECT_EQ(rwWHERE, 224);
  EXPECT_EQ(rwRNDUP, 291);
}

TEST(SQLReservedWords, LookUpIsCaseInsensitiveAndExact) {
  // Every word is upper case and found at its own position, so the words
  // are unique and a look-up answers as a search from the start would.
  for (int i = 0; i < kSQLReservedWordCount; ++i) {
    std::string w(SQLReservedWords[i]);
    for (char c : w) EXPECT_FALSE(c >= 'a' && c <= 'z') << w;
    // Each of the 292 words is found at its own index, so no word appears twice.
    EXPECT_EQ(ReservedWordIndex(w), i) << w;
  }
  struct {
    const char* text;
    int index;
  } const cases[] = {
      {"select", 179}, {"SeLeCt", 179}, {"absolute", 0}, {"selectx", -1}, {"selec", -1},
      {"", -1}, {"blobcompressionalgorithm", 233}, {"BLOBCOMPRESSIONALGORITHMS", -1},
      {"S\xc9LECT", -1}, {"end-exec", 74},
  };
  // Prefixes, longer words and the empty text give -1, and so does "S\xc9LECT", because only ASCII
  // letters fold.
  for (const auto& c : cases) EXPECT_EQ(ReservedWordIndex(c.text), c.index) << c.text;
}

}  // namespace
}  // namespace kst
