// Object classification: the classifier family (chosen by "SelectedClass"),
// the per-object classification record with its votes, path and decision
// history, and the object quadrilateral of the real-size classifier.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "hostapi/types.h"

class DllConfigDataAlg_5_0;
class DllData;

namespace cv {
class Mat;
}

namespace lensward {

class CCameraModel;

// Class indices of the shared class list ("Unknown", "Car", "Person", "Face",
// "Anything", "Alarm"); classifiers produce only the first three.
enum ObjectClass : int32_t { kClassUnknown = 0, kClassCar = 1, kClassPerson = 2 };

// Classifier type numbers.
enum ClassifierType : int32_t {
    kClassifierBasic = 0,
    kClassifierLearn = 1,
    kClassifierVandry = 2,
    kClassifierPeople = 3,
    kClassifierVehicle = 4,
    kClassifierUnknown = 5,
    kClassifierQuillo = 6,
    kClassifierIndoor45Deg = 7,
};

// The quadrilateral of an object: P0 top-left, P1 bottom-left, P2
// bottom-right, P3 top-right, with its real size in metres and the viewing
// angle at its row (radians).
struct ObjectQuad {
    IppiPoint P0{0, 0}, P1{0, 0}, P2{0, 0}, P3{0, 0};
    double m_dRealWidth = 0.0;
    double m_dRealHeight = 0.0;
    double m_dViewAngle = 0.0;

    void SetFromRect(int32_t x, int32_t y, int32_t w, int32_t h);
    // Side lengths (truncated): for a quadrilateral from a rectangle, the
    // width first and the height second.
    void GetSideLengths(int32_t* first, int32_t* second) const;
};

// One decision of the real-size classifier.
struct ClassHistoryEntry {
    ObjectQuad quad;
    int32_t m_iClass = kClassUnknown;
    int32_t m_iConfidence = 0;
};

// The classification record of one object.
class CClassifiedObject {
public:
    static constexpr int kWeights = 30;
    // Path and history are kept to their newest entries: the classifiers read
    // at most the newest 30, and an object that lives for days must not grow
    // without bound. Trimmed to kKeptEntries when twice that is reached.
    static constexpr size_t kKeptEntries = 512;

    CClassifiedObject(int32_t id, const IppiRect* rect, uint8_t* framePixels, int64_t time, void* bgModel,
                      const cv::Mat* frameImage);

    void AddObservation(const IppiRect* rect, uint8_t* framePixels, int64_t time, void* bgModel,
                        const cv::Mat* frameImage);
    void AddHistory(const ClassHistoryEntry& entry);
    void GetClassAndConfidence(int32_t type, int32_t* outClass, int32_t* outConfidence);
    void ComputeHistoryConfidence();
    int32_t TotalVotes() const;

    uint8_t* m_pFramePixels = nullptr;   // luma of the latest observation, not owned
    int32_t m_iId = 0;
    double m_dWeights[kWeights];         // exp(-i^2 / 72): weight of the history entry of age i
    void* m_pBgModel = nullptr;          // the caller's background model, stored only
    const cv::Mat* m_pFrameImage = nullptr;  // 8-bit grey frame of the latest observation, not owned
    int32_t m_iConfidence = 0;
    int32_t m_iCarVotes = 0;
    int32_t m_iPersonVotes = 0;
    int32_t m_iUnknownVotes = 0;
    std::vector<PathInfo> m_path;             // oldest first
    std::vector<ClassHistoryEntry> m_history;  // oldest first
    IppiRect m_obsRect{0, 0, 0, 0};           // rectangle of the latest observation (a copy)
    int32_t m_iClass = kClassUnknown;

private:
    void addPathEntry(const IppiRect* rect, int64_t time);
};

// The classifier: the interface of the family and its plain size-and-aspect
// vote ("basic").
class CClassifier {
public:
    CClassifier(int32_t type, DllConfigDataAlg_5_0* cfg);
    virtual ~CClassifier();
    CClassifier(const CClassifier&) = delete;
    CClassifier& operator=(const CClassifier&) = delete;

    // One observation of object `id`: records it, votes, and reports the
    // object's class and confidence (outputs may be null).
    virtual void Classify(int32_t id, const IppiRect* rect, DllData* frame, int64_t time, int32_t* outClass,
                          int32_t* outConfidence, int32_t objectCount, void* bgModel, const cv::Mat* frameImage);
    virtual void RemoveObject(int32_t id);
    virtual void SaveClassificationStats(int64_t nowSecs, bool force);
    virtual void ResetClassificationStats();
    virtual void LoadClassificationStats();
    virtual void SetCameraModel(DllConfigDataAlg_5_0* cfg, CCameraModel* model);
    virtual void DrawDebug(DllData* frame, int32_t* cls, int32_t* confidence);
    virtual void UpdateClass(int32_t objectCount);

    // Rectangle of the newest path entry of the current record; zeros without one.
    IppiRect GetLastRect() const;

    int32_t GetType() const { return m_iType; }
    bool GetShowTempResult() const { return m_bShowTempResult; }
    CClassifiedObject* GetCurrentRecord() const { return m_pCurrent; }
    DllData* GetFrameData() const { return m_pFrame; }
    DllConfigDataAlg_5_0* GetConfig() const { return m_pConfig; }
    CCameraModel* GetCameraModel() const { return m_pCameraModel; }
    const std::map<int32_t, std::unique_ptr<CClassifiedObject>>& GetRecords() const { return m_records; }

protected:
    bool m_bShowTempResult = false;              // "ShowTempResult" of section "Main"
    CClassifiedObject* m_pCurrent = nullptr;     // not owned: the record being classified
    DllConfigDataAlg_5_0* m_pConfig = nullptr;  // not owned
    DllData* m_pFrame = nullptr;                 // not owned: frame of the current Classify
    int32_t m_iType = kClassifierBasic;
    CCameraModel* m_pCameraModel = nullptr;      // not owned
    std::map<int32_t, std::unique_ptr<CClassifiedObject>> m_records;
};

// The classifier of `type` (0 to 7) with its statistics loaded; null for any
// other type and for the types not part of this build (logged).
CClassifier* createClassifierOfType(int32_t type, DllConfigDataAlg_5_0* cfg);

}  // namespace lensward
