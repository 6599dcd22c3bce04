// The engine as the project file (CSPIProj) sees it.
#pragma once
#include "ProjectEngine.h"

namespace kova::engine {
class CProject;
}
using kova::engine::CProject;

namespace kova::engine {

// Every call is forwarded to the engine held by reference, so the object keeps no state of its own
// and must not outlive that engine. A size set through it is at once the engine's own.
class ProjectFileAccess : public ProjectEngine {
public:
    explicit ProjectFileAccess(CProject& engine) : m_engine(engine) {}

    Context::CKovaContext& get_context() override;
    memory::memory_id& chipRecord(int usbIndex) override;
    uint32_t chipSize() const override;
    uint32_t blockSize() const override;
    uint32_t pageSize() const override;
    void setWorkingSizes(uint32_t chipSize, uint32_t blockSize, uint32_t pageSize) override;
    ServingMode servingMode() const override;
    void setSerialFlashList(bool serialFlash) override;
    bool Init(const memory::memory_id& chip, int usbIndex) override;
    // The pointer leads into the engine's own buffer and stays good only until setDownloadProject
    // replaces the bytes.
    const uint8_t* projectData() const override;
    uint64_t projectSize() const override;

private:
    CProject& m_engine;
};

}  // namespace kova::engine
