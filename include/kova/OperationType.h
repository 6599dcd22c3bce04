// Operation codes of the main program's engine.
#pragma once

enum OPERATION_TYPE : int {
    BLANKCHECK_WHOLE_CHIP = 0,
    PROGRAM_CHIP = 1,
    ERASE_WHOLE_CHIP = 2,
    READ_WHOLE_CHIP = 3,
    READ_ANY_BY_PREFERENCE_CONFIGURATION = 4,
    VERIFY = 5,
    AUTO = 6,
    UPDATE_FIRMWARE = 8,
};
