// The learning classifier ("learn"): per image cell, running means of the
// aspect, area and height of the objects it has learned as Car and as Person,
// kept across restarts in a small binary statistics file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "classification/classifier.h"

namespace lensward {

class CClassifyObjectOstrel : public CClassifier {
public:
    static constexpr int32_t kColumns = 3;
    static constexpr int32_t kRows = 10;
    static constexpr int32_t kCells = kColumns * kRows;
    // Header (columns, rows) and the fifteen arrays: 11 of uint32, 4 of double.
    static constexpr size_t kFileSize = 8 + 11 * kCells * 4 + 4 * kCells * 8;  // 2288
    // Seconds between two saves that are not forced.
    static constexpr int64_t kSaveInterval = 15;

    // The learned statistics of one classifier, one entry per cell
    // (index = column + 3 x row).
    struct Stats {
        std::array<uint32_t, kCells> carCount{}, personCount{}, observations{};
        std::array<double, kCells> personAspect{}, personAspectSq{};
        std::array<uint32_t, kCells> personArea{}, personAreaSq{}, personHeight{}, personHeightSq{};
        std::array<double, kCells> carAspect{}, carAspectSq{};
        std::array<uint32_t, kCells> carArea{}, carAreaSq{}, carHeight{}, carHeightSq{};
    };

    CClassifyObjectOstrel(int32_t type, DllConfigDataAlg_5_0* cfg);
    ~CClassifyObjectOstrel() override;

    void UpdateClass(int32_t objectCount) override;
    void RemoveObject(int32_t id) override;
    void SaveClassificationStats(int64_t nowSecs, bool force) override;
    void ResetClassificationStats() override;
    void LoadClassificationStats() override;

    const Stats& GetStats() const { return m_stats; }
    Stats& MutableStats() { return m_stats; }
    const std::filesystem::path& GetStatsPath() const { return m_statsPath; }
    int64_t GetLastSaveTime() const { return m_i64LastSave; }

    // Where the statistics of camera `cameraId` are kept: the "ClassStatsDir"
    // setting of section "Main" when set, else the folder that holds the
    // algorithms directory; the name is ours, made from the camera id only.
    static std::filesystem::path statsPathFor(int32_t cameraId);
    static std::string encodeStats(const Stats& s);
    // What the first bytes of a statistics file hold; `s` is written only for kGood.
    enum class FileContent { kWrongHeader, kShort, kCorrupt, kGood };
    static FileContent decodeStats(const std::string& bytes, Stats* s);

private:
    void removeStaleTemporaries() const;
    void learn(int32_t cls, int32_t cell, double aspect, uint32_t area, uint32_t height);
    void clearCell(int32_t cell);

    std::filesystem::path m_statsPath;  // empty: statistics are not kept on disk
    int64_t m_i64LastSave = 0;          // wall-clock seconds of the last save attempt
    Stats m_stats;
};

}  // namespace lensward
