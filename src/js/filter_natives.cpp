// The catalogue filter natives: `_oxFilter` applies one catalogue filter to an
// image handle in place, `_oxFilters` lists the catalogue as JSON.
#include <optional>
#include <string>

#include "js/handles.h"
#include "js/image.h"
#include "js/natives.h"
#include "js/ops.h"
#include "ornifex/zud-adapter/lib.h"

namespace js::natives {
namespace {

using quiba::js::natives::native;

// _oxFilter(imageId, name, optionsJson, auxId): "" or the error text. An
// auxId below 0 (or NaN) means no auxiliary image. The auxiliary samples are
// lent as a view, not copied; an image may be its own map (see AuxImage).
std::string ox_filter(double image_id, const std::string& name, const std::string& options, double aux_id) {
  std::optional<ornifex_zud::AuxImage> aux;
  if (aux_id >= 0) {
    const JsImage* m = handles::image_ptr(handles::id_from_number(aux_id));
    if (!m) return ops::invalid_image_handle(aux_id);
    aux = ornifex_zud::AuxImage{std::span<const float>(m->data), m->width, m->height};
  }
  JsImage* img = handles::image_ptr(handles::id_from_number(image_id));
  if (!img) return ops::invalid_image_handle(image_id);
  return ops::in_place(*img, [&](ops::RgbaFloatImage& im) -> std::string {
    auto err = ornifex_zud::apply_rgba(im.data, im.width, im.height, name, options, aux ? &*aux : nullptr);
    return err ? *err : std::string();
  });
}

std::string ox_filters() { return ornifex_zud::catalog_json(); }

}  // namespace

QUIBA_NATIVES(ox_filters) = {
    native<&ox_filter>("_oxFilter", 157),
    native<&ox_filters>("_oxFilters", 158),
};

}  // namespace js::natives
