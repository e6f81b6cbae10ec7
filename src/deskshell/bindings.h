// The one object the page is bound to: named methods that the page calls
// as asynchronous functions. Arguments arrive as a JSON array in the order
// the page passed them; a method answers JSON text or an error, which the
// page sees as the promise's value or as its rejection with the error's
// text.
//
// Typed methods convert the page's arguments by their C++ type:
//   std::string           a JSON string
//   bool                  true or false
//   int, int64_t          a whole number (no fraction, no exponent) that fits
//   double                any number
//   std::vector<std::string>  an array of strings
//   core::json::Json      any JSON value, unconverted
// A null argument (JavaScript's undefined and null) gives the type's empty
// value. Results go the other way; a record type R answers with the JSON
// text of an unqualified `toJson(const R&)` found next to it, and a
// core::Status result answers null.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tevako::deskshell {

// The call names no method of the object.
inline constexpr core::ErrorKind kErrNoMethod{"没有这个方法"};
// The call's arguments do not fit the method (count or type).
inline constexpr core::ErrorKind kErrBadArguments{"参数不对"};
// The call itself is malformed (not JSON, no method name, arguments that are
// not an array).
inline constexpr core::ErrorKind kErrBadCall{"调用格式错误"};

namespace internal {
template <class T>
struct ArgReader;
template <class T>
std::string resultJson(const T& value);
}  // namespace internal

class Bindings {
 public:
  // A method's body: the page's arguments (a JSON array) → the result as
  // JSON text. It runs on a thread of its own, never the window's.
  using Method = std::function<core::Result<std::string>(const core::json::Json& args)>;

  // `objectName` is the name the page finds the object under
  // (window.desk.bound.<objectName>); it must be a JavaScript identifier.
  explicit Bindings(std::string objectName = "App");

  const std::string& objectName() const { return objectName_; }

  // Adds (or replaces) the method `name`, which must be a JavaScript
  // identifier.
  void addRaw(std::string name, Method method);

  // Adds a typed method: any callable with a single call signature
  // (a lambda, a function, a std::function) whose parameters are of the
  // types above (by value or const reference) and which returns
  // core::Result<R> or core::Status. The page must pass exactly as many
  // arguments as it takes.
  template <class F>
  void add(std::string name, F fn);

  // A method of an object that outlives the bindings:
  //   bindings.add("GetState", &App::GetState, &app);
  template <class C, class R, class... A>
  void add(std::string name, R (C::*method)(A...), C* object) {
    add(std::move(name), [object, method](A... args) -> R { return (object->*method)(std::forward<A>(args)...); });
  }
  template <class C, class R, class... A>
  void add(std::string name, R (C::*method)(A...) const, const C* object) {
    add(std::move(name), [object, method](A... args) -> R { return (object->*method)(std::forward<A>(args)...); });
  }

  // The method names in sorted order.
  std::vector<std::string> names() const;

  // Calls `method` with `args`. Errors: kErrNoMethod for an unknown name,
  // kErrBadCall when `args` is not an array, kErrBadArguments from a typed
  // method's conversion, the method's own error, or an error naming the
  // method when it throws.
  core::Result<std::string> call(std::string_view method, const core::json::Json& args) const;

 private:
  template <class R, class... A, size_t... I>
  void addTyped(std::string name, std::function<R(A...)> fn, std::index_sequence<I...>);

  std::string objectName_;
  std::map<std::string, Method, std::less<>> methods_;
};

// ---- implementation of the typed adapter ----

namespace internal {

core::Error argumentError(std::string_view method, size_t index, std::string_view want);
core::Error countError(std::string_view method, size_t want, size_t got);

template <class T>
struct ArgReader {
  static_assert(sizeof(T) == 0, "unsupported argument type for a bound method");
};
template <>
struct ArgReader<std::string> {
  static constexpr std::string_view kWant = "文本";
  static bool read(const core::json::Json& j, std::string& out);
};
template <>
struct ArgReader<bool> {
  static constexpr std::string_view kWant = "true 或 false";
  static bool read(const core::json::Json& j, bool& out);
};
template <>
struct ArgReader<int64_t> {
  static constexpr std::string_view kWant = "整数";
  static bool read(const core::json::Json& j, int64_t& out);
};
template <>
struct ArgReader<int> {
  static constexpr std::string_view kWant = "整数";
  static bool read(const core::json::Json& j, int& out);
};
template <>
struct ArgReader<double> {
  static constexpr std::string_view kWant = "数字";
  static bool read(const core::json::Json& j, double& out);
};
template <>
struct ArgReader<std::vector<std::string>> {
  static constexpr std::string_view kWant = "文本的列表";
  static bool read(const core::json::Json& j, std::vector<std::string>& out);
};
template <>
struct ArgReader<core::json::Json> {
  static constexpr std::string_view kWant = "JSON 值";
  static bool read(const core::json::Json& j, core::json::Json& out) {
    out = j;
    return true;
  }
};

std::string resultText(const std::string& v);
std::string resultText(const char* v);
std::string resultText(bool v);
std::string resultText(int64_t v);
std::string resultText(int v);
std::string resultText(double v);
std::string resultText(const std::vector<std::string>& v);
std::string resultText(const core::json::Json& v);

template <class T>
std::string resultJson(const T& value) {
  if constexpr (requires { resultText(value); }) {
    return resultText(value);
  } else {
    // A record: its own writer, found by argument-dependent lookup.
    return toJson(value);
  }
}

template <class R>
struct ResultTraits;
template <class T>
struct ResultTraits<core::Result<T>> {
  static core::Result<std::string> text(core::Result<T>&& r) {
    if (!r.ok()) return std::move(r).error();
    return resultJson(*r);
  }
};
template <>
struct ResultTraits<core::Status> {
  static core::Result<std::string> text(core::Status&& r) {
    if (!r.ok()) return std::move(r).error();
    return std::string("null");
  }
};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Function = std::function<R(A...)>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
  using Function = std::function<R(A...)>;
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Function = std::function<R(A...)>;
};
template <class R, class... A>
struct Signature<std::function<R(A...)>> {
  using Function = std::function<R(A...)>;
};

}  // namespace internal

template <class F>
void Bindings::add(std::string name, F fn) {
  using Function = typename internal::Signature<std::decay_t<F>>::Function;
  Function f(std::move(fn));
  [&]<class R, class... A>(std::function<R(A...)>* tag) {
    addTyped<R, A...>(std::move(name), std::move(*tag), std::index_sequence_for<A...>{});
  }(&f);
}

template <class R, class... A, size_t... I>
void Bindings::addTyped(std::string name, std::function<R(A...)> fn, std::index_sequence<I...>) {
  std::string label = objectName_ + "." + name;
  addRaw(std::move(name), [fn = std::move(fn), label](const core::json::Json& args) -> core::Result<std::string> {
    if (args.size() != sizeof...(A)) return internal::countError(label, sizeof...(A), args.size());
    std::tuple<std::decay_t<A>...> values;
    bool ok = true;
    size_t bad = 0;
    std::string_view want;
    (
        [&] {
          using T = std::decay_t<A>;
          if (!ok) return;
          const core::json::Json& j = args[I];
          if (j.is_null()) return;  // the type's empty value
          if (!internal::ArgReader<T>::read(j, std::get<I>(values))) {
            ok = false;
            bad = I;
            want = internal::ArgReader<T>::kWant;
          }
        }(),
        ...);
    if (!ok) return internal::argumentError(label, bad, want);
    return internal::ResultTraits<R>::text(std::apply(fn, std::move(values)));
  });
}

}  // namespace tevako::deskshell
