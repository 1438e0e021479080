#include "platform/rtl/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Exception.h"

namespace platform {
namespace {

std::vector<std::string>* g_log = nullptr;

class Probe : public TComponent {
 public:
  explicit Probe(TComponent* owner, std::string tag) : TComponent(owner), tag_(std::move(tag)) {}
  ~Probe() override {
    if (g_log) g_log->push_back("free " + tag_);
  }
  TComponent* watched = nullptr;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove && c == watched) watched = nullptr;
    if (g_log) g_log->push_back(tag_ + (op == opInsert ? " +" : " -"));
  }
  void Loaded() override {
    if (g_log) g_log->push_back(tag_ + " loaded");
  }

 private:
  std::string tag_;
};

TEST(Component, OwnerFreesItsComponentsLastFirstExactlyOnce) {
  std::vector<std::string> log;
  g_log = &log;
  {
    Probe form(nullptr, "form");
    auto* a = new Probe(&form, "a");
    new Probe(&form, "b");
    auto* c = new Probe(&form, "c");
    EXPECT_EQ(form.ComponentCount(), 3);
    EXPECT_EQ(a->Owner(), &form);
    delete c;  // a component freed directly leaves its owner first
    EXPECT_EQ(form.ComponentCount(), 2);
    log.clear();
  }
  g_log = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"free form", "free b", "free a"}));
}

TEST(Component, InsertAndRemoveReachTheOwnerAndItsComponents) {
  std::vector<std::string> log;
  g_log = &log;
  {
    Probe form(nullptr, "form");
    new Probe(&form, "a");
    log.clear();
    auto* b = new Probe(&form, "b");
    delete b;
    // Probe logs after the base has passed the notification on.
    EXPECT_EQ(log, (std::vector<std::string>{"a +", "form +", "free b", "a -", "form -"}));
  }
  g_log = nullptr;
}

TEST(Component, FreeNotificationClearsTheFollowersPointer) {
  Probe session(nullptr, "s");
  auto* database = new Probe(nullptr, "db");
  session.watched = database;
  database->FreeNotification(&session);
  delete database;
  EXPECT_EQ(session.watched, nullptr);
  // The link is two-way: a follower that goes first is forgotten.
  Probe target(nullptr, "t");
  {
    Probe follower(nullptr, "f");
    target.FreeNotification(&follower);
  }
}

TEST(Component, NamesAreIdentifiersUniqueWithinTheOwner) {
  Probe form(nullptr, "form");
  auto* a = new Probe(&form, "a");
  auto* b = new Probe(&form, "b");
  a->SetComponentName("tBrumvest");
  EXPECT_EQ(form.FindComponent("TBRUMVEST"), a);
  try {
    b->SetComponentName("tbrumvest");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "A component named tbrumvest already exists");
  }
  EXPECT_THROW(b->SetComponentName("1st"), Exception);
  EXPECT_THROW(b->SetComponentName("a b"), Exception);
  b->SetComponentName("_x9");
  EXPECT_EQ(b->Name(), "_x9");
}

TEST(Component, LoadingStateAndLoaded) {
  std::vector<std::string> log;
  g_log = &log;
  {
    Probe p(nullptr, "p");
    p.BeginLoading();
    EXPECT_TRUE(p.IsLoading());
    p.EndLoading();
    EXPECT_FALSE(p.IsLoading());
    EXPECT_FALSE(p.IsDestroying());
  }
  g_log = nullptr;
  EXPECT_EQ(log[0], "p loaded");
}

}  // namespace
}  // namespace platform
