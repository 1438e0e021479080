// `TKSTMetaObjectDef` and `TKSTMetaObjectDefs`: what every schema definition
// and every list of them has in common.
//
// A table's schema is three lists: fields (FieldDefs.h), indexes
// (IndexDefs.h) and constraints (ConstraintDefs.h). The same objects describe
// a table being created, travel from the component layer to the engine, sit
// in every open table's managers and are written into the table's metadata
// file, so their stored forms are part of the database file format.
//
// Every definition starts with the same stored part (SchemaStream.h for the
// name form):
//   name (short text, codes 10164 / 10166 length, 10165 / 10167 characters)
//   ObjectID int32 (10168 / 10169)
// (write code / read code). The auxiliary text and integer are copied by
// Assign but never stored.
//
// A list owns its items and keeps them in the order they were added; it
// keeps no sort order. Names compare case-insensitively (both sides through
// the locale's upper-case mapping); a long list finds them through an index
// by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "platform/rtl/Stream.h"

namespace kst {

class TKSTMetaObjectDefs;

class TKSTMetaObjectDef {
 public:
  TKSTMetaObjectDef() = default;
  virtual ~TKSTMetaObjectDef() = default;
  TKSTMetaObjectDef(const TKSTMetaObjectDef&) = delete;  // copy with Assign
  TKSTMetaObjectDef& operator=(const TKSTMetaObjectDef&) = delete;

  // A name holds at most 255 characters; a longer one is cut there, as the
  // stored form can hold no more.
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);

  // Writes / reads the definition's whole stored form; here the common part.
  virtual void SaveToStream(platform::TStream& stream) const;
  virtual void LoadFromStream(platform::TStream& stream);

  int32_t ObjectID = -1;  // the object's id in the database; -1 when not assigned
  std::string AuxText;    // copied, never stored
  int32_t AuxInteger = -1;

 protected:
  // Copies the common part (name, id and the two auxiliary fields).
  void AssignBase(const TKSTMetaObjectDef& source);

 private:
  friend class TKSTMetaObjectDefs;
  // Every change of the name goes through here, so that the list holding
  // the definition keeps its name index current.
  void SetNameText(std::string name, std::string upper_name);

  std::string name_;
  std::string upper_name_;  // name_ through the locale's upper-case mapping, for lookups
  TKSTMetaObjectDefs* owner_ = nullptr;  // the list holding the definition
};

class TKSTMetaObjectDefs {
 public:
  TKSTMetaObjectDefs() = default;
  virtual ~TKSTMetaObjectDefs() = default;
  TKSTMetaObjectDefs(const TKSTMetaObjectDefs&) = delete;
  TKSTMetaObjectDefs& operator=(const TKSTMetaObjectDefs&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }

  // Position moves; an index outside the list raises platform::EListError.
  void Delete(int32_t index);  // frees the item
  void Move(int32_t from, int32_t to);
  void Clear();

  // Position of the first item of that name (case-insensitive) or -1.
  int32_t IndexOfName(std::string_view name) const;
  int32_t IndexOfID(int32_t id) const;

  // Creates an item of the list's own class, adds it and answers it. A list
  // whose items are not all of one class has none: 30339.
  virtual TKSTMetaObjectDef* InternalAddCreated();

  virtual void SaveToStream(platform::TStream& stream) const = 0;
  virtual void LoadFromStream(platform::TStream& stream) = 0;

  int32_t LoadedCount = 0;  // the count the last LoadFromStream read

 protected:
  virtual const char* ClassName() const = 0;

  // Inline: record operations reach their field definitions through it.
  TKSTMetaObjectDef* Item(int32_t index) const {
    if (index < 0 || index >= GetCount()) RaiseIndexOutOfBounds(index);
    return items_[static_cast<size_t>(index)].get();
  }
  TKSTMetaObjectDef* AddItem(std::unique_ptr<TKSTMetaObjectDef> item);
  void InsertItem(int32_t index, std::unique_ptr<TKSTMetaObjectDef> item);
  void ReplaceItem(int32_t index, std::unique_ptr<TKSTMetaObjectDef> item);

  // Clear, then for each source item: 10424 "Duplicate field name %s" when
  // an item of that name is already here, else a new item (InternalAddCreated)
  // assigned from it. A list assigned to itself stays as it is.
  template <class Def>
  void AssignFrom(const TKSTMetaObjectDefs& source) {
    if (&source == this) return;
    Clear();
    items_.reserve(source.items_.size());
    for (int32_t i = 0; i < source.GetCount(); ++i) {
      const auto& from = static_cast<const Def&>(*source.Item(i));
      CheckNoDuplicate(from);
      static_cast<Def*>(InternalAddCreated())->Assign(from);
    }
  }

  // The common list form: int32 count (written under `count_error`), then
  // each item. Loading (count read under kErrDefListCountRead) clears the
  // list and adds each item once it has loaded completely; nothing is
  // allocated ahead for the count, so a count beyond what the stream holds
  // ends in the read code of the first item the stream ends in, and the
  // items before it stay.
  void SaveItems(platform::TStream& stream, const TKSTError& count_error,
                 const std::vector<const TKSTMetaObjectDef*>& items) const;
  template <class Def>
  void LoadItems(platform::TStream& stream) {
    const int32_t count = LoadCount(stream);
    for (int32_t i = 0; i < count; ++i) {
      auto item = std::make_unique<Def>();
      item->LoadFromStream(stream);
      AddItem(std::move(item));
    }
  }
  // Clears the list and reads its count (a negative one is refused).
  int32_t LoadCount(platform::TStream& stream);

 private:
  friend class TKSTMetaObjectDef;
  void CheckIndex(int32_t index, bool allow_end) const;
  [[noreturn]] static void RaiseIndexOutOfBounds(int32_t index);
  void CheckNoDuplicate(const std::string& name) const;
  // The same for an item's name, whose upper-case form it already holds.
  void CheckNoDuplicate(const TKSTMetaObjectDef& item) const;
  // IndexOfName for a name already in its upper-case form.
  int32_t IndexOfUpperName(const std::string& upper_name) const;

  // The name index: a list of kIndexedCount items or more (a result of
  // thousands of columns, say) finds a name by its upper-case form at once
  // instead of comparing it with every item. It is kept current by every
  // change of the list and of an item's name, so lookups only read it; a
  // shorter list has none and is searched in order.
  static constexpr int32_t kIndexedCount = 32;
  struct NameSlot {
    int32_t first;  // the first item of the name
    int32_t count;  // how many items carry it
  };
  void Reindex();
  void IndexLast();
  void Renamed(const TKSTMetaObjectDef& item, const std::string& old_upper_name);

  std::vector<std::unique_ptr<TKSTMetaObjectDef>> items_;
  std::unordered_map<std::string, NameSlot> by_name_;  // empty below kIndexedCount
};

// Typed access for a list whose items are all `Def`s.
template <class Def>
class TKSTMetaObjectDefsOf : public TKSTMetaObjectDefs {
 public:
  Def* GetItem(int32_t index) const { return static_cast<Def*>(Item(index)); }
  // Replaces (and frees) the item at `index`.
  void SetItem(int32_t index, std::unique_ptr<Def> item) { ReplaceItem(index, std::move(item)); }
  // Appends; the list takes ownership.
  Def* Add(std::unique_ptr<Def> item) { return static_cast<Def*>(AddItem(std::move(item))); }
  void Insert(int32_t index, std::unique_ptr<Def> item) { InsertItem(index, std::move(item)); }

  Def* FindByName(std::string_view name) const {
    const int32_t i = IndexOfName(name);
    return i < 0 ? nullptr : GetItem(i);
  }
  Def* FindByID(int32_t id) const {
    const int32_t i = IndexOfID(id);
    return i < 0 ? nullptr : GetItem(i);
  }
};

}  // namespace kst
