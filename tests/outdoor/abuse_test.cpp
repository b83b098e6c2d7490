// Bad input for the Outdoor tracking, through the engine's frame driver: a
// pool full every frame for minutes, components at the borders and of zero
// size, frame times that jump by hours, a model without a background image
// and a change of the analysis size mid-track. Every track that was reported
// must get exactly one delete element (or still be live), none twice.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"

using namespace lensward;

namespace {

// The engine's own frame driver and Outdoor matching on components that the
// test makes, instead of extracted ones.
class InjectingEngine : public TrackerBaseEngine {
public:
    using Maker = std::vector<ConnectedComponent> (*)(int frame, int w, int h, std::mt19937& rng);
    InjectingEngine(DllConfigDataAlg_5_0* cfg, Maker maker) : TrackerBaseEngine(cfg, &m_status, false), m_make(maker) {}

    bool TrackMotion(FrameWork* fw) override {
        UpdateBackground(fw);
        fw->m_components = m_make(m_iFrameNumber, m_iWidth, m_iHeight, m_rng);
        MatchObjects(fw);
        UpdateBackgroundModel(fw);
        return true;
    }

    // Ids that may still get their delete element.
    std::set<int> open() const {
        std::set<int> s(m_pendingDeleteIds.begin(), m_pendingDeleteIds.end());
        for (uint32_t i = 0; i < m_uAlarmsInUse; ++i)
            if (m_pool[i]->m_bReported) s.insert(m_pool[i]->m_iID);
        for (const CStationaryObject* so : m_stationary)
            if (!so->DeleteSent()) s.insert(so->GetId());
        return s;
    }

private:
    int m_status = 0;
    Maker m_make;
    std::mt19937 m_rng{7};
};

ConnectedComponent comp(int x, int y, int w, int h, int bin) {
    ConnectedComponent c;
    c.m_rect = {x, y, w, h};
    c.m_fHistogram[bin & 63] = 1.0f;
    return c;
}

// 20 walkers crossing the scene, 4 cars that drive a little and then stand,
// and 90 flickering blobs at new places (some at the borders, some of zero
// size): more than the pool holds.
std::vector<ConnectedComponent> crowd(int f, int w, int h, std::mt19937& rng) {
    std::vector<ConnectedComponent> cs;
    for (int k = 0; k < 20; ++k) {
        const int x = ((f + 13 * k) * 4) % (w + 40) - 20;
        cs.push_back(comp(std::max(x, 0), (k * 11) % std::max(h - 30, 1), 10, 25, k));
    }
    for (int k = 0; k < 4; ++k) {
        const int x = 10 + 30 * k + std::min(f % 400, 20);
        cs.push_back(comp(std::min(x, w - 20), h / 2, 20, 12, 40 + k));
    }
    std::uniform_int_distribution<int> any(0, 1 << 20);
    for (int k = 0; k < 90; ++k) {
        const int bw = k % 9 == 0 ? 0 : 1 + any(rng) % 12;
        const int bh = k % 9 == 0 ? 0 : 1 + any(rng) % 12;
        int x = any(rng) % std::max(w - bw, 1), y = any(rng) % std::max(h - bh, 1);
        if (k % 7 == 0) x = 0;
        if (k % 7 == 1) x = w - bw;
        if (k % 7 == 2) y = h - bh;
        cs.push_back(comp(x, y, bw, bh, k));
    }
    return cs;
}

struct Tally {
    std::map<int, int> deletes;        // id -> delete elements
    std::map<int, int> firstDeletedAt; // id -> frame
    std::set<int> reported;
    std::map<int, int> lastElementAt;

    void add(const char* xml, int frame) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml)) << "frame " << frame;
        for (pugi::xml_node n : doc.child("frame").children()) {
            const int id = n.attribute("id").as_int();
            if (std::strcmp(n.name(), "delete") == 0) {
                if (++deletes[id] == 1) firstDeletedAt[id] = frame;
            } else if (std::strcmp(n.name(), "object") == 0) {
                reported.insert(id);
                lastElementAt[id] = frame;
            }
        }
    }
};

}  // namespace

TEST(OutdoorAbuse, FullPoolJumpingTimesAndASizeChange) {
    for (const char* model : {"Gaussian", "Codebook"}) {
        hostlog::ScopedCapture quiet;
        DllConfigDataAlg_5_0 cfg;
        int w = 160, h = 120;
        cfg.SetAnalysisSize(w, h);
        cfg.SetFrameRate(6);
        cfg.m_cameraState.m_iCameraId = -1;
        cfg.SetIniString("BGModel", model);
        cfg.SetIniString("CreateBGImg", "0");  // the Codebook model then has no background image
        cfg.SetIniString("MakeAllObjectsFG", "1");
        cfg.SetIniString("SelectedClass", "vehicle");
        Tally tally;
        {
            InjectingEngine e(&cfg, crowd);
            DllData d(w, h);
            int64_t t = 1000000000LL;
            const int frames = 6 * 120;  // two minutes
            for (int f = 0; f < frames; ++f) {
                if (f == frames / 2) {  // another analysis size mid-track
                    w = 200;
                    h = 100;
                    cfg.SetAnalysisSize(w, h);
                    e.SettingsChanged(&cfg);
                    ASSERT_TRUE(d.Resize(w, h));
                }
                // Frame times step on, and now and then jump by hours.
                if (f % 150 == 100) t += 3LL * 3600 * 10000000;
                else if (f % 150 == 140) t -= 2LL * 3600 * 10000000;
                else t += 10000000 / 6;
                std::memset(d.GetImage(), static_cast<int>(60 + f % 3), d.GetImageSize());
                d.SetTime(t);
                e.Process(&d);
                tally.add(d.GetXML(), f);
            }
            // Every reported track was deleted once, or may still be.
            const std::set<int> open = e.open();
            for (int id : tally.reported) {
                const int n = tally.deletes.count(id) ? tally.deletes[id] : 0;
                EXPECT_TRUE(n == 1 || (n == 0 && open.count(id))) << model << ": id " << id << ", " << n << " deletes";
            }
        }
        for (const auto& [id, n] : tally.deletes) EXPECT_EQ(n, 1) << model << ": id " << id;
        // No id comes back after its deletion.
        for (const auto& [id, at] : tally.firstDeletedAt) {
            if (tally.lastElementAt.count(id)) {
                EXPECT_LE(tally.lastElementAt[id], at) << model << ": id " << id;
            }
        }
        EXPECT_GT(tally.reported.size(), 100u) << model << ": the pool was full and turned over";
    }
}
