/*
 * Turns texts into embedding vectors through one of two HTTP APIs, chosen by the host in the base
 * URL. Embed checks the settings, shortens the texts and passes them to google in batches or to
 * openAI in one request. Both build a JSON body, send it through post and read the reply with
 * listOf and readVector. The result holds one vector per text, in input order; a reply with a
 * different count is an error. Errors travel back up to Embed, which traces them and returns them
 * to the caller.
 */
#include "kernel/llm/embed.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "httpx/url.h"
#include "kernel/llm/image_gen.h"
#include "kernel/llm/internal/endpoints.h"

namespace tevako::kernel::llm {

namespace {

using core::json::Json;
using core::json::OrderedJson;

// Applies to each request, so a list sent in several batches may take longer in total.
constexpr std::chrono::seconds kEmbedTimeout{60};
constexpr size_t kMaxEmbedReply = 32 * 1024 * 1024;

// Sends one JSON request and returns the body of a 2xx reply. Any other status becomes an error
// carrying the status and a shortened form of the endpoint's error text, so callers parse only
// successful replies.
core::Result<std::string> post(const Remote& r, const core::Context& ctx, const std::string& url,
                               httpx::Headers headers, std::string body) {
  headers.insert(headers.begin(), {"Content-Type", "application/json"});
  TEVAKO_ASSIGN_OR_RETURN(httpx::Response resp,
                          internal::post(r, ctx, url, std::move(headers), std::move(body), kEmbedTimeout, kMaxEmbedReply));
  if (resp.status < 200 || resp.status > 299) {
    return core::Error("向量接口返回 " + std::to_string(resp.status) + "：" + core::text::cut(apiErrorText(resp.body), 500));
  }
  return std::move(resp.body);
}

// Null gives an empty vector, while a non-array or a single non-numeric element fails the whole
// read. `key` serves only to name the field in the error. Values are stored as float, so extra
// precision in the reply is lost.
core::Result<Vector> readVector(const Json& j, std::string_view key) {
  if (j.is_null()) return Vector{};
  if (!j.is_array()) return core::Error(core::json::kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 应为数组");
  Vector v;
  v.reserve(j.size());
  for (const Json& x : j) {
    if (!x.is_number()) return core::Error(core::json::kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 应为数字");
    v.push_back(x.get<float>());
  }
  return v;
}

core::Error countMismatch(size_t got, size_t want) {
  return core::Error("向量接口返回 " + std::to_string(got) + " 条，应为 " + std::to_string(want) + " 条");
}

// The member `key` of `j` as a list (null or absent: empty).
core::Result<std::vector<const Json*>> listOf(const Json& j, std::string_view key) {
  TEVAKO_ASSIGN_OR_RETURN(auto in, core::json::ObjectReader::of(j));
  std::vector<const Json*> out;
  const Json* list = in.find(key);
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return core::Error(core::json::kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 应为数组");
  // The pointers refer into `j`, so the caller must keep the parsed reply alive and unchanged
  // while it uses the list.
  for (const Json& e : *list) out.push_back(&e);
  return out;
}

// Sends all texts in a single request and puts the vectors back into input order by the index of
// each entry.
core::Result<std::vector<Vector>> openAI(const Remote& r, const core::Context& ctx, const std::vector<std::string>& texts) {
  OrderedJson body{{"model", r.Name}, {"input", texts}};
  TEVAKO_ASSIGN_OR_RETURN(std::string reply, post(r, ctx, internal::baseOf(r) + "/embeddings",
                                                  {{"Authorization", "Bearer " + r.Token}}, core::json::write(body)));
  TEVAKO_ASSIGN_OR_RETURN(Json j, core::json::parse(reply));
  TEVAKO_ASSIGN_OR_RETURN(std::vector<const Json*> data, listOf(j, "data"));
  struct Entry {
    int64_t index = 0;
    Vector vec;
  };
  std::vector<Entry> entries;
  for (const Json* d : data) {
    TEVAKO_ASSIGN_OR_RETURN(auto in, core::json::ObjectReader::of(*d));
    Entry e;
    TEVAKO_RETURN_IF_ERROR(in.read("index", e.index));
    // An entry without an embedding keeps an empty vector and still counts towards the total
    // checked below.
    if (const Json* emb = in.find("embedding")) {
      TEVAKO_ASSIGN_OR_RETURN(e.vec, readVector(*emb, "embedding"));
    }
    entries.push_back(std::move(e));
  }
  if (entries.size() != texts.size()) return countMismatch(entries.size(), texts.size());
  // Entries arriving with indexes 2, 0, 1 are put in the order 0, 1, 2, which matches the texts.
  // The sort is stable, so entries with equal indexes stay in reply order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
  std::vector<Vector> out;
  out.reserve(entries.size());
  for (Entry& e : entries) out.push_back(std::move(e.vec));
  return out;
}

// Embeds one batch, with one request object per text. `query` selects the task type, so search
// queries and stored documents are embedded differently.
core::Result<std::vector<Vector>> google(const Remote& r, const core::Context& ctx, const std::vector<std::string>& texts,
                                         bool query) {
  std::string model(core::text::trim(r.Name));
  // The prefix is added again in both the body and the URL. Removing its 7 characters here lets
  // "models/abc" and "abc" lead to the same request.
  if (model.rfind("models/", 0) == 0) model.erase(0, 7);
  OrderedJson requests = OrderedJson::array();
  for (const std::string& t : texts) {
    requests.push_back(OrderedJson{{"model", "models/" + model},
                                   {"content", OrderedJson{{"parts", OrderedJson::array({OrderedJson{{"text", t}}})}}},
                                   {"taskType", query ? "RETRIEVAL_QUERY" : "RETRIEVAL_DOCUMENT"}});
  }
  OrderedJson body{{"requests", std::move(requests)}};
  // Only the model name is escaped; the ":batchEmbedContents" suffix must stay literal.
  std::string url = internal::baseOf(r) + "/models/" + httpx::pathEscape(model) + ":batchEmbedContents";
  TEVAKO_ASSIGN_OR_RETURN(std::string reply, post(r, ctx, url, {{"x-goog-api-key", r.Token}}, core::json::write(body)));
  TEVAKO_ASSIGN_OR_RETURN(Json j, core::json::parse(reply));
  TEVAKO_ASSIGN_OR_RETURN(std::vector<const Json*> embeddings, listOf(j, "embeddings"));
  // No index is read from these entries: vectors are matched to texts by position, so a short or
  // long list cannot be used.
  if (embeddings.size() != texts.size()) return countMismatch(embeddings.size(), texts.size());
  std::vector<Vector> out;
  out.reserve(embeddings.size());
  for (const Json* e : embeddings) {
    TEVAKO_ASSIGN_OR_RETURN(auto in, core::json::ObjectReader::of(*e));
    Vector v;
    if (const Json* values = in.find("values")) {
      TEVAKO_ASSIGN_OR_RETURN(v, readVector(*values, "values"));
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::string Embedder::Name() const { return Remote.Name; }

// All or nothing: when one batch fails, the vectors of earlier batches are dropped and the error
// is returned.
core::Result<std::vector<Vector>> Embedder::Embed(const core::Context& ctx, const std::vector<std::string>& texts,
                                                  bool query) const {
  if (!Remote.Ready()) return core::Error("向量模型地址、名称或 token 不完整");
  // An empty list sends no request and leaves no trace, but incomplete settings are reported first
  // even then.
  if (texts.empty()) return std::vector<Vector>{};
  std::vector<std::string> cut;
  cut.reserve(texts.size());
  for (const std::string& t : texts) cut.push_back(core::text::cut(t, kMaxEmbedChars));

  core::Result<std::vector<Vector>> result = std::vector<Vector>{};
  if (Remote.BaseURL.find(internal::kGeminiHost) != std::string::npos) {
    std::vector<Vector> all;
    // The last batch may be shorter: with a batch size of 2, five texts would go out as 0–1, 2–3
    // and 4. Batches run one after another, so appending their results keeps input order.
    for (size_t at = 0; at < cut.size() && result.ok(); at += kGeminiEmbedBatch) {
      std::vector<std::string> batch(cut.begin() + static_cast<ptrdiff_t>(at),
                                     cut.begin() + static_cast<ptrdiff_t>(std::min(cut.size(), at + kGeminiEmbedBatch)));
      auto part = google(Remote, ctx, batch, query);
      if (!part.ok()) {
        result = part.error();
        break;
      }
      std::move(part->begin(), part->end(), std::back_inserter(all));
    }
    if (result.ok()) result = std::move(all);
  } else {
    // `query` has no effect on this path, since the request has no field for it.
    result = openAI(Remote, ctx, cut);
  }
  if (!result.ok()) {
    // Trace is optional; the error reaches the caller whether or not it is set.
    if (Trace) Trace("向量请求失败", Remote.Name + "：" + result.error().message());
    return result.error();
  }
  if (Trace) Trace("向量请求", Remote.Name + " 共 " + std::to_string(texts.size()) + " 条");
  return result;
}

}  // namespace tevako::kernel::llm
