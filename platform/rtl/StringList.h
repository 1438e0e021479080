// `TStringList`: the run-time library's ordered list of strings.
//
// Every change (Add, Insert, Delete, Put, Clear, SetText, Assign) fires
// OnChanging before and OnChange after it. BeginUpdate / EndUpdate nest: while
// the count is above zero single changes fire nothing; the outermost
// BeginUpdate fires OnChanging once and the outermost EndUpdate fires OnChange
// once, so a batch of changes is seen as one. IndexOf ignores letter case
// (locale compare), as the library's list did.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TStringList {
 public:
  using TNotifyEvent = std::function<void()>;

  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError "List index out of bounds (%d)" outside 0..Count-1.
  const std::string& operator[](int index) const;
  const std::string& Strings(int index) const { return (*this)[index]; }
  void Put(int index, std::string value);

  int Add(std::string value);
  void Insert(int index, std::string value);  // 0..Count
  void Delete(int index);
  void Clear();
  int IndexOf(std::string_view value) const;
  void Assign(const TStringList& source);
  void AddStrings(const TStringList& source);

  // Lines joined by "\r\n", each line followed by it. Setting splits at CR,
  // LF or CR LF; a last line without a break is kept.
  std::string Text() const;
  void SetText(std::string_view text);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 private:
  void Changing();
  void Changed();
  void CheckIndex(int index, int limit) const;

  std::vector<std::string> items_;
  int update_count_ = 0;
};

}  // namespace platform
