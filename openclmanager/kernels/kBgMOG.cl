// Mixture of four Gaussians per pixel. State per pixel, one float4 each:
//   state1 means, state2 variances, state3 match counts, state4.x frames
//   seen since the reset, state5 weights.
// A component matches when the squared distance is within matchFactor
// variances; the matched component learns at max(1 / (n + 0.25), alpha), n
// being the frames seen since the reset,
// unmatched weights decay by exp(-decay) a frame (to 1/9 over the learning
// length). The components with the largest weights that together reach 0.7
// are the background. One work item per pixel.

#define MOG_BG_WEIGHT 0.7f
#define MOG_NEW_VARIANCE 30.0f
#define MOG_MIN_VARIANCE 4.0f
#define MOG_MAX_VARIANCE 9000.0f

__kernel void ckBgMOG(__global const uchar* input, __global uchar* output, __global float4* state1,
                      __global float4* state2, __global float4* state3, __global float4* state4,
                      __global float4* state5, int width, int height, float alpha, float matchFactor, float decay,
                      float length) {
    const int i = (int)get_global_id(0);
    if (i >= width * height) return;
    const float x = (float)input[i];
    float m[4], v[4], n[4], w[4];
    float4 seen = state4[i];
    seen.x += 1.0f;
    state4[i] = seen;
    vstore4(state1[i], 0, m);
    vstore4(state2[i], 0, v);
    vstore4(state3[i], 0, n);
    vstore4(state5[i], 0, w);

    int match = -1;
    float bestD = 0.0f;
    for (int k = 0; k < 4; ++k) {
        if (w[k] <= 0.0f) continue;
        const float d = (x - m[k]) * (x - m[k]);
        if (d <= matchFactor * v[k] && (match < 0 || d / v[k] < bestD)) {
            match = k;
            bestD = d / v[k];
        }
    }

    // Background set: the heaviest components until their weights reach 0.7.
    int order[4] = {0, 1, 2, 3};
    for (int a = 1; a < 4; ++a) {
        int b = a;
        while (b > 0 && w[order[b]] > w[order[b - 1]]) {
            int t = order[b];
            order[b] = order[b - 1];
            order[b - 1] = t;
            --b;
        }
    }
    bool background = false;
    float total = 0.0f;
    for (int r = 0; r < 4 && total < MOG_BG_WEIGHT; ++r) {
        if (order[r] == match) background = true;
        total += w[order[r]];
    }
    output[i] = background ? 0 : 255;

    const float keep = exp(-decay);
    if (match >= 0) {
        n[match] += 1.0f;
        const float rate = fmax(1.0f / (seen.x + 0.25f), alpha);
        const float d = x - m[match];
        m[match] += rate * d;
        v[match] = clamp(v[match] + rate * (d * d - v[match]), MOG_MIN_VARIANCE, MOG_MAX_VARIANCE);
        for (int k = 0; k < 4; ++k) w[k] = (k == match) ? w[k] + rate * (1.0f - w[k]) : w[k] * keep;
    } else {
        int weakest = order[3];
        for (int k = 0; k < 4; ++k) w[k] *= keep;
        m[weakest] = x;
        v[weakest] = MOG_NEW_VARIANCE;
        n[weakest] = 1.0f;
        w[weakest] = fmax(alpha, 1.0f / length);
    }
    float sum = w[0] + w[1] + w[2] + w[3];
    if (sum > 0.0f)
        for (int k = 0; k < 4; ++k) w[k] /= sum;

    state1[i] = vload4(0, m);
    state2[i] = vload4(0, v);
    state3[i] = vload4(0, n);
    state5[i] = vload4(0, w);
}
