#include "ProjectFileAccess.h"

#include "Project.h"

namespace kova::engine {

Context::CKovaContext& ProjectFileAccess::get_context() { return m_engine.get_context(); }
memory::memory_id& ProjectFileAccess::chipRecord(int usbIndex) { return m_engine.getChipId(usbIndex); }
uint32_t ProjectFileAccess::chipSize() const { return m_engine.m_chipSize; }
uint32_t ProjectFileAccess::blockSize() const { return m_engine.m_blockSize; }
uint32_t ProjectFileAccess::pageSize() const { return m_engine.m_pageSize; }

void ProjectFileAccess::setWorkingSizes(uint32_t chipSize, uint32_t blockSize, uint32_t pageSize)
{
    m_engine.setWorkingSizes(chipSize, blockSize, pageSize);
}

ServingMode ProjectFileAccess::servingMode() const { return m_engine.serving(); }
void ProjectFileAccess::setSerialFlashList(bool serialFlash) { m_engine.m_isSerialFlashList = serialFlash; }
// A project load runs on the engine's own worker, which holds busy: it binds
// without the guard that keeps other threads from rebinding under a worker.
bool ProjectFileAccess::Init(const memory::memory_id& chip, int usbIndex)
{
    return m_engine.onOwnWorker() ? m_engine.bindChip(chip, usbIndex) : m_engine.Init(chip, usbIndex);
}
const uint8_t* ProjectFileAccess::projectData() const { return m_engine.m_projectData.data(); }
uint64_t ProjectFileAccess::projectSize() const { return m_engine.m_projectSize; }

}  // namespace kova::engine
