#pragma once

#include "base/terrain/TerrainLayer.h"
#include "base/util/Types.h"

#include <cstddef>
#include <vector>

class WorkerPool;

// Scales the weights of every pixel of the layers' weight maps (pixelCount each) to a sum of
// about 255: each weight becomes w * (1 / (sum / 255)) truncated, and the first layer takes 255
// where no layer has weight. Stretches of pixels are spread over the pool; each pixel's bytes
// depend on that pixel alone.
void normalizeTerrainWeights(std::vector<TerrainLayer>& layers, std::size_t pixelCount,
                             WorkerPool& pool);
