// chipdrv_le25fwxxx: the LE25FWxxx family: no protect step; its chip erase tests
// only the connection.
#include "kova/chipdrv/NorExports.h"

namespace {

using namespace kova::chipdrv;

constexpr TemplateShape kShape{.beforeRead = kConnection,
                               .chipErase = {kConnection, Protection::None},
                               .rangeProgram = {kObjectAndConnection, Protection::None}};

class CLE25FWxxx final : public SerialFlashFamily {
public:
    CLE25FWxxx() : SerialFlashFamily("CLE25FWxxx", kShape) {}
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CLE25FWxxx);
KOVA_NOR_EXIT_EXPORT(CLE25FWxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CLE25FWxxx);
