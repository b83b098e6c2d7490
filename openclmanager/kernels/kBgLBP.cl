// Local-binary-pattern texture model. Each pixel's texture is the histogram
// of the 4-neighbour binary patterns (16 codes) over its 5x5 neighbourhood;
// a code bit is set where the neighbour is brighter than the centre by more
// than LBP_NOISE, so an even brightness change leaves the texture unchanged.
// Per pixel, state1 holds two model histograms (16 floats each) and state2
// their weights (floats 0 and 1; the rest stays 0). An all-zero state is a
// valid start: no model yet, so the pixel learns its first histogram.
//   histRate    rate at which a matched model histogram follows the texture
//   weightRate  rate at which model weights follow their matches
//   distance    largest histogram distance (1 - intersection) that matches
// A pixel is background when it matches a model whose weight is at least
// LBP_BG_WEIGHT: a new texture stays foreground for its first seven frames
// (weights 0.1, 0.19, ... 0.47 at the weight rate 0.1), longer than the five
// large frames the obstruction test counts. A fresh pixel (all-zero state)
// takes its first texture as background at full weight.

#define LBP_NOISE 3
#define LBP_RADIUS 2
#define LBP_BG_WEIGHT 0.5f

inline int px(__global const uchar* img, int x, int y, int w, int h) {
    x = clamp(x, 0, w - 1);
    y = clamp(y, 0, h - 1);
    return img[y * w + x];
}

inline int code(__global const uchar* img, int x, int y, int w, int h) {
    const int c = px(img, x, y, w, h) + LBP_NOISE;
    return (px(img, x - 1, y, w, h) > c ? 1 : 0) | (px(img, x + 1, y, w, h) > c ? 2 : 0) |
           (px(img, x, y - 1, w, h) > c ? 4 : 0) | (px(img, x, y + 1, w, h) > c ? 8 : 0);
}

__kernel void ckBgLBP(__global const uchar* input, __global uchar* output, __global float* state1,
                      __global float* state2, int width, int height, float histRate, float weightRate,
                      float distance) {
    const int i = (int)get_global_id(0);
    if (i >= width * height) return;
    const int x = i % width;
    const int y = i / width;

    float hist[16];
    for (int b = 0; b < 16; ++b) hist[b] = 0.0f;
    const float unit = 1.0f / (float)((2 * LBP_RADIUS + 1) * (2 * LBP_RADIUS + 1));
    for (int dy = -LBP_RADIUS; dy <= LBP_RADIUS; ++dy)
        for (int dx = -LBP_RADIUS; dx <= LBP_RADIUS; ++dx) hist[code(input, x + dx, y + dy, width, height)] += unit;

    __global float* models = state1 + (size_t)i * 32;
    __global float* weights = state2 + (size_t)i * 32;
    int best = -1;
    float bestSim = 0.0f;
    bool background = false;
    for (int k = 0; k < 2; ++k) {
        if (weights[k] <= 0.0f) continue;
        float sim = 0.0f;
        for (int b = 0; b < 16; ++b) sim += fmin(hist[b], models[16 * k + b]);
        if (1.0f - sim <= distance) {
            // Any matching model that has been seen long enough is background,
            // even when a younger one happens to match the noise better.
            if (weights[k] >= LBP_BG_WEIGHT) background = true;
            if (sim > bestSim) {
                best = k;
                bestSim = sim;
            }
        }
    }
    const bool fresh = weights[0] <= 0.0f && weights[1] <= 0.0f;
    output[i] = (background || fresh) ? 0 : 255;

    if (best >= 0) {
        for (int b = 0; b < 16; ++b) models[16 * best + b] += histRate * (hist[b] - models[16 * best + b]);
        for (int k = 0; k < 2; ++k) weights[k] += weightRate * ((k == best ? 1.0f : 0.0f) - weights[k]);
    } else {
        const int weakest = weights[0] <= weights[1] ? 0 : 1;
        for (int b = 0; b < 16; ++b) models[16 * weakest + b] = hist[b];
        for (int k = 0; k < 2; ++k) weights[k] *= 1.0f - weightRate;
        // The first texture a fresh pixel sees is its background; a later new
        // texture starts light and must persist to become background.
        weights[weakest] = fresh ? 1.0f : weightRate;
    }
}
