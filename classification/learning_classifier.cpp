#include "classification/learning_classifier.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
    const double d = v - m;
    // A value at the mean has exponent 0 whatever the spread; dividing would
    // give NaN when q is exactly m^2 / 2.
    if (d == 0.0) return 1.0;
    return std::exp(d * d / (m * m - 2.0 * q));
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

// Up to `limit` bytes of `path` when it is a regular file. Opening does not
// block, so a FIFO or device at the path is refused instead of waited on.
bool readRegularFile(const fs::path& path, size_t limit, std::string* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    out->assign(ok ? limit : 0, '\0');
    size_t got = 0;
    while (ok && got < limit) {
        const ssize_t n = ::read(fd, &(*out)[got], limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    out->resize(got);
    return ok;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The folder a file lives in; a bare name lives in the working folder.
fs::path folderOf(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

enum class WriteResult { kWritten, kNotOpened, kFailed };

// Writes `bytes` to `temp`, syncs it, renames it over `path` and syncs the
// folder, so that a crash or power loss leaves either the old file or the new
// one whole.
WriteResult replaceFileDurably(const fs::path& path, const fs::path& temp, const std::string& bytes) {
    ::unlink(temp.c_str());  // a leftover of an earlier save of this process
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return WriteResult::kNotOpened;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return WriteResult::kFailed;
    }
    // The rename itself reaches the disk with the folder.
    const fs::path folder = folderOf(path);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return WriteResult::kWritten;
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

CClassifyObjectOstrel::FileContent CClassifyObjectOstrel::decodeStats(const std::string& bytes, Stats* out) {
    if (bytes.size() < 8 || int32_t(getLe(bytes, 0, 4)) != kColumns || int32_t(getLe(bytes, 4, 4)) != kRows)
        return FileContent::kWrongHeader;
    // Bytes past the fifteen arrays are not ours to judge.
    if (bytes.size() < kFileSize) return FileContent::kShort;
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
    if (!sane) return FileContent::kCorrupt;
    *out = s;
    return FileContent::kGood;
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
    removeStaleTemporaries();
    std::string bytes;
    if (!readRegularFile(m_statsPath, kFileSize, &bytes)) return;  // no statistics yet
    Stats loaded;
    switch (decodeStats(bytes, &loaded)) {
        case FileContent::kWrongHeader:
            return;  // not a statistics file: ignored
        case FileContent::kShort:
            m_stats = Stats();
            Log(0x10, 0, "%s", kLoadError);
            return;
        case FileContent::kCorrupt:
            m_stats = Stats();
            Log(0x10, 0, "%s", kLoadError);
            Log(2, 0, "Classification statistics %s refused: an aspect mean is negative or not a finite number",
                m_statsPath.c_str());
            return;
        case FileContent::kGood:
            m_stats = loaded;
            Log(0x10, 0, "LoadClassificationStats(): Loaded %d x %d sets of data", kColumns, kRows);
            return;
    }
}

void CClassifyObjectOstrel::removeStaleTemporaries() const {
    // A save that died between writing and renaming leaves "<name>.tmp<pid>".
    // Ours is stale now (saves finish before they return); another process's
    // only once that process is gone.
    const std::string prefix = m_statsPath.filename().string() + ".tmp";
    const fs::path folder = folderOf(m_statsPath);
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // "<name>.tmp" and 1 to 9 digits (process ids have fewer).
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        const bool gone = pid == getpid() || (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH);
        std::error_code typeError;
        if (gone && fs::symlink_status(it->path(), typeError).type() == fs::file_type::regular) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

void CClassifyObjectOstrel::SaveClassificationStats(int64_t nowSecs, bool force) {
    if (!force) {
        const int64_t d = nowSecs - m_i64LastSave;
        if (d < 0 || d < kSaveInterval) return;
    }
    m_i64LastSave = nowSecs;
    if (m_statsPath.empty()) return;
    try {
        fs::path temp = m_statsPath;
        // The process id keeps two writers of one camera's file apart.
        temp += ".tmp" + std::to_string(static_cast<long>(getpid()));
        const WriteResult r = replaceFileDurably(m_statsPath, temp, encodeStats(m_stats));
        // A file that cannot be opened is skipped silently; the next attempt waits another interval.
        if (r == WriteResult::kFailed) Log(0x10, 0, "Classification statistics %s not saved", m_statsPath.c_str());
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
