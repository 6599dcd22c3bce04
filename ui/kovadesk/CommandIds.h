// The main program's command ids (menu entries, toolbar buttons, accelerators) and
// its timer ids. The ids are the program's: the language file and the toolbar
// layout refer to them.
#pragma once

namespace kova::desk {

enum Command : int {
    ID_BLANK_CHECK = 32772,
    ID_ERASE = 32773,
    ID_PROGRAM = 32774,
    ID_VERIFY = 32775,
    ID_AUTO = 32776,
    ID_NO_OPERATION = 32778,  // Ctrl+U: busy for one command tick, no operation
    ID_HEX_EDIT = 32779,
    ID_SELECT_MEMORY = 32780,
    ID_LOAD_FILE = 32781,
    ID_LAST_OPERATION_COMMAND = 32782,
    ID_USER_MANUAL = 32783,
    ID_LAUNCH_CALCULATOR = 32784,
    ID_ADVANCED_SETTINGS = 32786,
    ID_FIRMWARE_UPDATE = 32787,
    ID_OPEN_NOTHING = 32802,  // Ctrl+O: has no handler
    ID_LOAD_PROJECT = 32824,
    ID_VURODU_MANUAL = 32826,
    ID_SAVE_PROJECT = 32827,
    ID_SAVE_OPERATION_LOG = 32829,
    ID_DOWNLOAD_PROJECT = 32830,
    ID_LANGUAGE_ENGLISH = 32838,
    ID_LANGUAGE_ROC = 32839,
    ID_LANGUAGE_PRC = 32840,
    ID_LOGO = 32841,
    ID_DEMO_PROGRAMMER_TYPE = 32843,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_FILE_NAME_LABEL = 1055,
    ID_TARGET_CHIP_1 = 1005,
    ID_TARGET_CHIP_2 = 1006,
    ID_REGION_1 = 1221,  // ... ID_REGION_1 + 4
};

enum Timer : int {
    TIMER_FIRMWARE_UPDATE = 291,
    TIMER_LOG_POLL = 292,
    TIMER_KEEP_SIZE = 293,
    TIMER_DETECT_CHIP = 294,
};

}  // namespace kova::desk
