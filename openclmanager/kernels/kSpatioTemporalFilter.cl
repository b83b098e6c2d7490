// Oriented-energy filter: a ring of nine float frames filtered with the
// separable 9-tap G2/H2 basis along x, y and t, steered to seven space-time
// directions and squared into energies.
//
// Every buffer holds float planes laid end to end; a plane is the frame's
// width x height pixels rounded up to a multiple of DATA_PACKING, so the 1-D
// work items together own whole planes: item i takes pixels i, i + count, ...
// (DATA_PACKING of them), which keeps neighbouring items on neighbouring
// pixels. The 1-D kernels get the work-item count, the 2-D ones the width and
// height, and both derive the same plane stride from them. The 2-D kernels
// likewise take four pixels a quarter of a row (or column) apart.
//
// Tap tables come reversed: tap i multiplies the pixel at offset i - 4 along
// the axis, which gives the true convolution. The temporal pass picks its tap
// by the age of each ring slot instead (the newest frame takes the first tap of
// the unreversed row, which is the last entry of the reversed one).

#define ST_TAPS 9
#define ST_HALF 4
#define ST_DIRS 7
#define ST_G 6
#define ST_H 10

inline int stPlaneStride2D(int width, int height) {
    const int n = width * height;
    return (n + DATA_PACKING - 1) / DATA_PACKING * DATA_PACKING;
}

// The 8-bit frame into the volume plane of the ring slot.
__kernel void convertInput(__global const uchar* input, __global float* volume, int count, int ringIndex) {
    const int gid = (int)get_global_id(0);
    if (gid >= count) return;
    const int stride = count * DATA_PACKING;
    __global float* dst = volume + ringIndex * stride;
    for (int k = 0; k < DATA_PACKING; ++k) dst[gid + k * count] = (float)input[gid + k * count];
}

// Nine taps along x, four pixels of a row per work item. Pixels nearer the
// left or right edge than half the filter get 0 (no valid window there).
__kernel void convolutionRows(__global const float* src, __global float* dst, __global const float* taps, int width,
                              int height, int srcPlane, int dstPlane, int tapOffset) {
    const int quarter = (width + 3) / 4;
    const int x0 = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    if (y >= height || x0 >= quarter) return;
    const int stride = stPlaneStride2D(width, height);
    __global const float* s = src + srcPlane * stride + y * width;
    __global float* d = dst + dstPlane * stride + y * width;
    float t[ST_TAPS];
#pragma unroll
    for (int i = 0; i < ST_TAPS; ++i) t[i] = taps[tapOffset + i];
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const int x = x0 + k * quarter;
        if (x < width) {
            float acc = 0.0f;
            if (x >= ST_HALF && x < width - ST_HALF) {
#pragma unroll
                for (int i = 0; i < ST_TAPS; ++i) acc += t[i] * s[x + i - ST_HALF];
            }
            d[x] = acc;
        }
    }
}

// Nine taps along y, four pixels of a column per work item.
__kernel void convolutionColumns(__global const float* src, __global float* dst, __global const float* taps,
                                 int width, int height, int srcPlane, int dstPlane, int tapOffset) {
    const int quarter = (height + 3) / 4;
    const int x = (int)get_global_id(0);
    const int y0 = (int)get_global_id(1);
    if (x >= width || y0 >= quarter) return;
    const int stride = stPlaneStride2D(width, height);
    __global const float* s = src + srcPlane * stride + x;
    __global float* d = dst + dstPlane * stride + x;
    float t[ST_TAPS];
#pragma unroll
    for (int i = 0; i < ST_TAPS; ++i) t[i] = taps[tapOffset + i];
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const int y = y0 + k * quarter;
        if (y < height) {
            float acc = 0.0f;
            if (y >= ST_HALF && y < height - ST_HALF) {
#pragma unroll
                for (int i = 0; i < ST_TAPS; ++i) acc += t[i] * s[(y + i - ST_HALF) * width];
            }
            d[y * width] = acc;
        }
    }
}

// Temporal pass: weighted sum of the ring's cached planes of one filter. The
// slot written last (ringIndex - 1) is the newest frame.
__kernel void convolutionDepth(__global const float* src, __global float* dst, __global const float* taps, int count,
                               int ringCount, int firstPlane, int dstPlane, int tapOffset, int ringIndex) {
    const int gid = (int)get_global_id(0);
    if (gid >= count || ringCount != ST_TAPS) return;
    const int stride = count * DATA_PACKING;
    float w[ST_TAPS];
#pragma unroll
    for (int s = 0; s < ST_TAPS; ++s) {
        const int age = (ringIndex - 1 - s + 2 * ST_TAPS) % ST_TAPS;
        w[s] = taps[tapOffset + ST_TAPS - 1 - age];
    }
    __global const float* in = src + firstPlane * stride + gid;
    __global float* out = dst + dstPlane * stride + gid;
#pragma unroll
    for (int k = 0; k < DATA_PACKING; ++k) {
        float acc = 0.0f;
#pragma unroll
        for (int s = 0; s < ST_TAPS; ++s) acc += w[s] * in[s * stride + k * count];
        out[k * count] = acc;
    }
}

// Sum of `planes` planes into one (kept for tools; the filter does not call it).
__kernel void sumImages(__global const float* src, __global float* dst, int planes, int count) {
    const int gid = (int)get_global_id(0);
    if (gid >= count) return;
    const int stride = count * DATA_PACKING;
    for (int k = 0; k < DATA_PACKING; ++k) {
        const int p = gid + k * count;
        float acc = 0.0f;
        for (int j = 0; j < planes; ++j) acc += src[j * stride + p];
        dst[p] = acc;
    }
}

// Each plane over the sum plane plus epsilon (kept for tools).
__kernel void normalizeImages(__global float* planesBuf, __global const float* sum, int planes, int count,
                              float epsilon) {
    const int gid = (int)get_global_id(0);
    if (gid >= count) return;
    const int stride = count * DATA_PACKING;
    for (int k = 0; k < DATA_PACKING; ++k) {
        const int p = gid + k * count;
        const float inv = 1.0f / (sum[p] + epsilon);
        for (int j = 0; j < planes; ++j) planesBuf[j * stride + p] *= inv;
    }
}

// Coherent motion 2 (|E1 - E0| + |E3 - E2|) of normalised energies (kept for tools).
__kernel void coherentMotion(__global const float* energies, __global float* output, int count) {
    const int gid = (int)get_global_id(0);
    if (gid >= count) return;
    const int stride = count * DATA_PACKING;
    for (int k = 0; k < DATA_PACKING; ++k) {
        const int p = gid + k * count;
        output[p] = 2.0f * (fabs(energies[stride + p] - energies[p]) +
                            fabs(energies[3 * stride + p] - energies[2 * stride + p]));
    }
}

// Steering, energies and the per-pixel response in 0 .. 1.
//   energies: E_d = G_d^2 + H_d^2 over (sum of the seven + epsilon), so flat
//             noisy areas, whose energy is far below epsilon, get small shares;
//             with rawEnergies set the unnormalised E_d are stored instead.
//   'M', 'B': coherent motion 2 (|E1 - E0| + |E3 - E2|) less the threshold,
//             times gain, clamped to 0 .. 1.
//   'D':      where the flow (Right - Left, Down - Up) is longer than the
//             threshold, its angle mapped to 1/255 .. 1 (0 .. 2 pi); else 0.
__kernel void computeAllResponses(__global const float* gResp, __global const float* hResp,
                                  __global float* energies, __global float* output, char mode,
                                  __global const float* gSteer, __global const float* hSteer, int count,
                                  float epsilon, float threshold, float gain, int rawEnergies) {
    const int gid = (int)get_global_id(0);
    if (gid >= count) return;
    const int stride = count * DATA_PACKING;
    for (int k = 0; k < DATA_PACKING; ++k) {
        const int p = gid + k * count;
        float g[ST_G], h[ST_H];
#pragma unroll
        for (int f = 0; f < ST_G; ++f) g[f] = gResp[f * stride + p];
#pragma unroll
        for (int f = 0; f < ST_H; ++f) h[f] = hResp[f * stride + p];
        float e[ST_DIRS];
        float sum = 0.0f;
#pragma unroll
        for (int d = 0; d < ST_DIRS; ++d) {
            float gd = 0.0f, hd = 0.0f;
#pragma unroll
            for (int f = 0; f < ST_G; ++f) gd += gSteer[d * ST_G + f] * g[f];
#pragma unroll
            for (int f = 0; f < ST_H; ++f) hd += hSteer[d * ST_H + f] * h[f];
            e[d] = gd * gd + hd * hd;
            sum += e[d];
        }
        const float inv = 1.0f / (sum + epsilon);
        for (int d = 0; d < ST_DIRS; ++d) {
            const float v = e[d] * inv;
            energies[d * stride + p] = rawEnergies ? e[d] : v;
            e[d] = v;
        }
        float r;
        if (mode == 'D') {
            const float dx = e[0] - e[1];
            const float dy = e[3] - e[2];
            const float m = sqrt(dx * dx + dy * dy);
            r = 0.0f;
            if (m > threshold && m > 0.0f) {
                float a = atan2(dy, dx);
                if (a < 0.0f) a += 2.0f * M_PI_F;
                r = (1.0f + 254.0f * a / (2.0f * M_PI_F)) / 255.0f;
            }
        } else {
            const float c = 2.0f * (fabs(e[1] - e[0]) + fabs(e[3] - e[2]));
            r = clamp((c - threshold) * gain, 0.0f, 1.0f);
        }
        output[p] = r;
    }
}
