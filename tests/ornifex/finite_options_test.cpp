// Every numeric option of every catalogue filter, gallery effect and the
// gallery stack, set to numbers at and beyond the ends of the float range,
// to huge integers and to the null that a script's NaN or infinity becomes in
// JSON: the filter may refuse, but never writes a sample that is not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/saturate.h"
#include "catalogue_run.h"
#include "ornifex/algo/gallery_filter.h"
#include "ornifex/filters/catalog.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

using nlohmann::json;
using ornifex_algo::GalleryFilter;
using ornifex_algo::ParamDecl;
using ornifex_test::Rgba;

// As JSON texts, so that the integers keep every digit.
const std::vector<std::string>& extreme_numbers() {
  static const std::vector<std::string> all{
      "1e38",  "-1e38",  "3e38",  "-3e38",  "3.4028235e38", "-3.4028235e38", "3.5e38", "-3.5e38",
      "1e308", "-1e308", "-0",    "1e20",   "4294967296",   "9007199254740993", "18446744073709551615",
      "-9223372036854775808", "null"};
  return all;
}

// How a number given for one field reaches the filter, as a text: options
// whose numbers all reach it alike give the same filter run, which the sweep
// makes once (the readers' own test below holds every number to its class).
using Reached = std::function<std::string(const std::string& v, std::string_view field)>;

std::string float_text(float x) {
  std::ostringstream s;
  s.precision(9);
  s << x;
  return s.str();
}

// A number without a declared range: bounded, or an angle up to whole turns.
std::string reached_unclamped(const std::string& v, std::string_view field) {
  if (v == "null") return v;
  return float_text(ornifex_algo::read::unclamped(json::parse(v).get<double>(), field == "angle"));
}

// The option objects that put one number into one option, its text made by
// `put` for each field it fills: a number option itself; each entry of a
// colour; each field of a list's records; the points of a path or of the
// shear curve; every weight of a kernel.
std::vector<std::string> placements(std::string_view key, ParamDecl::Kind kind,
                                    const std::function<std::string(std::string_view field)>& put) {
  using Kind = ParamDecl::Kind;
  const std::string k = "\"" + std::string(key) + "\":";
  if (kind != Kind::Other) return {"{" + k + put(key) + "}"};
  std::vector<std::string> out;
  auto fields = [&](std::initializer_list<const char*> names) {
    for (const char* f : names) out.push_back("{" + k + "[{\"" + f + "\":" + put(f) + "}]}");
  };
  const std::string v = put("");
  if (key == "color" || key == "foreground" || key == "background" || key == "glowColor") {
    out.push_back("{" + k + "[" + v + "," + v + "," + v + "," + v + "]}");
    out.push_back("{" + k + "[0.5," + v + ",0.5]}");
  } else if (key == "lights") {
    fields({"x", "y", "z", "targetX", "targetY", "angle", "elevation", "intensity", "cone", "hotspot", "radius"});
    out.push_back("{" + k + "[{\"color\":[" + v + ",1," + v + "]}]}");
    out.push_back("{" + k + "[{\"kind\":\"point\",\"x\":" + v + ",\"radius\":" + v + "}]}");
    out.push_back("{" + k + "[{\"kind\":\"infinite\",\"angle\":" + put("angle") + ",\"elevation\":" + v + "}]}");
  } else if (key == "pins") {
    fields({"x", "y", "radiusX", "radiusY", "angle", "roundness", "feather", "blur", "blurAngle"});
  } else if (key == "paths") {
    fields({"speed", "taper"});
    out.push_back("{" + k + "[{\"points\":[[" + v + "," + v + "],[0.5,0.5]]}]}");
    out.push_back("{" + k + "[{\"points\":[[0.1,0.5],[" + v + ",0.5],[0.9," + v + "]]}]}");
  } else if (key == "points") {
    out.push_back("{" + k + "[[0," + v + "],[" + v + ",0.5],[1,0.5]]}");
  } else if (key == "kernel") {
    std::string list;
    for (int i = 0; i < 25; ++i) list += (i ? "," : "") + v;
    out.push_back("{" + k + "[" + list + "]}");
  }
  return out;
}

// Runs one filter with one set of options on a small image (its own
// displacement map where it needs one) and names the first sample that is
// not finite.
::testing::AssertionResult finite_after(const std::string& name, const std::string& options) {
  Rgba img = Rgba::varied(9, 7);
  const std::vector<float> own_map = img.v;
  const ornifex_zud::AuxImage aux{own_map, img.w, img.h};
  const bool needs_map = name == "displace" || name == "filter.distort.displace";
  ornifex_zud::apply_rgba(img.v, img.w, img.h, name, options, needs_map ? &aux : nullptr);
  for (std::size_t i = 0; i < img.v.size(); ++i)
    if (!std::isfinite(img.v[i]))
      return ::testing::AssertionFailure() << name << " " << options << ": sample " << i << " is " << img.v[i];
  return ::testing::AssertionSuccess();
}

struct Option {
  std::string key;
  ParamDecl::Kind kind;
  Reached reached;
};

struct Target {
  std::string name;  // as _oxFilter takes it
  std::vector<Option> options;
};

// The 65 catalogue rows, the 47 gallery effects (their ranges and the colour
// slots they may read).
const std::vector<Target>& targets() {
  static const std::vector<Target> all = [] {
    using Kind = ParamDecl::Kind;
    std::vector<Target> out;
    for (const ornifex_algo::CatalogEntry& e : ornifex_algo::catalog_entries()) {
      Target t{std::string(e.row.id), {}};
      for (const ParamDecl& d : e.decls) {
        if (d.kind == Kind::Choice || d.kind == Kind::Flag) continue;
        Reached reached = reached_unclamped;
        if (d.clamped && (d.kind == Kind::Number || d.kind == Kind::Integer)) {
          reached = [d](const std::string& v, std::string_view) {
            const json o = json::parse("{\"" + std::string(d.key) + "\":" + v + "}");
            return d.kind == Kind::Number ? float_text(ornifex_algo::read::number(o, d))
                                          : std::to_string(ornifex_algo::read::integer(o, d));
          };
        } else if (d.kind != Kind::Number && d.kind != Kind::Other) {
          reached = [](const std::string& v, std::string_view) { return v; };  // whole numbers, each its own
        } else if (d.angle) {
          reached = [](const std::string& v, std::string_view) { return reached_unclamped(v, "angle"); };
        }
        t.options.push_back({std::string(d.key), d.kind, reached});
      }
      out.push_back(std::move(t));
    }
    for (uint8_t v = 0; v < GalleryFilter::kCount; ++v) {
      const GalleryFilter g{v};
      Target t{g.id(), {}};
      for (const auto& p : GalleryFilter::params(g)) {
        if (p.kind != ornifex_algo::GalleryParam::Kind::Range) continue;
        t.options.push_back({p.name, Kind::Number, [p](const std::string& v, std::string_view) {
                               if (v == "null") return v;
                               return float_text(std::clamp(quiba::sat_float(json::parse(v).get<double>()), p.min, p.max));
                             }});
      }
      for (const char* slot : {"foreground", "background", "glowColor"}) t.options.push_back({slot, Kind::Other, reached_unclamped});
      out.push_back(std::move(t));
    }
    return out;
  }();
  return all;
}

class FiniteOptions : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FiniteOptions, NoExtremeNumberWritesASampleThatIsNotFinite) {
  const Target& t = targets()[GetParam()];
  std::set<std::string> reached_before;
  std::size_t runs = 0;
  for (const Option& o : t.options)
    for (const std::string& v : extreme_numbers()) {
      const auto given = placements(o.key, o.kind, [&](std::string_view) { return v; });
      const auto reached = placements(o.key, o.kind, [&](std::string_view f) { return o.reached(v, f); });
      for (std::size_t i = 0; i < given.size(); ++i) {
        if (!reached_before.insert(reached[i]).second) continue;
        EXPECT_TRUE(finite_after(t.name, given[i]));
        ++runs;
      }
    }
  // Texts (a document, a path) are the only options left out.
  if (!t.options.empty()) {
    EXPECT_GT(runs, 0u) << t.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCatalogueFilter, FiniteOptions, ::testing::Range<std::size_t>(0, targets().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = targets()[info.param].name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(FiniteOptions, TheGalleryStackKeepsItsSharedColoursFinite) {
  for (const std::string& v : extreme_numbers())
    for (const char* slot : {"foreground", "background", "glowColor"})
      for (const char* effect : {"neonGlow", "chalkCharcoal", "conteCrayon", "stamp"}) {
        const std::string colour = "[" + v + "," + v + "," + v + "]";
        EXPECT_TRUE(finite_after("filterGallery", "{\"effects\":[{\"filter\":\"" + std::string(effect) + "\"}],\"" +
                                                      slot + "\":" + colour + "}"));
      }
}

TEST(FiniteOptions, CoversEveryCatalogueEntry) {
  EXPECT_EQ(targets().size(), 112u);  // and the stack above
}

// Every number reaches a filter finite: a declared range holds it, a number
// without one is bounded or, as an angle, taken up to whole turns.
TEST(FiniteOptions, EveryNumberIsReadFinite) {
  for (const ornifex_algo::CatalogEntry& e : ornifex_algo::catalog_entries())
    for (const ParamDecl& d : e.decls) {
      if (d.kind != ParamDecl::Kind::Number) continue;
      for (const std::string& v : extreme_numbers()) {
        const float got = ornifex_algo::read::number(json::parse("{\"" + std::string(d.key) + "\":" + v + "}"), d);
        EXPECT_TRUE(std::isfinite(got)) << e.row.id << " " << d.key << " " << v;
        if (d.clamped) {
          EXPECT_TRUE(got >= d.lo && got <= d.hi) << e.row.id << " " << d.key << " " << v << ": " << got;
        } else if (d.angle) {
          EXPECT_TRUE(got > -360.0f && got < 360.0f) << e.row.id << " " << d.key << " " << v << ": " << got;
        } else {
          EXPECT_LE(std::fabs(got), float(ornifex_algo::kUnclampedLimit)) << e.row.id << " " << d.key << " " << v;
        }
      }
    }
  EXPECT_EQ(ornifex_algo::read::unclamped(725.0, true), 5.0f);
  EXPECT_EQ(ornifex_algo::read::unclamped(-725.0, true), -5.0f);
  EXPECT_EQ(ornifex_algo::read::unclamped(135.0, true), 135.0f);
  EXPECT_EQ(ornifex_algo::read::unclamped(-1e308), -float(ornifex_algo::kUnclampedLimit));
  EXPECT_EQ(ornifex_algo::read::unclamped(0.25), 0.25f);
}

}  // namespace
