// The analysis engine of one camera analysis: configuration, analysis images,
// the shared background model, the alarm pool, classifier, camera model,
// segmentation and tracker; answers every frame with a frame document.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "background/bg_model.h"
#include "classification/classifier.h"
#include "engine/alarm_info.h"
#include "engine/frame_work.h"
#include "engine/occupancy.h"
#include "engine/stationary_object.h"
#include "imaging/imaging.h"
#include "segmentation/segmentation.h"
#include "tracking/camera_model.h"
#include "tracking/tracker.h"

// The server's types (hostapi).
class DllConfigDataAlg_5_0;
class DllData;
struct TrackerAppShared;
struct TrackerAppAlgoEntry;

namespace lensward {

struct SharedBackground;

// Row-addressed byte matrix: one contiguous block of rows x rowLength bytes
// (not cleared) and a table of row pointers into it.
struct Array2D {
    int32_t rowLength = 0;
    int32_t rows = 0;
    uint8_t* data = nullptr;
    uint8_t** row = nullptr;
};

// Returns a new array, or nullptr when an allocation fails or a size is negative.
Array2D* Create2DArray(int32_t rows, int32_t rowLength);
// Row table with the data block behind it, in one allocation freed with free();
// nullptr when memory is short or a size is negative.
uint8_t** Alloc2DRows(int32_t rows, int32_t rowLength);
void Free2DArray(Array2D* a);

// Names a thread for a debugger. Deliberately does nothing here: the calling
// thread belongs to the server, whose own name must stay.
void SetThreadName(uint32_t threadId, const char* name);

// One block of the 4 x 3 grid over the half-size images (inclusive bounds).
struct BlockRecord {
    int32_t top = 0;
    int32_t bottom = -1;
    int32_t left = 0;
    int32_t right = -1;
    int32_t pixelCount = 0;
};

// Logs at level 0x1000000 "%d rects in object vector".
void LogComponentCount(const FrameWork* fw);

// Writes a grey 8-bit BMP of `width` x `height` bytes (rows `width` apart) as
// <DebugDumpDir>/<name>.bmp; nothing when the directory setting is empty, the
// name is unusable or the file can't be opened.
void WriteDebugBmp(const char* name, const uint8_t* data, int32_t width, int32_t height,
                   float scale, int32_t offset);

// The same file to an explicit path; returns false when nothing was written.
bool writeGreyBmpFile(const std::string& path, const uint8_t* data, int32_t width, int32_t height,
                      float scale, int32_t offset);

// Sorts n bytes ascending in place (heap sort); n < 2 changes nothing.
void HeapSortBytes(uint8_t* a, int32_t n);

// Results of comparing one block of the current and the previous half-size
// frame: bit 1 the current block has structure, bit 2 the previous one had.
enum BlockCompare : uint8_t {
    kBlockBothFlat = 0,
    kBlockGained = 2,
    kBlockLost = 4,
    kBlockUnlike = 6,
    kBlockAlike = 7,
};

constexpr int kAlarmPoolSize = 100;
constexpr int kBlockCount = 12;

enum EngineState : int32_t { kStateRunning = 0, kStateLearning = 2 };

class TrackerBaseEngine {
    friend class alarmInfo;  // reads the settings, the configuration and the ring it tracks in

public:
    TrackerBaseEngine(DllConfigDataAlg_5_0* config, int* status, bool showDebugViews);
    TrackerBaseEngine(const TrackerBaseEngine&) = delete;
    TrackerBaseEngine& operator=(const TrackerBaseEngine&) = delete;

    // Virtual operations, in slot order.
    virtual ~TrackerBaseEngine();                                      // 1
    virtual int Process(DllData* frame);                               // 2
    virtual int SettingsChanged(DllConfigDataAlg_5_0* config);         // 3
    virtual void LoadSettings();                                       // 4
    virtual bool TrackMotion(FrameWork* fw);                           // 5
    virtual bool CheckCameraObstructed(FrameWork* fw);                 // 6
    virtual void ComputeFrameDifference(FrameWork* fw);                // 7
    virtual void UpdateTrackedObjects(FrameWork* fw);                  // 8
    virtual alarmInfo* AddAlarm(ConnectedComponent* c, FrameWork* fw); // 9
    virtual void DrawDebugView(DllData* frame);                        // 10
    virtual void LoadMasks();                                          // 11

    // Image allocation (called by the settings load).
    void AllocateBuffers();
    void FreeBuffers();

    // Brightness and contrast frame attribute.
    int UpdateBrightnessContrast(DllData* frame);
    void ReportBrightnessContrast(const uint8_t* luma);

    // Per-frame driver.
    void ProcessFrame(DllData* frame);

    // Background update and shared background.
    void UpdateBackground(FrameWork* fw);
    void UpdateChangeHistory(FrameWork* fw);
    void UpdateBackgroundModel(FrameWork* fw);
    void BuildExclusionMask();
    bool BackgroundChanged(alarmInfo* track, FrameWork* fw, bool skipOverlapping);

    // Obstruction test: edge layout of one block of the half-size current (A)
    // and previous (B) frames.
    uint8_t CompareBlockStructure(const BlockRecord& block);

    // Object extraction: fills the frame's component list from the foreground
    // image, then (contour path) traces each component's outline.
    void ExtractObjects(FrameWork* fw);
    void TraceComponentContours(FrameWork* fw);

    // Stages of the motion step.
    void RefineComponents(FrameWork* fw);
    // Outdoor matching: continues the alarm objects with the frame's
    // components and starts new ones; true when the frame has a component.
    bool MatchObjects(FrameWork* fw);
    void InitOccupancyMap();
    void AppendOccupancyAttr(FrameWork* fw);
    // Block path of the motion step: merges, regrows, filters and measures the
    // frame's components by their rectangles and the foreground image.
    void MergeRectangleStages(FrameWork* fw);
    // Halves a box whose left or right upper quarter holds almost no foreground.
    void TrimShadow(ConnectedComponent* c, FrameWork* fw);
    // Colour histogram of the foreground pixels of the component's rectangle;
    // sets m_fHistogram, m_nArea and m_nPerimeter.
    void ComputeColourHistogram(ConnectedComponent* c, FrameWork* fw);
    // Writes MnY, MnU, MnV, MnE and SDE; true when the component is noise
    // (snow, streaks, flicker) or too small for its distance.
    bool CheckSnow(ConnectedComponent* c, FrameWork* fw);

    // Contour path: the tight box of a component's column profile; the cut of
    // wide components at the valleys of their profile; the merge of components
    // whose outlines come close, closest pairs first, judged by profile fill
    // and distance or, for people only, by person size and gap.
    IppiRect ComputeProfileBounds(ConnectedComponent* c);
    void SplitObjects(FrameWork* fw);
    void mergeRectangles(FrameWork* fw);
    bool CanMergeComponents(ConnectedComponent* a, ConnectedComponent* b, int32_t d);
    bool CanMergePeople(ConnectedComponent* a, ConnectedComponent* b, int32_t d);
    // The host's perspective length at a row, at least 1 (an answer below 1 is
    // logged once at level 2).
    int32_t contourPerspective(int32_t row);
    // The merge distance in metres; an unusable (non-finite) setting is logged
    // once at level 2 and the default 0.5 is used.
    double contourMergeDistance();
    // Gives up this engine's use of the shared-background entry (the owner
    // releases the model, the foreground image and the payload).
    void ReleaseBackgroundEntry();

    // Outdoor matching: the object x component score matrix (0 where no
    // match) and the best object for one component (pool index or -1).
    std::vector<double> genMatchedScores(FrameWork* fw);
    int32_t FindBestMatch(ConnectedComponent* c, bool bgModelling, double* score);

    // Alarm-object upkeep: deletes the record at pool position i (the last
    // record in use takes its place); whether an object still stands in its
    // last three places.
    void DeleteTrackedObject(FrameWork* fw, int32_t i, bool asStationary);
    bool IsStopped(alarmInfo* a, FrameWork* fw);

    // Stationary objects and decorations.
    void ProcessStationaryObjects(DllData* frame, int64_t seconds);
    // Ends every stationary object; those not yet reported get their delete
    // element with the next frame.
    void DropStationaryObjects();
    void DrawDecorations(FrameWork* fw);
    void DrawObjectLabels(FrameWork* fw);
    void DrawPersonSizeLines(FrameWork* fw);
    void DrawOccupancy(FrameWork* fw);
    // Registers the diagnostic views and options with the configuration.
    void RegisterDebugViews(bool movingObjects);

    // Releases every alarm object in use and empties the pool; with
    // reportDeletes the reported ones get their delete element.
    void ReleaseAllAlarms(bool reportDeletes);

    // Read-only views for tests and the detector.
    int frameNumber() const { return m_iFrameNumber; }
    int ringIndex() const { return m_iRingIndex; }
    int state() const { return m_iState; }
    bool resetFlag() const { return m_bReset; }
    const cv::Mat& ringImage(int slot) const { return m_ring[static_cast<size_t>(slot)]; }
    bool hasRing() const { return !m_ring.empty(); }

protected:
    // --- configuration and frame bookkeeping
    DllConfigDataAlg_5_0* m_pConfig = nullptr;
    int32_t m_iPixelCount = 0;
    std::string m_sAttributes;              // attributes of "<frame", each with a leading blank
    int32_t m_iFrameCounter = -1;
    int32_t m_iFrameNumber = -1;
    int32_t m_iLastTrackerFrame = -1;       // motion step: frame of the last tracker run
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    int64_t m_llLastBgResetTime = 0;

    // --- settings read by the settings load
    int32_t m_iSecToWaitAfterBackgroundReset = 0;
    bool m_bCloudCheck = true;
    bool m_bSaveMotionImages = false;
    bool m_bUseMHITime = false;
    uint8_t m_ucContrastThresh = 25;
    bool m_bUseContourBasedSegmentation = false;
    bool m_bPeopleOnly = false;
    bool m_bUseMinTravel = false;
    double m_dMinTravelDist = 0.0;

    // --- frame ring
    std::vector<cv::Mat> m_ring;            // kRingSize 8-bit images once allocated
    int32_t m_iRingIndex = 0;               // slot the next frame fills

    // --- foreground (the shared-background payload's buffer) and exclusion image
    cv::Mat m_fgImage;
    cv::Mat m_exclusionImage;

    // --- crowd occupancy
    bool m_bCrowdDetection = false;
    bool m_bCrowdStats = false;
    float m_fCrowdMaxFill = 0.85f;
    COccupancyEstimator* m_pOccupancy = nullptr;
    cv::Mat m_occupancyWeight;              // 32-bit float
    bool m_bOccupancyRefusalLogged = false; // "no camera model" was logged

    // --- work images made by AllocateBuffers
    cv::Mat m_scratch;
    cv::Mat m_runningAvg;                   // 32-bit float
    cv::Mat m_runningAvg8;
    cv::Mat m_movingObjects;                // only with ExcludeObjectsFromBackground
    cv::Mat m_movingObjectsWork;            // only with ExcludeObjectsFromBackground
    cv::Mat m_anyChange;
    cv::Mat m_history[2];                   // 16U (L 9..16) or 32S (L > 16); none for L <= 8
    cv::Mat m_viewWork[2];
    cv::Mat m_bgChanges;

    // --- shared background
    TrackerAppAlgoEntry* m_pEntry = nullptr;
    SharedBackground* m_pSharedBg = nullptr;
    BgModel* m_pBgModel = nullptr;

    // --- change history
    int32_t m_iHistoryLength = 0;

    // --- extraction work data
    std::vector<uint32_t> m_blockBitmap;
    int32_t m_iBlockBitmapWords = 0;
    img::FloodFillBuffer m_floodFillBuffer;
    int32_t m_iForegroundCount = 0;         // foreground pixels at extraction, for the cloud test
    bool m_bSeedStepLogged = false;         // an unusable SmallestObjectSize was reported

    // --- contour path: unusable inputs already reported
    bool m_bPerspectiveLogged = false;
    bool m_bMergeDistanceLogged = false;

    // --- brightness report
    int64_t m_llLastBrightnessTime = 0;
    int32_t m_iBrightness = 0;              // seconds between reports; 0 disables

    double m_dRate = 0.0;                   // frame rate / 3.0
    int32_t m_iState = kStateLearning;

    // --- alarm pool
    alarmInfo* m_pool[kAlarmPoolSize] = {};
    AlarmContext m_alarmContext;
    uint32_t m_uAlarmsInUse = 0;

    // --- obstruction counters
    int32_t m_iConcurrentFrames = 0;
    int32_t m_iNumberFramesFromPrev = 0;
    int32_t m_iBackoffRefFrame = 0;

    bool m_bShowDebugViews = false;
    bool m_bMovingObjectsView = false;      // "Moving Objects" is in the registered view list
    std::vector<CStationaryObject*> m_stationary;

    // --- masks (width x height bytes)
    std::vector<uint8_t> m_detectionMask;   // 255 = may be analysed
    std::vector<uint8_t> m_blackoutMask;

    bool m_bReset = true;                   // relearn the background at the next frame
    bool m_bEvent = false;                  // raised during a frame; becomes the next reset flag

    TrackerAppShared* m_pShared = nullptr;

    std::vector<int32_t> m_pendingDeleteIds;
    std::vector<int32_t> m_reportedIds;

    // --- block-structure work data
    Array2D* m_pBlockA = nullptr;           // current frame, half size
    Array2D* m_pBlockB = nullptr;           // previous frame, half size
    std::vector<uint8_t> m_blockBytes[4];
    std::vector<float> m_blockFloats[2];
    BlockRecord m_blocks[kBlockCount];

    // --- settings of the settings load
    int32_t m_iThreshCamObs = 5;
    int32_t m_iThreshMoving = 5;
    int32_t m_iClearCamObs = 100;
    int32_t m_iDeleteObjSize = 90;
    double m_dFGSensitivity = 1.0;
    bool m_bSnow = true;
    bool m_bObjectMerging = true;
    int32_t m_iClassifierType = 6;
    double m_dMergeDistance = 0.5;
    bool m_bExcludeObjectsFromBackground = false;
    int32_t m_iSmallestObjectSize = 8;
    bool m_bTrackSmallObjects = false;
    bool m_bUpdateBackgroundEveryFrame = false;
    bool m_bRemoveGhostPixels = true;
    bool m_bBoats = false;
    bool m_bCheckSuddenMovement = false;
    bool m_bMakeAllObjectsFG = false;

    // --- owned objects built by the settings load
    CClassifier* m_pClassifier = nullptr;
    int32_t m_iRunMode = 0;
    CCameraModel* m_pCameraModel = nullptr;
    CSegmentation* m_pSegmentation = nullptr;
    CTracker* m_pTracker = nullptr;

    // Takes the camera's shared-background entry for this model type and the
    // analysis size; `createModel` makes the model when this engine must own one.
    void takeBackgroundEntry(int32_t typeCode, const std::function<BgModel*()>& createModel);
    // The ring slot of the frame, the foreground and the scratch image all
    // have the analysis size.
    bool backgroundImagesReady(const FrameWork* fw) const;
    // The model's motion image over the analysis size with the model's row
    // step; empty when the model offers none or what it returns is unusable.
    cv::Mat modelMotionImage() const;
    // The luma of the frame being analysed (the frame's wrap, else its ring
    // slot); empty when neither has the analysis size.
    cv::Mat currentLuma(const FrameWork* fw) const;
    // Position of a record among those in use; -1 when it is not one of them.
    int32_t poolIndexOf(const alarmInfo* a) const;
    // The frame ring's oldest frame (the slot the next frame fills); null
    // without a ring.
    const cv::Mat* oldestRingFrame(const FrameWork* fw) const;
    // The pool records in use, never more than the pool holds.
    uint32_t alarmsInUse() const { return std::min<uint32_t>(m_uAlarmsInUse, kAlarmPoolSize); }
    // The two matching strategies: one score matrix resolved greedily with
    // several objects per component, or each component's own best object.
    void matchWithMerging(FrameWork* fw);
    void matchEachComponent(FrameWork* fw);
    // Outdoor matching: continues object a with component c (its element
    // before and after the update, its class and the leaving test).
    // `logComponent` >= 0 is traced as its match after the first element.
    void continueObject(alarmInfo* a, ConnectedComponent* c, double score, int32_t objectCount,
                        int32_t logComponent, FrameWork* fw);
    // Writes a's object element into the frame document and notes its id
    // among the ids reported in this frame.
    void writeObjectElement(alarmInfo* a, bool leaving, bool backgroundChanged, FrameWork* fw);

private:
    // True when the frame can be analysed at the allocated size; logs the first
    // refusal of a run of unusable frames at level 2.
    bool frameFits(const DllData* frame);
    void writeMotionDump();
    void logTiming() const;
    void releaseOwned();

    std::chrono::steady_clock::time_point m_startTime;  // for the timing line
    bool m_bBadFrameLogged = false;
};

}  // namespace lensward
