// The demo data of the game: a database file with the score table and the
// picture groups, and the four sound files, all generated, the same bytes
// for the same seed.
//
// Pictures are 130 x 195 JPEG images: a background colour of their own
// (DemoPictureColour), a white shape and the record's number in
// seven-segment digits, so that people and tests can tell them apart.
// Sounds are 16-bit PCM WAV files of simple tones.
//
// The database is written through the engine's components: the database
// component makes the new file with the password and opens it, a table
// component creates each table from its field and index definitions and
// appends its records, the pictures through BLOB streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

inline constexpr int kPictureWidth = 130;
inline constexpr int kPictureHeight = 195;

struct TDemoGroup {
  std::string name;
  int32_t pictures;
};

// The picture groups of the demo database, in creation order; the last
// one is too small for a round.
const std::vector<TDemoGroup>& DemoGroups();

struct TDemoScore {
  std::string name;  // cp1250
  int32_t points;
  std::string time;
};
const std::vector<TDemoScore>& DemoScores();

struct TRgb {
  uint8_t r, g, b;
};

// The background colour of picture `record` (1-based) of group `group`
// (index into DemoGroups): no two pictures of the database share it.
TRgb DemoPictureColour(int group, int record);
// The picture's pixel rows (kPictureWidth x kPictureHeight, RGB).
std::vector<uint8_t> DemoPicturePixels(int group, int record);

struct TDemoSound {
  std::string file_name;
  std::vector<uint8_t> bytes;
};
std::vector<TDemoSound> DemoSounds();

// Writes `folder`/Data/BrumvestData.kst (a new file in place of any old
// one) and the files of `folder`/Sound; `folder` is an ANSI name, as every
// name the engine takes. The database is encrypted with
// `password`; `seed` seeds the process's random generator, from which the
// engine takes the new file's stamps. Starts and stops the engine itself:
// no engine may be running.
void MakeDemoData(const std::string& folder, const std::string& password, uint32_t seed);

}  // namespace demo
