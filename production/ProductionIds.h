// The production program's command ids (menu entries, toolbar buttons, keys) and
// its timer ids. They are the program's own numbering, not the main program's.
#pragma once

namespace kova::production {

enum Command : int {
    ID_BLANK_CHECK = 32772,
    ID_ERASE = 32773,
    ID_PROGRAM = 32775,
    ID_VERIFY = 32776,
    ID_AUTO_BATCH = 32777,
    ID_HEX_EDIT = 32779,  // F4, Ctrl+H: no action
    ID_SELECT_CHIP = 32780,
    ID_LOAD_FILE = 32781,
    ID_USER_MANUAL = 32783,
    ID_LAUNCH_CALCULATOR = 32784,
    ID_ADVANCED_SETTINGS = 32786,  // Ctrl+C: no action
    ID_SET_PROJECT_PATH = 32788,  // on the full toolbar only
    ID_NO_ACTION_O = 32822,  // Ctrl+O
    ID_LOAD_PROJECT = 32828,
    ID_SEARCH_PROGRAMMERS = 32829,
    ID_NO_ACTION_U = 32830,  // Ctrl+U
    ID_SAVE_LOG = 32845,
    ID_DOWNLOAD_PROJECT = 32846,
    ID_FILE_NEW = 57600,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

enum Timer : int {
    TIMER_BUSY_ANIMATION = 1,
    TIMER_LOG_POLL = 292,
    TIMER_KEEP_SIZE = 293,
    // The poll that ends the binding of a chosen chip to the sites.
    TIMER_CHIP_BINDING = 295,
};

// Site states of the panels and the site table.
enum SiteState : int { SITE_READY = 0, SITE_BUSY = 1, SITE_ERROR = 2, SITE_OK = 3 };

// Sites the window shows: panels, table rows and record lines.
constexpr int kSiteCount = 8;

}  // namespace kova::production
