// chipdrv_ts25lxx: the TS25LXX family: no command bytes of its own and no protect
// step; every erase and program tests the family object and the connection.
#include "kova/chipdrv/NorExports.h"

namespace {

using namespace kova::chipdrv;

constexpr TemplateShape kShape{.beforeRead = kObjectAndConnection,
                               .chipErase = {kObjectAndConnection, Protection::None},
                               .rangeProgram = {kObjectAndConnection, Protection::None},
                               .batchErase = {kObjectAndConnection, Protection::None}};

class CTS25Lxxx final : public SerialFlashFamily {
public:
    CTS25Lxxx() : SerialFlashFamily("CTS25Lxxx", kShape) {}

protected:
    void writeCommandBytes(CSerialFlashCmdTable&, const memory_id&) const override {}
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CTS25Lxxx);
KOVA_NOR_EXIT_EXPORT(CTS25Lxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CTS25Lxxx);
