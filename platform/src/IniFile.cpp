/*
 * Reads, edits and writes INI text. ReadIniSectionEntries is a lenient one-shot reader that
 * returns the raw lines of one section and skips what it cannot place. IniFile is strict: load
 * hands the file's text to parse, which fills sections_ or fails with a line number, and the
 * getters and setters then work on that list until text and save write it out again. Section and
 * key names match without regard to ASCII letter case, and order is kept. Comments and blank lines
 * are not stored, so loading and saving drops them.
 */
#include "kova/platform/IniFile.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <utility>

#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

namespace kova::platform {
namespace {

// Strips blanks and tabs at both ends; for "  ab " first is 2 and the last kept index is 3, so the
// length is 3 - 2 + 1 = 2. The early return keeps npos out of that sum.
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool Fail(std::string* error, size_t line, const std::string& reason)
{
    if (error)
        *error = "line " + std::to_string(line) + ": " + reason;
    return false;
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// True when the entry reads back as the same entry (surrounding blanks aside, as
// with the system's profile files); a line break could smuggle in further entries.
bool IsStorable(std::string_view section, std::string_view key, std::string_view value)
{
    // The tests mirror parse: a key starting with ';', '#' or '[' would come back as a comment or
    // header, and key "a=b" with value "c" would come back as key "a" with value "b=c". An '=' in
    // the value does no harm, because parse splits at the first one.
    const std::string_view name = Trim(key);
    return !Trim(section).empty() && !name.empty() && !HasLineBreak(section) && !HasLineBreak(key) &&
           !HasLineBreak(value) && key.find('=') == std::string_view::npos && name.find_first_of(";#[") != 0;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

// Lines come back trimmed but otherwise untouched, so entries without '=' are kept too. A section
// that appears twice contributes the lines of both places. A missing file and a missing section
// both give an empty list.
std::vector<std::string> ReadIniSectionEntries(const std::filesystem::path& file, const std::string& section)
{
    std::vector<std::string> entries;
    std::error_code failure;
    if (!std::filesystem::is_regular_file(file, failure))
        return entries;
    std::ifstream stream(file, std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(stream), {});
    std::string_view rest = content;
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    bool inSection = false;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // A header without its closing bracket is compared whole, bracket included, so "[Main"
            // does not match "Main" but still ends the section before it.
            const std::string_view name = line.back() == ']' ? Trim(line.substr(1, line.size() - 2)) : line;
            inSection = EqualNoCase(name, section);
            continue;
        }
        if (inSection)
            entries.emplace_back(line);
    }
    return entries;
}

bool IniFile::load(const std::filesystem::path& file, std::string* error)
{
    clear();
    std::error_code failure;
    std::ifstream stream;
    if (std::filesystem::is_regular_file(file, failure))
        stream.open(file, std::ios::binary);
    // On a stream that was never opened this yields an empty string, so the open check can follow
    // the read and share one error path with a read failure.
    std::string content(std::istreambuf_iterator<char>(stream), {});
    if (!stream.is_open() || stream.bad()) {
        if (error)
            *error = "cannot read " + file.string();
        return false;
    }
    return parse(content, error);
}

// All or nothing: the old content goes first, and a malformed line clears what was read so far.
// Empty text is valid and gives no sections.
bool IniFile::parse(const std::string& text, std::string* error)
{
    clear();
    std::string_view rest = text;
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    // Points into sections_, which grows only at a header line, where this pointer is set anew;
    // growth therefore cannot leave it dangling.
    Section* current = nullptr;
    for (size_t lineNumber = 1; !rest.empty(); ++lineNumber) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a line break; then everything left is consumed, which ends the
        // loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const std::string_view name = line.size() >= 2 && line.back() == ']'
                                              ? Trim(line.substr(1, line.size() - 2))
                                              : std::string_view();
            if (name.empty()) {
                clear();
                return Fail(error, lineNumber, "malformed section header");
            }
            // A repeated header, in whatever letter case, continues the first section of that name
            // and keeps its spelling.
            current = find(std::string(name));
            if (!current)
                current = &sections_.emplace_back(Section{std::string(name), {}});
            continue;
        }
        // "a = b = c" gives key "a" and value "b = c". Without '=' the whole line lands in key,
        // and the check below rejects it before equals + 1 is used.
        const size_t equals = line.find('=');
        const std::string_view key = Trim(line.substr(0, equals));
        if (!current || equals == std::string_view::npos || key.empty()) {
            clear();
            return Fail(error, lineNumber, !current ? "entry outside any section" : "expected key=value");
        }
        // Duplicate keys are all stored; get returns the first and set changes the first.
        current->entries.emplace_back(std::string(key), std::string(Trim(line.substr(equals + 1))));
    }
    return true;
}

bool IniFile::save(const std::filesystem::path& file, std::string* error) const
{
    const std::string content = text();
    return WriteFileAtomically(file, content.data(), content.size(), error);
}

std::string IniFile::text() const
{
    std::string out;
    for (const Section& section : sections_) {
        if (!out.empty())
            out += '\n';
        out += '[' + section.name + "]\n";
        for (const auto& [key, value] : section.entries)
            out += key + '=' + value + '\n';
    }
    return out;
}

// An entry with an empty value returns an empty string, not nullopt, so the fallback overload uses
// its fallback only when the entry is absent.
std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const
{
    if (const Section* found = find(section)) {
        for (const auto& [name, value] : found->entries) {
            if (EqualsNoCase(name, key))
                return value;
        }
    }
    return std::nullopt;
}

std::string IniFile::get(const std::string& section, const std::string& key, const std::string& fallback) const
{
    return get(section, key).value_or(fallback);
}

long long IniFile::getInt(const std::string& section, const std::string& key, long long fallback) const
{
    const auto text = get(section, key);
    if (!text)
        return fallback;
    long long value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, failure] = std::from_chars(text->data(), end, value);
    // The whole value must be one decimal number in range: "-5" is taken, while "12x", "+5", an
    // empty value and an overflow give the fallback.
    return failure == std::errc() && stop == end ? value : fallback;
}

// Refuses, before anything changes, an entry that would not survive a save and a parse. A missing
// section is created at the end; an existing key keeps its place and spelling and gets the new
// value.
bool IniFile::set(const std::string& section, const std::string& key, const std::string& value)
{
    if (!IsStorable(section, key, value))
        return false;
    Section* target = find(section);
    if (!target)
        target = &sections_.emplace_back(Section{section, {}});
    for (auto& [name, stored] : target->entries) {
        if (EqualsNoCase(name, key)) {
            stored = value;
            return true;
        }
    }
    target->entries.emplace_back(key, value);
    return true;
}

bool IniFile::removeSection(const std::string& section)
{
    const auto before = sections_.size();
    std::erase_if(sections_, [&](const Section& s) { return EqualsNoCase(s.name, section); });
    return sections_.size() != before;
}

std::vector<std::string> IniFile::sections() const
{
    std::vector<std::string> names;
    for (const Section& section : sections_)
        names.push_back(section.name);
    return names;
}

std::vector<std::string> IniFile::keys(const std::string& section) const
{
    std::vector<std::string> names;
    if (const Section* found = find(section)) {
        for (const auto& entry : found->entries)
            names.push_back(entry.first);
    }
    return names;
}

IniFile::Section* IniFile::find(const std::string& name)
{
    // Shares the const search; as_const picks that overload, without which this would call itself
    // forever. Casting const away is valid because this object is not const here.
    return const_cast<Section*>(std::as_const(*this).find(name));
}

const IniFile::Section* IniFile::find(const std::string& name) const
{
    for (const Section& section : sections_) {
        if (EqualsNoCase(section.name, name))
            return &section;
    }
    return nullptr;
}

}  // namespace kova::platform
