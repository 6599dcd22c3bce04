// A small INI reader and writer in place of the private-profile functions.
// Files are UTF-8; sections and keys are matched without regard to letter case and
// keep their order and spelling on save.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform {

// The entries of one section as they stand in the file, in order (what a private
// profile's section read gives): every line between the section's header and the
// next header, trimmed, without blank and comment lines; lines without "=" kept.
// Empty when the file or the section is missing.
std::vector<std::string> ReadIniSectionEntries(const std::filesystem::path& file, const std::string& section);

class IniFile {
public:
    // Reads a file. False (with the 1-based line number and reason in `error`) for a
    // file that cannot be read or holds a malformed line; the object is then empty.
    bool load(const std::filesystem::path& file, std::string* error = nullptr);
    bool parse(const std::string& text, std::string* error = nullptr);
    // Writes the file through a temporary file renamed over the target; the folder
    // must exist. False (with a one-line reason in `error`) when it cannot be written.
    bool save(const std::filesystem::path& file, std::string* error = nullptr) const;
    std::string text() const;

    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    std::string get(const std::string& section, const std::string& key, const std::string& fallback) const;
    long long getInt(const std::string& section, const std::string& key, long long fallback) const;
    // False (nothing stored) when the entry could not be read back as written: an
    // empty section or key, a line break anywhere, '=' in the key or a key that
    // would read as a comment or section header.
    bool set(const std::string& section, const std::string& key, const std::string& value);
    bool removeSection(const std::string& section);
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(const std::string& section) const;
    void clear() { sections_.clear(); }

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    std::vector<Section> sections_;
    Section* find(const std::string& name);
    const Section* find(const std::string& name) const;
};

}  // namespace kova::platform
