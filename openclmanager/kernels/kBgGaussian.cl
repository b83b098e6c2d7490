// Single Gaussian per pixel. The state is one float mean (grey x 256) and one
// float variance (squared difference x 256) per pixel, holding whole numbers so
// that the arithmetic matches the processor model's 8.8 fixed point exactly.
// A negative variance marks a pixel reset since its last learning: it holds
// -1280 (5.0) and its deviation is 5, as the processor model's reset sets it,
// not 2 sqrt(5) rounded. Each work item handles DATA_PACKING consecutive
// pixels; items past the image do nothing.

// round(2 * sqrt(v)) for v = 0..255, as the processor model's scaled square root.
__constant uchar kTwiceSqrt[256] = {
     0,  2,  3,  3,  4,  4,  5,  5,  6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9, 10, 10, 10, 10,
    10, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 15,
    15, 15, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 17, 17, 17, 18, 18, 18, 18,
    18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 23, 23,
    23, 23, 23, 23, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25,
    25, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27,
    27, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29,
    29, 29, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 32, 32, 32, 32, 32, 32, 32};

inline int blend16(int src, int dst, int a) {
    int v = src * a + ((dst * (256 - a)) >> 8);
    return min(v, 65535);
}

__kernel void ckBgGaussian(__global const uchar* input, __global uchar* output, __global const uchar* updateMask,
                           __global float* mean, __global float* variance, int width, int height, float alpha,
                           int learn) {
    const int n = width * height;
    const int first = (int)get_global_id(0) * DATA_PACKING;
    // The weight out of 256 as the processor model takes it: trunc(alpha x 256)
    // within 1..256, three times it at most 256. The host passes alpha within 0..1.
    int a = (int)(alpha * 256.0f);
    a = clamp(a, 1, 256);
    const int a3 = min(3 * a, 256);
    for (int k = 0; k < DATA_PACKING; ++k) {
        const int i = first + k;
        if (i >= n) return;
        const int m = (int)mean[i];
        int v = (int)variance[i];
        const int b = ((m + 128) & 0xFFFF) >> 8;
        int s;
        if (v < 0) {
            v = -v;
            s = 5;
        } else {
            s = kTwiceSqrt[((v + 128) & 0xFFFF) >> 8];
        }
        const int img = input[i];
        const int d = abs(img - b);
        output[i] = (uchar)max(0, d - s);
        if (learn && updateMask[i] == 255) {
            mean[i] = (float)blend16(img, m, a);
            variance[i] = (float)blend16(min(d * d, 255), v, a3);
        }
    }
}

__kernel void ckBgReset(__global const uchar* input, __global float* mean, __global float* variance, int width,
                        int height) {
    const int n = width * height;
    const int first = (int)get_global_id(0) * DATA_PACKING;
    for (int k = 0; k < DATA_PACKING; ++k) {
        const int i = first + k;
        if (i >= n) return;
        mean[i] = (float)(input[i] * 256);
        variance[i] = -1280.0f;
    }
}
