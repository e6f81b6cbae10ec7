// Chat history, the dialogue-state row and the interrupt checkpoint.
#include "localfs/internal/row_db.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

using internal::onSiteDB;

ChatRow readChat(core::sqlite::Stmt& st) {
  return ChatRow{st.int64(0), st.text(1), st.text(2), st.text(3)};
}

}  // namespace

core::Status Store::AppendChat(std::string_view role, std::string_view at,
                               std::string_view body) const {
  return onSiteDB(*this, "appending chat row", [&](core::sqlite::Db& db) {
    return db.run("INSERT INTO chat_messages(role, at, body) VALUES(?, ?, ?)", role, at, body);
  });
}

core::Result<std::vector<ChatRow>> Store::ListChat() const {
  return onSiteDB(*this, "listing chat", [&](core::sqlite::Db& db) -> core::Result<std::vector<ChatRow>> {
    TEVAKO_ASSIGN_OR_RETURN(auto st,
                            db.prepare("SELECT id, role, at, body FROM chat_messages ORDER BY id"));
    return internal::readAll(st, readChat);
  });
}

int64_t Store::LastChatID() const {
  auto id = onSiteDB(*this, "reading last chat id", [&](core::sqlite::Db& db) -> core::Result<int64_t> {
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT COALESCE(MAX(id), 0) FROM chat_messages"));
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    return row ? st.int64(0) : 0;
  });
  return id.valueOr(0);
}

core::Result<std::vector<ChatRow>> Store::RecentChat(int64_t n) const {
  if (n <= 0) return std::vector<ChatRow>();
  return onSiteDB(*this, "listing recent chat", [&](core::sqlite::Db& db) -> core::Result<std::vector<ChatRow>> {
    // Newest n first inside, turned back to ascending outside: one statement,
    // so rows appended meanwhile cannot shift the window.
    TEVAKO_ASSIGN_OR_RETURN(
        auto st, db.prepare("SELECT id, role, at, body FROM (SELECT id, role, at, body FROM "
                            "chat_messages ORDER BY id DESC LIMIT ?) ORDER BY id"));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(n));
    return internal::readAll(st, readChat);
  });
}

core::Status Store::UpdateChat(int64_t id, std::string_view body) const {
  return onSiteDB(*this, "updating chat row", [&](core::sqlite::Db& db) {
    return db.run("UPDATE chat_messages SET body = ? WHERE id = ?", body, id);
  });
}

core::Result<SessionState> Store::LoadSessionState() const {
  return onSiteDB(*this, "loading dialogue state", [&](core::sqlite::Db& db) -> core::Result<SessionState> {
    TEVAKO_ASSIGN_OR_RETURN(
        auto st, db.prepare("SELECT summary, last_user, last_reply, last_agent, pending_question, "
                            "guide_on, checkpoint_id, interrupt_id, pending_experience, ask_calls, "
                            "pending_plan, pending_work, constraints, topic_cut, session_id, "
                            "work_id, resume_work, resume_inject FROM session_state WHERE id = 1"));
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    SessionState s;
    if (!row) return s;
    s.Summary = st.text(0);
    s.LastUser = st.text(1);
    s.LastReply = st.text(2);
    s.LastAgent = st.text(3);
    s.PendingQuestion = st.text(4);
    s.GuideOn = st.int64(5) != 0;
    s.CheckpointID = st.text(6);
    s.InterruptID = st.text(7);
    s.PendingExperience = st.text(8);
    s.AskCalls = st.text(9);
    s.PendingPlan = st.text(10);
    s.PendingWork = st.text(11);
    s.Constraints = st.text(12);
    s.TopicCut = st.int64(13);
    s.SessionID = st.text(14);
    s.WorkID = st.text(15);
    s.ResumeWork = st.text(16);
    s.ResumeInject = st.int64(17) != 0;
    return s;
  });
}

core::Status Store::SaveSessionState(const SessionState& s) const {
  return onSiteDB(*this, "saving dialogue state", [&](core::sqlite::Db& db) {
    return db.run(
        "INSERT INTO session_state(id, summary, last_user, last_reply, last_agent, "
        "pending_question, guide_on, checkpoint_id, interrupt_id, pending_experience, ask_calls, "
        "pending_plan, pending_work, constraints, topic_cut, session_id, work_id, resume_work, "
        "resume_inject) VALUES(1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET summary = excluded.summary, last_user = excluded.last_user, "
        "last_reply = excluded.last_reply, last_agent = excluded.last_agent, "
        "pending_question = excluded.pending_question, guide_on = excluded.guide_on, "
        "checkpoint_id = excluded.checkpoint_id, interrupt_id = excluded.interrupt_id, "
        "pending_experience = excluded.pending_experience, ask_calls = excluded.ask_calls, "
        "pending_plan = excluded.pending_plan, pending_work = excluded.pending_work, "
        "constraints = excluded.constraints, topic_cut = excluded.topic_cut, "
        "session_id = excluded.session_id, work_id = excluded.work_id, "
        "resume_work = excluded.resume_work, resume_inject = excluded.resume_inject",
        s.Summary, s.LastUser, s.LastReply, s.LastAgent, s.PendingQuestion, s.GuideOn,
        s.CheckpointID, s.InterruptID, s.PendingExperience, s.AskCalls, s.PendingPlan,
        s.PendingWork, s.Constraints, s.TopicCut, s.SessionID, s.WorkID, s.ResumeWork,
        s.ResumeInject);
  });
}

core::Status Store::SaveCheckpoint(std::string_view id, std::string_view body) const {
  // Delete and insert commit together: a failed insert keeps the old
  // checkpoint, and a reader meanwhile sees the old one or the new one,
  // never none.
  return internal::inSiteTransaction(*this, "saving checkpoint", [&](core::sqlite::Db& db) -> core::Status {
    TEVAKO_RETURN_IF_ERROR(db.exec("DELETE FROM session_checkpoint"));
    return db.run("INSERT INTO session_checkpoint(id, body) VALUES(?, ?)", id,
                  core::sqlite::Blob{body});
  });
}

core::Result<std::string> Store::LoadCheckpoint(std::string_view id) const {
  return onSiteDB(*this, "loading checkpoint", [&](core::sqlite::Db& db) -> core::Result<std::string> {
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT body FROM session_checkpoint WHERE id = ?"));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(id));
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    return row ? st.blob(0) : std::string();
  });
}

core::Status Store::ClearCheckpoint() const {
  return onSiteDB(*this, "clearing checkpoint",
                  [&](core::sqlite::Db& db) { return db.exec("DELETE FROM session_checkpoint"); });
}

}  // namespace tevako::localfs
