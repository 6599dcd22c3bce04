// The process-wide queue of text lines for the operation log. Workers push, the
// GUI thread pops; pushes and pops exclude each other.
#pragma once
#include <functional>
#include <string>

namespace kova {

// "<yyyy-Mon-dd hh:mm:ss>:    <line>" with the local time.
std::u16string FormatLogLine(const std::u16string& line);
// Trims white space from both ends, splits at "\n" (empty pieces kept) and appends
// each piece stamped by FormatLogLine; the pieces of one call stay together.
void PushMessageLines(std::u16string text);
// The oldest line, removed from the queue; empty when the queue is empty.
std::u16string PopMessageLine();
// Number of queued lines.
size_t MessageLineCount();

// Called (on the pushing thread) after every push; returns an id for the removal.
int AddMessageLineListener(std::function<void()> listener);
void RemoveMessageLineListener(int id);

}  // namespace kova
