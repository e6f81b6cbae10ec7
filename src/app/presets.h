// The built-in table of model presets the operator picks managed models
// from: vendor, endpoint base, model name and the capabilities the form
// ticks first.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tevako::app {

// One row of the preset table; `name` always equals `model`.
struct ModelPreset {
  std::string id;
  std::string vendor;
  std::string name;
  std::string baseURL;
  std::string model;
  bool text = false;
  bool image = false;
  bool paint = false;  // never set by a preset: painting is ticked by the operator
  bool video = false;
  bool vector = false;

  bool operator==(const ModelPreset&) const = default;
};

// The 50 presets in their fixed order. The span is valid for the life of
// the program.
std::span<const ModelPreset> modelPresets();

// The preset of exactly this id, or null.
const ModelPreset* findPreset(std::string_view id);

// {"id","vendor","name","baseURL","model","text","image","paint","video",
// "vector"}, every key present.
std::string toJson(const ModelPreset& p);
std::string toJson(const std::vector<ModelPreset>& list);

}  // namespace tevako::app
