// The chip database: the file "ChipInfoDb.kovacfg" in the common data folder, one
// XML element per chip, read into chip records and filtered by programmer model.
// A start reads the records from their index beside the database
// ("ChipInfoDb.kovacfg.index", or in the user data folder where the database's
// folder cannot be written) instead of parsing the XML, as long as the database is
// the one the index was made of.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/ChipRecord.h"

namespace kova {

class CChipInfoDb {
public:
    // Sets the database path; with `load` the list is read at once (IsLoaded tells
    // the result), otherwise the list stays empty and IsLoaded is true.
    CChipInfoDb(bool load, bool nor, const std::u16string& programmerType);

    // Reads and parses the file and replaces the list with the records that the
    // programmer model serves. False (and an empty list) when the file cannot be
    // read or is no well-formed database.
    bool Load(bool nor, const std::u16string& programmerType);

    // The list of a freshly loaded database; empty when the load failed.
    static std::vector<memory::memory_id> GetChipList(bool nor, const std::u16string& programmerType);
    // The same list, shared rather than copied. Every load reads the file; it is
    // parsed again only when its bytes differ from the last parse's.
    static std::shared_ptr<const std::vector<memory::memory_id>> SharedChipList(bool nor,
                                                                               const std::u16string& programmerType);

    bool IsLoaded() const { return m_isLoaded; }
    const std::u16string& DbPath() const { return m_dbPath; }
    const std::vector<memory::memory_id>& Chips() const { return m_chips; }

private:
    bool m_isLoaded = true;
    std::u16string m_dbPath;
    std::vector<memory::memory_id> m_chips;
};

// Stable sorts, ignoring the case of ASCII letters (compared in upper case).
void SortChipsByTypeName(std::vector<memory::memory_id>& chips);
void SortChipsByManufacturer(std::vector<memory::memory_id>& chips);

// The pieces of the reader, for tests and the fuzz target.

// The file's 16-bit units, little-endian, up to the first zero unit (an odd last
// byte is no unit); nothing when the file cannot be read.
std::optional<std::u16string> LoadWideTextFile(const std::filesystem::path& file);
// Every chip record of a database text in file order, before the model filter;
// nothing when the text is no well-formed database (no root element, bad XML).
std::optional<std::vector<memory::memory_id>> ParseChipInfoDb(std::u16string_view text);
// Every chip record of a database file's bytes: from its index, a compact form of
// the records made when the database was last parsed, kept in the first of
// `indexPlaces` that can hold it, when that index was made of these very bytes
// (their size and fingerprint) and is whole; otherwise parsed, and the index made
// again. `fromIndex`, when given, tells which. Nothing when the bytes are no
// well-formed database.
std::optional<std::vector<memory::memory_id>> RecordsOfDatabase(
    std::string_view bytes, const std::vector<std::filesystem::path>& indexPlaces, bool* fromIndex = nullptr);
// Whether the programmer model named in `programmerType` serves the chip.
bool IsServedByModel(const memory::memory_id& chip, bool nor, std::u16string_view programmerType);
// True only for "true" in any letter case.
bool IsAttributeTrue(std::u16string_view text);
// Leading white space, then decimal digits up to the first other character; 0 when
// there is no digit or the number does not fit in 32 bits.
uint32_t ParseDecimalText(std::u16string_view text);

}  // namespace kova
