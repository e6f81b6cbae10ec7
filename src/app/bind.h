// App::bindMethod: a page call registered where the method table says it
// runs. Included by the files that register page calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/app.h"
#include "app/names.h"
#include "deskshell/bindings.h"

namespace tevako::app {

template <class F>
void App::bindMethod(deskshell::Bindings& b, std::string_view name, F fn) {
  using Function = typename deskshell::internal::Signature<std::decay_t<F>>::Function;
  Function f(std::move(fn));
  const MethodRow* row = findMethod(name);
  if (row == nullptr || row->runs == Runs::Caller) {
    b.add(std::string(name), std::move(f));
    return;
  }
  [&]<class R, class... A>(std::function<R(A...)>* body) {
    b.add(std::string(name), std::function<R(A...)>([this, body = std::move(*body)](A... args) -> R {
      std::optional<R> out;
      core::Status ran = background().Do([&] { out.emplace(body(std::forward<A>(args)...)); });
      if (!ran.ok()) return R(std::move(ran).error());
      return std::move(*out);
    }));
  }(&f);
}

}  // namespace tevako::app
