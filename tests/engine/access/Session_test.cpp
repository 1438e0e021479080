// The engine's start and stop and the session components: the default
// session, starting and stopping sessions, names (automatic, duplicate,
// missing), the session list's lookups, session-made database components,
// and components that outlive the engine.
#include "engine/access/Session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/DatabaseErrors.h"
#include "engine/access/Engine.h"
#include "platform/db/DatabaseError.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using test::CodeOf;

std::string DatabaseErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::EDatabaseError& e) {
    return e.what();
  }
  return "(none)";
}

TEST(EngineTest, StartMakesTheDefaultSessionAndStopFreesEverything) {
  EXPECT_EQ(Sessions(), nullptr);
  EXPECT_EQ(DatabaseRegistry(), nullptr);
  {
    TKSTEngine engine;
    ASSERT_NE(DefaultSession(), nullptr);
    EXPECT_EQ(DefaultSession()->SessionName(), "Default");
    EXPECT_TRUE(DefaultSession()->IsDefault());
    EXPECT_FALSE(DefaultSession()->Active());
    EXPECT_EQ(CodeOf([] { GetEngineManager(); }), kErrEngineNotInitialized.code);
    EXPECT_EQ(engine.Registry().Count(), 2u);  // MEMORY and TEMP
    EXPECT_EQ(Sessions()->FindSession(""), DefaultSession());

    auto* extra = new TKSTSession(nullptr);  // freed by the stop
    extra->SetSessionName("Extra");
    extra->SetActive(true);
    EXPECT_TRUE(DefaultSession()->Active());  // started first
    EXPECT_NE(extra->Manager(), DefaultSession()->Manager());
    EXPECT_EQ(GetEngineManager(), DefaultSession()->Manager());
    EXPECT_EQ(Sessions()->Count(), 2);
  }
  EXPECT_EQ(Sessions(), nullptr);
  EXPECT_EQ(DefaultSession(), nullptr);
  EXPECT_EQ(DatabaseRegistry(), nullptr);
  EXPECT_EQ(CodeOf([] { GetEngineManager(); }), kErrEngineNotInitialized.code);
  // A second start after a stop is a fresh engine.
  TKSTEngine again;
  EXPECT_EQ(Sessions()->Count(), 1);
}

TEST(EngineTest, HooksOfUpperLayersRunAtEveryStart) {
  // The hook stays installed for the rest of the process: its counter must
  // outlive the test, as every later engine start runs it.
  static int runs = 0;
  runs = 0;
  InstallEngineStartHook([] { ++runs; });
  { TKSTEngine engine; }
  { TKSTEngine engine; }
  EXPECT_EQ(runs, 2);
}

class SessionTest : public ::testing::Test {
 protected:
  TKSTEngine engine_;
};

TEST_F(SessionTest, StoppingASessionLeavesTheDefaultSessionActive) {
  TKSTSession s(nullptr);
  s.SetSessionName("Second");
  int startups = 0;
  s.OnStartup = [&](TKSTSession&) { ++startups; };
  s.SetActive(true);
  s.SetActive(false);
  EXPECT_EQ(startups, 1);
  EXPECT_FALSE(s.Active());
  EXPECT_TRUE(DefaultSession()->Active());
  EXPECT_EQ(CurrentManager(), DefaultSession()->Manager());
}

TEST_F(SessionTest, NamesAreUniqueIgnoringCaseAndRequiredToStart) {
  TKSTSession a(nullptr);
  a.SetSessionName("Alpha");
  TKSTSession b(nullptr);
  EXPECT_EQ(DatabaseErrorOf([&] { b.SetSessionName("ALPHA"); }), "Duplicate session name 'ALPHA'");
  EXPECT_EQ(DatabaseErrorOf([&] { b.SetActive(true); }), "Session name missing");
  b.SetComponentName("Bsession");
  EXPECT_EQ(DatabaseErrorOf([&] { b.SetActive(true); }), "Bsession: Session name missing");
  a.SetActive(true);
  EXPECT_EQ(DatabaseErrorOf([&] { a.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session");

  EXPECT_EQ(Sessions()->FindSession("alpha"), &a);
  EXPECT_EQ(Sessions()->FindSession("nobody"), nullptr);
  try {
    Sessions()->GetSession("nobody");
    ADD_FAILURE();
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 20002);
    EXPECT_EQ(std::string(e.what()), "Invalid session name 'nobody' - Native error: 20002");
  }
}

TEST_F(SessionTest, AutomaticNamesTakeTheLowestFreeNumber) {
  platform::TComponent form_a;
  platform::TComponent form_b;
  auto* a = new TKSTSession(&form_a);
  a->SetComponentName("Session");
  a->SetAutoSessionName(true);
  auto* b = new TKSTSession(&form_b);
  b->SetComponentName("Session");
  b->SetAutoSessionName(true);
  EXPECT_EQ(a->SessionName(), "Session_1");
  EXPECT_EQ(b->SessionName(), "Session_2");
  EXPECT_EQ(DatabaseErrorOf([&] { a->SetSessionName("X"); }),
            "Session: Cannot modify SessionName while AutoSessionName is enabled");
  // Renaming the component renames the session.
  a->SetComponentName("Game");
  EXPECT_EQ(a->SessionName(), "Game_1");
  // A freed number is taken again.
  delete a;
  auto* c = new TKSTSession(&form_a);
  c->SetComponentName("Next");
  c->SetAutoSessionName(true);
  EXPECT_EQ(c->SessionName(), "Next_1");
  // No second session beside an automatic one, and no automatic one beside another.
  EXPECT_EQ(DatabaseErrorOf([&] { new TKSTSession(&form_a); }),
            "Cannot add a session to the form or data-module while session 'Next' has AutoSessionName enabled");
  platform::TComponent form_c;
  auto* d = new TKSTSession(&form_c);
  auto* e = new TKSTSession(&form_c);
  e->SetComponentName("E");
  EXPECT_EQ(DatabaseErrorOf([&] { d->SetAutoSessionName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or data-module");
  // A database component on the form takes the automatic session.
  platform::TComponent form_d;
  auto* s = new TKSTSession(&form_d);
  s->SetComponentName("S");
  s->SetAutoSessionName(true);
  auto* db = new TKSTDatabase(&form_d);
  EXPECT_EQ(db->Session(), s);
  EXPECT_EQ(db->GetSessionName(), s->SessionName());
}

TEST_F(SessionTest, ASessionMadeComponentGoesWithItsLastUserWithoutKeepConnections) {
  TKSTSession* session = DefaultSession();
  session->KeepConnections = false;
  TKSTDatabase* memory = session->OpenDatabase("MEMORY");
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->CreatedBySession());
  EXPECT_TRUE(memory->SilentMode);
  EXPECT_TRUE(memory->Connected());
  EXPECT_EQ(session->OpenDatabase("memory"), memory);
  EXPECT_EQ(memory->OpenReferenceCount(), 2);
  session->CloseDatabase(memory);
  EXPECT_EQ(session->DatabaseCount(), 1);
  session->CloseDatabase(memory);
  EXPECT_EQ(session->DatabaseCount(), 0);  // freed
  // A failed open leaves no component behind.
  EXPECT_NE(CodeOf([&] { session->OpenDatabase("NoSuchFile"); }), 0);
  EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST(SessionStopTest, ComponentsThatOutliveTheEngineDoNothing) {
  auto engine = std::make_unique<TKSTEngine>();
  platform::TComponent form;
  auto* own = new TKSTSession(&form);
  own->SetSessionName("Own");
  auto* on_default = new TKSTDatabase(&form);
  on_default->SetDatabaseName("MEMORY");
  on_default->Open();
  auto* on_own = new TKSTDatabase(own);
  on_own->SetDatabaseName("TEMP");
  on_own->Open();
  // The stop frees the session (on_own with it, as its owner) and closes
  // the component of the default session.
  engine.reset();
  EXPECT_FALSE(on_default->Connected());
  EXPECT_EQ(on_default->Session(), nullptr);
  EXPECT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(CodeOf([&] { on_default->Open(); }), kErrEngineStopped.code);
  on_default->Close();
  std::vector<std::string> names;
  on_default->GetTableNames(names);
  EXPECT_TRUE(names.empty());
}  // the form frees the component last: nothing to touch

TEST(SessionStopTest, StoppingWithFilesOpenSharedAndSessionMadeComponentsFreesEverythingOnce) {
  test::PrivateTempDir dir;
  auto engine = std::make_unique<TKSTEngine>();
  const std::string path = dir.path() + "/open.kst";
  platform::TComponent form;
  auto* owner = new TKSTDatabase(&form);
  owner->SetDatabaseName("Open");
  owner->SetDatabaseFileName(path);
  owner->HandleShared = true;
  owner->CreateDatabase();
  owner->Open();
  auto* borrower = new TKSTDatabase(&form);
  borrower->HandleShared = true;
  borrower->SetDatabaseName("Open");
  borrower->Open();
  ASSERT_TRUE(borrower->Borrowed());
  TKSTDatabase* made = DefaultSession()->OpenDatabase("TEMP");
  ASSERT_TRUE(made->CreatedBySession());
  EXPECT_EQ(engine->Registry().Count(), 3u);
  engine.reset();
  EXPECT_FALSE(owner->Connected());
  EXPECT_FALSE(borrower->Connected());
  EXPECT_EQ(owner->EngineSession(), nullptr);
  EXPECT_EQ(form.ComponentCount(), 2);
  // The file was closed: another engine opens it afresh.
  TKSTEngine again;
  TKSTDatabase reopen(nullptr);
  reopen.SetDatabaseName("Again");
  reopen.SetDatabaseFileName(path);
  reopen.Exclusive = true;
  reopen.Open();
  EXPECT_TRUE(reopen.Connected());
}

}  // namespace
}  // namespace kst
