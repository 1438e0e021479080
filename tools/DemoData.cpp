#include "tools/DemoData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "platform/rtl/Random.h"
#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"
#include "platform/ui/JpegImage.h"
#include "platform/ui/WaveFile.h"

namespace demo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- pictures

class Canvas {
 public:
  explicit Canvas(TRgb background)
      : pixels_(static_cast<size_t>(kPictureWidth) * kPictureHeight * 3) {
    for (size_t i = 0; i < pixels_.size(); i += 3) {
      pixels_[i] = background.r;
      pixels_[i + 1] = background.g;
      pixels_[i + 2] = background.b;
    }
  }
  void Set(int x, int y, TRgb c) {
    if (x < 0 || y < 0 || x >= kPictureWidth || y >= kPictureHeight) return;
    uint8_t* p = &pixels_[(static_cast<size_t>(y) * kPictureWidth + static_cast<size_t>(x)) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  void Rect(int x0, int y0, int w, int h, TRgb c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) Set(x, y, c);
  }
  // Fills the points of the box for which `inside(dx, dy)` holds, dx and dy
  // measured from the box's centre in units of its half size (-1 to 1).
  template <class Inside>
  void Shape(int cx, int cy, int half, TRgb c, Inside inside) {
    for (int y = cy - half; y <= cy + half; ++y)
      for (int x = cx - half; x <= cx + half; ++x)
        if (inside(static_cast<double>(x - cx) / half, static_cast<double>(y - cy) / half)) Set(x, y, c);
  }
  std::vector<uint8_t>& Pixels() { return pixels_; }

 private:
  std::vector<uint8_t> pixels_;
};

// Seven segments a b c d e f g of each digit, as bits 0 to 6.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void Digit(Canvas& canvas, int x, int y, int digit, TRgb c) {
  constexpr int w = 22, h = 40, t = 5;  // a digit's box and a segment's thickness
  const uint8_t s = kSegments[digit];
  if (s & 0x01) canvas.Rect(x, y, w, t, c);                          // a: top
  if (s & 0x02) canvas.Rect(x + w - t, y, t, h / 2, c);              // b: top right
  if (s & 0x04) canvas.Rect(x + w - t, y + h / 2, t, h / 2, c);      // c: bottom right
  if (s & 0x08) canvas.Rect(x, y + h - t, w, t, c);                  // d: bottom
  if (s & 0x10) canvas.Rect(x, y + h / 2, t, h / 2, c);              // e: bottom left
  if (s & 0x20) canvas.Rect(x, y, t, h / 2, c);                      // f: top left
  if (s & 0x40) canvas.Rect(x, y + h / 2 - t / 2, w, t, c);          // g: middle
}

void Number(Canvas& canvas, int value, TRgb c) {
  const std::string text = std::to_string(value);
  const int width = static_cast<int>(text.size()) * 30 - 8;
  int x = (kPictureWidth - width) / 2;
  for (char ch : text) {
    Digit(canvas, x, 130, ch - '0', c);
    x += 30;
  }
}

void DrawShape(Canvas& canvas, int kind, TRgb c) {
  constexpr int cx = kPictureWidth / 2, cy = 62, half = 42;
  switch (kind % 6) {
    case 0: canvas.Shape(cx, cy, half, c, [](double x, double y) { return x * x + y * y <= 1; }); break;
    case 1: canvas.Shape(cx, cy, half * 4 / 5, c, [](double, double) { return true; }); break;
    case 2: canvas.Shape(cx, cy, half, c, [](double x, double y) { return std::abs(x) + std::abs(y) <= 1; }); break;
    case 3:  // triangle, point up
      canvas.Shape(cx, cy, half, c, [](double x, double y) { return y <= 0.9 && std::abs(x) <= (y + 1) / 1.9; });
      break;
    case 4:  // cross
      canvas.Shape(cx, cy, half, c, [](double x, double y) { return std::abs(x) <= 0.3 || std::abs(y) <= 0.3; });
      break;
    default:  // ring
      canvas.Shape(cx, cy, half, c, [](double x, double y) {
        const double r = x * x + y * y;
        return r <= 1 && r >= 0.35;
      });
      break;
  }
}

// ---- sounds

constexpr uint32_t kSampleRate = 22050;

// Notes (frequency in Hz, length in seconds) one after another, each with a
// short fade in and out so that nothing clicks.
std::vector<uint8_t> Tune(const std::vector<std::pair<double, double>>& notes, double volume) {
  std::vector<int16_t> samples;
  for (const auto& [frequency, seconds] : notes) {
    const size_t n = static_cast<size_t>(seconds * kSampleRate);
    const size_t fade = std::min<size_t>(n / 4, kSampleRate / 100);
    for (size_t i = 0; i < n; ++i) {
      double envelope = 1.0;
      if (i < fade) envelope = static_cast<double>(i) / static_cast<double>(fade);
      if (n - i < fade) envelope = static_cast<double>(n - i) / static_cast<double>(fade);
      const double t = static_cast<double>(i) / kSampleRate;
      const double v = frequency > 0 ? std::sin(2 * kPi * frequency * t) + 0.3 * std::sin(4 * kPi * frequency * t) : 0;
      samples.push_back(static_cast<int16_t>(std::lround(v / 1.3 * envelope * volume * 32767)));
    }
  }
  return platform::EncodePcmWave(samples, 1, kSampleRate);
}

// ---- the database

using namespace kst;

struct FieldSpec {
  const char* name;
  platform::TFieldType type;
  int32_t size;
};
struct IndexSpec {
  const char* name;
  const char* fields;
  platform::TIndexOptions options;
};

// A new table of the demo database, made by the table component from its
// field and index definitions and left open for appending.
std::unique_ptr<TKSTTable> NewTable(TKSTDatabase& database, const std::string& name,
                                    const std::vector<FieldSpec>& fields, const std::vector<IndexSpec>& indexes) {
  auto table = std::make_unique<TKSTTable>();
  table->SetSessionName(database.GetSessionName());
  table->SetDatabaseName(database.DatabaseName());
  table->SetTableName(name);
  for (const FieldSpec& f : fields) table->FieldDefs().Add(f.name, f.type, f.size);
  for (const IndexSpec& i : indexes) table->IndexDefs().Add(i.name, i.fields, i.options);
  table->CreateTable();
  table->Open();
  return table;
}

void WriteScores(TKSTDatabase& database) {
  std::unique_ptr<TKSTTable> scores = NewTable(
      database, "LogInNames",
      {{"ID", platform::ftAutoInc, 0}, {"LogInName", platform::ftString, 13}, {"Pont", platform::ftInteger, 0},
       {"Time", platform::ftString, 12}},
      {{"ByID", "ID", platform::ixPrimary | platform::ixUnique},
       {"ByName", "LogInName", 0},
       {"ByPont", "Pont", platform::ixDescending}});
  for (const TDemoScore& s : DemoScores()) {
    scores->Append();
    scores->FieldByName("LogInName").SetAsString(s.name);
    scores->FieldByName("Pont").SetAsInteger(s.points);
    scores->FieldByName("Time").SetAsString(s.time);
    scores->Post();
  }
}

void WriteGroup(TKSTDatabase& database, int group) {
  const TDemoGroup& g = DemoGroups()[static_cast<size_t>(group)];
  std::unique_ptr<TKSTTable> table = NewTable(
      database, g.name,
      {{"ID", platform::ftAutoInc, 0}, {"Name", platform::ftString, 30}, {"Picture", platform::ftBlob, 0}},
      {{"ByID", "ID", platform::ixPrimary | platform::ixUnique}});
  for (int record = 1; record <= g.pictures; ++record) {
    table->Append();
    table->FieldByName("Name").SetAsString(g.name + " " + std::to_string(record));
    const std::vector<uint8_t> jpeg =
        platform::EncodeJpegRgb(kPictureWidth, kPictureHeight, DemoPicturePixels(group, record), 90);
    {
      std::unique_ptr<platform::TStream> picture =
          table->CreateBlobStream(table->FieldByName("Picture"), platform::bmWrite);
      picture->WriteBuffer(jpeg.data(), static_cast<int32_t>(jpeg.size()));
    }
    table->Post();
  }
}

// A file made anew with `bytes`, through the file-system seam.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  platform::TFileHandle out;
  uint32_t error = out.Create(path, platform::TFileAccess::kWrite, platform::TFileShare::kExclusive);
  if (error == platform::kErrorSuccess) error = out.WriteAt(bytes.data(), bytes.size(), 0);
  if (error == platform::kErrorSuccess) error = out.Close();
  if (error != platform::kErrorSuccess) throw std::runtime_error("cannot write " + path + ": " + platform::SysErrorMessage(error));
}

// The folder made with every folder above it.
void MakeFolder(const std::string& path) {
  if (const uint32_t error = platform::CreateDirectories(path); error != platform::kErrorSuccess)
    throw std::runtime_error("cannot make the folder " + path + ": " + platform::SysErrorMessage(error));
}

}  // namespace

const std::vector<TDemoGroup>& DemoGroups() {
  static const std::vector<TDemoGroup> groups = {
      {"Allatok", 40}, {"Formak", 24}, {"Szamok", 16}, {"Kicsi", 10}};
  return groups;
}

const std::vector<TDemoScore>& DemoScores() {
  static const std::vector<TDemoScore> scores = {
      {"Anna", 5000, "00:02:13"},
      {"Bence", 14000, "00:06:40"},
      {"Csilla", 3000, "00:01:05"},
      {"D\xE1niel", 8000, "00:03:30"},  // Dániel
  };
  return scores;
}

TRgb DemoPictureColour(int group, int record) {
  // Hues evenly apart within a group; the groups differ in brightness.
  const int count = DemoGroups()[static_cast<size_t>(group)].pictures;
  const double hue = std::fmod((record - 1) * 360.0 / count + group * 4.0, 360.0);
  const double value = 0.95 - 0.17 * group;
  const double saturation = 0.85;
  const double c = value * saturation;
  const double h = hue / 60.0;
  const double x = c * (1 - std::abs(std::fmod(h, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c; g = x; break;
    case 1: r = x; g = c; break;
    case 2: g = c; b = x; break;
    case 3: g = x; b = c; break;
    case 4: r = x; b = c; break;
    default: r = c; b = x; break;
  }
  const double m = value - c;
  auto byte = [&](double v) { return static_cast<uint8_t>(std::lround((v + m) * 255)); };
  return {byte(r), byte(g), byte(b)};
}

std::vector<uint8_t> DemoPicturePixels(int group, int record) {
  Canvas canvas(DemoPictureColour(group, record));
  DrawShape(canvas, record + group, TRgb{250, 250, 250});
  Number(canvas, record, TRgb{20, 20, 20});
  return std::move(canvas.Pixels());
}

std::vector<TDemoSound> DemoSounds() {
  constexpr double C = 261.63, E = 329.63, G = 392.00, A = 440.00, C2 = 523.25, E2 = 659.25, G2 = 783.99;
  std::vector<std::pair<double, double>> loop;
  for (int bar = 0; bar < 4; ++bar) {
    for (double f : {C, E, G, E}) loop.emplace_back(bar % 2 == 0 ? f : f * 9.0 / 8.0, 0.25);
  }
  return {
      {"jatek_soundwav.wav", Tune(loop, 0.25)},
      {"NYERT.wav", Tune({{G, 0.12}, {C2, 0.12}, {E2, 0.25}}, 0.6)},
      {"VESZT.wav", Tune({{A, 0.2}, {G, 0.2}, {E, 0.2}, {C, 0.5}}, 0.6)},
      {"BAJNOK.wav", Tune({{C2, 0.15}, {C2, 0.15}, {C2, 0.15}, {E2, 0.3}, {0, 0.05}, {C2, 0.15}, {G2, 0.7}}, 0.6)},
  };
}

void MakeDemoData(const std::string& folder, const std::string& password, uint32_t seed) {
  const std::string data = folder + "/Data";
  const std::string sound = folder + "/Sound";
  MakeFolder(data);
  MakeFolder(sound);
  const std::string file = data + "/BrumvestData.kst";
  if (const uint32_t error = platform::DeleteFile(file);
      error != platform::kErrorSuccess && error != platform::kErrorFileNotFound)
    throw std::runtime_error("cannot replace " + file + ": " + platform::SysErrorMessage(error));

  TKSTEngine engine;
  TKSTDatabase database;
  database.SetDatabaseName("BrumvestDemoData");
  database.SetDatabaseFileName(file);
  database.Password = password;
  database.CipherID = caRijndael_128;
  database.MaxConnections = 500;
  database.SilentMode = true;
  // The engine takes the new file's stamps from the process's generator.
  platform::SetRandSeed(seed);
  database.CreateDatabase();
  database.Open();
  WriteScores(database);
  for (size_t g = 0; g < DemoGroups().size(); ++g) WriteGroup(database, static_cast<int>(g));
  database.Close();
  for (const TDemoSound& s : DemoSounds()) WriteFile(sound + "/" + s.file_name, s.bytes);
}

}  // namespace demo
