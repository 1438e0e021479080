// Fuzz target: B-tree and page-directory pages from arbitrary bytes.
//
// Byte 0 picks the tree (bit 0 set: a table index of one INTEGER column with
// RecordID values; clear: a page directory), bytes 1-4 are a search key
// (int32), the rest are the pages, 96 bytes each without a page header,
// page 0 the root. Every operation either works or is refused with one of
// the B-tree layer's codes; none may crash, read outside a page or hang. A
// tree that passes the integrity check walks the same entries forward and
// backward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/btree/BTreeErrors.h"
#include "engine/storage/btree/BTreePage.h"
#include "engine/storage/btree/PageDirectory.h"
#include "engine/storage/btree/RecordKeyRef.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/FakeKeyTable.h"
#include "tests/support/MapPageManager.h"

namespace {

constexpr uint16_t kPageSize = 96;
constexpr int32_t kMaxPages = 64;
constexpr kst::TKSTSessionID kSession = 0;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Refused(const std::function<void()>& f) {
  static const std::set<int32_t> codes = {20025, 20026, 20028, 20029, 20030, 20031, 20032, 20033, 20034,
                                          20035, 20036, 20041, 20099, 20100, 20101, 20102, 20103, 20104,
                                          20105, 20106, 20107, 20108, 20110, 20111, 20112, 20113, 20114,
                                          20194, 20292};
  try {
    f();
    return false;
  } catch (const kst::EKSTException& e) {
    Check(codes.count(e.NativeErrorCode()) == 1);
    return true;
  }
}

using Entry = std::vector<uint8_t>;

// Every entry (key and value bytes) from one end to the other.
std::vector<Entry> Walk(kst::TKSTPageManager& m, kst::TKSTBTreeKeyRef& ref, bool forward) {
  std::vector<Entry> out;
  kst::TKSTKeyPath path;
  kst::TKSTBTreePage root(&m, &ref);
  root.Load(kSession, 0, 0);
  if (!(forward ? root.GotoFirst(kSession, path) : root.GotoLast(kSession, path))) return out;
  root.Release();
  kst::TKSTPageWalkBound bound(&m);
  do {
    kst::TKSTBTreePage leaf(&m, &ref);
    leaf.Load(kSession, path.Last().PageNo, path.Depth() - 1);
    Check(leaf.IsLeaf() && path.Last().EntryNo >= 0 && path.Last().EntryNo < leaf.Count());
    const uint8_t* e = leaf.GetEntryKey(path.Last().EntryNo);
    out.emplace_back(e, e + ref.KeySize() + ref.ValueSize());
  } while (kst::StepKeyPath(&m, &ref, kSession, path, forward, kst::kErrDirectoryNextEmptyPath,
                            kst::kErrDirectoryNextLink, bound));
  return out;
}

void RunTree(kst::test::MapPageManager& m, kst::TKSTBTreeKeyRef& ref, const uint8_t* key, const uint8_t* value) {
  bool sound = !Refused([&] {
    kst::TKSTBTreePage root(&m, &ref);
    root.Load(kSession, 0, 0);
    kst::TKSTKeyPath path;
    root.CheckIntegrity(kSession, path);
  });
  std::vector<Entry> forward, backward;
  const bool walked_forward = !Refused([&] { forward = Walk(m, ref, true); });
  const bool walked_backward = !Refused([&] { backward = Walk(m, ref, false); });
  const bool walked = walked_forward && walked_backward;
  if (sound && walked) {
    Check(forward.size() == backward.size());
    for (size_t i = 0; i < forward.size(); ++i) Check(forward[i] == backward[backward.size() - 1 - i]);
  }
  for (uint8_t op = 0; op <= 5; ++op)
    for (bool dir : {true, false})
      Refused([&] {
        kst::TKSTBTreePage root(&m, &ref);
        root.Load(kSession, 0, 0);
        kst::TKSTKeyPath path;
        root.Seek(kSession, dir, path, static_cast<kst::TKSTSeekOperator>(op), key);
      });
  // Changes are made and thrown away again.
  Refused([&] {
    kst::TKSTBTreePage root(&m, &ref);
    root.Load(kSession, 0, 0);
    kst::TKSTKeyPath path;
    root.InsertKey(kSession, key, path, value);
    path.Clear();
    root.DeleteKey(kSession, key, path, value);
    path.Clear();
    root.FindKey(kSession, key, path, value);
  });
  Refused([&] {
    kst::TKSTBTreePage root(&m, &ref);
    root.Load(kSession, 0, 0);
    root.FreePages(kSession, true);
  });
  m.CancelChanges(kSession);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 + kPageSize) return 0;
  const bool record_index = (data[0] & 1) != 0;
  uint8_t search[4];
  std::memcpy(search, data + 1, 4);
  kst::test::MapPageManager m(kPageSize, 0);
  const int32_t pages = static_cast<int32_t>(std::min<size_t>((size - 5) / kPageSize, kMaxPages));
  for (int32_t p = 0; p < pages; ++p) {
    m.Store(p, 12, 0);
    std::memcpy(m.Stored(p).data(), data + 5 + p * kPageSize, kPageSize);
  }

  if (record_index) {
    kst::test::FakeKeyTable table;
    table.AddField("K", kst::fkInteger);
    kst::TKSTIndexDef index;
    kst::test::SetIndexColumns(index, {{"K"}});
    kst::TKSTRecordKeyRef ref;
    ref.Setup(index, &table);
    ref.SetValueSize(6);
    const uint8_t key[5] = {0, search[0], search[1], search[2], search[3]};
    const uint8_t value[6] = {search[0], 0, 0, 0, search[1], 0};
    RunTree(m, ref, key, value);
    return 0;
  }

  kst::TKSTPageKeyRef ref;
  const uint8_t value[2] = {1, 0};
  RunTree(m, ref, search, value);
  kst::TKSTBTreeRecordPageIndex dir(&m);
  dir.SetRootPage(0);
  dir.RecordsPerPage = 5;
  const int32_t page_no = static_cast<int32_t>(platform::DecodeInt32(search) % 1000);
  int32_t page = 0, ordinal = 0;
  int64_t rec_no = 0;
  Refused([&] { dir.RecNoToPage(kSession, page, ordinal, search[0]); });
  Refused([&] { dir.PageToRecNo(kSession, page_no, rec_no, 0); });
  Refused([&] { dir.CheckRecordCount(kSession, 0); });
  Refused([&] { dir.FindPageWithFreeSlot(kSession, page); });
  Refused([&] { dir.NextPage(kSession, page_no, page); });
  Refused([&] { dir.AddRecords(kSession, page_no, 1); });
  Refused([&] { dir.RemoveRecord(kSession, page_no); });
  m.CancelChanges(kSession);
  return 0;
}
