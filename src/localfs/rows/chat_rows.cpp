// Chat history, the dialogue-state row and the interrupt checkpoint.
#include "localfs/internal/row_columns.h"
#include "localfs/internal/row_db.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

using internal::onSiteDB;

// A chat row's columns but its id, in column order.
constexpr internal::Column<ChatRow> kChatColumns[] = {
    {"role", &ChatRow::Role},
    {"at", &ChatRow::At},
    {"body", &ChatRow::Body},
};

// Fits a statement that selected chatSelectList(), with the id in front. The query and the reader
// take the other columns from the same table, so a column added to kChatColumns reaches both at
// once and in the same order.
ChatRow readChat(const core::sqlite::Stmt& st) { return internal::readWithID<ChatRow>(st, kChatColumns); }

// "id, role, at, body".
const std::string& chatSelectList() {
  // Built on the first call and kept for the life of the program, which is why a reference to it
  // can be returned.
  static const std::string list = "id, " + internal::columnList<ChatRow>(kChatColumns);
  return list;
}

// The single row of session_state, in column order.
constexpr internal::Column<SessionState> kStateColumns[] = {
    {"summary", &SessionState::Summary},
    {"last_user", &SessionState::LastUser},
    {"last_reply", &SessionState::LastReply},
    {"last_agent", &SessionState::LastAgent},
    {"pending_question", &SessionState::PendingQuestion},
    {"guide_on", &SessionState::GuideOn},
    {"checkpoint_id", &SessionState::CheckpointID},
    {"interrupt_id", &SessionState::InterruptID},
    {"pending_experience", &SessionState::PendingExperience},
    {"ask_calls", &SessionState::AskCalls},
    {"pending_plan", &SessionState::PendingPlan},
    {"pending_work", &SessionState::PendingWork},
    {"constraints", &SessionState::Constraints},
    {"topic_cut", &SessionState::TopicCut},
    {"session_id", &SessionState::SessionID},
    {"work_id", &SessionState::WorkID},
    {"resume_work", &SessionState::ResumeWork},
    {"resume_inject", &SessionState::ResumeInject},
};

}  // namespace

// Appends one row to the history. The id that insertRow yields is dropped; the caller learns only
// whether the insert went through.
core::Status Store::AppendChat(std::string_view role, std::string_view at,
                               std::string_view body) const {
  return onSiteDB(*this, "appending chat row", [&](core::sqlite::Db& db) -> core::Status {
    // The 0 fills the id field and is never written: kChatColumns has no id, so the database
    // assigns one.
    const ChatRow row{0, std::string(role), std::string(at), std::string(body)};
    TEVAKO_RETURN_IF_ERROR(internal::insertRow<ChatRow>(db, "chat_messages", row, kChatColumns));
    return {};
  });
}

// The whole history, oldest first. The order rests on the id and not on `at`, which is text
// supplied by the caller.
core::Result<std::vector<ChatRow>> Store::ListChat() const {
  return onSiteDB(*this, "listing chat", [&](core::sqlite::Db& db) -> core::Result<std::vector<ChatRow>> {
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT " + chatSelectList() + " FROM chat_messages ORDER BY id"));
    return internal::readAll(st, readChat);
  });
}

// Returns 0 for an empty table and also when the read fails, so a caller cannot tell the two apart
// from the result.
int64_t Store::LastChatID() const {
  auto id = onSiteDB(*this, "reading last chat id", [&](core::sqlite::Db& db) -> core::Result<int64_t> {
    // MAX over an empty table still gives one row, holding NULL; COALESCE turns that into 0.
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT COALESCE(MAX(id), 0) FROM chat_messages"));
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    return row ? st.int64(0) : 0;
  });
  return id.valueOr(0);
}

// The last n rows in ascending order. With ids 1 to 5 and n = 2, the inner query picks 5 and 4 and
// the outer one returns 4, 5. If n exceeds the number of rows, the whole history comes back.
core::Result<std::vector<ChatRow>> Store::RecentChat(int64_t n) const {
  // Needed for negative values above all: SQLite takes a negative LIMIT as no limit, so n = -1
  // would return every row.
  if (n <= 0) return std::vector<ChatRow>();
  return onSiteDB(*this, "listing recent chat", [&](core::sqlite::Db& db) -> core::Result<std::vector<ChatRow>> {
    // Newest n first inside, turned back to ascending outside: one statement,
    // so rows appended meanwhile cannot shift the window.
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT " + chatSelectList() + " FROM (SELECT " +
                                                chatSelectList() +
                                                " FROM chat_messages ORDER BY id DESC LIMIT ?) ORDER BY id"));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(n));
    return internal::readAll(st, readChat);
  });
}

// Replaces the body alone; role and time stay as they were appended. An id without a row matches
// nothing, which SQLite does not treat as an error.
core::Status Store::UpdateChat(int64_t id, std::string_view body) const {
  return onSiteDB(*this, "updating chat row", [&](core::sqlite::Db& db) {
    // The values are bound in the order of the question marks, so body comes before id, the
    // reverse of the parameter list.
    return db.run("UPDATE chat_messages SET body = ? WHERE id = ?", body, id);
  });
}

// A site that has never saved its state has no row with id 1. That is not an error: the caller
// then gets a default-constructed SessionState.
core::Result<SessionState> Store::LoadSessionState() const {
  return onSiteDB(*this, "loading dialogue state", [&](core::sqlite::Db& db) -> core::Result<SessionState> {
    static const std::string sql =
        "SELECT " + internal::columnList<SessionState>(kStateColumns) + " FROM session_state WHERE id = 1";
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    SessionState s;
    // The id is not selected here, so the result columns line up with kStateColumns from the first
    // one on; readWithID would be off by one.
    if (row) internal::readColumns<SessionState>(st, s, kStateColumns);
    return s;
  });
}

// Writes all the columns of kStateColumns, whether the row is new or not. To change one field,
// load the state, change it and save the whole; a field left at its default overwrites the stored
// value.
core::Status Store::SaveSessionState(const SessionState& s) const {
  return onSiteDB(*this, "saving dialogue state", [&](core::sqlite::Db& db) -> core::Status {
    // The fixed id 1 keeps the table to a single row: the first save inserts it and later ones run
    // into the conflict and update it. "excluded" is SQLite's name for the row the insert tried to
    // add, so the values are bound just once.
    static const std::string sql =
        "INSERT INTO session_state(id, " + internal::columnList<SessionState>(kStateColumns) +
        ") VALUES(1, " + internal::placeholders<SessionState>(kStateColumns) +
        ") ON CONFLICT(id) DO UPDATE SET " +
        internal::columnList<SessionState>(kStateColumns, "excluded.");
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    // The id stands in the SQL as a literal, so the first parameter belongs to the first column of
    // kStateColumns.
    TEVAKO_RETURN_IF_ERROR(internal::bindColumns<SessionState>(st, s, kStateColumns));
    return st.run();
  });
}

core::Status Store::SaveCheckpoint(std::string_view id, std::string_view body) const {
  // Delete and insert commit together: a failed insert keeps the old
  // checkpoint, and a reader meanwhile sees the old one or the new one,
  // never none.
  return internal::inSiteTransaction(*this, "saving checkpoint", [&](core::sqlite::Db& db) -> core::Status {
    // No WHERE clause: a save under a new id also removes the checkpoint of the old one, so at
    // most one is left.
    TEVAKO_RETURN_IF_ERROR(db.exec("DELETE FROM session_checkpoint"));
    // Bound as a blob, so the bytes are stored as they are, zero bytes included. LoadCheckpoint
    // reads them back with blob() to match.
    return db.run("INSERT INTO session_checkpoint(id, body) VALUES(?, ?)", id,
                  core::sqlite::Blob{body});
  });
}

// An id that is not stored gives an empty string and no error, just like a checkpoint saved with
// an empty body. After saving "a" and then "b", loading "a" returns the empty string.
core::Result<std::string> Store::LoadCheckpoint(std::string_view id) const {
  return onSiteDB(*this, "loading checkpoint", [&](core::sqlite::Db& db) -> core::Result<std::string> {
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT body FROM session_checkpoint WHERE id = ?"));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(id));
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    return row ? st.blob(0) : std::string();
  });
}

// Removes the checkpoint whatever its id is. A single statement is atomic by itself, so this needs
// no transaction as SaveCheckpoint does.
core::Status Store::ClearCheckpoint() const {
  return onSiteDB(*this, "clearing checkpoint",
                  [&](core::sqlite::Db& db) { return db.exec("DELETE FROM session_checkpoint"); });
}

}  // namespace tevako::localfs
