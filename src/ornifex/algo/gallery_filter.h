#pragma once
// The 47 effects of the filter gallery (their keys, labels, categories and
// parameter schemas) and one entry of a gallery stack with its values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornifex_algo {

using Colour = std::array<float, 4>;

struct GalleryParam {
  enum class Kind : uint8_t { Range, Choice, Flag };
  std::string name;
  Kind kind = Kind::Range;
  float min = 0.0f, max = 0.0f, def = 0.0f;  // Range
  std::vector<std::string> words;            // Choice; the first is the default
};

struct GalleryFilter {
  static constexpr uint8_t kCount = 47;
  uint8_t value = 0;  // 0 .. 46 in catalogue order

  // "filter.gallery." is dropped from the front of a text of at least 15
  // bytes; then the first effect whose key equals the rest, or whose label
  // equals it ignoring ASCII case.
  static std::optional<GalleryFilter> from_key(std::string_view name);
  static std::string_view name(GalleryFilter f);  // display label
  static std::vector<GalleryParam> params(GalleryFilter f);

  std::string_view key() const;
  std::string id() const;  // "filter.gallery." + key
  std::string_view label() const { return name(*this); }
  std::string_view category() const;
  std::string_view schema() const;

  friend bool operator==(const GalleryFilter&, const GalleryFilter&) = default;
};

struct GalleryEffect {
  GalleryFilter filter;
  std::vector<std::pair<std::string, float>> values;  // schema order
  Colour foreground{0.0f, 0.0f, 0.0f, 1.0f};
  Colour background{1.0f, 1.0f, 1.0f, 1.0f};
  Colour glow{0.0f, 0.62f, 1.0f, 1.0f};

  // Every parameter at its schema default.
  static GalleryEffect make(GalleryFilter f);
  // Ranges clamp, flags become 0/1, choices round half away from zero and
  // clamp to the valid indexes; an unknown name changes nothing.
  void set(std::string_view name, float value);
  // Stores the index of word (ASCII case ignored) when name is a choice;
  // false (and nothing changes) otherwise.
  bool set_choice(std::string_view name, std::string_view word);
  // The stored value; the schema default when none is stored, and 0 for a
  // name the schema does not declare.
  float get(std::string_view name) const;
  // The chosen word of a choice: index max(get, 0) truncated (NaN as 0), the
  // first word when beyond the list; "" when name is not a choice.
  std::string_view choice(std::string_view name) const;

 private:
  // Replaces the value of name, or adds it after the others.
  void store(std::string_view name, float v);
};

}  // namespace ornifex_algo
