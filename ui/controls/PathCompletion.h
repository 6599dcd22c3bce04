// File-system completion for a path field: the folders and files that begin
// with what the user typed pop up under the field.
#pragma once
class QComboBox;

namespace kova::ui {

void AddPathCompletion(QComboBox* pathCombo);

}  // namespace kova::ui
