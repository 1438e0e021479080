// The random multi-process test: the processes' side (the commands a child
// plays), the parent's rounds (what each process is sent, the kills) and
// the checks of MultiProcessRandom.h.
#include "tests/engine/sql/MultiProcessRandom.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <type_traits>
#include <vector>

#include "engine/access/AdvancedDefs.h"
#include "engine/access/Database.h"
#include "engine/access/Table.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/local/EngineError.h"
#include "engine/sql/Query.h"
#include "platform/db/DatabaseError.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FileSystem.h"
#include "tests/engine/access/PageOwners.h"
#include "tests/support/ChildProcess.h"

namespace kst::test {
namespace {

constexpr const char* kTable = "Docs";
constexpr uint8_t kReadLock = 1;
constexpr uint8_t kWriteLock = 4;

// ---------------------------------------------------------------- values

// Who made a value: the record, the writer (a process's incarnation, 0 for
// the records the round starts with), the operation (unit) and the write's
// place in it.
struct MpIdentity {
  int key = 0;
  int writer = 0;
  int unit = 0;
  int write = 0;
};

std::string TagOf(const MpIdentity& id) {
  return "k" + std::to_string(id.key) + " w" + std::to_string(id.writer) + " u" + std::to_string(id.unit) + "." +
         std::to_string(id.write);
}

int32_t VerOf(const MpIdentity& id) { return id.unit * 8 + id.write; }

bool ParseTag(const std::string& text, MpIdentity* id) {
  char end = 0;
  return std::sscanf(text.c_str(), "k%d w%d u%d.%d%c", &id->key, &id->writer, &id->unit, &id->write, &end) == 4;
}

// The picture of a write: its tag and its size as a head, then bytes drawn
// from the identity, `size` bytes in all.
std::string PictureOf(const MpIdentity& id, int size) {
  std::string p = TagOf(id) + " n" + std::to_string(size) + "|";
  uint32_t x = static_cast<uint32_t>(id.key) * 2654435761u ^ static_cast<uint32_t>(id.unit) * 40503u ^
               static_cast<uint32_t>(id.write + 1) * 97u;
  p.reserve(static_cast<size_t>(size));
  while (static_cast<int>(p.size()) < size) {
    x = x * 1103515245u + 12345u;
    p.push_back(static_cast<char>(x >> 23));
  }
  return p;
}

// The note of a write (a MEMO): its tag and its size as a head, then words
// drawn from the identity (text that compresses), `size` characters in all.
std::string NoteOf(const MpIdentity& id, int size) {
  static const char* const kWords[] = {"alma", "korte", "szilva", "barack", "meggy", "dio", "mogyoro", "eper"};
  std::string n = TagOf(id) + " n" + std::to_string(size) + "|";
  uint32_t x = static_cast<uint32_t>(id.key) * 40503u ^ static_cast<uint32_t>(id.unit) * 2654435761u ^
               static_cast<uint32_t>(id.write + 7) * 131u;
  while (static_cast<int>(n.size()) < size) {
    x = x * 1103515245u + 12345u;
    n += kWords[(x >> 16) % 8];
    n += ' ';
  }
  n.resize(static_cast<size_t>(size));
  return n;
}

// A Note's size: a few words to several blocks of its field.
int NoteSize(std::mt19937& r) { return 24 + static_cast<int>(r() % 9000); }

// The identity as the parent reads it back: "writer.unit.write".
std::string IdText(const MpIdentity& id) {
  return std::to_string(id.writer) + "." + std::to_string(id.unit) + "." + std::to_string(id.write);
}

// A stored value's identity, which names its record too: a record whose key
// another process changed in place keeps the values it had (their heads name
// the key they were written for): "key/writer.unit.write".
std::string ValueIdText(const MpIdentity& id) { return std::to_string(id.key) + "/" + IdText(id); }

// An engine error as "<code> <text>": rc<n> for a cursor's refusal, the
// native code of an engine exception, "db" for the dataset model's error.
std::string CodeText(const std::exception& e) {
  std::string code = "x";
  if (const auto* r = dynamic_cast<const EKSTEngineError*>(&e))
    code = "rc" + std::to_string(r->ResultCode());
  else if (const auto* k = dynamic_cast<const EKSTException*>(&e))
    code = std::to_string(k->NativeErrorCode());
  else if (dynamic_cast<const platform::EDatabaseError*>(&e))
    code = "db";
  // An error that wraps another ("Error altering table: '... - Native
  // error: 20208'") is named by both: the outer code, then the first inner.
  const std::string what = e.what();
  const size_t inner = what.find("Native error: ");
  if (inner != std::string::npos && inner + 14 < what.size() && what.rfind("Native error: ") != inner)
    code += "/" + std::to_string(std::atoi(what.c_str() + inner + 14));
  std::string text = what;
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.size() > 160) text.resize(160);
  return code + " " + text;
}

// What a read of one record found: the record's key and the identities of
// its Tag (with Ver), of its Pic and of its Note, or what was wrong with
// them. A Pic or Note whose head names another key is reported as it is:
// the record may have had that key (the parent knows).
struct MpSeen {
  int key = 0;
  MpIdentity tag;
  MpIdentity pic;
  MpIdentity note;
  std::string bad;  // empty: each is a whole value of the key it names
  std::string detail;
};

// The bytes of a BLOB or MEMO field of the current record ("" when null);
// false with `error` set when the stream could not be read.
bool ReadStream(platform::TDataSet& ds, const char* field, std::string* bytes, std::string* error) {
  platform::TField& f = ds.FieldByName(field);
  bytes->clear();
  if (f.IsNull()) return true;
  try {
    auto in = ds.CreateBlobStream(f, platform::bmRead);
    bytes->assign(static_cast<size_t>(in->GetSize()), '\0');
    if (!bytes->empty()) in->ReadBuffer(bytes->data(), static_cast<int32_t>(bytes->size()));
  } catch (const std::exception& e) {
    *error = CodeText(e);
    return false;
  }
  return true;
}

// What is wrong with `value`, read as a Pic or Note made by `make` ("" when
// it is whole); `id` names the write its head names.
std::string JudgeValue(const std::string& value, std::string (*make)(const MpIdentity&, int), MpIdentity* id,
                       std::string* detail) {
  const size_t bar = value.find('|');
  int size = 0;
  char end = 0;
  if (bar == std::string::npos || bar > 64 ||
      std::sscanf(value.substr(0, bar).c_str(), "k%d w%d u%d.%d n%d%c", &id->key, &id->writer, &id->unit,
                  &id->write, &size, &end) != 5) {
    *detail = std::to_string(value.size()) + " bytes";
    return "without a head";
  }
  const std::string want = make(*id, size);
  if (value != want) {
    size_t at = 0;
    while (at < value.size() && at < want.size() && value[at] == want[at]) ++at;
    *detail = "head '" + value.substr(0, bar) + "', " + std::to_string(value.size()) + " bytes, first wrong at " +
              std::to_string(at);
    return "with its own head and wrong bytes";
  }
  return "";
}

// `pause_us`: a pause between the record's fields and its values, so that
// other processes' commits reach the values read after the fields (a BLOB
// opened reads its record again).
MpSeen ReadRecord(platform::TDataSet& ds, int pause_us = 0) {
  MpSeen s;
  s.key = ds.FieldByName("ID").AsInteger();
  const std::string tag = ds.FieldByName("Tag").AsString();
  const bool ver_null = ds.FieldByName("Ver").IsNull();
  const int32_t ver = ver_null ? 0 : ds.FieldByName("Ver").AsInteger();
  if (pause_us > 0) ::usleep(static_cast<useconds_t>(pause_us));
  std::string pic, note, error;
  if (!ReadStream(ds, "Pic", &pic, &error) || !ReadStream(ds, "Note", &note, &error)) {
    s.bad = "unreadable";
    s.detail = error;
    return s;
  }
  if (!ParseTag(tag, &s.tag) || ver_null) {
    s.bad = "unparsable tag";
    s.detail = "Tag '" + tag + "'";
    return s;
  }
  if (ver != VerOf(s.tag)) {
    s.bad = "Ver of another write than Tag";
    s.detail = "Tag '" + tag + "', Ver " + std::to_string(ver);
    return s;
  }
  if (s.tag.key != s.key) {
    s.bad = "another record's Tag";
    s.detail = "Tag '" + tag + "'";
    return s;
  }
  if (pic.empty()) {
    s.bad = "no Pic";
    return s;
  }
  if (note.empty()) {
    s.bad = "no Note";
    return s;
  }
  std::string detail;
  if (const std::string wrong = JudgeValue(pic, PictureOf, &s.pic, &detail); !wrong.empty()) {
    s.bad = "Pic " + wrong;
    s.detail = detail;
    return s;
  }
  if (const std::string wrong = JudgeValue(note, NoteOf, &s.note, &detail); !wrong.empty()) {
    s.bad = "Note " + wrong;
    s.detail = detail;
    return s;
  }
  return s;
}

std::unique_ptr<TKSTTable> DocsOn(const std::string& database) {
  auto t = std::make_unique<TKSTTable>();
  t->SetDatabaseName(database);
  t->SetTableName(kTable);
  return t;
}

// Closes a table component after a failure (a failed edit cancelled first).
void CloseAfterFailure(TKSTTable& t) {
  if (!t.Active()) return;
  if (t.State() == platform::dsEdit || t.State() == platform::dsInsert) t.Cancel();
  t.Close();
}

// ---------------------------------------------------------------- the child

// Each page write of the child takes a while longer, so that a kill lands
// inside a commit more often.
class SlowDisk final : public platform::TForwardingFileSystem {
 public:
  explicit SlowDisk(int us) : TForwardingFileSystem(platform::RealFileSystem()), us_(us) {}
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) override {
    ::usleep(static_cast<useconds_t>(us_));
    return TForwardingFileSystem::PWrite(fd, buffer, count, position);
  }

 private:
  int us_;
};

// A table write whose Locate showed a record of another key.
struct LocatedElsewhere {
  int shown = 0;
};

struct MpWrite {
  char kind = 'u';  // u: update (edit), i: insert, d: delete, m: the key changed to `to`
  int key = 0;
  int size = 0;  // the Pic's; a move writes none (its command line carries `to` there)
  int note = 0;  // the Note's size
  int to = 0;
};

// A write on a command line: "<kind> <key> <a> <b>", a and b the sizes of
// the Pic and the Note, or, for a move, the new key and 0.
std::string WriteText(const MpWrite& w) {
  const bool move = w.kind == 'm';
  return std::string(1, w.kind) + " " + std::to_string(w.key) + " " + std::to_string(move ? w.to : w.size) + " " +
         std::to_string(move ? 0 : w.note);
}

MpWrite ReadWrite(std::istream& in) {
  MpWrite w;
  int a = 0, b = 0;
  in >> w.kind >> w.key >> a >> b;
  if (w.kind == 'm') {
    w.to = a;
  } else {
    w.size = a;
    w.note = b;
  }
  return w;
}

// One process's commands on the database "Mp" (the file KST_CHILD_PATH,
// multi-user); it writes as writer KST_CHILD_WRITER.
//   write <unit> <how> <n> (<write>){n} <flags>: how is "table" (one
//     Edit/Post, Append or Delete), "sql" (one statement alone),
//     "tx-commit" or "tx-rollback" (the statements in a transaction); each
//     write as WriteText gives it: an update, insert or delete of a record,
//     or a move (its key changed in place to a new one, Ver and Tag
//     rewritten, Pic and Note kept);
//   alter <unit> sql|table <flags>: adds the column Extra, or drops it when
//     the table has it, by ALTER TABLE or by the table component's
//     restructure;
//   index <unit> sql|table <flags>: makes the index ByVer on Docs (Ver), or
//     drops it when the table has one on Ver, by CREATE/DROP INDEX or by the
//     table component's AddIndex/DeleteIndex;
//   scan <unit> <how> <key> <flags>: reads the records (how: table, by-id,
//     by-tag, by-ver, point-table, select, point-select, or table-pause: a
//     walk that pauses between each record's fields and its values).
// <flags>: 1, the process connects anew before it works; 2, it holds the
// table's lock through the operation (TableHold).
// Lines sent: "B <unit> <t>" before a write starts, "K <unit> <t>" before a
// transaction ends, and the answer "C <unit> <t> <rows of each write>" or
// "R <unit> <t> <code> <text>"; a scan sends "S <unit> <t>", then a line per
// record, "V <unit> <key> <tag's identity> <pic's value identity> <note's
// value identity>" (IdText, ValueIdText) or "F <unit> <key> <what was
// wrong>: <detail>", and answers "D <unit> <t> <records>" or "DX <unit> <t>
// <code> <text>". A restructure answers "C <unit> <t> add|drop", an index
// change "C <unit> <t> make|drop".
//
// A fault may be planted (KST_CHILD_PLANT), to show that the checks find
// it: "foreign-value" writes, through the table component, the Pic of the
// next record; "unsaved-commit" rolls a transaction back where it should
// commit it, and reports it committed.
class MpActor {
 public:
  MpActor(TKSTDatabase& db, int writer, std::string plant) : db_(db), writer_(writer), plant_(std::move(plant)) {}

  ChildCommands Commands() {
    return {{"write", [this](const std::string& rest) { return Serve(&MpActor::Write, rest); }},
            {"alter", [this](const std::string& rest) { return Serve(&MpActor::Alter, rest); }},
            {"index", [this](const std::string& rest) { return Serve(&MpActor::Index, rest); }},
            {"scan", [this](const std::string& rest) { return Serve(&MpActor::Scan, rest); }}};
  }

 private:
  // Plays one command on the rest of its line, read word by word.
  std::string Serve(std::string (MpActor::*command)(std::istringstream&), const std::string& rest) {
    std::istringstream in(rest);
    return (this->*command)(in);
  }

  static std::string Line(const char* what, int unit) {
    return std::string(what) + " " + std::to_string(unit) + " " + std::to_string(SharedClockMicros());
  }
  static void Say(const char* what, int unit) { AnswerParent(Line(what, unit)); }

  void PutValues(platform::TDataSet& t, const MpIdentity& id, const MpWrite& w) {
    t.FieldByName("Ver").SetAsInteger(VerOf(id));
    t.FieldByName("Tag").SetAsString(TagOf(id));
    if (w.kind == 'm') return;
    MpIdentity pic = id;
    if (plant_ == "foreign-value") ++pic.key;
    for (const auto& [field, value] : {std::pair<const char*, std::string>{"Pic", PictureOf(pic, w.size)},
                                       std::pair<const char*, std::string>{"Note", NoteOf(id, w.note)}}) {
      auto out = t.CreateBlobStream(t.FieldByName(field), platform::bmWrite);
      out->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
    }
  }

  int64_t TableWrite(int unit, const MpWrite& w) {
    auto t = DocsOn("Mp");
    int64_t rows = 0;
    try {
      t->Open();
      const MpIdentity id{w.kind == 'm' ? w.to : w.key, writer_, unit, 0};
      if (w.kind == 'i') {
        t->Append();
        t->FieldByName("ID").SetAsInteger(w.key);
        PutValues(*t, id, w);
        t->Post();
        rows = 1;
      } else if (t->Locate("ID", platform::Variant::FromInteger(w.key), 0)) {
        // The table shows the record it found as it is by then: another
        // process may have changed its key in between. The write is for
        // the key asked for; the parent judges what the table showed.
        const int shown = t->FieldByName("ID").AsInteger();
        if (shown != w.key) throw LocatedElsewhere(shown);
        if (w.kind == 'u' || w.kind == 'm') {
          t->Edit();
          if (w.kind == 'm') t->FieldByName("ID").SetAsInteger(w.to);
          PutValues(*t, id, w);
          t->Post();
        } else {
          t->Delete();
        }
        rows = 1;
      }
      t->Close();
    } catch (...) {
      CloseAfterFailure(*t);
      throw;
    }
    return rows;
  }

  int64_t SqlWrite(int unit, int index, const MpWrite& w) {
    TKSTQuery q;
    q.SetDatabaseName("Mp");
    const MpIdentity id{w.kind == 'm' ? w.to : w.key, writer_, unit, index};
    const std::string key = std::to_string(w.key);
    if (w.kind == 'u')
      q.SetSQL({"UPDATE Docs SET Ver = " + std::to_string(VerOf(id)) + ", Tag = '" + TagOf(id) +
                "', Pic = :p, Note = :n WHERE ID = " + key});
    else if (w.kind == 'm')
      q.SetSQL({"UPDATE Docs SET ID = " + std::to_string(w.to) + ", Ver = " + std::to_string(VerOf(id)) +
                ", Tag = '" + TagOf(id) + "' WHERE ID = " + key});
    else if (w.kind == 'i')
      q.SetSQL({"INSERT INTO Docs (ID, Ver, Tag, Pic, Note) VALUES (" + key + ", " + std::to_string(VerOf(id)) +
                ", '" + TagOf(id) + "', :p, :n)"});
    else
      q.SetSQL({"DELETE FROM Docs WHERE ID = " + key});
    if (w.kind == 'u' || w.kind == 'i') {
      q.ParamByName("p").SetAsBlob(PictureOf(id, w.size));
      q.ParamByName("n").SetAsMemo(NoteOf(id, w.note));
    }
    q.ExecSQL();
    return q.RowsAffected();
  }

  static constexpr int kConnectAnew = 1;
  static constexpr int kHoldTable = 2;

  // The flags that end a command: with kConnectAnew the process connects
  // anew, so the operation starts with no page of the file cached.
  int Flags(std::istringstream& in) {
    int flags = 0;
    in >> flags;
    if ((flags & kConnectAnew) != 0) {
      db_.Close();
      db_.Open();
    }
    return flags;
  }

  // With kHoldTable, a lock of `type` on Docs for as long as it lives, so
  // that no other process commits to the table inside the operation: the
  // read lock for a read, the write lock for an edit from its Locate to its
  // Post.
  class TableHold {
   public:
    TableHold(int flags, uint8_t type) : type_(type) {
      if ((flags & kHoldTable) == 0) return;
      table_ = DocsOn("Mp");
      table_->Open();
      if (!table_->Cursor()->LockTable(type_, 2250, 40, true)) throw EKSTEngineError(rcTableLocked);
      locked_ = true;
    }
    ~TableHold() {
      if (locked_) table_->Cursor()->UnlockTable(type_, false);
      if (table_) table_->Close();
    }
    TableHold(const TableHold&) = delete;
    TableHold& operator=(const TableHold&) = delete;

   private:
    uint8_t type_;
    std::unique_ptr<TKSTTable> table_;
    bool locked_ = false;
  };

  std::string Write(std::istringstream& in) {
    int unit = 0, n = 0;
    std::string how;
    in >> unit >> how >> n;
    std::vector<MpWrite> writes;
    for (int i = 0; i < n; ++i) writes.push_back(ReadWrite(in));
    Say("B", unit);
    std::string rows;
    try {
      const int flags = Flags(in);
      if (how == "table") {
        const TableHold hold(flags, kWriteLock);
        rows = std::to_string(TableWrite(unit, writes.at(0)));
      } else {
        const bool transaction = how != "sql";
        if (transaction) db_.StartTransaction();
        for (size_t i = 0; i < writes.size(); ++i)
          rows += (i ? "," : "") + std::to_string(SqlWrite(unit, static_cast<int>(i), writes[i]));
        if (transaction) {
          Say("K", unit);
          if (how == "tx-rollback") {
            db_.Rollback();
            return Line("R", unit) + " rollback planned";
          }
          if (plant_ == "unsaved-commit")
            db_.Rollback();
          else
            db_.Commit();
        }
      }
    } catch (const LocatedElsewhere& e) {
      return Line("R", unit) + " located-elsewhere shown " + std::to_string(e.shown);
    } catch (const std::exception& e) {
      if (db_.InTransaction()) db_.Rollback();
      return Line("R", unit) + " " + CodeText(e);
    }
    return Line("C", unit) + " " + rows;
  }

  static bool HasVerIndex(TKSTTable& t) { return t.IndexDefs().GetIndexForFields("Ver", false) != nullptr; }

  // Makes the index ByVer on Docs (Ver), or drops it when the table has it,
  // through SQL or through the table component.
  std::string Index(std::istringstream& in) {
    int unit = 0;
    std::string how;
    in >> unit >> how;
    Say("B", unit);
    bool had = false;
    try {
      Flags(in);
      auto t = DocsOn("Mp");
      t->IndexDefs().Update();
      had = HasVerIndex(*t);
      if (how == "sql") {
        TKSTQuery q;
        q.SetDatabaseName("Mp");
        q.SetSQL({had ? "DROP INDEX Docs.ByVer" : "CREATE INDEX ByVer ON Docs (Ver)"});
        q.ExecSQL();
      } else if (had) {
        t->DeleteIndex("ByVer");
      } else {
        t->AddIndex("ByVer", "Ver");
      }
    } catch (const std::exception& e) {
      return Line("R", unit) + " " + CodeText(e);
    }
    return Line("C", unit) + (had ? " drop" : " make");
  }

  std::string Alter(std::istringstream& in) {
    int unit = 0;
    std::string how;
    in >> unit >> how;
    Say("B", unit);
    bool had = false;
    try {
      Flags(in);
      auto t = DocsOn("Mp");
      t->FieldDefs().Update();
      t->IndexDefs().Update();
      had = t->AdvFieldDefs().Find("Extra") != nullptr;
      if (how == "sql") {
        TKSTQuery q;
        q.SetDatabaseName("Mp");
        q.SetSQL({had ? "ALTER TABLE Docs DROP (Extra)" : "ALTER TABLE Docs ADD (Extra INTEGER)"});
        q.ExecSQL();
      } else {
        TKSTAdvFieldDefs& fields = t->SavedAdvFieldDefs();
        fields.Assign(t->AdvFieldDefs());
        t->SavedAdvIndexDefs().Assign(t->AdvIndexDefs(), true);
        if (had) {
          fields.Delete("Extra");
        } else {
          TKSTAdvFieldDef& extra = fields.Add();
          extra.Name = "Extra";
          extra.DataType = fkInteger;
        }
        std::string log;
        if (!t->RestructureTable(log)) {
          for (char& c : log)
            if (c == '\n' || c == '\r') c = ' ';
          return Line("R", unit) + " restructure-failed " + log.substr(0, 160);
        }
      }
    } catch (const std::exception& e) {
      return Line("R", unit) + " " + CodeText(e);
    }
    return Line("C", unit) + (had ? " drop" : " add");
  }

  void Report(int unit, const MpSeen& s) {
    if (s.bad.empty())
      AnswerParent("V " + std::to_string(unit) + " " + std::to_string(s.key) + " " + IdText(s.tag) + " " +
                   ValueIdText(s.pic) + " " + ValueIdText(s.note));
    else
      AnswerParent("F " + std::to_string(unit) + " " + std::to_string(s.key) + " " + s.bad + ": " + s.detail);
  }

  std::string Scan(std::istringstream& in) {
    int unit = 0, key = 0;
    std::string how;
    in >> unit >> how >> key;
    Say("S", unit);
    int64_t n = 0;
    try {
      const TableHold hold(Flags(in), kReadLock);
      if (how == "select" || how == "point-select") {
        TKSTQuery q;
        q.SetDatabaseName("Mp");
        q.SetSQL({std::string("SELECT ID, Ver, Tag, Pic, Note FROM Docs") +
                  (how == "select" ? "" : " WHERE ID = " + std::to_string(key))});
        q.Open();
        for (q.First(); !q.Eof(); q.Next(), ++n) Report(unit, ReadRecord(q));
        q.Close();
      } else {
        auto t = DocsOn("Mp");
        if (how == "by-id") t->SetIndexFieldNames("ID");
        if (how == "by-tag") t->SetIndexFieldNames("Tag");
        if (how == "by-ver") {
          // The index on Ver comes and goes with the indexer's changes: a
          // walk that finds none is refused as such.
          const std::string none = Line("DX", unit) + " no-index Docs has no index on Ver";
          t->IndexDefs().Update();
          if (!HasVerIndex(*t)) return none;
          t->SetIndexFieldNames("Ver");
          try {
            t->Open();
          } catch (const platform::EDatabaseError&) {
            t->IndexDefs().Update();
            if (!HasVerIndex(*t)) return none;
            throw;
          }
        }
        if (!t->Active()) t->Open();
        if (how == "point-table") {
          if (t->Locate("ID", platform::Variant::FromInteger(key), 0)) {
            Report(unit, ReadRecord(*t));
            ++n;
          }
        } else {
          const int pause = how == "table-pause" ? 20000 : 0;
          for (t->First(); !t->Eof(); t->Next(), ++n) Report(unit, ReadRecord(*t, pause));
        }
        t->Close();
      }
    } catch (const std::exception& e) {
      return Line("DX", unit) + " " + CodeText(e);
    }
    return Line("D", unit) + " " + std::to_string(n);
  }

  TKSTDatabase& db_;
  int writer_;
  std::string plant_;
};

}  // namespace

int MpActorChild() {
  if (ChildVar("KST_CHILD_OP") != "mp-actor") return kNotMyChildOp;
  // Lock waits go on, in short steps: the retry counts stay, their sleeps
  // are cut to a few milliseconds.
  platform::SetClockHooks({[](uint32_t ms) { ::usleep(std::min<uint32_t>(ms, 8) * 1000); }, {}});
  const int slow = std::atoi(ChildVar("KST_CHILD_SLOW").c_str());
  SlowDisk disk(slow);
  std::optional<platform::TScopedFileSystem> install;
  if (slow > 0) install.emplace(disk);
  InstallSQLEngine();
  TKSTEngine engine;
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Mp");
  db.SetDatabaseFileName(ChildVar("KST_CHILD_PATH"));
  db.MultiUser = true;
  db.SilentMode = true;
  try {
    db.Open();
  } catch (const std::exception& e) {
    AnswerParent("open-failed " + CodeText(e));
    return 3;
  }
  MpActor actor(db, std::atoi(ChildVar("KST_CHILD_WRITER").c_str()), ChildVar("KST_CHILD_PLANT"));
  const int status = ServeParent(actor.Commands());
  db.Close();
  return status;
}

namespace {

// ---------------------------------------------------------------- the parent

enum class Role { kEditor, kSqlWriter, kRestructurer, kReader, kIndexer };

const char* RoleName(Role r) {
  switch (r) {
    case Role::kEditor:
      return "editor";
    case Role::kSqlWriter:
      return "sql";
    case Role::kRestructurer:
      return "restructurer";
    case Role::kReader:
      return "reader";
    case Role::kIndexer:
      return "indexer";
  }
  return "?";
}

// Refusals that contention explains: a lock not had within its tries, a
// record changed or deleted by another process since it was read, a table
// another process has open or restructures (20208, 20209; for a statement
// wrapped in its 10303), another restructure of the file running (30961) or
// one that changed the table since it was read (30963), a record another
// process deleted between a Locate and its Edit (10026 "Cannot retrieve
// record"), a planned rollback, an index change refused while another
// process has the table open (20228 making, 20301 dropping), a walk through
// the index on Ver while the indexer had dropped it ("no-index"). (A code
// "a/b" is an error a that wraps error b: ALTER TABLE's 30265 names the
// restructure's own refusal.)
bool ExpectedRefusal(const std::string& code, const MpKnownShapes& known) {
  static const std::set<std::string> expected = {
      "rollback", "rc-4",  "rc-5",  "rc-6",  "rc-7",  "rc-12", "rc-13",       "20208",      "20209",
      "20210",    "20214", "20215", "20216", "20217", "20218", "20219",       "20220",      "20223",
      "20224",    "20228", "20233", "30961", "30963", "30265/20208", "30265/30961", "30265/30963",
      "10303/20208", "10303/20209", "10026", "20301", "no-index"};
  if (expected.count(code) != 0) return true;
  return code == "20236" && known.Excludes(MpKnownShape::kReadRefusedDatabaseLocked);
}

struct Op {
  int id = 0;
  int actor = 0;
  int writer = 0;  // the incarnation it was sent to
  std::string how;
  bool scan = false;
  bool alter = false;
  bool index = false;  // an index change
  std::vector<MpWrite> writes;
  int key = 0;  // a scan's key (point reads)
  enum Status { kSent, kBegun, kCommitted, kRefused, kInFlight, kLost } status = kSent;
  int64_t start = 0, end = 0;
  std::vector<int64_t> rows;
  std::string code;
  std::string text;
  // a scan
  std::vector<std::pair<std::string, std::string>> seen;  // key and "V ..." / "F ..." rest
  bool done = false;
};

struct Actor {
  Role role = Role::kEditor;
  int index = 0;
  int writer_slot = -1;  // its place among the writers: its insert keys
  std::unique_ptr<RunningChild> child;
  int writer = 0;
  std::mt19937 plan;
  int busy = 0;  // the operation it works on
  int64_t idle_until = 0;
  int due_after = 0;  // a restructurer: the count of operations sent before its next one
  int inserts = 0;
  int moves = 0;
};

struct Candidate {
  int64_t start = 0, end = 0;
  bool definite = false;  // acknowledged (or the round's start)
  bool absent = false;    // a delete, or no record yet (or a move away)
  int op = 0;
  int write = 0;
  int from = 0;  // a move here: the key the record had, whose values it keeps
  int to = 0;    // a move away: the key the record took
};

// How long a process may write nothing while it works before it is taken to
// hang: far beyond any operation's time on a slow, loaded machine.
constexpr std::chrono::milliseconds kHangMs{120000};

class Round {
 public:
  Round(const MpOptions& o, MpResult& result, int number, std::string folder)
      : o_(o), result_(result), number_(number), random_(o.seed * 1000003u + static_cast<uint32_t>(number)) {
    path_ = folder + "/round" + std::to_string(number) + ".kst";
  }

  void Run() {
    MakeFile();
    t0_ = SharedClockMicros();
    last_output_ = t0_;
    StartActors();
    if (!o_.script.empty()) {
      RunScript();
    } else {
      RunRandom();
      if (!o_.plant.empty()) PlayPlanted();
    }
    for (Actor& a : actors_) {
      if (a.child->Pid() <= 0) continue;
      const int status = a.child->Finish();
      if (status != 0) Find("process exit status", "the " + Who(a) + " ended with " + std::to_string(status), false);
    }
    CountOverlaps();
    const int64_t before = result_.Findings();
    CheckFile();
    Evaluate();
    ++result_.rounds;
    if (!o_.trace.empty() && result_.Findings() > before) Trace();
  }

 private:
  // The operations of the script, one after another, each sent when the one
  // before has ended, without kills.
  void RunScript() {
    std::ifstream in(o_.script);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("op ", 0) != 0) continue;
      std::istringstream words(line.substr(3, line.find('#') == std::string::npos ? std::string::npos
                                                                                  : line.find('#') - 3));
      size_t index = 0;
      words >> index;
      std::string command;
      std::getline(words, command);
      command.erase(0, command.find_first_not_of(' '));
      command.erase(command.find_last_not_of(' ') + 1);
      if (index >= actors_.size() || command.empty()) continue;
      Actor& a = actors_[index];
      Op op = ParseCommand(command);
      op.actor = a.index;
      op.writer = a.writer;
      PlayAlone(a, std::move(op));
    }
  }

  // Sends `op` to `a` and waits until it has ended, the other processes
  // standing idle.
  void PlayAlone(Actor& a, Op op) {
    Dispatch(a, std::move(op));
    while (a.busy != 0) {
      if (WaitForAnyOutput({a.child.get()}, kHangMs) < 0) {
        Find("process hangs", "the " + Who(a) + " did not end " + Describe(ops_[a.busy]), false);
        Kill(a, true);
        break;
      }
      ReadFrom(a, true);
    }
  }

  // The planted fault made for certain, last, so that no later write can
  // hide it: an editor inserts a record with the next record's Pic and a
  // reader reads it back ("foreign-value"), or an SQL writer's transaction
  // inserts a record and is rolled back, yet reported committed
  // ("unsaved-commit").
  void PlayPlanted() {
    const Role role = o_.plant == "foreign-value" ? Role::kEditor : Role::kSqlWriter;
    const auto writer = std::find_if(actors_.begin(), actors_.end(), [&](const Actor& a) { return a.role == role; });
    if (writer == actors_.end()) return;
    Op op = NewOp(*writer);
    op.how = role == Role::kEditor ? "table" : "tx-commit";
    op.writes.push_back({'i', InsertKey(writer->writer_slot, writer->inserts++), 3000, 200, 0});
    const int key = op.writes.back().key;
    PlayAlone(*writer, std::move(op));
    const auto reader =
        std::find_if(actors_.begin(), actors_.end(), [](const Actor& a) { return a.role == Role::kReader; });
    if (reader == actors_.end()) return;
    Op read = NewOp(*reader);
    read.scan = true;
    read.how = "point-table";
    read.key = key;
    PlayAlone(*reader, std::move(read));
  }

  static Op ParseCommand(const std::string& command) {
    Op op;
    std::istringstream in(command);
    std::string verb;
    in >> verb >> op.id >> op.how;
    if (verb == "scan") {
      op.scan = true;
      in >> op.key;
    } else if (verb == "alter") {
      op.alter = true;
    } else if (verb == "index") {
      op.index = true;
    } else {
      int n = 0;
      in >> n;
      for (int i = 0; i < n; ++i) op.writes.push_back(ReadWrite(in));
    }
    return op;
  }

  // Each process gets its next operation when it is idle and its pause is
  // over, until the round has sent its count; a kill is due after a count
  // of operations drawn from the seed. Then the processes finish what they
  // were sent. Nothing here depends on how fast the machine works: a slower
  // one takes longer for the same operations, kills and checks.
  void RunRandom() {
    std::geometric_distribution<int> gap(o_.kill_every_ops > 0 ? 1.0 / o_.kill_every_ops : 1.0);
    int next_kill = o_.kill_every_ops > 0 ? sent_ + 1 + gap(random_) : -1;
    bool kill_inside = true;
    for (;;) {
      const int64_t now = SharedClockMicros();
      const bool giving = Giving();
      if (giving) SendDue(now);
      // A kill of a process inside an operation waits until one has begun.
      if (giving && next_kill >= 0 && sent_ >= next_kill && KillOne(kill_inside)) {
        next_kill = sent_ + 1 + gap(random_);
        kill_inside = random_() % 4 != 0;
      }
      const bool busy = std::any_of(actors_.begin(), actors_.end(), [](const Actor& a) { return a.busy != 0; });
      if (!giving && !busy) break;
      if (busy && now - last_output_ > kHangMs.count() * 1000) {
        for (Actor& a : actors_)
          if (a.busy != 0) {
            Find("process hangs", "the " + Who(a) + " did not end " + Describe(ops_[a.busy]) + ": nothing came from any process in " +
                                      std::to_string(kHangMs.count() / 1000) + " s",
                 false);
            Kill(a, giving);
          }
        if (!giving) break;
        last_output_ = SharedClockMicros();
      }
      std::vector<RunningChild*> children;
      for (Actor& a : actors_) children.push_back(a.child.get());
      const int i = WaitForAnyOutput(children, std::chrono::milliseconds(5));
      if (i >= 0) ReadFrom(actors_[static_cast<size_t>(i)], giving);
    }
  }

  // Whether the round still sends operations: its count, and past it, as
  // long as no restructure or no index change of the round has committed
  // (up to twice the count), so that every round changes the table's
  // structure under the others.
  bool Giving() { return sent_ < o_.operations || (Owing() != nullptr && sent_ < 2 * o_.operations); }

  bool Indexer() const { return o_.indexer && !o_.known.Excludes(MpKnownShape::kIndexChanges); }

  // The operations that another process's operation overlapped.
  void CountOverlaps() {
    std::vector<const Op*> ended;
    for (const auto& [id, op] : ops_)
      if (op.start > 0 && op.end > 0) ended.push_back(&op);
    for (const Op* op : ended)
      for (const Op* other : ended)
        if (other->actor != op->actor && other->start < op->end && op->start < other->end) {
          ++result_.overlaps;
          break;
        }
  }

  // ------------------------------------------------------------ set-up

  void MakeFile() {
    TKSTDatabase db(nullptr);
    db.SetDatabaseName("MpMake" + std::to_string(number_));
    db.SetDatabaseFileName(path_);
    db.SilentMode = true;
    db.CreateDatabase();
    db.Open();
    TKSTQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQL({"CREATE TABLE Docs (ID INTEGER, Ver INTEGER, Tag VARCHAR(40), Pic BLOB" + Packing() + ", Note MEMO" +
              Packing() + ", PRIMARY KEY (ID))"});
    q.ExecSQL();
    q.SetSQL({"CREATE INDEX ByTag ON Docs (Tag)"});
    q.ExecSQL();
    for (int k = 1; k <= o_.records; ++k) {
      const MpIdentity id{k, 0, k, 0};
      q.SetSQL({"INSERT INTO Docs (ID, Ver, Tag, Pic, Note) VALUES (" + std::to_string(k) + ", " +
                std::to_string(VerOf(id)) + ", '" + TagOf(id) + "', :p, :n)"});
      q.ParamByName("p").SetAsBlob(PictureOf(id, PictureSize(random_)));
      q.ParamByName("n").SetAsMemo(NoteOf(id, NoteSize(random_)));
      q.ExecSQL();
    }
    q.Close();
    db.Close();
  }

  // How a BLOB or MEMO column of the round's table packs its values: no
  // compression, or ZLIB, BZIP or PPM at a mode from 1 to 9, in blocks of
  // 1 to 64 KB (a value of several blocks, each compressed on its own).
  std::string Packing() {
    if (o_.known.Excludes(MpKnownShape::kCompressedValues)) return "";
    static const char* const kAlgorithms[] = {"NONE", "ZLIB", "BZIP", "PPM"};
    const char* algorithm = kAlgorithms[random_() % 4];
    static const int kBlocks[] = {1024, 4096, 16384, 65536};
    return std::string(" BLOBBLOCKSIZE ") + std::to_string(kBlocks[random_() % 4]) + " BLOBCOMPRESSIONALGORITHM " +
           algorithm + " BLOBCOMPRESSIONMODE " + std::to_string(1 + random_() % 9);
  }

  // A size from 48 bytes to 120 KB: values that share a page, values near
  // a page's size, values of several pages.
  static int PictureSize(std::mt19937& r) {
    const uint32_t pick = r() % 100;
    if (pick < 40) return 48 + static_cast<int>(r() % 2000);
    if (pick < 60) return 3000 + static_cast<int>(r() % 3000);
    return 8000 + static_cast<int>(r() % 112000);
  }

  void StartActors() {
    auto add = [&](Role role, int count) {
      for (int i = 0; i < count; ++i) {
        Actor a;
        a.role = role;
        a.index = static_cast<int>(actors_.size());
        if (role == Role::kEditor || role == Role::kSqlWriter) a.writer_slot = writers_++;
        a.plan.seed(random_());
        actors_.push_back(std::move(a));
      }
    };
    add(Role::kEditor, o_.editors);
    add(Role::kSqlWriter, o_.sql_writers);
    add(Role::kReader, o_.readers);
    if (o_.restructurer) add(Role::kRestructurer, 1);
    if (Indexer()) add(Role::kIndexer, 1);
    for (Actor& a : actors_) {
      Start(a);
      a.idle_until = t0_ + Think(a);
    }
  }

  void Start(Actor& a) {
    a.writer = ++writers_started_;
    a.busy = 0;
    a.child = std::make_unique<RunningChild>(std::map<std::string, std::string>{
        {"KST_CHILD_OP", "mp-actor"},
        {"KST_CHILD_PATH", path_},
        {"KST_CHILD_WRITER", std::to_string(a.writer)},
        {"KST_CHILD_SLOW", std::to_string(o_.slow_write_us)},
        {"KST_CHILD_PLANT", o_.plant}});
    if (a.child->Pid() <= 0) Find("process not started", "the " + Who(a) + " could not be started", false);
  }

  std::string Who(const Actor& a) const {
    return std::string(RoleName(a.role)) + std::to_string(a.index) + " (writer " + std::to_string(a.writer) + ")";
  }

  // The pause before `a`'s next operation, in microseconds; a restructurer
  // waits for a count of the others' operations instead.
  int64_t Think(Actor& a) {
    switch (a.role) {
      case Role::kRestructurer:
        a.due_after = sent_ + 20 + static_cast<int>(a.plan() % 40);
        return 0;
      case Role::kReader:
        return static_cast<int64_t>(a.plan() % 20000);
      case Role::kIndexer:
        return static_cast<int64_t>(a.plan() % 60000);
      default:
        return static_cast<int64_t>(a.plan() % 30000);
    }
  }

  // ------------------------------------------------------------ operations

  // A record to change: mostly one the round started with, else one that
  // a writer may have inserted.
  int TargetKey(Actor& a) {
    const uint32_t pick = a.plan() % 8;
    if (pick < 6 || writers_ == 0) return 1 + static_cast<int>(a.plan() % static_cast<uint32_t>(o_.records));
    const int slot = static_cast<int>(a.plan() % static_cast<uint32_t>(writers_));
    if (pick == 6 || !KeyChanges()) return InsertKey(slot, static_cast<int>(a.plan() % 6));
    return MoveKey(slot, static_cast<int>(a.plan() % 4));
  }
  // Keys no other key space meets: a writer's inserts, and the keys its
  // moves give records.
  static int InsertKey(int writer_slot, int n) { return 1000 * (writer_slot + 1) + n; }
  static int MoveKey(int writer_slot, int n) { return 100000 * (writer_slot + 1) + n; }

  bool KeyChanges() const { return !o_.known.Excludes(MpKnownShape::kKeyChanges); }

  MpWrite NextWrite(Actor& a, bool sql) {
    MpWrite w;
    const uint32_t pick = a.plan() % 100;
    w.kind = pick < 58 ? 'u' : pick < (sql ? 72u : 74u) ? 'i' : pick < 86 ? 'd' : 'm';
    if (w.kind == 'd' && !o_.deletes) w.kind = 'u';
    if (w.kind == 'm' && !KeyChanges()) w.kind = 'u';
    w.key = w.kind == 'i' ? InsertKey(a.writer_slot, a.inserts++) : TargetKey(a);
    if (w.kind == 'm') w.to = MoveKey(a.writer_slot, a.moves++);
    w.size = PictureSize(a.plan);
    w.note = NoteSize(a.plan);
    return w;
  }

  Op NewOp(const Actor& a) {
    Op op;
    op.id = next_op_++;
    op.actor = a.index;
    op.writer = a.writer;
    return op;
  }

  Op Next(Actor& a) {
    Op op = NewOp(a);
    switch (a.role) {
      case Role::kEditor:
        op.how = "table";
        op.writes.push_back(NextWrite(a, false));
        break;
      case Role::kSqlWriter: {
        const uint32_t pick = a.plan() % 10;
        op.how = pick < 3 || !o_.sql_transactions ? "sql" : pick < 8 ? "tx-commit" : "tx-rollback";
        const int n = op.how == "sql" ? 1 : 1 + static_cast<int>(a.plan() % 4);
        for (int i = 0; i < n; ++i) op.writes.push_back(NextWrite(a, true));
        break;
      }
      case Role::kIndexer:
        op.index = true;
        op.how = a.plan() % 2 == 0 ? "sql" : "table";
        break;
      case Role::kRestructurer:
        op.alter = true;
        op.how = a.plan() % 2 == 0 ? "sql" : "table";
        break;
      case Role::kReader: {
        static const char* const kinds[] = {"table",        "by-id",       "by-tag", "point-table", "select",
                                            "point-select", "table-pause", "by-ver"};
        op.scan = true;
        // A walk through the index on Ver only while an indexer changes it.
        op.how = kinds[a.plan() % (Indexer() ? 8 : 7)];
        op.key = TargetKey(a);
        break;
      }
    }
    return op;
  }

  std::string CommandOf(const Op& op) const {
    const int flags = (o_.known.Excludes(MpKnownShape::kProcessesStayConnected) ? 1 : 0) +
                      (o_.known.Excludes(MpKnownShape::kOperationsAcrossOtherCommits) ? 2 : 0);
    const std::string fresh = " " + std::to_string(flags);
    if (op.scan) return "scan " + std::to_string(op.id) + " " + op.how + " " + std::to_string(op.key) + fresh;
    if (op.alter) return "alter " + std::to_string(op.id) + " " + op.how + fresh;
    if (op.index) return "index " + std::to_string(op.id) + " " + op.how + fresh;
    std::string line = "write " + std::to_string(op.id) + " " + op.how + " " + std::to_string(op.writes.size());
    for (const MpWrite& w : op.writes) line += " " + WriteText(w);
    return line + fresh;
  }

  void Send(Actor& a) {
    ++sent_;
    Dispatch(a, Next(a));
  }

  void Dispatch(Actor& a, Op op) {
    a.busy = op.id;
    ++result_.operations;
    const std::string line = CommandOf(op);
    ops_[op.id] = std::move(op);
    if (!a.child->WriteLine(line)) {
      // The child is gone; its end shows on its output.
      ops_[a.busy].status = Op::kLost;
    }
  }

  bool OthersIdle(const Actor& me) const {
    return std::all_of(actors_.begin(), actors_.end(),
                       [&](const Actor& a) { return a.index == me.index || a.busy == 0; });
  }

  // Sends each idle process whose pause is over its next operation. While
  // restructures are kept apart, a restructurer that is due first lets the
  // others finish, and they get nothing new until it is done.
  void SendDue(int64_t now) {
    Actor* const owing = Owing();
    if (owing != nullptr && sent_ >= o_.operations + o_.operations / 2) {
      if (owing->busy == 0 && OthersIdle(*owing)) Send(*owing);
      return;
    }
    const bool apart = o_.known.Excludes(MpKnownShape::kRestructureWhileOthersWork);
    for (Actor& a : actors_) {
      if (a.role != Role::kRestructurer || !apart || a.busy != 0 || sent_ < a.due_after) continue;
      quiet_for_ = a.index;
      if (OthersIdle(a)) Send(a);
    }
    for (Actor& a : actors_) {
      if (a.busy != 0 || now < a.idle_until || (a.role == Role::kRestructurer && (apart || sent_ < a.due_after)))
        continue;
      if (quiet_for_ >= 0) continue;
      if (owing != nullptr && owing->role == Role::kRestructurer && a.role == Role::kIndexer) continue;
      Send(a);
    }
  }

  // The process whose change of the table's structure the round still owes
  // past its count: the restructurer while no restructure has committed,
  // then the indexer while no index change has. A restructure reads the
  // structure first and is refused (30963) when an index change commits
  // before its own, which a busy indexer nearly always does; either is
  // refused while others have the table open. So past the count the owing
  // process is not killed, and a restructure owed holds the indexer back;
  // past half as much again (on a slow machine the others' work can refuse
  // every try), the others finish what they have and get nothing new until
  // the change has gone through.
  Actor* Owing() {
    if (sent_ < o_.operations) return nullptr;
    for (Actor& a : actors_) {
      if (a.role == Role::kRestructurer && round_restructures_ == 0) return &a;
    }
    for (Actor& a : actors_) {
      if (a.role == Role::kIndexer && Indexer() && round_index_changes_ == 0) return &a;
    }
    return nullptr;
  }

  // Kills one process, drawn among those inside an operation they have
  // begun when `inside`, else among all; false when there is none to draw
  // from yet.
  bool KillOne(bool inside) {
    std::vector<Actor*> pick;
    const Actor* const owing = Owing();
    for (Actor& a : actors_) {
      if (a.role == Role::kRestructurer && a.busy != 0 && o_.known.Excludes(MpKnownShape::kKillDuringRestructure))
        continue;
      if (&a == owing) continue;
      if (!inside || (a.busy != 0 && ops_[a.busy].status == Op::kBegun)) pick.push_back(&a);
    }
    if (pick.empty()) return false;
    Kill(*pick[random_() % pick.size()], true);
    return true;
  }

  // Kills `a` wherever it stands, takes the lines it left, and starts it
  // again as a new writer when `restart`.
  void Kill(Actor& a, bool restart) {
    const bool busy = a.busy != 0;
    const std::vector<std::string> lines = a.child->KillKeepingOutput();
    const int64_t t = SharedClockMicros();
    for (const std::string& line : lines) Handle(a, line, t);
    ++result_.kills;
    if (busy) ++result_.kills_busy;
    if (a.busy != 0) Interrupted(a, t);
    if (restart) {
      Start(a);
      a.idle_until = t;
    }
  }

  // The operation `a` was working on when it ended at `t`: a write that had
  // begun was in flight (its commit may or may not have reached the file).
  void Interrupted(Actor& a, int64_t t) {
    Op& op = ops_[a.busy];
    if (op.status == Op::kBegun && !op.scan) {
      op.status = Op::kInFlight;
      op.end = t;
      first_cut_ = std::min(first_cut_, op.start);
    } else if (op.status == Op::kSent || op.status == Op::kBegun) {
      op.status = Op::kLost;
    }
    if (op.alter && quiet_for_ == a.index) quiet_for_ = -1;
    a.busy = 0;
  }

  void ReadFrom(Actor& a, bool giving) {
    const std::optional<std::string> line = a.child->ReadLineWithin(kHangMs);
    const int64_t t = SharedClockMicros();
    last_output_ = t;
    if (line) {
      Handle(a, *line, t);
      return;
    }
    // The output ended (or stopped inside a line) without a kill: the
    // process died by itself (what it wrote to its standard error is in
    // the test's output) or hangs.
    for (const std::string& left : a.child->KillKeepingOutput()) Handle(a, left, t);
    Find("process died", "the " + Who(a) + " ended by itself" +
                             (a.busy != 0 ? " during " + Describe(ops_[a.busy]) : ""),
         false);
    if (a.busy != 0) Interrupted(a, t);
    Start(a);
    a.idle_until = giving ? t + 100000 : t;
  }

  void Done(Actor& a, int64_t t) {
    const Op& op = ops_[a.busy];
    if (op.alter && quiet_for_ == a.index) quiet_for_ = -1;
    a.busy = 0;
    a.idle_until = t + Think(a);
  }

  static std::vector<int64_t> Rows(const std::string& text) {
    std::vector<int64_t> rows;
    std::stringstream in(text);
    std::string one;
    while (std::getline(in, one, ','))
      if (!one.empty() && one != "add" && one != "drop" && one != "make") rows.push_back(std::stoll(one));
    return rows;
  }

  // A refusal contention does not explain is judged once the round is over
  // (it may have met a file torn by a cut commit).
  void Refusal(const Op& op, const std::string& code) {
    ++result_.refusals;
    ++result_.refused_by_code[code];
    if (!ExpectedRefusal(code, o_.known)) unexpected_.push_back(op.id);
  }

  void Handle(Actor& a, const std::string& line, int64_t now) {
    std::istringstream in(line);
    std::string what;
    int id = 0;
    in >> what;
    if (what == "open-failed") {
      Find("process could not open the file", "the " + Who(a) + ": " + line, false);
      return;
    }
    if (what == "E") {
      Find("command raised", "the " + Who(a) + (a.busy ? " in " + Describe(ops_[a.busy]) : "") + ": " + line, false);
      if (a.busy != 0) {
        ops_[a.busy].status = Op::kLost;
        Done(a, now);
      }
      return;
    }
    in >> id;
    const auto it = ops_.find(id);
    if (it == ops_.end()) {
      Find("line of no operation", line, false);
      return;
    }
    Op& op = it->second;
    int64_t t = 0;
    if (what == "B" || what == "S") {
      in >> t;
      op.status = Op::kBegun;
      op.start = t;
    } else if (what == "K") {
      // The transaction ends next.
    } else if (what == "C") {
      std::string rows;
      in >> t >> rows;
      op.status = Op::kCommitted;
      op.end = t;
      op.rows = Rows(rows);
      ++result_.commits;
      if (op.alter) {
        ++result_.restructures;
        ++round_restructures_;
      }
      if (op.index) {
        ++result_.index_changes;
        ++round_index_changes_;
      }
      for (size_t i = 0; i < op.writes.size() && i < op.rows.size(); ++i)
        if (op.writes[i].kind == 'm' && op.rows[i] > 0) ++result_.key_changes;
      Done(a, now);
    } else if (what == "R" || what == "DX") {
      in >> t >> op.code;
      std::getline(in, op.text);
      op.status = Op::kRefused;
      op.end = t;
      Refusal(op, op.code);
      Done(a, now);
    } else if (what == "V" || what == "F") {
      std::string key;
      in >> key;
      std::string rest;
      std::getline(in, rest);
      op.seen.emplace_back(key, what + rest);
    } else if (what == "D") {
      in >> t;
      op.done = true;
      op.status = Op::kCommitted;
      op.end = t;
      Done(a, now);
    } else {
      Find("line of no operation", line, false);
    }
  }

  // ------------------------------------------------------------ the file

  // Opens the file (repairing it when it asks) and checks it.
  void CheckFile() {
    bool asked = false;
    try {
      TKSTDatabase db(nullptr);
      db.SetDatabaseName("MpCheck" + std::to_string(number_));
      db.SetDatabaseFileName(path_);
      db.OnNeedRepair = [&](TKSTDatabase&, bool& repair) { asked = repair = true; };
      db.Open();
      std::vector<std::string> names;
      db.GetTableNames(names);
      std::string list;
      for (const std::string& n : names) list += " " + n;
      if (names != std::vector<std::string>{kTable}) Find("file: table list", "tables:" + list, false);
      if (std::find(names.begin(), names.end(), kTable) != names.end()) CheckTable(db.DatabaseName());
      db.Close();
    } catch (const std::exception& e) {
      Find("file: check raised", CodeText(e), false);
    }
    if (asked) {
      ++result_.cut_rounds;
      cut_ = true;
      if (first_cut_ == kNever) Find("file: asks for repair though no commit was cut", "", false);
    }
    try {
      const PageOwnersReport owners = CheckPageOwners(path_, "MpOwners" + std::to_string(number_));
      if (!owners.faults.empty()) Find("file: page owners", owners.Text(), false);
      bool again = false;
      TKSTDatabase db(nullptr);
      db.SetDatabaseName("MpAgain" + std::to_string(number_));
      db.SetDatabaseFileName(path_);
      db.OnNeedRepair = [&](TKSTDatabase&, bool& repair) {
        again = true;
        repair = false;
      };
      db.Open();
      db.Close();
      if (again) Find("file: asks for repair after its repair", "", false);
    } catch (const std::exception& e) {
      Find("file: check raised", CodeText(e), false);
    }
  }

  // The records as a full scan, each index and a SELECT by key find them.
  void CheckTable(const std::string& database) {
    // The records a walk finds (in key order); a walk through an index on
    // ID or Ver must meet their values in order.
    auto scan = [&](const std::string& index) {
      std::vector<std::pair<int, std::string>> out;
      auto t = DocsOn(database);
      if (!index.empty()) t->SetIndexFieldNames(index);
      t->Open();
      int64_t last = std::numeric_limits<int64_t>::min();
      for (t->First(); !t->Eof(); t->Next()) {
        out.emplace_back(t->FieldByName("ID").AsInteger(), t->FieldByName("Tag").AsString());
        if (index.empty()) final_.push_back(ReadRecord(*t));
        if (index != "ID" && index != "Ver") continue;
        const int64_t value = t->FieldByName(index).AsInteger();
        if (value < last)
          Find("file: index on " + index + " out of order",
               "record " + std::to_string(out.back().first) + " (" + index + " " + std::to_string(value) +
                   ") after " + index + " " + std::to_string(last),
               false);
        last = value;
      }
      t->Close();
      std::sort(out.begin(), out.end());
      return out;
    };
    final_read_ = true;
    const auto natural = scan("");
    std::vector<std::string> indexes = {"ID", "Tag"};
    {
      // The index on Ver, when the indexer's last change made it.
      auto t = DocsOn(database);
      t->IndexDefs().Update();
      if (t->IndexDefs().GetIndexForFields("Ver", false) != nullptr) indexes.push_back("Ver");
    }
    for (const std::string& index : indexes) {
      const auto by = scan(index);
      if (by != natural)
        Find("file: index on " + index + " disagrees with a full scan",
             "full scan " + Keys(natural) + ", index " + Keys(by), false);
    }
    for (size_t i = 1; i < natural.size(); ++i)
      if (natural[i].first == natural[i - 1].first)
        Find("file: a key twice", "record " + std::to_string(natural[i].first), false);
    TKSTQuery q;
    q.SetDatabaseName(database);
    for (const auto& [key, tag] : natural) {
      q.SetSQL({"SELECT ID, Tag FROM Docs WHERE ID = " + std::to_string(key)});
      q.Open();
      std::vector<std::string> tags;
      for (q.First(); !q.Eof(); q.Next()) tags.push_back(q.FieldByName("Tag").AsString());
      q.Close();
      if (tags != std::vector<std::string>{tag})
        Find("file: SELECT by key disagrees with a full scan", "record " + std::to_string(key), false);
    }
  }

  static std::string Keys(const std::vector<std::pair<int, std::string>>& rows) {
    std::string out;
    for (const auto& [key, tag] : rows) out += (out.empty() ? "" : ",") + std::to_string(key);
    return "{" + out + "}";
  }

  // ------------------------------------------------------------ the checks

  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  // Each record's candidates: the writes whose value (or absence) it may
  // hold, from the round's start on.
  void BuildCandidates() {
    std::set<int> keys;
    for (int k = 1; k <= o_.records; ++k) keys.insert(k);
    for (const auto& [id, op] : ops_)
      for (const MpWrite& w : op.writes) {
        keys.insert(w.key);
        if (w.kind == 'm') keys.insert(w.to);
      }
    for (const int k : keys) {
      Candidate c;
      c.start = c.end = t0_;
      c.definite = true;
      c.absent = k > o_.records;
      c.op = c.absent ? 0 : k;
      candidates_[k].push_back(c);
    }
    for (const auto& [id, op] : ops_) {
      for (size_t i = 0; i < op.writes.size(); ++i) {
        Candidate c;
        c.start = op.start;
        c.end = op.end;
        c.absent = op.writes[i].kind == 'd';
        c.op = id;
        c.write = static_cast<int>(i);
        if (op.status == Op::kCommitted && i < op.rows.size() && op.rows[i] > 0) {
          c.definite = true;
        } else if (op.status != Op::kInFlight) {
          continue;
        }
        const MpWrite& w = op.writes[i];
        if (w.kind == 'm') {
          // A move: the record leaves its key, and is there under the new
          // one with the values it had.
          c.absent = true;
          c.to = w.to;
          candidates_[w.key].push_back(c);
          c.absent = false;
          c.from = w.key;
          c.to = 0;
          candidates_[w.to].push_back(c);
          continue;
        }
        candidates_[w.key].push_back(c);
      }
    }
    for (auto& [key, list] : candidates_) {
      std::vector<Candidate> definite;
      for (const Candidate& c : list)
        if (c.definite) definite.push_back(c);
      std::sort(definite.begin(), definite.end(),
                [](const Candidate& x, const Candidate& y) { return x.start < y.start; });
      std::vector<int64_t>& min_end = dominators_end_[key];
      min_end.assign(definite.size() + 1, kNever);
      for (size_t i = definite.size(); i-- > 0;) min_end[i] = std::min(min_end[i + 1], definite[i].end);
      std::vector<int64_t>& starts = dominators_start_[key];
      for (const Candidate& c : definite) starts.push_back(c.start);
    }
  }

  // The acknowledged write that replaced `c` before `t`, if any: one that
  // began after c ended and ended before t.
  const Candidate* Replacer(int key, const Candidate& c, int64_t t) const {
    const std::vector<int64_t>& starts = dominators_start_.at(key);
    const size_t from =
        static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), c.end) - starts.begin());
    if (dominators_end_.at(key)[from] >= t) return nullptr;
    for (const Candidate& d : candidates_.at(key))
      if (d.definite && d.start > c.end && d.end < t) return &d;
    return nullptr;
  }

  std::string Ms(int64_t t) const {
    if (t >= kNever - 1) return "the end";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(t - t0_) / 1000.0);
    return buffer;
  }

  std::string Describe(const Op& op) const {
    const Actor& a = actors_[static_cast<size_t>(op.actor)];
    std::string out = "u" + std::to_string(op.id) + " (" + RoleName(a.role) + std::to_string(op.actor) + " writer " +
                      std::to_string(op.writer) + ": " + CommandOf(op) + ")";
    return out;
  }

  std::string DescribeCandidate(const Candidate& c) const {
    if (c.op == 0) return "no record at the start";
    if (c.op <= o_.records && ops_.count(c.op) == 0) return "the record as the round started";
    const Op& op = ops_.at(c.op);
    static const char* const kStatus[] = {"sent", "begun", "committed", "refused", "in flight", "lost"};
    return Describe(op) + " write " + std::to_string(c.write) + " [" + kStatus[op.status] + ", " + Ms(c.start) +
           " to " + Ms(c.end) + " ms]";
  }

  std::string History(int key) const {
    std::string out;
    int n = 0;
    for (const auto& [id, op] : ops_) {
      for (size_t i = 0; i < op.writes.size(); ++i) {
        const MpWrite& w = op.writes[i];
        const bool in = w.kind == 'm' && w.to == key;  // a move here
        if ((w.key != key && !in) || op.status == Op::kSent || op.status == Op::kLost) continue;
        Candidate c;
        c.op = id;
        c.write = static_cast<int>(i);
        c.start = op.start;
        c.end = op.end;
        out += "    " + std::string(in ? "(moved here from " + std::to_string(w.key) + ") " : "") +
               DescribeCandidate(c) + (op.status == Op::kCommitted && i < op.rows.size()
                                                     ? " rows " + std::to_string(op.rows[i])
                                                     : "") +
               (op.status == Op::kRefused ? " " + op.code : "") + "\n";
        if (++n >= 40) return out + "    ...\n";
      }
    }
    return out;
  }

  // Whether the value `id` of record `key`, read from rs to re, is one the
  // record may show then: "" when it is, else the class of the fault.
  std::string CheckValue(int key, const MpIdentity& id, int64_t rs, int64_t re, std::string* detail) const {
    const Candidate* found = nullptr;
    for (const Candidate& c : candidates_.at(key))
      if (!c.absent && c.op == id.unit && c.write == id.write) found = &c;
    if (found == nullptr) {
      const auto op = ops_.find(id.unit);
      *detail = "value " + IdText(id);
      if (id.unit <= o_.records && id.writer == 0 && id.write == 0) {
        *detail += " (the record " + std::to_string(id.unit) + " as the round started)";
        return "value of another record";
      }
      if (op == ops_.end()) return "value no write made";
      *detail += " of " + Describe(op->second);
      if (op->second.status == Op::kRefused) return "value of a refused or rolled-back write";
      if (op->second.status == Op::kCommitted) return "value of a write that changed no row";
      return "value of a write that never began";
    }
    if (found->op > o_.records && ops_.at(found->op).writer != id.writer) {
      *detail = "value " + IdText(id) + " names another writer than " + DescribeCandidate(*found);
      return "value of another writer";
    }
    if (found->start > re) {
      *detail = "value " + IdText(id) + " of " + DescribeCandidate(*found);
      return "value read before its write began";
    }
    if (const Candidate* by = Replacer(key, *found, rs)) {
      *detail = "value " + IdText(id) + " of " + DescribeCandidate(*found) + "\n  replaced by " +
                DescribeCandidate(*by);
      return by->absent ? "deleted record read" : "stale value";
    }
    return "";
  }

  // Whether the stored value `id` (a Pic or Note: `what`) read on record
  // `key` from rs to re is one the record may show then: "" when it is,
  // else the class of the fault. A value whose head names another key came
  // with the record from that key, by a change of its key in place (a move
  // keeps the record's values), or is another record's.
  std::string CheckStored(int key, const MpIdentity& id, int64_t rs, int64_t re, const std::string& what,
                          std::string* detail) const {
    if (id.key == key) return CheckValue(key, id, rs, re, detail);
    *detail = what + " " + ValueIdText(id);
    switch (Carried(key, id, rs, re, 0)) {
      case Carry::kExplained:
        return "";
      case Carry::kNotExplained:
        return "stale value kept by a key change";
      case Carry::kNoMove:
        break;
    }
    return "another record's " + what;
  }

  enum class Carry { kNoMove, kExplained, kNotExplained };

  // Whether record `key`, read from rs to re, may hold the value `id` that
  // a move brought from the key the value names (through a chain of moves
  // at most 8 long): a move not replaced before the read began, and a
  // value the record it came from may have held while the move ran.
  Carry Carried(int key, const MpIdentity& id, int64_t rs, int64_t re, int depth) const {
    Carry found = Carry::kNoMove;
    const auto here = candidates_.find(key);
    if (here == candidates_.end()) return found;
    for (const Candidate& m : here->second) {
      if (m.absent || m.from == 0) continue;
      Carry step = Carry::kNoMove;
      if (id.key == m.from) {
        step = Carry::kNotExplained;
        for (const Candidate& c : candidates_.at(m.from))
          if (!c.absent && c.op == id.unit && c.write == id.write && c.start < m.end &&
              Replacer(m.from, c, m.start) == nullptr)
            step = Carry::kExplained;
      } else if (depth < 8) {
        step = Carried(m.from, id, m.start, m.end, depth + 1);
      }
      if (step == Carry::kNoMove) continue;
      if (step == Carry::kExplained && m.start < re && Replacer(key, m, rs) == nullptr) return Carry::kExplained;
      found = Carry::kNotExplained;
    }
    return found;
  }

  // The write a wrong value names in `text` (its tag or head), with the
  // history of the record it was written to.
  std::string Named(const std::string& text) const {
    const size_t at = text.find('\'');
    MpIdentity id;
    if (at == std::string::npos || !ParseTag(text.substr(at + 1, text.find(" n", at) - at - 1), &id)) {
      const size_t end = text.find('\'', at + 1);
      if (at == std::string::npos || end == std::string::npos || !ParseTag(text.substr(at + 1, end - at - 1), &id))
        return "";
    }
    std::string out = "\n  it names " + IdText(id);
    const auto op = ops_.find(id.unit);
    if (op != ops_.end()) out += ": " + Describe(op->second);
    if (candidates_.count(id.key) != 0) out += "\n  record " + std::to_string(id.key) + ":\n" + History(id.key);
    return out;
  }

  // The last restructure that ended before `t` and one running then.
  std::string Restructures(int64_t t) const {
    const Op* last = nullptr;
    std::string out;
    for (const auto& [id, op] : ops_) {
      if (!op.alter || op.status == Op::kSent || op.status == Op::kLost) continue;
      if (op.end < t && (last == nullptr || op.end > last->end)) last = &op;
      if (op.start < t && op.end >= t) out += "\n  during " + Describe(op) + " from " + Ms(op.start) + " ms";
    }
    if (last != nullptr)
      out = "\n  after " + Describe(*last) + " " + (last->status == Op::kCommitted ? "committed" : last->code) +
            " at " + Ms(last->end) + " ms" + out;
    return out;
  }

  // Whether record `key` may be there for a write from rs to re.
  // The operation `op` itself counts only with its writes before `write`.
  bool MayBePresent(int key, int64_t rs, int64_t re, int op = -1, int write = 0) const {
    for (const Candidate& c : candidates_.at(key))
      if (!c.absent && c.start < re && !(c.op == op && c.write >= write) && Replacer(key, c, rs) == nullptr)
        return true;
    return false;
  }

  // Whether a write of record `key` (whose Tag every write changes) may have
  // committed between rs and re: a scan in Tag order that reads the table
  // frame by frame may then meet the record at its old place and its new
  // one, or at neither.
  bool MayHaveMoved(int key, int64_t rs, int64_t re) const {
    for (const Candidate& c : candidates_.at(key))
      if (!c.absent && c.start < re && c.end > rs) return true;
    return false;
  }

  // Whether record `key`, read from rs to re, may have been deleted by
  // then, or given a new key and then new values or deleted: a BLOB opened
  // for it reads it again, and reads nothing then. (A record whose key
  // changed alone is still there, values and all.)
  bool MayLoseItsValues(int key, int64_t rs, int64_t re, int depth) const {
    for (const Candidate& c : candidates_.at(key)) {
      if (!c.absent || c.start >= re || Replacer(key, c, rs) != nullptr) continue;
      if (c.to == 0) return true;
      if (depth >= 8) return true;
      for (const Candidate& d : candidates_.at(c.to))
        if (d.op != c.op && d.start < re && d.end > c.start && (d.absent ? d.to == 0 : d.from == 0)) return true;
      if (MayLoseItsValues(c.to, c.start, re, depth + 1)) return true;
    }
    return false;
  }

  // Whether a move (or a chain of them, at most 8) may have taken record
  // `key` to key `target` between rs and re.
  bool MovedTo(int key, int target, int64_t rs, int64_t re, int depth) const {
    const auto here = candidates_.find(key);
    if (here == candidates_.end()) return false;
    for (const Candidate& c : here->second) {
      if (!c.absent || c.to == 0 || c.start >= re || c.end <= rs) continue;
      if (c.to == target || (depth < 8 && MovedTo(c.to, target, rs, re, depth + 1))) return true;
    }
    return false;
  }

  // Whether record `key` may be missing from a read from rs to re.
  bool MayBeAbsent(int key, int64_t rs, int64_t re, int op = -1, int write = 0) const {
    for (const Candidate& c : candidates_.at(key))
      if (c.absent && c.start < re && !(c.op == op && c.write >= write) && Replacer(key, c, rs) == nullptr)
        return true;
    return false;
  }

  void Finding(const std::string& cls, int key, int64_t rs, int64_t re, const std::string& what, bool lenient) {
    Find(lenient ? "after a cut commit: " + cls : cls,
         what + "\n  read from " + Ms(rs) + " to " + Ms(re) + " ms; record " + std::to_string(key) + ":\n" +
             History(key),
         lenient);
  }

  void Evaluate() {
    BuildCandidates();
    const int64_t inf = kNever - 1;
    auto lenient = [&](int64_t re) { return cut_ && re > first_cut_; };
    for (const int id : unexpected_) {
      const Op& op = ops_.at(id);
      if (op.code == "located-elsewhere") {
        // A Locate finds the record in one read and the table shows it in
        // the next: a key changed in between shows the record under its
        // new key, which the editor declines. Any other record is wrong.
        const int shown = std::atoi(op.text.substr(op.text.find("shown ") + 6).c_str());
        if (!op.writes.empty() && MovedTo(op.writes[0].key, shown, op.start, op.end, 0)) continue;
        Finding("table write: Locate showed a record of another key", op.writes.empty() ? 0 : op.writes[0].key,
                op.start, op.end, Describe(op) + ": showed record " + std::to_string(shown), lenient(op.end));
        continue;
      }
      const std::string kind =
          op.scan    ? "read"
          : op.alter ? "restructure"
          : op.index ? "index change"
          : op.how == "table" ? "table write"
                              : "SQL write";
      Find((lenient(op.end) ? "after a cut commit: " : "") + kind + " refused with " + op.code,
           Describe(op) + ": " + op.text + Restructures(op.start), lenient(op.end));
    }
    for (const auto& [id, op] : ops_) {
      // A change that found no record the record had.
      if (op.status == Op::kCommitted && !op.scan && !op.alter) {
        for (size_t i = 0; i < op.writes.size() && i < op.rows.size(); ++i) {
          const MpWrite& w = op.writes[i];
          const int at = static_cast<int>(i);
          if (op.rows[i] > 1)
            Finding(op.how == "table" ? "edit or delete changed several records" : "UPDATE or DELETE by key changed several rows",
                    w.key, op.start, op.end,
                    Describe(op) + " write " + std::to_string(i) + " changed " + std::to_string(op.rows[i]) + " rows" +
                        Restructures(op.start),
                    lenient(op.end));
          if (w.kind != 'i' && op.rows[i] != 0 && !MayBePresent(w.key, op.start, op.end, id, at))
            Finding(op.how == "table" ? "edit or delete found a deleted record" : "UPDATE or DELETE found a deleted record",
                    w.key, op.start, op.end, Describe(op) + " write " + std::to_string(i) + Restructures(op.start),
                    lenient(op.end));
          if (w.kind == 'i' || op.rows[i] != 0 || MayBeAbsent(w.key, op.start, op.end, id, at)) continue;
          Finding(op.how == "table" ? "edit or delete found no record" : "UPDATE or DELETE changed no row",
                  w.key, op.start, op.end, Describe(op) + " write " + std::to_string(i) + Restructures(op.start),
                  lenient(op.end));
        }
      }
      if (!op.scan || !op.done) continue;
      std::map<int, int> found;
      for (const auto& [key_text, rest] : op.seen) {
        const int key = std::stoi(key_text);
        ++found[key];
        const std::string where = Describe(op);
        if (candidates_.count(key) == 0) {
          Finding("record no write made", key, op.start, op.end, where, lenient(op.end));
          continue;
        }
        if (rest.rfind("F unreadable: ", 0) == 0) {
          // A value whose read was refused: a refusal like the others.
          const std::string code = rest.substr(14, rest.find(' ', 14) - 14);
          if (ExpectedRefusal(code, o_.known)) {
            ++result_.refused_by_code[code + " (reading a value)"];
            continue;
          }
        }
        if ((rest.rfind("F no Pic", 0) == 0 || rest.rfind("F no Note", 0) == 0) &&
            MayLoseItsValues(key, op.start, op.end, 0)) {
          // Opening the BLOB reads the record again: one that a delete
          // removed after its fields were read has no value any more.
          Find("read: no Pic of a record deleted during the read (a BLOB is read again when it is opened)",
               where + ": record " + key_text + ", read from " + Ms(op.start) + " to " + Ms(op.end) + " ms:\n" +
                   History(key) + Restructures(op.start),
               true);
          continue;
        }
        if (rest[0] == 'F') {
          Finding("read: " + rest.substr(2, rest.find(':') - 2), key, op.start, op.end,
                  where + ": " + rest.substr(2) + Named(rest) + Restructures(op.start), lenient(op.end));
          continue;
        }
        std::istringstream in(rest.substr(1));
        std::string tag_text, pic_text, note_text;
        in >> tag_text >> pic_text >> note_text;
        MpIdentity tag, pic, note;
        tag.key = key;
        std::sscanf(tag_text.c_str(), "%d.%d.%d", &tag.writer, &tag.unit, &tag.write);
        std::sscanf(pic_text.c_str(), "%d/%d.%d.%d", &pic.key, &pic.writer, &pic.unit, &pic.write);
        std::sscanf(note_text.c_str(), "%d/%d.%d.%d", &note.key, &note.writer, &note.unit, &note.write);
        std::string detail;
        result_.values_checked += 3;
        if (const std::string cls = CheckValue(key, tag, op.start, op.end, &detail); !cls.empty())
          Finding("read: " + cls, key, op.start, op.end, where + ": Tag " + detail, lenient(op.end));
        for (const auto& [what, id] : {std::pair<std::string, MpIdentity>{"Pic", pic}, {"Note", note}}) {
          if (const std::string cls = CheckStored(key, id, op.start, op.end, what, &detail); !cls.empty())
            Finding("read: " + cls, key, op.start, op.end, where + ": " + detail, lenient(op.end));
        }
        // Each BLOB opened reads its record again: a commit between the
        // reads gives values of two writes (a value kept by a key change is
        // of a write before the Tag's).
        if ((pic.key == key && IdText(pic) != tag_text) || ValueIdText(pic) != ValueIdText(note))
          Find("read: Tag, Pic and Note of two writes (a BLOB is read again when it is opened)",
               where + ": record " + key_text + " Tag " + tag_text + ", Pic " + pic_text + ", Note " + note_text,
               true);
      }
      // Every write changes Tag and Ver: a walk in their order reads the
      // table frame by frame and may meet a record where it stood and where
      // a commit during the walk put it, or at neither.
      const std::string moving = op.how == "by-tag" ? "Tag" : op.how == "by-ver" ? "Ver" : "";
      const bool by_tag = !moving.empty();
      for (const auto& [key, n] : found) {
        if (n <= 1) continue;
        if (by_tag && MayHaveMoved(key, op.start, op.end))
          Find("read: a record twice in " + moving + " order, moved there by a commit during the scan", Describe(op),
               true);
        else
          Finding("read: a record twice", key, op.start, op.end, Describe(op), lenient(op.end));
      }
      // The records the read did not find.
      const bool point = op.how == "point-table" || op.how == "point-select";
      std::string found_text;
      for (const auto& [key, n] : found) found_text += (found_text.empty() ? "" : ",") + std::to_string(key);
      for (const auto& [key, list] : candidates_) {
        if ((point && key != op.key) || found.count(key) != 0 || MayBeAbsent(key, op.start, op.end)) continue;
        if (by_tag && MayHaveMoved(key, op.start, op.end)) {
          Find("read: a record missed in " + moving + " order, moved there by a commit during the scan", Describe(op),
               true);
          continue;
        }
        Finding("read: record missing", key, op.start, op.end,
                Describe(op) + " found {" + found_text + "}" + Restructures(op.start), lenient(op.end));
      }
    }
    // What the file holds at the end. In a round whose file a cut commit
    // left torn, changes made through its indexes before the repair can
    // miss, lose or double records (README): what the file holds then is
    // counted apart.
    if (!final_read_) return;
    const bool torn = cut_ && std::any_of(ops_.begin(), ops_.end(), [&](const auto& entry) {
      const Op& op = entry.second;
      return !op.scan && op.status == Op::kCommitted && op.end > first_cut_;
    });
    std::set<int> held;
    for (const MpSeen& s : final_) {
      held.insert(s.key);
      if (candidates_.count(s.key) == 0) {
        Find(std::string(torn ? "after a cut commit: " : "") + "file: record no write made", "record " + std::to_string(s.key), torn);
        continue;
      }
      if (!s.bad.empty()) {
        Finding("file: " + s.bad, s.key, inf, inf, s.detail + Named(s.detail), torn);
        continue;
      }
      for (const auto& [what, id] : {std::pair<std::string, MpIdentity>{"Tag", s.tag}, {"Pic", s.pic}, {"Note", s.note}}) {
        ++result_.values_checked;
        std::string detail;
        std::string cls = what == "Tag" ? CheckValue(s.key, id, inf, inf, &detail)
                                        : CheckStored(s.key, id, inf, inf, what, &detail);
        if (cls == "stale value") cls = "acknowledged write lost";
        if (cls == "deleted record read") cls = "deleted record back";
        if (!cls.empty()) Finding("file: " + cls, s.key, inf, inf, detail, torn);
      }
      // At rest a record's values are of one write (or, after a change of
      // its key, Pic and Note of one write before).
      if ((s.pic.key == s.key && IdText(s.tag) != IdText(s.pic)) || ValueIdText(s.pic) != ValueIdText(s.note))
        Finding("file: Tag, Pic and Note of two writes", s.key, inf, inf,
                "Tag " + IdText(s.tag) + ", Pic " + ValueIdText(s.pic) + ", Note " + ValueIdText(s.note), torn);
    }
    for (const auto& [key, list] : candidates_)
      if (held.count(key) == 0 && !MayBeAbsent(key, inf, inf))
        Finding("file: acknowledged record missing", key, inf, inf, "", torn);
  }

  // Appends every operation of the round, in the order they began, and the
  // kills to the trace file: what a finding's reproduction starts from.
  void Trace() const {
    std::vector<const Op*> list;
    for (const auto& [id, op] : ops_)
      if (op.status != Op::kSent && op.status != Op::kLost) list.push_back(&op);
    std::sort(list.begin(), list.end(), [](const Op* x, const Op* y) { return x->start < y->start; });
    std::ofstream out(o_.trace, std::ios::app);
    out << "==== seed " << o_.seed << " round " << number_ << " (KST_MPFUZZ_SEED=" << o_.seed
        << " KST_MPFUZZ_FIRST_ROUND=" << number_ << " KST_MPFUZZ_ROUNDS=1 KST_MPFUZZ_SCRIPT=<these lines>)\n";
    static const char* const kStatus[] = {"sent", "begun", "committed", "refused", "in flight", "lost"};
    for (const Op* op : list) {
      const Actor& a = actors_[static_cast<size_t>(op->actor)];
      out << "op " << op->actor << " " << CommandOf(*op) << " # " << Ms(op->start) << " to " << Ms(op->end)
          << " ms " << RoleName(a.role) << " writer " << op->writer << " [" << kStatus[op->status];
      for (const int64_t r : op->rows) out << " " << r;
      out << (op->status == Op::kRefused ? " " + op->code : "") << "]";
      if (op->scan) {
        out << " found";
        for (const auto& [key, rest] : op->seen) out << " " << key << (rest[0] == 'F' ? "!" : "");
      }
      out << "\n";
    }
  }

  void Find(const std::string& cls, const std::string& detail, bool lenient) {
    auto& counts = lenient ? result_.noted : result_.findings;
    const int64_t n = ++counts[cls];
    if (n <= 3) {
      std::string& text = result_.examples[(lenient ? "noted: " : "") + cls];
      text += "---- [" + std::string(lenient ? "noted: " : "") + cls + "] seed " +
              std::to_string(o_.seed) + " round " + std::to_string(number_) + "\n" + detail + "\n";
    }
  }

  const MpOptions& o_;
  MpResult& result_;
  int number_;
  std::mt19937 random_;
  std::string path_;
  int64_t t0_ = 0;
  std::vector<Actor> actors_;
  int writers_ = 0;
  int writers_started_ = 0;
  int next_op_ = 1000;
  int sent_ = 0;  // operations the round sent to its processes at random
  int round_restructures_ = 0;
  int round_index_changes_ = 0;
  int64_t last_output_ = 0;  // when a process last wrote a line
  int quiet_for_ = -1;
  std::map<int, Op> ops_;
  std::vector<int> unexpected_;  // operations refused for no reason contention gives
  int64_t first_cut_ = kNever;
  bool cut_ = false;
  bool final_read_ = false;
  std::vector<MpSeen> final_;
  std::map<int, std::vector<Candidate>> candidates_;
  std::map<int, std::vector<int64_t>> dominators_end_;
  std::map<int, std::vector<int64_t>> dominators_start_;
};

}  // namespace

MpOptions MpOptions::FromEnvironment() {
  MpOptions o;
  auto number = [](const char* name, auto& field) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') field = static_cast<std::remove_reference_t<decltype(field)>>(std::stod(v));
  };
  number("KST_MPFUZZ_SEED", o.seed);
  number("KST_MPFUZZ_ROUNDS", o.rounds);
  number("KST_MPFUZZ_FIRST_ROUND", o.first_round);
  number("KST_MPFUZZ_SECONDS", o.seconds);
  number("KST_MPFUZZ_OPERATIONS", o.operations);
  number("KST_MPFUZZ_RECORDS", o.records);
  number("KST_MPFUZZ_EDITORS", o.editors);
  number("KST_MPFUZZ_SQL_WRITERS", o.sql_writers);
  number("KST_MPFUZZ_READERS", o.readers);
  int deletes = o.deletes ? 1 : 0;
  number("KST_MPFUZZ_DELETES", deletes);
  o.deletes = deletes != 0;
  int transactions = o.sql_transactions ? 1 : 0;
  number("KST_MPFUZZ_SQL_TRANSACTIONS", transactions);
  o.sql_transactions = transactions != 0;
  int restructurer = o.restructurer ? 1 : 0;
  number("KST_MPFUZZ_RESTRUCTURER", restructurer);
  o.restructurer = restructurer != 0;
  int indexer = o.indexer ? 1 : 0;
  number("KST_MPFUZZ_INDEXER", indexer);
  o.indexer = indexer != 0;
  number("KST_MPFUZZ_KILL_EVERY_OPS", o.kill_every_ops);
  number("KST_MPFUZZ_SLOW_WRITE_US", o.slow_write_us);
  if (const char* plant = std::getenv("KST_MPFUZZ_PLANT")) o.plant = plant;
  if (const char* trace = std::getenv("KST_MPFUZZ_TRACE")) o.trace = trace;
  if (const char* script = std::getenv("KST_MPFUZZ_SCRIPT")) o.script = script;
  o.known = MpKnownShapes::FromEnvironment();
  return o;
}

int64_t MpResult::Findings() const {
  int64_t n = 0;
  for (const auto& [k, v] : findings) n += v;
  return n;
}

std::string MpResult::Report(const MpOptions& options) const {
  std::ostringstream out;
  out << "seed " << options.seed << ": rounds " << rounds << ", operations " << operations << ", commits " << commits
      << ", refusals " << refusals << ", restructures " << restructures << ", index changes " << index_changes
      << ", key changes " << key_changes
      << ", kills " << kills << " (" << kills_busy
      << " inside an operation), overlapped operations " << overlaps << ", values checked " << values_checked << ", rounds asking for repair " << cut_rounds
      << ", findings " << Findings() << "\n";
  out << "shapes left out: " << options.known.ExcludedNames() << "\n";
  for (const auto& [k, v] : findings) out << "  " << v << "  finding  " << k << "\n";
  for (const auto& [k, v] : noted) out << "  " << v << "  noted  " << k << "\n";
  for (const auto& [k, v] : refused_by_code) out << "  " << v << "  refused  " << k << "\n";
  for (const auto& [k, v] : examples) out << v;
  return out.str();
}

MpResult RunMultiProcessRandom(const MpOptions& options, const std::string& folder) {
  MpResult result;
  const auto start = std::chrono::steady_clock::now();
  for (int r = options.first_round; r < options.first_round + options.rounds; ++r) {
    if (options.seconds > 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > options.seconds)
      break;
    Round(options, result, r, folder).Run();
  }
  return result;
}

}  // namespace kst::test
