// Local-binary-pattern background model, one work item per pixel.
//
// Descriptor of a pixel in a frame: m, the mean of the pixel and its four
// neighbours (up, right, down, left), and the ternary pattern of those four
// neighbours against m: a neighbour is brighter when it lies more than
// tol = tau * m + LBP_NOISE above m, darker when more than tol below, else
// alike. The tolerance grows with the brightness, so the pattern hardly
// changes when the light scales the picture, and sensor noise of a few grey
// levels stays inside it. The pattern is 8 bits: bits 0-3 "brighter" for up,
// right, down, left, bits 4-7 "darker" for the same neighbours.
//
// Each pixel keeps two models, each a pattern, a mean and a count of the
// frames it matched (0 = empty, at most LBP_HOLD). A frame matches a model
// when at most maxDist * 4 (rounded down: 1) neighbour states clearly differ
// from the model's pattern and its mean is within
// tau * max(m, model mean) + LBP_NOISE of the model's mean. A state clearly
// differs when the frame has it set beyond the threshold by LBP_NOISE more
// (tol + LBP_NOISE) where the model has it clear, or clear even at the
// threshold LBP_NOISE nearer (tol - LBP_NOISE) where the model has it set; a
// brighter/darker swap counts twice. A neighbour close to the threshold, whose
// state noise flips from frame to frame, counts as unchanged. Of two matching
// models the one with fewer differing states wins, then the one matched last.
// The winner takes the frame's pattern, its mean follows the frame at `rate`
// and its count grows by one. Without a match the model with the smaller count
// (on a tie the one not matched last) is replaced by the frame with count 1.
//
// A pixel is background (0) when the model it matched has counted LBP_HOLD
// frames, else foreground (255). So a new still scene (a covered lens, dark or
// bright, flat or textured) stays foreground for its first LBP_HOLD - 1 frames
// and is background from then on, while the scene it covers stays in the other
// model and is background again as soon as it returns (a passing object). A
// slow change of light is followed by the matched model's mean. A pixel whose
// state is all zero (the start) takes its first frame as background.
//
// State: two 32-bit words per pixel in the first two planes of state1 (word
// p of pixel i at p * width * height + i), one per model: the mean in 8.8
// fixed point (bits 0-15, rounded), the pattern (bits 16-23) and the count
// (bits 24-29); model 0's bit 30 is set when model 1 was matched last. The
// rest of state1 and all of state2 are not used.
//   rate     0.1   rate at which a matched model's mean follows the frame
//   tau      0.1   tolerance of the pattern and of the mean, relative to the mean
//   maxDist  0.35  largest share of the four neighbour states that may differ

#define LBP_NOISE 4.0f
#define LBP_HOLD 40

// The 8-bit pattern of the four neighbours against the thresholds hi
// (brighter, bits 0-3) and lo (darker, bits 4-7). Bit by bit, as a chain: a
// processor device's compiler packs an or-tree of the eight tests into a
// short vector and then leaves the work-item loop unvectorised.
inline __attribute__((always_inline)) int pattern(float gu, float gr, float gd, float gl, float hi, float lo) {
    int code = (int)(gl < lo);
    code = (code << 1) | (int)(gd < lo);
    code = (code << 1) | (int)(gr < lo);
    code = (code << 1) | (int)(gu < lo);
    code = (code << 1) | (int)(gl > hi);
    code = (code << 1) | (int)(gd > hi);
    code = (code << 1) | (int)(gr > hi);
    return (code << 1) | (int)(gu > hi);
}

inline __attribute__((always_inline)) void lbpPixel(float gc, float gu, float gr, float gd, float gl, int i, int n,
                                                    __global uchar* output, __global uint* model, float rate,
                                                    float tau, float maxDist) {
    const float m = (gc + gu + gr + gd + gl) * 0.2f;
    const float tol = tau * m + LBP_NOISE;
    const int code = pattern(gu, gr, gd, gl, m + tol, m - tol);
    // The states set beyond the wider tolerance, and those set beyond the
    // narrower one (a state clear there is clearly clear).
    const int sure = pattern(gu, gr, gd, gl, m + tol + LBP_NOISE, m - tol - LBP_NOISE);
    const int maybe = pattern(gu, gr, gd, gl, m + tol - LBP_NOISE, m - tol + LBP_NOISE);
    const uint w0 = model[i], w1 = model[n + i];
    const float mu0 = (float)(w0 & 0xFFFFu) * (1.0f / 256.0f), mu1 = (float)(w1 & 0xFFFFu) * (1.0f / 256.0f);
    const int p0 = (int)(w0 >> 16) & 0xFF, p1 = (int)(w1 >> 16) & 0xFF;
    const int c0 = (int)(w0 >> 24) & 63, c1 = (int)(w1 >> 24) & 63;
    const int last1 = (int)(w0 >> 30) & 1;
    // Clearly differing states of both models at once (model 0 in the low
    // byte), bits summed pairwise (a popcount compared with a bound, too,
    // leaves the work-item loop unvectorised).
    int v = ((sure & ~p0) | (p0 & ~maybe)) | (((sure & ~p1) | (p1 & ~maybe)) << 8);
    v = (v & 0x5555) + ((v >> 1) & 0x5555);
    v = (v & 0x3333) + ((v >> 2) & 0x3333);
    v = (v & 0x0F0F) + ((v >> 4) & 0x0F0F);
    const int diff0 = v & 0xFF, diff1 = v >> 8;
    const int maxDiff = (int)(maxDist * 4.0f);
    // |m - mu| <= tau * max(m, mu) + LBP_NOISE, as an interval for mu.
    const float muLo = m - tau * m - LBP_NOISE, muHi = (m + LBP_NOISE) / (1.0f - tau);
    const int ok0 = (c0 > 0) & (diff0 <= maxDiff) & (mu0 >= muLo) & (mu0 <= muHi);
    const int ok1 = (c1 > 0) & (diff1 <= maxDiff) & (mu1 >= muLo) & (mu1 <= muHi);
    const int hit = ok0 | ok1;
    const int pick1 = ok1 & ((ok0 ^ 1) | (diff1 < diff0) | ((diff1 == diff0) & last1));
    const int fresh = (c0 | c1) == 0;
    const int slot = hit ? pick1 : (c0 != c1 ? (c1 < c0) : (last1 ^ 1));
    const int count = hit ? min((slot ? c1 : c0) + 1, LBP_HOLD) : (fresh ? LBP_HOLD : 1);
    // The mean in 8.8 fixed point, following the frame at `rate`, rounded.
    const float mu = (float)((slot ? w1 : w0) & 0xFFFFu);
    const uint nmu = (uint)clamp(floor((hit ? mu + rate * (m * 256.0f - mu) : m * 256.0f) + 0.5f), 0.0f, 65535.0f);
    const uint nw = nmu | ((uint)code << 16) | ((uint)count << 24);
    model[i] = slot ? (w0 & 0x3FFFFFFFu) | (1u << 30) : nw;
    model[n + i] = slot ? nw : w1;
    output[i] = count >= LBP_HOLD ? 0 : 255;
}

__kernel void ckBgLBP(__global const uchar* input, __global uchar* output, __global float* state1,
                      __global float* state2, int width, int height, float rate, float tau, float maxDist) {
    const int n = width * height;
    const int group = (int)get_local_size(0);
    const int first = (int)get_group_id(0) * group;
    __global uint* model = (__global uint*)state1;  // the state is 32-bit words
    if (width >= group && first >= width && first + group + width <= n) {
        // The whole work-group has a row above and below it and spans at most
        // two rows: plain loads, the column from the group's first pixel, and
        // the left and right neighbours replaced by the pixel itself at the
        // row's ends. The barrier (the whole group takes this branch) starts a
        // region of its own with nothing per item carried into it, so that a
        // processor device's compiler vectorises it apart from the border
        // path below.
        barrier(CLK_GLOBAL_MEM_FENCE);
        const int lid = (int)get_local_id(0);
        const int i = first + lid;
        int x = first % width + lid;
        x = x >= width ? x - width : x;
        const float gc = input[i], gr = input[i + 1], gl = input[i - 1];
        lbpPixel(gc, input[i - width], x + 1 < width ? gr : gc, input[i + width], x > 0 ? gl : gc, i, n, output,
                 model, rate, tau, maxDist);
    } else {
        // First and last rows, narrow images, and the items past the image.
        const int i = (int)get_global_id(0);
        if (i < n) {
            const int x = i % width;
            lbpPixel(input[i], input[i >= width ? i - width : i], input[x + 1 < width ? i + 1 : i],
                     input[i + width < n ? i + width : i], input[x > 0 ? i - 1 : i], i, n, output, model, rate, tau,
                     maxDist);
        }
    }
}
