// The random multi-process test: the random-query test's counterpart for
// processes sharing one multi-user database file.
//
// A round makes a new file with the table Docs(ID, Ver, Tag, Pic BLOB),
// unique on ID and indexed on Tag, and starts real processes on it (this
// test executable again, tests/support/ChildProcess.h), each playing one
// role for the round:
//   editor       Edit/Post, Append and Delete through the table component;
//   SQL writer   INSERT, UPDATE and DELETE through the query component, in
//                transactions ended by COMMIT or ROLLBACK, or alone;
//   restructurer ALTER TABLE Docs ADD/DROP (Extra INTEGER), or the same
//                change through the table component's restructure;
//   reader       scans through the table component (natural order, either
//                index, a record found by key) and SELECTs (all, by key).
// The parent sends each process its operations, drawn from one seed, and
// kills processes (SIGKILL), busy or idle, starting each again at once as a
// new writer. A round is an amount of work, not a time: it sends a fixed
// count of operations and kills after counts of operations drawn from the
// seed, so that a slower machine does the same work, only more slowly. What
// it shows, that processes worked at once and that kills cut operations, is
// counted from what happened (MpResult::overlaps, kills_busy).
//
// Every value carries the identity of the write that made it: Tag is
// "k<record> w<writer> u<unit>.<write>", Ver is unit * 8 + write, and Pic
// (48 bytes to 120 KB, so that values lie on shared pages, on pages of
// their own and on several pages) starts with the same head and its size,
// then bytes drawn from the identity. A process reports each operation over
// its pipe before it starts and again after its commit returned ("B", then
// "C" with the rows each write changed, or "R" with the refusal); a line a
// process wrote survives its kill in the pipe. Times are read from the
// machine's monotonic clock, which all processes share.
//
// A reader checks each value it reads against its own identity (the head
// names this record, the bytes are the identity's, Tag and Ver agree) and
// reports the identity. After the round the parent opens the file (and
// repairs it when it asks), and checks:
//   - every value read was made by a write that committed, or whose commit
//     was in flight when its writer was killed, and no write had replaced
//     it before the read began (a write W replaces V when W committed, was
//     acknowledged, and began after V's commit returned, or after V's
//     writer was killed);
//   - a record a write had made and no delete had begun to remove was found
//     by every read and every UPDATE, edit and DELETE of it, and a change
//     by key found no record a delete had removed and changed one record;
//   - the table ends holding, for every record, a value no acknowledged
//     commit replaced (nothing acknowledged was lost, nothing deleted came
//     back, nothing rolled back is there);
//   - both indexes and a SELECT by key find exactly the records a full scan
//     finds; the table list holds Docs alone; every record and value stands
//     on pages the maps hold in use, none shared (PageOwners.h); and the
//     file, once repaired, no longer asks for repair.
// A read that ended after a commit cut by a kill had begun, in a round whose
// file then asked for repair, is counted apart ("after a cut commit"): the
// file stays torn for every process until it is repaired (README). So is a
// record whose Tag and Pic a read found of two writes: opening a BLOB reads
// its record again, so the value may be newer than the record's fields
// read before (or gone, when a delete removed the record in between). A
// read holds the table's read lock for one record at a time, so a scan in
// Tag order may also meet a record that a commit during the scan moved in
// that order twice, or not at all: such a record is counted apart too.
//
// A round with a finding can be kept (MpOptions::trace) as the list of its
// operations in the order they began, and played back one operation at a
// time (MpOptions::script): a finding that the list reproduces so is no
// race, and cutting lines from the list while it still reproduces leaves a
// reproduction of a few operations.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace kst::test {

// Operation shapes known to fail on this engine: while a shape's switch is
// on, the run leaves it out (or, for a refusal, does not count it as a
// finding), so that the short run stays quiet about faults already known.
// Each is switched back on (`open` false) once its fault is mended; its
// entry stays, ready for a fault of that shape found again.
// KST_MPFUZZ_KNOWN_SHAPES=1 plays every shape; =name,name the named ones;
// KST_MPFUZZ_LEAVE_OUT=name,name leaves the named ones out.
enum class MpKnownShape {
  // Processes that stay connected while other processes commit (mended:
  // a by-index step from a record whose place another commit gave to a
  // record of another key goes on from the key it stood on; it had passed
  // over records or ended). An editor's Locate by key was once seen to find
  // a record another process had deleted, whose place a record inserted in
  // the same commit took, and its Post wrote into that record; no run has
  // shown it since. Left out, every process connects anew before each
  // operation, so it starts with no page of the file cached.
  kProcessesStayConnected,
  // An operation that other processes' commits reach while it runs: a scan
  // (natural order, by index or SELECT), or an edit between its Locate and
  // its Post. Each read holds the table's read lock for that read only, so
  // a scan may miss a record that a commit inserted or moved behind it,
  // meet one twice, and read a record's BLOB newer than its fields, or none
  // when the record was deleted in between: the checks allow exactly that.
  // Mended: Next from a record another process deleted finds the record
  // after it, also after reading that record's BLOB; a BLOB opened for a
  // record whose place another process gave to a record of another unique
  // key reads nothing, where it gave that record's value. Left out, a read
  // holds the table's read lock through its whole scan, and an edit holds
  // the write lock from before its Locate to after its Post.
  kOperationsAcrossOtherCommits,
  // A read refused with 20236 "Database is locked" (mended: the header lock
  // inside the read of a value of several pages is waited for). Left out,
  // that refusal is counted as a refusal.
  kReadRefusedDatabaseLocked,
  // A restructure while other processes work on the table (mended: the
  // restructure holds the table exclusively and puts the new table in
  // place in one commit; the others wait or are refused). Left out, the
  // parent lets the other processes finish their operations and waits with
  // the next ones until the restructure is done.
  kRestructureWhileOthersWork,
  // A restructurer killed in the middle of a restructure (mended: the next
  // open finishes or undoes it from its journal). Left out, the
  // restructurer is killed only between its operations.
  kKillDuringRestructure,
  kCount
};

struct MpKnownShapeInfo {
  MpKnownShape shape;
  const char* name;
  bool open;  // still failing: left out unless asked for
};
inline constexpr MpKnownShapeInfo kMpKnownShapes[] = {
    {MpKnownShape::kProcessesStayConnected, "processes_stay_connected", false},
    {MpKnownShape::kOperationsAcrossOtherCommits, "operations_across_other_commits", false},
    {MpKnownShape::kReadRefusedDatabaseLocked, "read_refused_database_locked", false},
    {MpKnownShape::kRestructureWhileOthersWork, "restructure_while_others_work", false},
    {MpKnownShape::kKillDuringRestructure, "kill_during_restructure", false},
};
static_assert(sizeof kMpKnownShapes / sizeof kMpKnownShapes[0] == static_cast<size_t>(MpKnownShape::kCount));

class MpKnownShapes {
 public:
  // Every shape still failing left out.
  static MpKnownShapes All() {
    MpKnownShapes k;
    for (const MpKnownShapeInfo& info : kMpKnownShapes) k.excluded_[static_cast<size_t>(info.shape)] = info.open;
    return k;
  }
  // None left out.
  static MpKnownShapes None() { return MpKnownShapes(); }
  // All, less those KST_MPFUZZ_KNOWN_SHAPES names ("1": every one), and
  // with those KST_MPFUZZ_LEAVE_OUT names (to tell a shape's findings from
  // the others').
  static MpKnownShapes FromEnvironment() {
    MpKnownShapes k = All();
    auto named = [](const char* variable, const MpKnownShapeInfo& info) {
      const char* v = std::getenv(variable);
      const std::string names = v != nullptr ? v : "";
      return names == "1" || ("," + names + ",").find("," + std::string(info.name) + ",") != std::string::npos;
    };
    for (const MpKnownShapeInfo& info : kMpKnownShapes) {
      if (named("KST_MPFUZZ_KNOWN_SHAPES", info)) k.excluded_[static_cast<size_t>(info.shape)] = false;
      if (named("KST_MPFUZZ_LEAVE_OUT", info)) k.excluded_[static_cast<size_t>(info.shape)] = true;
    }
    return k;
  }
  bool Excludes(MpKnownShape shape) const { return excluded_[static_cast<size_t>(shape)]; }
  // The names of the shapes left out, for the report.
  std::string ExcludedNames() const {
    std::string out;
    for (const MpKnownShapeInfo& info : kMpKnownShapes)
      if (Excludes(info.shape)) out += (out.empty() ? "" : ",") + std::string(info.name);
    return out.empty() ? "none" : out;
  }

 private:
  std::array<bool, static_cast<size_t>(MpKnownShape::kCount)> excluded_{};
};

struct MpOptions {
  uint32_t seed = 20261214;
  int rounds = 2;
  int first_round = 0;     // the rounds are numbered from here (a round's plan follows from the seed and its number)
  double seconds = 0;      // no round starts after this many seconds (0: no limit)
  // The operations a round sends, however long they take (more when no
  // restructure of the round has committed yet, up to twice as many).
  int operations = 150;
  int records = 10;        // the records the table starts with
  int editors = 2;
  int sql_writers = 2;
  bool sql_transactions = true;  // SQL writers also run transactions (else statements alone)
  bool deletes = true;           // writers also delete records
  int readers = 1;
  bool restructurer = true;
  // The mean count of operations sent between two kills (0: none). Three
  // kills in four hit a process inside an operation it has begun, the
  // fourth one that stands idle.
  int kill_every_ops = 25;
  int slow_write_us = 200;  // each page write of a process takes this much longer
  MpKnownShapes known = MpKnownShapes::All();
  // A fault the processes plant, to show that the checks find it
  // ("foreign-value", "unsaved-commit"; empty: none).
  std::string plant;
  // A file that receives every operation of each round with a finding, as
  // lines "op <process> <command> # <when and how it ended>".
  std::string trace;
  // A file of such lines to play instead of the random operations: each is
  // sent to its process when the one before has ended, no process is
  // killed (a finding's reproduction, played in the order the operations
  // began; the round's seed and number make the same starting file).
  std::string script;
  // The defaults with the KST_MPFUZZ_* variables the test's header names.
  static MpOptions FromEnvironment();
};

// What a run found, with its figures.
struct MpResult {
  int64_t rounds = 0;
  int64_t operations = 0;   // operations sent to the processes
  int64_t commits = 0;      // operations acknowledged as committed
  int64_t refusals = 0;     // operations refused or rolled back (planned rollbacks included)
  int64_t restructures = 0; // restructures that committed
  int64_t kills = 0;
  int64_t kills_busy = 0;   // of them, kills of a process inside an operation
  // Operations that another process's operation overlapped (begun before
  // it ended and ended after it began).
  int64_t overlaps = 0;
  int64_t values_checked = 0;
  int64_t cut_rounds = 0;   // rounds whose file asked for repair
  std::map<std::string, int64_t> findings;  // faults, by class
  // What the README or the design explains, by class, not counted as
  // faults: reads after a cut commit, a record's fields read at two moments.
  std::map<std::string, int64_t> noted;
  std::map<std::string, int64_t> refused_by_code;
  std::map<std::string, std::string> examples;  // the first few of each class
  int64_t Findings() const;
  std::string Report(const MpOptions& options) const;
};

// Runs options.rounds rounds in `folder` (one file per round).
MpResult RunMultiProcessRandom(const MpOptions& options, const std::string& folder);

// The child's side: plays KST_CHILD_OP "mp-actor" (kNotMyChildOp for any
// other operation).
int MpActorChild();

}  // namespace kst::test
