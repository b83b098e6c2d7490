#include "classification/learning_classifier.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <unistd.h>

#include "hostapi/algos_dir.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"

namespace lensward {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLoadError = "LoadClassificationStats(): Error loading stat file! All data reset";

uint32_t toUint32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

uint32_t increment(uint32_t v) { return v == std::numeric_limits<uint32_t>::max() ? v : v + 1; }

// How well v fits a running mean m and square mean q.
double likelihood(double v, double m, double q) {
    if (q - m * m == 0.0) return 1.0;
    const double denominator = m * m - 2.0 * q;
    // Only inconsistent statistics get here (q below m^2 / 2): they tell nothing.
    if (!(denominator < 0.0)) return 1.0;
    return std::exp((v - m) * (v - m) / denominator);
}

// The file's arrays in their order: the uint32 ones and the double ones.
template <class S, class F, class G>
void forEachArray(S& s, F onUint, G onDouble) {
    onUint(s.carCount);
    onUint(s.personCount);
    onUint(s.observations);
    onDouble(s.personAspect);
    onDouble(s.personAspectSq);
    onUint(s.personArea);
    onUint(s.personAreaSq);
    onUint(s.personHeight);
    onUint(s.personHeightSq);
    onDouble(s.carAspect);
    onDouble(s.carAspectSq);
    onUint(s.carArea);
    onUint(s.carAreaSq);
    onUint(s.carHeight);
    onUint(s.carHeightSq);
}

void putLe(std::string* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t getLe(const std::string& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<uint8_t>(in[at + i])) << (8 * i);
    return v;
}

}  // namespace

fs::path CClassifyObjectOstrel::statsPathFor(int32_t cameraId) {
    char dir[4096];
    IRegisterableTemplate<IResourceAccessor>::Instance()->GetString("Main", "ClassStatsDir", "", dir, sizeof dir);
    fs::path folder;
    if (dir[0] != '\0') {
        folder = fs::path(dir);
    } else {
        // Beside the algorithms directory: the plug-in's own folder, which the
        // server keeps across restarts.
        if (GetAlgosDirCore(dir, sizeof dir) <= 0) return fs::path();
        folder = fs::path(dir).parent_path();
        if (folder.empty()) return fs::path();
    }
    char name[64];
    std::snprintf(name, sizeof name, "lensward-classstats-cam%d.bin", static_cast<int>(cameraId));
    return folder / name;
}

std::string CClassifyObjectOstrel::encodeStats(const Stats& stats) {
    std::string out;
    out.reserve(kFileSize);
    putLe(&out, uint32_t(kColumns), 4);
    putLe(&out, uint32_t(kRows), 4);
    forEachArray(
        stats, [&](const std::array<uint32_t, kCells>& a) { for (uint32_t v : a) putLe(&out, v, 4); },
        [&](const std::array<double, kCells>& a) {
            for (double v : a) {
                uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                putLe(&out, bits, 8);
            }
        });
    return out;
}

bool CClassifyObjectOstrel::decodeStats(const std::string& bytes, Stats* out, std::string* why) {
    if (bytes.size() < 8 || int32_t(getLe(bytes, 0, 4)) != kColumns || int32_t(getLe(bytes, 4, 4)) != kRows) {
        *why = "not a 3 x 10 statistics file";
        return false;
    }
    if (bytes.size() < kFileSize) {
        *why = "truncated (" + std::to_string(bytes.size()) + " of " + std::to_string(kFileSize) + " bytes)";
        return false;
    }
    if (bytes.size() > kFileSize) {
        *why = "oversized (more than " + std::to_string(kFileSize) + " bytes)";
        return false;
    }
    Stats s;
    size_t at = 8;
    bool sane = true;
    forEachArray(
        s,
        [&](std::array<uint32_t, kCells>& a) {
            for (uint32_t& v : a) {
                v = uint32_t(getLe(bytes, at, 4));
                at += 4;
            }
        },
        [&](std::array<double, kCells>& a) {
            for (double& v : a) {
                const uint64_t bits = getLe(bytes, at, 8);
                std::memcpy(&v, &bits, sizeof v);
                at += 8;
                // Aspects are positive ratios: anything else is damage.
                if (!std::isfinite(v) || v < 0.0) sane = false;
            }
        });
    if (!sane) {
        *why = "corrupt (an aspect mean is negative or not a number)";
        return false;
    }
    *out = s;
    return true;
}

CClassifyObjectOstrel::CClassifyObjectOstrel(int32_t type, DllConfigDataAlg_5_0* cfg) : CClassifier(type, cfg) {
    try {
        m_statsPath = statsPathFor(cfg ? cfg->m_cameraState.m_iCameraId : -1);
    } catch (...) {
        m_statsPath.clear();
    }
    if (m_statsPath.empty()) Log(2, 0, "Classification statistics: no folder for the statistics file; learning is not kept");
}

CClassifyObjectOstrel::~CClassifyObjectOstrel() = default;

void CClassifyObjectOstrel::RemoveObject(int32_t id) { CClassifier::RemoveObject(id); }

void CClassifyObjectOstrel::ResetClassificationStats() {
    m_stats = Stats();
    m_i64LastSave = 0;
}

void CClassifyObjectOstrel::LoadClassificationStats() {
    if (m_statsPath.empty()) return;
    std::string bytes;
    try {
        std::ifstream in(m_statsPath, std::ios::binary);
        if (!in) return;  // no statistics yet
        // One byte more than a record tells an oversized file from a good one.
        bytes.resize(kFileSize + 1);
        in.read(&bytes[0], std::streamsize(bytes.size()));
        bytes.resize(size_t(in.gcount()));
    } catch (...) {
        return;
    }
    std::string why;
    Stats loaded;
    if (!decodeStats(bytes, &loaded, &why)) {
        m_stats = Stats();
        const bool headerOk = bytes.size() >= 8 && int32_t(getLe(bytes, 0, 4)) == kColumns &&
                              int32_t(getLe(bytes, 4, 4)) == kRows;
        if (headerOk) Log(0x10, 0, "%s", kLoadError);
        Log(2, 0, "Classification statistics %s refused: %s; learning starts empty", m_statsPath.c_str(),
            why.c_str());
        return;
    }
    m_stats = loaded;
    Log(0x10, 0, "LoadClassificationStats(): Loaded %d x %d sets of data", kColumns, kRows);
}

void CClassifyObjectOstrel::SaveClassificationStats(int64_t nowSecs, bool force) {
    if (!force) {
        const int64_t d = nowSecs - m_i64LastSave;
        if (d < 0 || d < kSaveInterval) return;
    }
    m_i64LastSave = nowSecs;
    if (m_statsPath.empty()) return;
    try {
        // Written beside the file and renamed over it: a crash mid-write
        // leaves the previous statistics whole.
        fs::path temp = m_statsPath;
        // The process id keeps two writers of one camera's file apart.
        temp += ".tmp" + std::to_string(static_cast<long>(getpid()));
        const std::string bytes = encodeStats(m_stats);
        bool ok;
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) return;  // the next attempt waits another interval
            out.write(bytes.data(), std::streamsize(bytes.size()));
            out.flush();
            ok = bool(out);
        }
        std::error_code ec;
        if (ok) fs::rename(temp, m_statsPath, ec);
        if (!ok || ec) {
            fs::remove(temp, ec);
            Log(0x10, 0, "Classification statistics %s not saved", m_statsPath.c_str());
        }
    } catch (...) {
        Log(0x10, 0, "Classification statistics %s not saved", m_statsPath.c_str());
    }
}

void CClassifyObjectOstrel::learn(int32_t cls, int32_t c, double a, uint32_t area, uint32_t h) {
    Stats& s = m_stats;
    const bool person = cls == kClassPerson;
    uint32_t& n = person ? s.personCount[c] : s.carCount[c];
    n = increment(n);
    const double lambda = double(n - 1) / double(n), mu = 1.0 - lambda;
    uint32_t& am = person ? s.personArea[c] : s.carArea[c];
    uint32_t& aq = person ? s.personAreaSq[c] : s.carAreaSq[c];
    double& xm = person ? s.personAspect[c] : s.carAspect[c];
    double& xq = person ? s.personAspectSq[c] : s.carAspectSq[c];
    uint32_t& hm = person ? s.personHeight[c] : s.carHeight[c];
    uint32_t& hq = person ? s.personHeightSq[c] : s.carHeightSq[c];
    const double A = area, H = h;
    am = toUint32(std::floor(double(am) * lambda + mu * A + 0.5));
    aq = toUint32(std::floor(A * A * mu + double(aq) * lambda + 0.5));
    xm = mu * a + lambda * xm;
    xq = a * a * mu + xq * lambda;
    hm = toUint32(std::floor(double(hm) * lambda + mu * H + 0.5));
    hq = toUint32(std::floor(H * H * mu + double(hq) * lambda + 0.5));
}

void CClassifyObjectOstrel::clearCell(int32_t c) {
    forEachArray(
        m_stats, [c](std::array<uint32_t, kCells>& a) { a[c] = 0; }, [c](std::array<double, kCells>& a) { a[c] = 0.0; });
}

void CClassifyObjectOstrel::UpdateClass(int32_t objectCount) {
    CClassifiedObject* rec = m_pCurrent;
    if (!rec) return;
    const IppiRect r = GetLastRect();
    const int64_t x = r.x, y = r.y, w = r.width, h = r.height;
    const int32_t k = rec->m_iClass;
    auto vote = [rec](int32_t cls) {
        int32_t& v = cls == kClassPerson ? rec->m_iPersonVotes : cls == kClassCar ? rec->m_iCarVotes
                                                                                  : rec->m_iUnknownVotes;
        if (v < std::numeric_limits<int32_t>::max()) ++v;
    };

    // Larger than any learned area can hold: a vehicle.
    if (w * h > 65535 && w > 0 && h > 0) {
        rec->m_iClass = kClassCar;
        vote(kClassUnknown);
        return;
    }

    // Measurable: a box with room around it and no motion-masked pixel just
    // outside it (one that is partly hidden would teach a wrong size).
    const int64_t W = m_pConfig ? m_pConfig->m_iAnalysisWidth : 0, H = m_pConfig ? m_pConfig->m_iAnalysisHeight : 0;
    // An empty box has no aspect: it counts as not measurable.
    bool measurable = w > 0 && h > 0 && x >= 10 && x + w < W - 10 && y >= 10 && y + h < H - 10;
    if (measurable) {
        const uint8_t* mask = m_pConfig->GetMask("Motion", 0);
        if (mask) {
            const IppiPoint probes[4] = {{int32_t(x - 10), int32_t(y + h / 2)},
                                         {int32_t(x + w + 10), int32_t(y + h / 2)},
                                         {int32_t(x + w / 2), int32_t(y - 10)},
                                         {int32_t(x + w / 2), int32_t(y + h + 10)}};
            for (const IppiPoint& p : probes) {
                if (mask[size_t(p.y) * size_t(W) + size_t(p.x)] == 1) {
                    measurable = false;
                    break;
                }
            }
        }
    }
    if (!measurable) {
        vote(k == kClassPerson ? kClassPerson : k == kClassCar ? kClassCar : kClassUnknown);
        return;
    }

    int32_t c = int32_t((x + w / 2) * kColumns / W + ((y + h) * kRows / H) * kColumns);
    c = std::min(std::max(c, 0), kCells - 1);
    m_stats.observations[c] = increment(m_stats.observations[c]);

    const double a = double(h) / double(w);
    const uint32_t A = uint32_t(w * h);
    const Stats& s = m_stats;

    const int64_t C = rec->m_iCarVotes, P = rec->m_iPersonVotes, U = rec->m_iUnknownVotes, T = C + P + U;
    const double fp = T >= 5 ? double(P) / double(T) : 0.5;
    const double fc = T >= 5 ? double(C) / double(T) : 0.5;

    double Lac, LAc, Lhc, Lap, LAp, Lhp;
    if (s.carCount[c] >= 5) {
        Lac = likelihood(a, s.carAspect[c], s.carAspectSq[c]);
        LAc = likelihood(A, double(s.carArea[c]), double(s.carAreaSq[c]));
        Lhc = likelihood(double(h), double(s.carHeight[c]), double(s.carHeightSq[c]));
    } else {
        Lac = a < 0.75 ? 1.0 : 0.5;
        LAc = Lhc = 0.5;
    }
    if (s.personCount[c] >= 5) {
        Lap = likelihood(a, s.personAspect[c], s.personAspectSq[c]);
        LAp = likelihood(A, double(s.personArea[c]), double(s.personAreaSq[c]));
        Lhp = likelihood(double(h), double(s.personHeight[c]), double(s.personHeightSq[c]));
    } else {
        Lap = a > 1.5 ? 1.0 : 0.5;
        LAp = Lhp = 0.5;
    }
    const double Sp = (LAp + Lap + Lhp + fp) * 0.25;
    const double Sc = (LAc + Lac + Lhc + fc) * 0.25;
    const bool learning = objectCount < 2;

    auto decide = [&](int32_t cls) {
        rec->m_iClass = cls;
        vote(cls);
    };
    auto sizePath = [&](bool carLike) {
        if ((k == kClassUnknown || k == kClassPerson) && 10 * P > 11 * C && 10 * P > 11 * U && P >= 6) {
            decide(kClassPerson);
        } else if (carLike) {
            decide(kClassCar);
            if (learning) learn(kClassCar, c, a, A, uint32_t(h));
        } else if (a > 1.1) {
            decide(kClassPerson);
        } else if (((k == kClassUnknown || k == kClassCar) && 10 * C > 11 * P && 10 * C > 11 * U && C >= 6) ||
                   a < 0.9) {
            decide(kClassCar);
        } else {
            decide(kClassUnknown);
        }
    };

    if ((Sp < 0.5 && Sc < 0.5) || std::fabs(Sp - Sc) < 0.1) {
        if (double(A) < double(s.personArea[c]))
            decide(kClassUnknown);
        else
            sizePath(false);
    } else if (Sp > Sc) {
        decide(kClassPerson);
        if (learning) learn(kClassPerson, c, a, A, uint32_t(h));
    } else {
        sizePath(true);
    }

    // A cell whose people look at least as large as its cars has learned
    // something wrong: it starts again.
    if (s.personArea[c] < s.carArea[c]) return;
    clearCell(c);
}

}  // namespace lensward
