// Work items for the capability tests, built field by field:
//   Item().who("api").what("核对订单").needs({"quoteitem"})
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/work/worklist.h"

namespace tevako::kernel::tool::capability {

// Collects fields into a work::WorkItem through chained setters, each returning the same Item.
// Unset fields keep the defaults of WorkItem. A chain begun on a temporary Item() has to be
// converted within the same expression, because the reference dies with the temporary.
struct Item {
  work::WorkItem v;

  Item& id(std::string s) { return set(v.ID, std::move(s)); }
  Item& who(std::string s) { return set(v.Who, std::move(s)); }
  Item& what(std::string s) { return set(v.What, std::move(s)); }
  Item& goal(std::string s) { return set(v.Goal, std::move(s)); }
  Item& status(std::string s) { return set(v.Status, std::move(s)); }
  Item& doneWhen(std::string s) { return set(v.DoneWhen, std::move(s)); }
  Item& targetFile(std::string s) { return set(v.TargetFile, std::move(s)); }
  Item& targets(std::vector<std::string> s) { return set(v.Targets, std::move(s)); }
  Item& inputs(std::vector<std::string> s) { return set(v.Inputs, std::move(s)); }
  Item& needs(std::vector<std::string> s) { return set(v.Needs, std::move(s)); }
  Item& loaded(std::vector<std::string> s) { return set(v.Loaded, std::move(s)); }

  // Returns a copy, so a builder can go on changing without touching items already taken from it.
  operator work::WorkItem() const { return v; }  // NOLINT: a builder reads as the item it builds

 private:
  // T is deduced from both arguments, so field and value must have the same type.
  template <class T>
  Item& set(T& field, T value) {
    // Replaces the old value: a second needs() call does not append to the first.
    field = std::move(value);
    return *this;
  }
};

}  // namespace tevako::kernel::tool::capability
