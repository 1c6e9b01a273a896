// 4x4 matrix products and inverses: the engine's functions beside GLM's, in one binary. The
// general product pairs with GLM's mat4 product, the affine one with GLM's 3x4 (mat4x3) form.
#include "base/util/MathUtil.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <cstring>
#include <random>

namespace {

// A ring of varied, well-conditioned affine matrices, so nothing folds to a constant.
constexpr std::size_t RingSize = 64;

struct Inputs {
    std::array<Matrix4, RingSize> engine;
    std::array<glm::mat4, RingSize> glm;
    std::array<glm::mat4x3, RingSize> glmAffine;

    Inputs() {
        std::mt19937 random(42);
        std::uniform_real_distribution<f32> u(-1.0f, 1.0f);
        for (std::size_t i = 0; i < RingSize; ++i) {
            glm::mat4 m =
                glm::translate(glm::mat4(1.0f), glm::vec3(u(random), u(random), u(random)));
            m = glm::rotate(m, 3.0f * u(random),
                            glm::normalize(glm::vec3(u(random), u(random), u(random)) + 0.01f));
            m = glm::scale(m, glm::vec3(1.5f + u(random) * 0.5f));
            glm[i] = m;
            glmAffine[i] = glm::mat4x3(m);
            std::memcpy(engine[i].m, glm::value_ptr(m), sizeof(Matrix4));
        }
    }
};

const Inputs inputs;

template <typename F>
void runEngine(benchmark::State& state, F operation) {
    std::size_t i = 0;
    Matrix4 out;
    for (auto _ : state) {
        operation(inputs.engine[i], inputs.engine[(i + 1) % RingSize], out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % RingSize;
    }
}

template <typename F>
void runGlm(benchmark::State& state, F operation) {
    std::size_t i = 0;
    glm::mat4 out;
    for (auto _ : state) {
        out = operation(inputs.glm[i], inputs.glm[(i + 1) % RingSize]);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % RingSize;
    }
}

void BM_Product_multiplyMatrix4x4(benchmark::State& state) {
    runEngine(state, [](const Matrix4& a, const Matrix4& b, Matrix4& out) {
        multiplyMatrix4x4(a, b, out);
    });
}
void BM_Product_multiplyAffineMatrices(benchmark::State& state) {
    runEngine(state, [](const Matrix4& a, const Matrix4& b, Matrix4& out) {
        multiplyAffineMatrices(a, b, out);
    });
}
void BM_Product_glm(benchmark::State& state) {
    runGlm(state, [](const glm::mat4& a, const glm::mat4& b) { return a * b; });
}

// The affine product in GLM's own 3x4 form: each column of b (a point for the last, a
// direction for the others) through a, the same work multiplyAffineMatrices does.
void BM_Product_glmAffine3x4(benchmark::State& state) {
    std::size_t i = 0;
    glm::mat4x3 out;
    for (auto _ : state) {
        const glm::mat4x3& a = inputs.glmAffine[i];
        const glm::mat4x3& b = inputs.glmAffine[(i + 1) % RingSize];
        for (int c = 0; c < 4; ++c) out[c] = a * glm::vec4(b[c], c == 3 ? 1.0f : 0.0f);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % RingSize;
    }
}

void BM_Inverse_invertMatrix4(benchmark::State& state) {
    runEngine(state, [](const Matrix4& a, const Matrix4&, Matrix4& out) { invertMatrix4(a, out); });
}
void BM_Inverse_invertAffineMatrix(benchmark::State& state) {
    runEngine(state,
              [](const Matrix4& a, const Matrix4&, Matrix4& out) { invertAffineMatrix(a, out); });
}
void BM_Inverse_glmInverse(benchmark::State& state) {
    runGlm(state, [](const glm::mat4& a, const glm::mat4&) { return glm::inverse(a); });
}
void BM_Inverse_glmAffineInverse(benchmark::State& state) {
    runGlm(state, [](const glm::mat4& a, const glm::mat4&) { return glm::affineInverse(a); });
}

} // namespace

BENCHMARK(BM_Product_multiplyMatrix4x4);
BENCHMARK(BM_Product_multiplyAffineMatrices);
BENCHMARK(BM_Product_glm);
BENCHMARK(BM_Product_glmAffine3x4);
BENCHMARK(BM_Inverse_invertMatrix4);
BENCHMARK(BM_Inverse_invertAffineMatrix);
BENCHMARK(BM_Inverse_glmInverse);
BENCHMARK(BM_Inverse_glmAffineInverse);
