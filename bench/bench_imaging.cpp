// Per-frame cost of the imaging primitives at the analysis sizes.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "bench/quiet_log.h"
#include "imaging/imaging.h"

namespace {

using namespace lensward::img;

// Two random inputs and one scratch image at the size given by the benchmark's two arguments. The
// fixed seed gives every benchmark the same pixels, so results can be compared between builds. A
// Mat fresh from create() has no row padding, which is why the width also serves as the row step
// in the calls below.
struct Frames {
    cv::Mat a, b, d;
    explicit Frames(const benchmark::State& st) {
        const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
        cv::RNG rng(1);
        a.create(h, w, CV_8U);
        b.create(h, w, CV_8U);
        d.create(h, w, CV_8U);
        rng.fill(a, cv::RNG::UNIFORM, 0, 256);
        // The upper bound is exclusive, so b holds 0 to 32. As the divisor of div8u that makes
        // about one pixel in 33 a division by zero, keeping that case in the measured cost.
        rng.fill(b, cv::RNG::UNIFORM, 0, 33);
    }
    int w() const { return a.cols; }
    int h() const { return a.rows; }
};

// Expands to calls chained onto BENCHMARK(...), so a size added here reaches every primitive.
#define LW_SIZES ->Args({640, 480})->Args({1280, 720})

void BM_absDiff8u(benchmark::State& st) {
    Frames f(st);
    for (auto _ : st) absDiff8u(f.a.data, f.w(), f.b.data, f.w(), f.d.data, f.w(), f.w(), f.h());
}
BENCHMARK(BM_absDiff8u) LW_SIZES;

void BM_div8u(benchmark::State& st) {
    Frames f(st);
    for (auto _ : st) div8u(f.a.data, f.w(), f.b.data, f.w(), f.d.data, f.w(), f.w(), f.h(), -4);
}
BENCHMARK(BM_div8u) LW_SIZES;

void BM_sqrt8u(benchmark::State& st) {
    Frames f(st);
    for (auto _ : st) sqrt8u(f.a.data, f.w(), f.d.data, f.w(), f.w(), f.h(), -1);
}
BENCHMARK(BM_sqrt8u) LW_SIZES;

void BM_erode3x3Interior8u(benchmark::State& st) {
    Frames f(st);
    for (auto _ : st) erode3x3Interior8u(f.a.data, f.w(), f.d.data, f.w(), f.w(), f.h());
}
BENCHMARK(BM_erode3x3Interior8u) LW_SIZES;

void BM_median3x3Interior8u(benchmark::State& st) {
    Frames f(st);
    for (auto _ : st) median3x3Interior8u(f.a.data, f.w(), f.d.data, f.w(), f.w(), f.h());
}
BENCHMARK(BM_median3x3Interior8u) LW_SIZES;

void BM_countInRange8u(benchmark::State& st) {
    Frames f(st);
    int64_t n = 0;
    for (auto _ : st) {
        countInRange8u(f.a.data, f.w(), f.w(), f.h(), 20, 200, &n);
        // The count is otherwise unused; handing it to DoNotOptimize keeps the compiler from
        // treating the result as dead.
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_countInRange8u) LW_SIZES;

void BM_meanStdDev8u(benchmark::State& st) {
    Frames f(st);
    double m = 0, sd = 0;
    for (auto _ : st) {
        meanStdDev8u(f.a.data, f.w(), f.w(), f.h(), &m, &sd);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_meanStdDev8u) LW_SIZES;

void BM_compareConst8u(benchmark::State& st) {
    Frames f(st);
    for (auto _ : st) compareConst8u(f.a.data, f.w(), f.d.data, f.w(), f.w(), f.h(), 128, CmpOp::Greater);
}
BENCHMARK(BM_compareConst8u) LW_SIZES;

// One fill over a whole flat frame: the worst case of a single region.
void BM_floodFillGrad8u(benchmark::State& st) {
    Frames f(st);
    FloodFillBuffer buf;
    FillRegion r;
    for (auto _ : st) {
        // The fill paints d in place, so the frame goes back to a flat 100 before each pass, with
        // the clock stopped. Otherwise later passes would start on the painted frame.
        st.PauseTiming();
        f.d.setTo(100);
        st.ResumeTiming();
        floodFillGrad8u(f.d.data, f.w(), f.w(), f.h(), 0, 0, 250, 50, 50, &r, buf);
    }
}
BENCHMARK(BM_floodFillGrad8u) LW_SIZES;

}  // namespace

BENCHMARK_MAIN();
