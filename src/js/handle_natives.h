#pragma once
// Natives over the handle registry and the image creation natives, as plain
// functions of their converted arguments (the engine's table binds them).
#include <cstdint>
#include <string>
#include <vector>

namespace js::natives {

// freeHandle(id): frees the handle; an id without entry is not an error.
void free_handle(double id);
// _registrySize(): live entries of all kinds.
double registry_size();
// _handleDimsJSON(id): {"width":W,"height":H} of any kind, or "null".
std::string handle_dims_json(double id);

// _createImageBlank(w, h): transparent black; -1 when the size cannot be had.
double create_image_blank(int32_t w, int32_t h);
// _createImageColored(w, h, [r, g, b, a]): missing entries 0, 0, 0, 1; extra ignored.
double create_image_colored(int32_t w, int32_t h, const std::vector<float>& color);
// _createNoise(w, h, scale, octaves, seed): new id, or -1.
double create_noise(int32_t w, int32_t h, float scale, int32_t octaves, double seed);
// _cloneImage(id): a copy with the source's metadata, or -1.
double clone_image(double id);

}  // namespace js::natives
