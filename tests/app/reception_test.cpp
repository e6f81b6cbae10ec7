// The visitor reception on App: the list refresh and message pull against a
// fake CMS, takeover, release and replies, intents and translations on a
// fake model endpoint, the admin live link against a real WebSocket peer,
// unread alerts and the tray's looks.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/reception_desk.h"
#include "app/reception_link.h"
#include "core/encoding.h"
#include "core/json.h"
#include "fake_shell.h"
#include "reception/alerts.h"
#include "reception/store.h"
#include "support/fake_server.h"
#include "support/folder_waits.h"
#include "support/gate.h"
#include "support/matchers.h"
#include "support/run_dir.h"
#include "support/test_ca.h"
#include "support/ws_peer.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::FakeServer;
using tevako::testing::IsOk;

// An unpadded base64url token with the given claims. The last part is fixed text and no real
// signature, which is enough for code that just reads the claims, such as user_uuid for a
// takeover.
std::string jwt(const std::string& claims) {
  auto b = [](std::string_view s) { return core::base64Encode(s, core::Base64::kRawUrl); };
  return b(R"({"alg":"HS256"})") + "." + b(claims) + ".sig";
}

// A visitor row with the fields a test names.
reception::ReceptionVisitor visitor(std::string uuid, std::string name = "", uint64_t vid = 0,
                                    std::string userUUID = "") {
  reception::ReceptionVisitor v;
  v.UUID = std::move(uuid);
  v.Name = std::move(name);
  // The numeric id by which a CMS message can name its visitor through visitor_id.
  v.Vid = vid;
  v.UserUUID = std::move(userUUID);
  return v;
}

void json(httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); }

// Waits on a predicate that other threads make true, notified by them.
class Waiter {
 public:
  // The predicate runs with mu_ held, so it may read what change() alters but must not call
  // change() or until() itself, which would lock the same mutex twice. A change made before the
  // wait began is still seen, because the predicate is checked first. The result is false after
  // the limit.
  template <class F>
  bool until(F pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(); });
  }
  // Alters the shared fields under the lock and notifies after releasing it, so a woken waiter
  // does not run straight into a held mutex.
  template <class F>
  void change(F fn) {
    {
      std::lock_guard lock(mu_);
      fn();
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// Fixture for an App whose outside effects are replaced by recorders. The seams run on the App's
// own threads and write waited, notices and looks through waits, so a test waits on them with
// waits.until(). Shell events have their own polling helper, waitEvents().
class ReceptionAppTest : public tevako::testing::RunDirTest {
 protected:
  // An App signed in to `origin` with `token`, on a recording shell.
  void start(const std::string& origin, const std::string& token) {
    // The login is put in place after the start-up, so no saved-login
    // check runs beside the test.
    Seams s;
    // Start-up finds no saved login, and later changes of the session are accepted without being
    // written anywhere.
    s.loadSession = []() -> core::Result<session::State> { return session::EmptyState(); };
    s.saveSession = [](const session::State&) { return core::Status(); };
    app = std::make_unique<App>(s);
    ReceptionSeams rs;
    // Read anew whenever the App asks for a model, so a test can change the field after start().
    rs.model = [this] { return model; };
    rs.ws.caFile = tevako::testing::testCa().caCertPath.string();
    // Stands in for the pause between reconnects: it notes the requested time and returns at once,
    // so a back-off of many seconds costs the test none. waitLimit is read at each call.
    rs.wait = [this](const core::Context& ctx, std::chrono::milliseconds d) {
      bool stop = false;
      waits.change([&] {
        waited.push_back(d);
        stop = waited.size() >= waitLimit;
      });
      // Answering "cancelled" ends the loop.
      return !stop && !ctx.done();
    };
    rs.notice = [this](const std::string& title, const std::string& body) {
      waits.change([&] { notices.push_back(title + "|" + body); });
    };
    rs.trayLook = [this](const deskshell::TrayLook& look) { waits.change([&] { looks.push_back(look); }); };
    // Copied here, so a test that wants another interval has to set the field before start().
    rs.pingEvery = pingEvery;
    // Put in place before startup(), so whatever begins there already meets the recorders.
    app->setReceptionSeams(rs);
    app->startup(shell);
    session::State st = session::EmptyState();
    st.Origin = origin;
    st.Token = token;
    app->installState(st);
  }

  // Opens a handle of the test's own, which the caller closes. The origin is taken from the
  // current session, so after a site switch this would be the new site's store.
  localfs::Store store() {
    auto s = localfs::openOrigin(app->snapshot().Origin, false);
    EXPECT_THAT(s, IsOk());
    return *s;
  }

  size_t countEvents(std::string_view name) const {
    size_t n = 0;
    for (const auto& e : shell->events()) n += e.name == name;
    return n;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : shell->events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Counts from the start of the test, so the second event of a kind is awaited with n = 2, not 1.
  // Nothing notifies pollCv_; it is a pause of about 10 ms, and 1000 rounds give a limit of
  // roughly ten seconds.
  bool waitEvents(std::string_view name, size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (countEvents(name) >= n) return true;
      std::unique_lock lock(pollMu_);
      pollCv_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app;
  kernel::llm::Remote model;
  Waiter waits;
  std::vector<std::chrono::milliseconds> waited;
  // High enough that the reconnect loop is not ended by the seam, unless a test lowers it.
  size_t waitLimit = 1000;
  std::vector<std::string> notices;
  std::vector<deskshell::TrayLook> looks;
  // An hour keeps pings out of tests that do not ask for them.
  std::chrono::milliseconds pingEvery = std::chrono::hours(1);
  std::mutex pollMu_;
  std::condition_variable pollCv_;

  // Needed because the seams use fields declared after app, which would be destroyed before it.
  // Ending the App here stops its work while the recorders, and the servers held by derived
  // fixtures, still exist.
  void TearDown() override { app.reset(); }
};

// ---- the list refresh and the message pull ----

constexpr const char* kGroupBoth =
    R"({"key":"u:U1","user":{"name":"王先生","uuid":"U1"},"is_online":true,"unread_count":"2",)"
    R"("last_active_at":"2026-12-18T10:00:00Z","visitors":[{"uuid":"v1","id":11},{"uuid":"v2","id":12,"name":"手机"}]})";

// The group has two visitors. v1 has no name of its own and is shown under the user's name, 王先生,
// while v2 keeps 手机. The unread count arrives as the text "2" and is expected as a number. The two
// queries bring the same group, whose chat and online marks must end up on one row.
TEST_F(ReceptionAppTest, RefreshStoresBothQueriesAsOneGroupAndShowsTheList) {
  FakeServer cms;
  cms.on("GET", "/api/visitors/group-by-user", [](const httplib::Request& req, httplib::Response& res) {
    // The group comes in both answers; only the online query knows it is online.
    json(res, std::string(R"({"data":{"list":[)") + kGroupBoth + "]}}");
    (void)req;
  });
  start(cms.baseUrl(), jwt(R"({"user_uuid":"S1"})"));

  // The call returns what is stored locally and leaves the CMS queries to the background; the
  // event below says that the new list is ready.
  auto first = app->RefreshReception();
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE(first->empty());  // the local list, before the CMS answered
  ASSERT_TRUE(waitEvents("reception", 1));
  auto reqs = cms.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/visitors/group-by-user?limit=50&sort=last_active&has_chat_history=true");
  EXPECT_EQ(reqs[1].target, "/api/visitors/group-by-user?limit=50&sort=last_active&is_online=true");

  auto list = app->ListReception("online");
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 2u);
  // Rows come back in the order asked for. The empty, repeated and unknown ids are dropped, so
  // five ids give two rows.
  auto rows = app->ListReceptionByUUIDs({"v2", "", "v2", "nobody", "v1"});
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "手机");
  EXPECT_EQ((*rows)[1].name, "王先生");
  EXPECT_TRUE((*rows)[1].hasChat);
  EXPECT_TRUE((*rows)[1].online);
  EXPECT_EQ((*rows)[1].unread, 2);
  EXPECT_EQ((*rows)[1].hosting, "ai");
}

TEST_F(ReceptionAppTest, RefreshesAskedForWhileOneRunsCauseExactlyOneMore) {
  FakeServer cms;
  auto gate = std::make_shared<tevako::testing::Gate>();
  // Opens the gate when the test ends early. Being declared after the server it is destroyed
  // first, so no handler is still blocked when the server shuts down.
  tevako::testing::OpenAtEnd opener{gate};
  std::atomic<int> calls{0};
  cms.on("GET", "/api/visitors/group-by-user", [&, gate](const httplib::Request&, httplib::Response& res) {
    // Holds just the very first request, which keeps the first run going while three more
    // refreshes are asked for.
    if (calls.fetch_add(1) == 0) gate->wait();
    json(res, R"({"list":[]})");
  });
  start(cms.baseUrl(), "tok");
  ASSERT_THAT(app->RefreshReception(), IsOk());
  ASSERT_TRUE(cms.waitForRequests(1));
  for (int i = 0; i < 3; ++i) ASSERT_THAT(app->RefreshReception(), IsOk());
  gate->open();
  ASSERT_TRUE(waitEvents("reception", 2));
  // Both runs are over once the worker takes a later job.
  ASSERT_THAT(app->background().Do([] {}), IsOk());
  ASSERT_THAT(app->background().Do([] {}), IsOk());
  // Two runs of two queries each: the three requests made in the meantime were merged into one.
  EXPECT_EQ(cms.requests().size(), 4u);
  EXPECT_EQ(countEvents("reception"), 2u);
}

// The two sites answer differently, so the payload tells whose list was shown: the old site's
// holds the group, the new one's is "[]".
TEST_F(ReceptionAppTest, ARefreshThatEndsAfterASiteSwitchShowsNothingAndDropsItsPendingRun) {
  FakeServer cms;
  auto gate = std::make_shared<tevako::testing::Gate>();
  tevako::testing::OpenAtEnd opener{gate};
  cms.on("GET", "/api/visitors/group-by-user", [gate](const httplib::Request&, httplib::Response& res) {
    gate->wait();
    json(res, std::string(R"({"list":[)") + kGroupBoth + "]}");
  });
  start(cms.baseUrl(), "tok");
  ASSERT_THAT(app->RefreshReception(), IsOk());
  ASSERT_TRUE(cms.waitForRequests(1));
  ASSERT_THAT(app->RefreshReception(), IsOk());  // pending
  FakeServer other;
  other.on("GET", "/api/visitors/group-by-user", [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"list":[]})");
  });
  // Switches the site while the old run is held at the gate, so its answers arrive under another
  // origin.
  ASSERT_THAT(app->update([&](session::State st) -> core::Result<session::State> {
    st.Origin = other.baseUrl();
    return st;
  }),
              IsOk());
  gate->open();
  // Asked again until a run for the new site shows its list: while the old
  // run goes on, such a request is dropped with it.
  for (int i = 0; i < 500 && countEvents("reception") == 0; ++i) {
    // A run sends two queries, so up to 20 ms are given for two more requests to reach the new
    // site before asking again.
    ASSERT_THAT(app->RefreshReception(), IsOk());
    (void)other.waitForRequests(other.requests().size() + 2, std::chrono::milliseconds(20));
  }
  // Only the new site's (empty) list was shown.
  EXPECT_THAT(payloads("reception"), ::testing::AllOf(::testing::Not(::testing::IsEmpty()), ::testing::Each("[]")));
  EXPECT_EQ(cms.requests().size(), 2u);  // one run, its pending one dropped
}

// First a visitor the store does not know, then two visitors of one user. Opening returns at once
// with local data, and the messages follow in the background, announced by reception-msg. Roles
// are normalised on the way in: "User" becomes visitor and "admin" becomes staff.
TEST_F(ReceptionAppTest, OpeningAnUnknownVisitorPullsItsUsersMessagesOntoEachVisitor) {
  FakeServer cms;
  cms.on("GET", "/api/visitors/v1/messages", [](const httplib::Request&, httplib::Response& res) {
    json(res, R"([{"uuid":"m1","role":"User","content":"多少钱","created":"2026-12-18T10:00:00Z"},)"
              R"({"uuid":"m2","role":"admin","type":"image","content":"x.png","created":1766052000}])");
  });
  // Asked for when the opened visitor belongs to a user. Message m3 names visitor 12 and goes to
  // vb, although va is opened; 99 matches no one and falls to the opened visitor.
  cms.on("GET", "/api/visitors/users/U1/messages", [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"list":[{"uuid":"m3","role":"visitor","content":"你好","visitor_id":12},)"
              R"({"uuid":"m4","role":"visitor","content":"在吗","visitor_id":99}]})");
  });
  start(cms.baseUrl(), "tok");

  auto d = app->OpenReception("v1");
  ASSERT_THAT(d, IsOk());
  // Without a stored row, the uuid serves as the name and the AI counts as host.
  EXPECT_EQ(d->visitor.name, "v1");
  EXPECT_EQ(d->visitor.hosting, "ai");
  EXPECT_TRUE(d->messages.empty());
  ASSERT_TRUE(waitEvents("reception-msg", 1));
  EXPECT_THAT(payloads("reception-msg")[0], HasSubstr(R"("uuid":"v1")"));
  {
    localfs::Store st = store();
    auto msgs = reception::ListReceptionMessages(st, "v1");
    ASSERT_THAT(msgs, IsOk());
    ASSERT_EQ(msgs->size(), 2u);
    // Listed by time as text: the number sorts before the date.
    EXPECT_EQ((*msgs)[0].Role, "staff");
    EXPECT_EQ((*msgs)[0].Kind, "image");
    EXPECT_EQ((*msgs)[0].At, "1766052000");
    EXPECT_EQ((*msgs)[1].Role, "visitor");
    EXPECT_EQ((*msgs)[1].Kind, "text");

    // Two visitors of one user: a message is filed under its own visitor.
    reception::ReceptionVisitor a = visitor("va", "A", 11, "U1");
    reception::ReceptionVisitor b = visitor("vb", "B", 12, "U1");
    ASSERT_THAT(reception::UpsertReception(st, a), IsOk());
    ASSERT_THAT(reception::UpsertReception(st, b), IsOk());
    (void)st.Close();
  }
  ASSERT_THAT(app->OpenReception("va"), IsOk());
  // The count includes the event of the first open, so this waits for the second.
  ASSERT_TRUE(waitEvents("reception-msg", 2));
  localfs::Store st = store();
  EXPECT_EQ(reception::ListReceptionMessages(st, "vb")->size(), 1u);
  EXPECT_EQ(reception::ListReceptionMessages(st, "va")->size(), 1u);  // the unknown id 99
  (void)st.Close();
  // The badge followed each open.
  EXPECT_THAT(payloads("reception-badge"), ::testing::Contains("0"));
}

// ---- conversation actions ----

TEST_F(ReceptionAppTest, TakeoverAndReleaseChangeTheHandlerOnTheCMSAndLocally) {
  FakeServer cms;
  // An empty handler_id is the release and is answered with an empty object; otherwise the answer
  // names handler 7. The spaces around the display name are expected to be trimmed.
  cms.on("PUT", "/api/visitors/v1/handler", [](const httplib::Request& req, httplib::Response& res) {
    json(res, req.body == R"({"handler_id":""})" ? "{}" : R"({"handler_id":7,"handler_display":" 小李 "})");
  });
  start(cms.baseUrl(), jwt(R"({"user_uuid":"S1","sub":"x"})"));
  {
    localfs::Store st = store();
    ASSERT_THAT(reception::UpsertReception(st, visitor("v1", "访客")), IsOk());
    (void)st.Close();
  }
  EXPECT_THAT(app->SendReception("v1", "您好"), tevako::testing::HasMessage("先手动接管才能回复"));
  // Nobody has taken over yet, still this text gets the message about an empty reply, so that
  // check comes before the one for a takeover.
  EXPECT_THAT(app->SendReception("v1", "  \n"), tevako::testing::HasMessage("回复是空的"));

  ASSERT_THAT(app->TakeoverReception("v1"), IsOk());
  ASSERT_EQ(cms.requests().size(), 1u);
  // The id sent is the user_uuid claim, not sub.
  EXPECT_EQ(cms.requests()[0].body, R"({"handler_id":"S1"})");
  auto v = app->OpenReceptionQuiet("v1");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->visitor.hosting, "staff");
  EXPECT_TRUE(v->visitor.taken);
  EXPECT_EQ(v->visitor.handlerDisplay, "小李");
  // Taking over again sends nothing.
  ASSERT_THAT(app->TakeoverReception("v1"), IsOk());
  EXPECT_EQ(cms.requests().size(), 1u);

  ASSERT_THAT(app->ReleaseReception("v1"), IsOk());
  EXPECT_EQ(cms.requests().back().body, R"({"handler_id":""})");
  v = app->OpenReceptionQuiet("v1");
  EXPECT_EQ(v->visitor.hosting, "ai");
  EXPECT_FALSE(v->visitor.taken);
}

TEST_F(ReceptionAppTest, TakeoverRefusalsSendNothing) {
  FakeServer cms;
  // The claim is present, but "ops:1" is not accepted as a user id, so a takeover has no one to
  // name.
  start(cms.baseUrl(), jwt(R"({"user_uuid":"ops:1"})"));
  {
    localfs::Store st = store();
    ASSERT_THAT(reception::UpsertReception(st, visitor("v1")), IsOk());
    reception::ReceptionVisitor other = visitor("v2");
    other.HandlerID = 3;
    ASSERT_THAT(reception::UpsertReception(st, other), IsOk());
    (void)st.Close();
  }
  EXPECT_THAT(app->TakeoverReception("v1"), tevako::testing::HasMessage("登录信息里没有用户编号"));
  // The login is as unusable as before, yet the message is about the present handler, so that is
  // checked first. Release is refused as well, because handler 3 is there without the local mark
  // that we took over.
  EXPECT_THAT(app->TakeoverReception("v2"),
              tevako::testing::HasMessage("当前已有接待人，请先交还 AI 后再接管"));
  EXPECT_THAT(app->ReleaseReception("v2"), tevako::testing::HasMessage("当前不是你在接待，无法交还 AI"));
  // The refusals rest on the login and the local store alone.
  EXPECT_TRUE(cms.requests().empty());
}

TEST_F(ReceptionAppTest, TrailAndPlaceComeFromTheCMS) {
  FakeServer cms;
  cms.on("GET", "/api/visitors/v1/records", [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"records":[{"action":"visit","created":"t1","snapshot":"/a","duration":12}]})");
  });
  start(cms.baseUrl(), "tok");
  auto trail = app->ReceptionTrail("v1");
  ASSERT_THAT(trail, IsOk());
  EXPECT_THAT(*trail, ElementsAre(reception::ReceptionTrail{"visit", "t1", "/a", 12}));
  EXPECT_EQ(cms.requests()[0].target, "/api/visitors/v1/records?page=1&page_size=50");
  // A blank address is answered with an empty place and no request; the count below stays at the
  // trail's one.
  auto none = app->LookupGeoIP("  ");
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(*none, "");
  EXPECT_EQ(cms.requests().size(), 1u);
}

// ---- intent and translation ----

class ModelTest : public ReceptionAppTest {
 protected:
  // Adds a chat endpoint that keeps the request bodies and hands out the prepared replies in
  // order, then an empty text once they run out. The handler runs on the server's thread, so it
  // touches both lists through waits.
  void SetUp() override {
    ReceptionAppTest::SetUp();
    llm.on("POST", "/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      std::string reply;
      waits.change([&] {
        bodies.push_back(req.body);
        reply = replies.empty() ? "" : replies.front();
        if (!replies.empty()) replies.erase(replies.begin());
      });
      core::json::Json j = {{"choices", {{{"message", {{"role", "assistant"}, {"content", reply}}}}}}};
      json(res, core::json::write(j));
    });
    model.BaseURL = llm.url("/v1");
    model.Name = "qwen-plus";
    model.Token = "k";
  }
  FakeServer llm;
  std::vector<std::string> bodies;
  std::vector<std::string> replies;
};

TEST_F(ModelTest, AnIntentIsAskedOnlyWhenItsMaterialChanged) {
  replies = {" 购买意向\n问了价格 ", "咨询\n问了地址"};
  start(llm.baseUrl(), "tok");
  {
    localfs::Store st = store();
    ASSERT_THAT(reception::UpsertReception(st, visitor("v1", "访客")), IsOk());
    ASSERT_THAT(reception::AddReceptionMessage(st, "v1", "m1", "visitor", "text", "多少钱", "t1"), IsOk());
    ASSERT_THAT(reception::UpsertReception(st, visitor("v2", "访客2")), IsOk());
    (void)st.Close();
  }
  // The repeated id and the empty one lead to a single question.
  app->enqueueReceptionIntent({"v1", "v1", ""});
  ASSERT_TRUE(waits.until([&] { return bodies.size() == 1; }));
  // The same visitor again, unchanged, then another: only the other is asked.
  app->enqueueReceptionIntent({"v1"});
  app->enqueueReceptionIntent({"v2"});
  ASSERT_TRUE(waits.until([&] { return bodies.size() == 2; }));
  // The material of v1 includes its stored message. v2 has no messages, so what is found in its
  // question is its name.
  EXPECT_THAT(bodies[0], HasSubstr("访客：多少钱"));
  EXPECT_THAT(bodies[0], HasSubstr("两行：第一行意图"));
  EXPECT_THAT(bodies[1], HasSubstr("访客：访客2"));
  auto v = app->OpenReceptionQuiet("v1");
  ASSERT_THAT(v, IsOk());
  // Stored once the call returned; the second queue run proves the first finished.
  EXPECT_EQ(v->visitor.intent, "购买意向\n问了价格");
}

TEST_F(ModelTest, TranslationGoesTheOtherWayAndRefusesEmptyTexts) {
  // The second reply is empty, which has to come out as an error and not as an empty translation.
  replies = {"  Hello  ", ""};
  start(llm.baseUrl(), "tok");
  auto t = app->TranslateReception(" 你好 ");
  ASSERT_THAT(t, IsOk());
  EXPECT_EQ(*t, "Hello");
  EXPECT_THAT(bodies[0], HasSubstr("把用户这段话译成英文。"));
  // Mixed text is sent for translation into Chinese, so a few Chinese characters do not make a
  // text count as Chinese.
  EXPECT_THAT(app->TranslateReception("hello 你好"), tevako::testing::HasMessage("没有得到译文"));
  EXPECT_THAT(bodies[1], HasSubstr("译成中文"));
  EXPECT_THAT(app->TranslateReception(" \n "), tevako::testing::HasMessage("没有可翻译的内容"));
  // The seam reads this field at each call, so the next translation finds no model. Neither that
  // call nor the blank text before it reaches the endpoint, and the count stays at 2.
  model = {};
  EXPECT_THAT(app->TranslateReception("hi"), tevako::testing::HasMessage("翻译模型还没准备好"));
  EXPECT_EQ(bodies.size(), 2u);
}

// ---- the admin live link ----

class LinkTest : public ReceptionAppTest {
 protected:
  tevako::testing::WsPeer peer;
  // Holds characters with a meaning of their own in a query, so the dialled URL shows whether the
  // token was escaped.
  static constexpr const char* kToken = "a+b&c=d";
};

TEST_F(LinkTest, VisitorMessagesAreStoredShownAndAlertedOncePerThreeSeconds) {
  start(peer.origin(), kToken);
  app->kickAdminWS();
  ASSERT_TRUE(peer.waitFor("connections=1&open=1"));
  EXPECT_EQ(peer.state().connections[0].url, "/api/ws/admin?token=a%2Bb%26c%3Dd");

  // Of the four pushes two count as visitor messages: "Visitor " is trimmed and lowercased, and
  // "user" means the same. The staff message and the pong raise nothing, so the badge goes from 1
  // to 2. The line break in the first text becomes a space in the notice.
  peer.push(R"({"type":"im_from_visitor","payload":{"uuid":"m1","role":"Visitor ","visitor_uuid":"v1","content":"在吗\n多少钱"}})");
  peer.push(R"({"type":"im_from_visitor","payload":{"uuid":"m2","role":"staff","visitor_uuid":"v1","content":"我们的回复"}})");
  peer.push(R"({"type":"pong"})");
  peer.push(R"({"type":"im_from_visitor","payload":{"uuid":"m3","role":"user","visitor_uuid":"v1","content":"喂"}})");
  ASSERT_TRUE(waitEvents("reception-badge", 2));
  ASSERT_TRUE(waitEvents("reception-msg", 2));
  ASSERT_TRUE(waits.until([&] { return !notices.empty(); }));
  EXPECT_THAT(notices, ElementsAre("v1|在吗 多少钱"));  // the second within 3 s is dropped
  EXPECT_THAT(payloads("reception-alert"),
              ElementsAre(R"({"name":"v1","text":"在吗 多少钱","unread":"1"})"));
  EXPECT_THAT(payloads("reception-badge"), ElementsAre("1", "2"));
  localfs::Store st = store();
  auto msgs = reception::ListReceptionMessages(st, "v1");
  ASSERT_THAT(msgs, IsOk());
  EXPECT_EQ(msgs->size(), 2u);  // the staff message is not stored
  (void)st.Close();
  // The badge count also reaches the tray, as its title, in its tooltip and through the unread
  // icon.
  ASSERT_FALSE(looks.empty());
  EXPECT_EQ(looks.back().title, "2");
  EXPECT_EQ(looks.back().tooltip, "管理运营端 · 官网接待未读 2");
  EXPECT_EQ(looks.back().iconPng, reception::trayIconUnread());
}

TEST_F(LinkTest, AnInvalidVisitorsMessageIsStoredWithoutAlert) {
  start(peer.origin(), kToken);
  {
    localfs::Store st = store();
    ASSERT_THAT(reception::UpsertReception(st, visitor("v9", "骚扰", 9)), IsOk());
    ASSERT_THAT(reception::SetReceptionInvalid(st, "v9", true), IsOk());
    (void)st.Close();
  }
  app->kickAdminWS();
  ASSERT_TRUE(peer.waitFor("open=1"));
  // Names its visitor by number, written as text and without a uuid; it must be matched to the row
  // with Vid 9. The message is still stored and counted as unread, but the invalid mark keeps it
  // from raising an alert.
  peer.push(R"({"type":"im_from_visitor","payload":{"uuid":"m1","role":"visitor","visitor_id":"9","content":"x"}})");
  ASSERT_TRUE(waitEvents("reception-row", 1));
  localfs::Store st = store();
  auto v = reception::GetReception(st, "v9");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->Unread, 1);
  EXPECT_EQ(reception::ListReceptionMessages(st, "v9")->size(), 1u);
  (void)st.Close();
  EXPECT_EQ(countEvents("reception-alert"), 0u);
  EXPECT_EQ(countEvents("reception-msg"), 0u);
  EXPECT_TRUE(notices.empty());
}

TEST_F(LinkTest, ReadMarksRepliesAndPingsGoOverTheLinkAndRepliesFallBackToOneConnection) {
  // Set before start(), which copies it. Frequent pings show when the link is ready for writing.
  pingEvery = std::chrono::milliseconds(50);
  start(peer.origin(), jwt(R"({"user_uuid":"S1"})"));
  {
    localfs::Store st = store();
    reception::ReceptionVisitor v = visitor("v1");
    v.HandlerID = 5;
    ASSERT_THAT(reception::UpsertReception(st, v), IsOk());
    // The local mark of a takeover is what lets the replies below through; no CMS takes part in
    // this test.
    ASSERT_THAT(reception::SetReceptionTaken(st, "v1", true), IsOk());
    (void)st.Close();
  }
  app->kickAdminWS();
  // A ping proves the connection is registered for our own writes.
  ASSERT_TRUE(peer.waitFor("received=1"));
  ASSERT_THAT(app->OpenReceptionQuiet("v1"), IsOk());
  ASSERT_THAT(app->SendReception("v1", " 您好 "), IsOk());
  // Pings arrive every 50 ms between the other messages, so positions are compared without them.
  auto nonPing = [&] {
    std::vector<std::string> out;
    for (const auto& m : peer.state().received) {
      if (m.data != R"({"type":"ping"})") out.push_back(m.data);
    }
    return out;
  };
  // A pass ends with any further message, pings included, so several passes may go by before both
  // writes are in.
  for (int i = 0; i < 100 && nonPing().size() < 2; ++i) {
    ASSERT_TRUE(peer.waitFor("received=" + std::to_string(peer.state().received.size() + 1)));
  }
  auto got = peer.state().received;
  std::vector<std::string> data = nonPing();
  ASSERT_GE(data.size(), 2u);
  // Opening marks the conversation as read before the reply goes out. A visitor without a user is
  // keyed "v:" plus its uuid.
  EXPECT_EQ(data[0], R"({"type":"mark_read","payload":{"key":"v:v1"}})");
  EXPECT_EQ(data[1], R"({"type":"im_from_admin","payload":{"type":"text","visitor_uuid":"v1","content":"您好"}})");
  bool pinged = false;
  for (const auto& m : got) pinged |= m.data == R"({"type":"ping"})";
  EXPECT_TRUE(pinged);

  // With the link stopped the reply opens one connection of its own.
  app->stopAdminWS();
  ASSERT_TRUE(peer.waitFor("open=0"));
  // Taken after the link is closed, so no late ping can shift the count.
  const size_t before = peer.state().received.size();
  ASSERT_THAT(app->SendReception("v1", "再见"), IsOk());
  ASSERT_TRUE(peer.waitFor("connections=2&received=" + std::to_string(before + 1)));
  EXPECT_EQ(peer.state().received.back().data,
            R"({"type":"im_from_admin","payload":{"type":"text","visitor_uuid":"v1","content":"再见"}})");
  localfs::Store st = store();
  EXPECT_EQ(reception::ListReceptionMessages(st, "v1")->size(), 2u);  // both echoes
  (void)st.Close();
}

TEST_F(LinkTest, ReconnectsWaitOneTwoFourEightSixteenThenThirtyTwoSeconds) {
  // The eighth wait is answered with "stop", which ends the loop after exactly eight entries.
  waitLimit = 8;
  start(peer.origin(), kToken);
  peer.refuse(true);
  app->kickAdminWS();
  ASSERT_TRUE(waits.until([&] { return waited.size() == 8; }));
  using std::chrono::milliseconds;
  // The pause doubles from one second and is capped at 32: the sixth wait reaches the cap and the
  // later ones stay there.
  EXPECT_THAT(waited, ElementsAre(milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000),
                                  milliseconds(16000), milliseconds(32000), milliseconds(32000),
                                  milliseconds(32000)));
}

TEST_F(LinkTest, ADroppedLinkIsDialledAgainAndAChangedLoginEndsTheLoop) {
  start(peer.origin(), kToken);
  app->kickAdminWS();
  ASSERT_TRUE(peer.waitFor("open=1"));
  peer.drop();
  ASSERT_TRUE(peer.waitFor("connections=2&open=1"));
  EXPECT_EQ(waited.front(), std::chrono::milliseconds(1000));
  // Another login: the loop ends at its next pass and dials no more.
  ASSERT_THAT(app->update([](session::State st) -> core::Result<session::State> {
    st.Token = "other";
    return st;
  }),
              IsOk());
  peer.drop();
  ASSERT_TRUE(peer.waitFor("open=0"));
  // One more pause is noted after the second drop, then the loop sees the changed token. The
  // peer's total of two connections shows that it did not dial again.
  ASSERT_TRUE(waits.until([&] { return waited.size() == 2; }));
  EXPECT_EQ(peer.state().connections.size(), 2u);
}

TEST(AdminLinkTextTest, URLsAndRedaction) {
  // https becomes wss and http becomes ws, a port is kept, and the token is escaped for the query.
  EXPECT_EQ(adminWSURL("https://a.example", "x+y&z=1"), "wss://a.example/api/ws/admin?token=x%2By%26z%3D1");
  EXPECT_EQ(adminWSURL("http://a.example:8080", "t"), "ws://a.example:8080/api/ws/admin?token=t");
  // The token is hidden in both forms, escaped as in the URL and raw as in the rest of the text.
  // An empty token leaves the text as it is.
  EXPECT_EQ(redactToken("GET /api/ws/admin?token=x%2By failed: x+y", "x+y"), "GET /api/ws/admin?token=*** failed: ***");
  EXPECT_EQ(redactToken("no token here", ""), "no token here");
}

// ---- alerts and the tray ----

TEST_F(ReceptionAppTest, GroupUpdatesAlertOnceWhenUnreadGrewAndTheTrayFollowsTheTotal) {
  // No server is needed: the messages are handed straight to the handler that the link would call.
  start("https://127.0.0.1:1", "tok");
  {
    localfs::Store st = store();
    reception::ReceptionVisitor v = visitor("v1");
    // One unread message is already known, so the group's 3 is a rise for v1 as well as for the
    // new v2, and still one notice is raised.
    v.Unread = 1;
    ASSERT_THAT(reception::UpsertReception(st, v), IsOk());
    (void)st.Close();
  }
  app->handleAdminWSMessage(
      R"({"type":"conversation_updated","payload":{"group":{"key":"g","unread_count":3,"visitors":[{"uuid":"v1","name":"甲"},{"uuid":"v2","name":"乙"}]}}})");
  EXPECT_EQ(countEvents("reception-row"), 2u);
  EXPECT_THAT(notices, ElementsAre("乙|有新的访客消息"));
  // Both rows carry the group's count, so the total is 3 + 3 = 6.
  EXPECT_THAT(payloads("reception-badge"), ElementsAre("6"));
  // The same counts again: rows, no alert.
  app->handleAdminWSMessage(
      R"({"type":"conversation_updated","payload":{"group":{"key":"g","unread_count":3,"visitors":[{"uuid":"v1"}]}}})");
  EXPECT_EQ(notices.size(), 1u);
  // A handler for the group without rows: the whole list is shown again.
  app->handleAdminWSMessage(R"({"type":"handler_updated","payload":{"key":"g","handler_id":4}})");
  ASSERT_EQ(countEvents("reception"), 1u);
  EXPECT_THAT(payloads("reception").back(), HasSubstr(R"("hosting":"staff")"));

  EXPECT_EQ(app->ReceptionUnreadCount(), 6);
  // A total of zero clears the title, takes the count out of the tooltip and brings back the
  // normal icon.
  app->setReceptionTray(0);
  EXPECT_EQ(looks.back().title, "");
  EXPECT_EQ(looks.back().tooltip, "管理运营端");
  EXPECT_EQ(looks.back().iconPng, reception::trayIconNormal());
}

TEST_F(ReceptionAppTest, NoticesGoToNotifySendWithTheTextAfterTheEndOfOptions) {
  start("https://127.0.0.1:1", "tok");
  ReceptionSeams rs;  // no notice seam: the program's own way
  app->setReceptionSeams(rs);
  tevako::testing::TempDir bin;
  // Prints its arguments one per line into a temporary file and then renames it, so the waiting
  // test cannot read a half-written list.
  bin.write("notify-send", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$NOTICE_OUT.tmp\" && mv \"$NOTICE_OUT.tmp\" \"$NOTICE_OUT\"\n");
  std::filesystem::permissions(bin / "notify-send", std::filesystem::perms::owner_all);
  // The folder comes first so that this script is found instead of an installed notify-send; the
  // system folders remain for the mv it calls.
  tevako::testing::ScopedEnv path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
  tevako::testing::ScopedEnv out("NOTICE_OUT", (bin / "args").c_str());
  // The empty title is replaced by 官网接待. The text begins with a dash and would be taken for an
  // option without the "--" before it.
  app->showReceptionToast("", "-v 你好");
  ASSERT_TRUE(tevako::testing::untilFolderSays(bin.path(), [&] { return bin.exists("args"); }));
  EXPECT_EQ(bin.read("args"), "-a\n管理运营端\n-u\nnormal\n--\n官网接待\n-v 你好\n");
}

}  // namespace
}  // namespace tevako::app
