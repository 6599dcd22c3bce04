// What the project file class needs of the operation engine. Both programs' engines
// (CProject) implement it; tests implement it with a plain fixture.
#pragma once
#include <cstdint>

#include "ServingMode.h"
#include "kova/KovaContext.h"

namespace kova {

class ProjectEngine {
public:
    virtual ~ProjectEngine() = default;

    virtual Context::CKovaContext& get_context() = 0;
    // The engine's chip record of a programmer (m_chip_id[index]).
    virtual memory::memory_id& chipRecord(int usbIndex) = 0;

    // The working sizes (m_chipSize, m_blockSize, m_pageSize): for a NAND chip the
    // block and page sizes include the spare areas.
    virtual uint32_t chipSize() const = 0;
    virtual uint32_t blockSize() const = 0;
    virtual uint32_t pageSize() const = 0;
    virtual void setWorkingSizes(uint32_t chipSize, uint32_t blockSize, uint32_t pageSize) = 0;

    // Whether the engine serves every connected programmer (the production
    // program's reading of a project) or one.
    virtual ServingMode servingMode() const = 0;
    // m_isSerialFlashList: the chip list in use (true serial flash, false SPI NAND).
    virtual void setSerialFlashList(bool serialFlash) = 0;
    // Binds a chip record to a programmer (CProject::Init); false when it could not.
    virtual bool Init(const memory::memory_id& chip, int usbIndex) = 0;

    // The project bytes a download sends (m_projectData, m_projectSize).
    virtual const uint8_t* projectData() const = 0;
    virtual uint64_t projectSize() const = 0;
};

}  // namespace kova
