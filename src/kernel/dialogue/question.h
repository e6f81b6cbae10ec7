// Questions in agents' replies and the user's answers to choices: the
// question lines of a reply's "需要补充的问题" section, questions inferred
// from lettered option lists (A., B., …), the part of a reply the user
// sees, and the request that carries a chosen option back to the agent
// that asked. Nothing here fails; pure functions apart from the site reads
// of the carried request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tevako::kernel::dialogue {

struct ParsedReply {
  std::vector<std::string> questions;  // QuestionLines of "需要补充的问题"
  std::string say;                     // the "回复用户内容" section
  bool operator==(const ParsedReply&) const = default;
};
// The question lines and the say text of a reply; none and "" for
// sections it does not have.
ParsedReply ParseReply(std::string_view reply);
// What the user sees of a reply: its say section, else the part before its
// first section (UserSay).
std::string VisibleReply(std::string_view reply);

// The lines of a questions text, each trimmed and without its list
// number; lines of only "." and "。" dropped. A JSON list or string is
// flattened first, and literal "\n" in a one-line text become line breaks
// (at most five rounds of such expansion).
std::vector<std::string> QuestionLines(std::string_view text);
std::string expandQuestionText(std::string_view text);
std::string expandQuestionDepth(std::string_view text, int depth);

// The questions a reply asks by its option lines: the stem (kept when it
// has at most 240 characters) and each option as "X. text" in its first
// occurrence of a letter A–H; none with fewer than two options or without
// a prompt word ("请选择", "哪种", "？", …) in stem and options.
std::vector<std::string> InferQuestions(std::string_view reply);
bool choicePrompt(std::string_view text);
// The option letter an answer picks ("选B", "b", "B. 都行" → "B"); "" for
// none ("BC", "都可以").
std::string choiceKey(std::string_view answer);
// The option line of the question that the answer picks, or the trimmed
// answer when it picks none.
std::string ChoiceLine(std::string_view question, std::string_view answer);
// The request for the agent that asked: what to do, the user's words, the
// chosen line under "----用户选择----", the question under
// "----待回答的问题----", plus what EnsureCarry adds (attachments, cited
// paths, the user's words, the previous reply).
std::string ChoiceAnswerRequest(std::string_view question, std::string_view answer, std::string_view previousUser,
                                std::string_view previousReply, std::string_view siteFolder);

}  // namespace tevako::kernel::dialogue
