// Fuzz target: a small database file made by the engine (a table with an
// autoinc key, a string index and a BLOB field; plain or encrypted), damaged
// by the input, then used through the public components as a program would:
// open (answering the repair question yes), read every record and BLOB in
// the natural order and by each index, insert, delete, repair the table and
// repair the database. Invariant: every step either succeeds or raises one
// of the system's own exceptions; nothing crashes, hangs or leaks.
//
// The input is a list of damage steps, each
//   [kind][offset: 3 bytes little-endian][length][bytes...]
// kind 0: overwrite `length` bytes at offset; 1: cut the file at offset;
// 2: flip the bits of `length` bytes at offset with the given mask bytes.
// Offsets wrap at the file's size. The first input byte picks the file:
// odd is the encrypted one.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/WindowInterface.h"
#include "tests/support/ScriptedWindows.h"

namespace {

constexpr const char* kPassword = "fuzz";
constexpr int kMaxRecords = 200;  // a damaged chain must not keep a run busy
constexpr uint32_t kMaxPagesPerExtent = 255;
constexpr int32_t kMaxTotalPageCount = 4096;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<kst::TKSTTable> ItemsOn(const std::string& database) {
  auto t = std::make_unique<kst::TKSTTable>();
  t->SetDatabaseName(database);
  t->SetTableName("Items");
  return t;
}

std::unique_ptr<kst::TKSTDatabase> Component(const std::string& name, const std::string& path, bool encrypted) {
  auto db = std::make_unique<kst::TKSTDatabase>(nullptr);
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(path);
  db->Password = encrypted ? kPassword : "";
  return db;
}

// The engine, the windows and the two undamaged files, made once per process.
struct World {
  std::string dir;
  kst::TKSTEngine engine;
  kst::test::ScriptedWindows windows;
  kst::test::ScopedWindows install{windows};
  std::string plain, encrypted;

  World() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kst-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    plain = Make("plain.kst", false);
    encrypted = Make("crypt.kst", true);
  }
  ~World() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::string Make(const std::string& file, bool crypt) {
    const std::string path = dir + "/" + file;
    auto db = Component("Maker", path, crypt);
    db->CreateDatabase();
    db->Open();
    {
      auto t = ItemsOn("Maker");
      t->FieldDefs().Add("ID", platform::ftAutoInc);
      t->FieldDefs().Add("Name", platform::ftString, 12);
      t->FieldDefs().Add("Picture", platform::ftBlob);
      t->IndexDefs().Add("ByName", "Name", 0);
      t->CreateTable();
      t->Open();
      for (int i = 0; i < 6; ++i) {
        t->Append();
        t->FieldByName("Name").SetAsString("n" + std::to_string(i * 7 % 6));
        if (i % 2 == 0) {
          auto out = t->CreateBlobStream(t->FieldByName("Picture"), platform::bmWrite);
          const std::string picture(i == 0 ? 3000 : 40, static_cast<char>('a' + i));
          out->WriteBuffer(picture.data(), static_cast<int32_t>(picture.size()));
        }
        t->Post();
      }
    }
    db->Close();
    std::string bytes = ReadAll(path);
    std::filesystem::remove(path);
    return bytes;
  }
};

World& TheWorld() {
  static World* world = new World();  // lives to the end of the process
  return *world;
}

std::string Damage(const std::string& original, const uint8_t* data, size_t size) {
  std::string file = original;
  size_t i = 1;
  while (i + 5 <= size && !file.empty()) {
    const uint8_t kind = data[i] % 3;
    size_t offset = data[i + 1] | (data[i + 2] << 8) | (data[i + 3] << 16);
    const size_t length = data[i + 4];
    i += 5;
    offset %= file.size();
    if (kind == 1) {
      file.resize(offset);
      continue;
    }
    for (size_t k = 0; k < length && i < size && offset + k < file.size(); ++k, ++i)
      file[offset + k] = static_cast<char>(kind == 0 ? data[i] : file[offset + k] ^ data[i]);
  }
  // Two header numbers the file's own checks cannot bound set how much work a
  // legal file asks for, so the run keeps them small to stay inside its time
  // limit. The pages per extent (offset 28) is any number the creator chose,
  // and the file grows a whole extent at a time: a damaged 55,000 makes a
  // file of 226 MB at its first new page. TotalPageCount (offset 30) may
  // exceed the pages the file holds (a file cut short reads zeros past its
  // end), and a repair looks at every page it counts.
  constexpr size_t kPagesPerExtentOffset = 28, kTotalPageCountOffset = 30;
  if (file.size() >= kTotalPageCountOffset + 4 && original.size() >= kTotalPageCountOffset + 4) {
    auto number = [&file](size_t at, size_t bytes) {
      uint32_t v = 0;
      for (size_t k = 0; k < bytes; ++k) v |= uint32_t{static_cast<uint8_t>(file[at + k])} << (8 * k);
      return v;
    };
    if (number(kPagesPerExtentOffset, 2) > kMaxPagesPerExtent) file[kPagesPerExtentOffset + 1] = 0;
    if (static_cast<int32_t>(number(kTotalPageCountOffset, 4)) > kMaxTotalPageCount)
      file.replace(kTotalPageCountOffset, 4, original, kTotalPageCountOffset, 4);
  }
  return file;
}

// Runs one step; the system's own exceptions end it, anything else is a
// finding.
template <typename F>
bool Step(F&& f) {
  try {
    f();
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

void ReadEverything(kst::TKSTTable& t) {
  int n = 0;
  for (t.First(); !t.Eof() && n < kMaxRecords; t.Next(), ++n) {
    for (int f = 0; f < t.FieldCount(); ++f) {
      platform::TField& field = *t.Fields()[f];
      if (dynamic_cast<platform::TBlobField*>(&field) != nullptr) {
        auto in = t.CreateBlobStream(field, platform::bmRead);
        std::string buf(static_cast<size_t>(std::min<int64_t>(in->GetSize(), 1 << 20)), '\0');
        in->Read(buf.data(), static_cast<int32_t>(buf.size()));
      } else {
        (void)field.AsString();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  World& world = TheWorld();
  const bool crypt = (data[0] & 1) != 0;
  const std::string path = world.dir + "/damaged.kst";
  WriteAll(path, Damage(crypt ? world.encrypted : world.plain, data, size));
  world.windows.Answers.clear();
  world.windows.Answers.push_back(platform::mrYes);
  world.windows.Answers.push_back(platform::mrYes);
  {
    auto db = Component("Damaged", path, crypt);
    if (Step([&] { db->Open(); })) {
      auto t = ItemsOn("Damaged");
      if (Step([&] { t->Open(); })) {
        Step([&] { ReadEverything(*t); });
        for (const char* index : {"ByName", ""}) {
          Step([&] {
            t->SetIndexName(index);
            ReadEverything(*t);
          });
        }
        Step([&] {
          t->Append();
          t->FieldByName("Name").SetAsString("new");
          t->Post();
        });
        Step([&] {
          t->First();
          if (!t->Eof()) t->Delete();
        });
        Step([&] { t->Close(); });
      }
      Step([&] { t->RepairTable(); });
      Step([&] { db->Close(); });
    }
    std::string log;
    Step([&] { db->RepairDatabase(log); });
    auto again = Component("Repaired", path, crypt);
    if (Step([&] { again->Open(); })) {
      auto t = ItemsOn("Repaired");
      if (Step([&] { t->Open(); })) Step([&] { ReadEverything(*t); });
    }
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(world.dir, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name != "plain.kst" && name != "crypt.kst") std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
