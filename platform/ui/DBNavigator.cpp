#include "platform/ui/DBNavigator.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <algorithm>
#include <exception>

#include "platform/rtl/WindowInterface.h"

namespace platform {

class TDBNavigator::Link : public TDataLink {
 public:
  explicit Link(TDBNavigator& navigator) : navigator_(navigator) {}

 protected:
  void ActiveChanged() override { navigator_.UpdateButtons(); }
  void EditingChanged() override { navigator_.UpdateButtons(); }
  void DataSetChanged() override { navigator_.UpdateButtons(); }

 private:
  TDBNavigator& navigator_;
};

namespace {

struct ButtonKind {
  const char* name;
  const char* glyph;
};
// In the order of TNavigateBtn.
constexpr ButtonKind kButtons[kNavigateBtnCount] = {
    {"First", "|<"}, {"Prior", "<"},        {"Next", ">"},         {"Last", ">|"},        {"Insert", "+"},
    {"Delete", "-"}, {"Edit", "\u270e"}, {"Post", "\u2713"}, {"Cancel", "\u2717"}, {"Refresh", "\u21bb"},
};

int IndexOf(TNavigateBtn which) { return static_cast<int>(which); }

}  // namespace

TDBNavigator::TDBNavigator(std::initializer_list<TNavigateBtn> visible, QWidget* parent)
    : QWidget(parent), link_(std::make_unique<Link>(*this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    const auto which = static_cast<TNavigateBtn>(i);
    if (visible.size() != 0 && std::find(visible.begin(), visible.end(), which) == visible.end()) continue;
    auto* button = new QPushButton(QString::fromUtf8(kButtons[i].glyph), this);
    button->setObjectName(QString::fromUtf8(kButtons[i].name));
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, which] { BtnClick(which); });
    buttons_[static_cast<size_t>(i)] = button;
  }
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() { link_->SetDataSource(nullptr); }

TDataSource* TDBNavigator::DataSource() const { return link_->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

QPushButton* TDBNavigator::Button(TNavigateBtn which) const { return buttons_[static_cast<size_t>(IndexOf(which))]; }

void TDBNavigator::BtnClick(TNavigateBtn which) {
  TDataSet* ds = link_->DataSet();
  if (ds == nullptr || !link_->Active()) return;
  try {
    switch (which) {
      case TNavigateBtn::nbFirst: ds->First(); break;
      case TNavigateBtn::nbPrior: ds->Prior(); break;
      case TNavigateBtn::nbNext: ds->Next(); break;
      case TNavigateBtn::nbLast: ds->Last(); break;
      case TNavigateBtn::nbInsert: ds->Insert(); break;
      case TNavigateBtn::nbDelete:
        if (!OnConfirmDelete || OnConfirmDelete()) ds->Delete();
        break;
      case TNavigateBtn::nbEdit: ds->Edit(); break;
      case TNavigateBtn::nbPost: ds->Post(); break;
      case TNavigateBtn::nbCancel: ds->Cancel(); break;
      case TNavigateBtn::nbRefresh: ds->Refresh(); break;
    }
  } catch (const std::exception& error) {
    UpdateButtons();
    Windows().ShowException(error);
  }
}

void TDBNavigator::UpdateButtons() {
  TDataSet* ds = link_->DataSet();
  const bool active = ds != nullptr && link_->Active();
  bool at_first = true, at_last = true, can_modify = false, editing = false, empty = true;
  if (active) {
    can_modify = ds->CanModify();
    editing = link_->Editing();
    empty = ds->IsEmpty();
    // Bof and Eof say only that a move met an end; the record number also
    // knows a record that was reached from inside (a click on the first row).
    const int32_t rec_no = ds->State() == dsInsert ? -1 : ds->RecNo();
    at_first = ds->Bof() || rec_no == 1;
    at_last = ds->Eof() || (rec_no > 0 && rec_no >= ds->RecordCount());
  }
  const bool enabled[kNavigateBtnCount] = {
      active && !at_first,                // first
      active && !at_first,                // prior
      active && !at_last,                 // next
      active && !at_last,                 // last
      active && can_modify,               // insert
      active && can_modify && !empty,     // delete
      active && can_modify && !editing,   // edit
      active && can_modify && editing,    // post
      active && can_modify && editing,    // cancel
      active && can_modify,               // refresh
  };
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i] != nullptr) buttons_[i]->setEnabled(enabled[i]);
}

}  // namespace platform
