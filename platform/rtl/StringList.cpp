/*
 * Builds TStringList on a vector of strings. Put, Insert and Delete check the index through
 * CheckIndex before Changing, so a bad index raises without firing either event, and Clear on an
 * empty list fires nothing. Changing and Changed stay silent while update_count_ is above zero.
 * Assign, AddStrings and SetText wrap their work in BeginUpdate/EndUpdate, ending the update in a
 * catch before they rethrow.
 */
#include "platform/rtl/StringList.h"

#include "platform/rtl/Collation.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

namespace platform {

void TStringList::CheckIndex(int index, int limit) const {
  if (index < 0 || index > limit) throw EListError(Format("List index out of bounds (%d)", {index}));
}

const std::string& TStringList::operator[](int index) const {
  CheckIndex(index, Count() - 1);
  return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::string value) {
  CheckIndex(index, Count() - 1);
  Changing();
  items_[static_cast<size_t>(index)] = std::move(value);
  Changed();
}

int TStringList::Add(std::string value) {
  Insert(Count(), std::move(value));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string value) {
  // The limit is Count, not Count - 1, so index Count appends; Add relies on that.
  CheckIndex(index, Count());
  Changing();
  items_.insert(items_.begin() + index, std::move(value));
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count() - 1);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int TStringList::IndexOf(std::string_view value) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i], value)) return static_cast<int>(i);
  return -1;
}

void TStringList::Assign(const TStringList& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    AddStrings(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::AddStrings(const TStringList& source) {
  BeginUpdate();
  try {
    // Loops over a copy of the source's items, so AddStrings(*this) doubles the list rather than
    // walking a vector that grows under it.
    for (const std::string& s : std::vector<std::string>(source.items_)) Add(s);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& s : items_) {
    text += s;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) {
        Add(std::string(text.substr(start)));
        break;
      }
      Add(std::string(text.substr(start, end - start)));
      start = end + 1;
      // A CR followed at once by LF is one break: "a\r\n\r\nb" yields "a", "" and "b".
      if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::BeginUpdate() {
  if (update_count_++ == 0 && OnChanging) OnChanging();
}

void TStringList::EndUpdate() {
  // An unmatched EndUpdate is ignored, so the count cannot go negative.
  if (update_count_ == 0) return;
  if (--update_count_ == 0 && OnChange) OnChange();
}

void TStringList::Changing() {
  if (update_count_ == 0 && OnChanging) OnChanging();
}

void TStringList::Changed() {
  if (update_count_ == 0 && OnChange) OnChange();
}

}  // namespace platform
