// Errors as values: one Error type, Result<T> for a value or an error.
//
// An Error has a message, an optional kind (a sentinel compared by identity),
// an optional cause and an optional typed payload. Wrapping keeps the cause,
// so `is(kind)` and `as<T>()` see through any number of wraps.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tevako::core {

// A sentinel. Define one per condition as a namespace-scope constant and
// compare errors against its address:
//   inline constexpr ErrorKind kErrOutside{"不能读写当前站点以外的路径"};
// `text` is the message an Error made from the kind alone carries.
// Kinds are never copied: a copy would be a different identity.
struct ErrorKind {
  constexpr explicit ErrorKind(const char* t) : text(t) {}
  ErrorKind(const ErrorKind&) = delete;
  ErrorKind& operator=(const ErrorKind&) = delete;
  const char* text;
};

class [[nodiscard]] Error {
 public:
  // A plain error with the given message and no kind.
  explicit Error(std::string message);
  // An error of `kind` whose message is the kind's text.
  explicit Error(const ErrorKind& kind);
  // An error of `kind` with its own message.
  Error(const ErrorKind& kind, std::string message);

  // An error whose payload of type T can be found with as<T>() through wraps.
  template <class T>
  static Error withPayload(std::string message, T payload) {
    Error e(std::move(message));
    e.rep_->payload = std::make_shared<std::any>(std::move(payload));
    return e;
  }
  template <class T>
  static Error withPayload(const ErrorKind& kind, std::string message, T payload) {
    Error e(kind, std::move(message));
    e.rep_->payload = std::make_shared<std::any>(std::move(payload));
    return e;
  }

  // The full text, including what wrapped errors said.
  const std::string& message() const { return rep_->message; }
  // The kind of this error or the nearest one down the cause chain; null when none.
  const ErrorKind* kind() const;
  // True when this error or any cause is of `kind`.
  bool is(const ErrorKind& kind) const;
  // The cause this error wraps, or null.
  const Error* cause() const { return rep_->cause.get(); }

  // The first payload of type T along the chain, or null. The pointer lives
  // as long as this Error (or any copy of it).
  template <class T>
  const T* as() const {
    for (const Rep* r = rep_.get(); r; r = r->cause ? r->cause->rep_.get() : nullptr) {
      if (r->payload) {
        if (const T* p = std::any_cast<T>(r->payload.get())) return p;
      }
    }
    return nullptr;
  }

  // A new error whose message is `prefix` + this message, with this as cause.
  Error wrap(std::string_view prefix) const;

  // For test output.
  friend void PrintTo(const Error& e, std::ostream* os) { *os << "Error(" << e.message() << ")"; }

 private:
  struct Rep {
    std::string message;
    const ErrorKind* kind = nullptr;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<std::any> payload;
  };
  Error() = default;
  std::shared_ptr<Rep> rep_;
};

// `prefix` + err's message, keeping err as the cause (identity survives).
inline Error wrap(const Error& err, std::string_view prefix) { return err.wrap(prefix); }

// A value of T or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                             !std::is_same_v<std::decay_t<U>, Error> &&
                                             !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Precondition: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The value, or `fallback` when this holds an error.
  T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

  // Precondition: !ok().
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT: implicit by design
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Precondition: !ok().
  const Error& error() const& { return *err_; }
  Error&& error() && { return std::move(*err_); }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

inline Status okStatus() { return {}; }

}  // namespace tevako::core

// Returns the error of a Status or Result expression from the enclosing
// function (whose return type is constructible from Error).
#define TEVAKO_RETURN_IF_ERROR(expr)                               \
  do {                                                             \
    auto&& tevako_status_ = (expr);                                \
    if (!tevako_status_.ok()) return std::move(tevako_status_).error(); \
  } while (0)

#define TEVAKO_CONCAT_INNER_(a, b) a##b
#define TEVAKO_CONCAT_(a, b) TEVAKO_CONCAT_INNER_(a, b)
// `TEVAKO_ASSIGN_OR_RETURN(auto x, f());` declares x from f()'s value, or
// returns f()'s error.
#define TEVAKO_ASSIGN_OR_RETURN(lhs, expr) \
  TEVAKO_ASSIGN_OR_RETURN_IMPL_(TEVAKO_CONCAT_(tevako_result_, __LINE__), lhs, expr)
#define TEVAKO_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).error();       \
  lhs = std::move(tmp).value()
