#include "provenance/register/fields.h"

#include <string>

namespace provenance::reg {

namespace jr = quiba::json_reader;

quiba::Result<std::vector<const jr::Value*>> record_members(const jr::Value& doc, std::span<const std::string_view> names,
                                                            std::size_t required, std::string_view shape) {
  std::vector<const jr::Value*> found(names.size(), nullptr);
  if (doc.kind == jr::Value::Kind::Array) {
    for (std::size_t k = 0; k < names.size() && k < doc.items.size(); ++k) found[k] = &doc.items[k];
    if (doc.items.size() < required) {
      return quiba::fail("invalid length " + std::to_string(doc.items.size()) + ", expected " + std::string(shape) +
                         " with " + std::to_string(names.size()) + " elements" + jr::at(doc.end));
    }
    if (doc.items.size() > names.size()) return quiba::fail("trailing characters" + jr::at(doc.items[names.size()].end));
    return found;
  }
  if (doc.kind != jr::Value::Kind::Object) return quiba::fail(jr::invalid_type(doc, shape));
  found = QUIBA_TRY(jr::record_fields(doc, std::vector<std::string_view>(names.begin(), names.end())));
  for (std::size_t k = 0; k < required; ++k) {
    if (!found[k]) return jr::missing_field(doc, names[k]);
  }
  return found;
}

quiba::Result<std::string> text_field(const jr::Value& v) {
  if (!v.is_string()) return quiba::fail(jr::invalid_type(v, "a string"));
  return v.text;
}

}  // namespace provenance::reg
