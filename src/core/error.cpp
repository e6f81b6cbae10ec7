/*
 * Builds errors as shared nodes linked by cause: wrapping puts a new node in front, and kind
 * lookups walk inwards from it.
 */
#include "core/error.h"

namespace tevako::core {

Error::Error(std::string message) : rep_(std::make_shared<Rep>()) {
  rep_->message = std::move(message);
}

Error::Error(const ErrorKind& kind) : rep_(std::make_shared<Rep>()) {
  rep_->message = kind.text;
  // Only the address is kept, so the kind must outlive the error.
  rep_->kind = &kind;
}

Error::Error(const ErrorKind& kind, std::string message) : rep_(std::make_shared<Rep>()) {
  rep_->message = std::move(message);
  rep_->kind = &kind;
}

const ErrorKind* Error::kind() const {
  for (const Rep* r = rep_.get(); r; r = r->cause ? r->cause->rep_.get() : nullptr) {
    if (r->kind) return r->kind;
  }
  return nullptr;
}

bool Error::is(const ErrorKind& kind) const {
  // Compares addresses, not texts, and looks past an outer kind that differs, where kind() stops
  // at the first one set.
  for (const Rep* r = rep_.get(); r; r = r->cause ? r->cause->rep_.get() : nullptr) {
    if (r->kind == &kind) return true;
  }
  return false;
}

Error Error::wrap(std::string_view prefix) const {
  Error e;
  e.rep_ = std::make_shared<Rep>();
  e.rep_->message.reserve(prefix.size() + rep_->message.size());
  e.rep_->message.append(prefix).append(rep_->message);
  // The new node sets no kind itself; lookups reach the wrapped one through this link.
  e.rep_->cause = std::make_shared<const Error>(*this);
  return e;
}

}  // namespace tevako::core
