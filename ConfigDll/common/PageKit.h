// What the settings pages share: controls named by their dialog ids (so tests
// and the pages find them the same way), radio groups that can show no choice,
// the hexadecimal and decimal readers of the edits, the page's boxes and file
// choices, and the scroll frame of the tall pages.
#pragma once
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "kova/ConfigPage.h"

namespace kova::cfgpage {

// The object name a control gets: its dialog id.
QString IdName(int id);

// Controls created with their id as object name, parented to `parent`.
QCheckBox* NewCheck(QWidget* parent, int id, const QString& text);
QRadioButton* NewRadio(QWidget* parent, int id, const QString& text);
QLineEdit* NewEdit(QWidget* parent, int id, int maxLength = 0);
QComboBox* NewCombo(QWidget* parent, int id);
QLabel* NewLabel(QWidget* parent, int id, const QString& text = {});

// Selects `button` in its exclusive group, or none when it is nullptr.
void SelectOnly(QButtonGroup* group, QAbstractButton* button);

// A hexadecimal number as the edits hold it: leading blanks skipped, an optional
// "0x", reading stops at the first non-digit; 0 when there is none or it does not
// fit 32 bits.
uint32_t ParseHexText(const QString& text);
// The whole text as a hexadecimal number (blanks around it allowed); nothing when
// it holds anything else or does not fit 32 bits.
std::optional<uint32_t> ParseHexStrict(const QString& text);
// Decimal digits only (blanks around them allowed), at most `limit`; nothing
// otherwise.
std::optional<uint32_t> ParseDecimalStrict(const QString& text, uint32_t limit);

// The page's boxes and file choices: the host's when it installed some, else Qt's.
bool ShowMessage(ConfigPage* page, const QString& text, PageDialogs::Buttons buttons = PageDialogs::Buttons::Ok);
QString ChooseOpenFile(ConfigPage* page, const QString& filter, const QString& initialName);
QString ChooseSaveFile(ConfigPage* page, const QString& filter, const QString& initialName);

// Puts `content` into a vertical scroll frame filling `page`: the tall pages scroll
// by lines of `unitPixels`, and one wheel notch jumps to the page's end or top.
QScrollArea* ScrollFrame(QWidget* page, QWidget* content, int unitPixels);

}  // namespace kova::cfgpage
