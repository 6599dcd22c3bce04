/*
 * Turns the text of a bench, made of sections and "key = value" lines, into programmers with chips
 * in their slots plus a time scale and a busy profile. LoadBenchFile reads a file and hands its
 * text and folder to ParseBench, which runs a BenchParser over the lines. What a setting means
 * depends on where it stands: before the first section, in a programmer section or in a chip
 * section. A chip is gathered over several lines and joins the latest programmer when the next
 * section or the end of the text closes it. The first error ends the parse without a bench and
 * fills the caller's BenchError if there is one.
 */
#include "kova/emu/Bench.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "BenchValues.h"
#include "kova/emu/ChipModels.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

namespace kova::emu {

namespace bench {

// The backward search stops at the first non-blank found forward, so text made of blanks alone
// gives an empty string instead of a reversed range.
std::string Trim(std::string_view text)
{
    // The parameter is unsigned char because std::isspace is undefined for negative values, which
    // a plain char can hold for bytes above 0x7F.
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), std::string_view::reverse_iterator(begin), isSpace).base();
    return std::string(begin, end);
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The suffix comes off first, then the 0x prefix; what remains must be digits to the last
// character. "64K" gives 65536 and "0x10K" gives 16384, while "-1", "0x" and "128 M" (a blank
// before the suffix) give nothing.
std::optional<uint64_t> ParseNumber(std::string_view text)
{
    std::string t = Lower(Trim(text));
    uint64_t unit = 1;
    // None of k, m and g is a hexadecimal digit, so the suffix cannot be mistaken for part of a 0x
    // number.
    if (!t.empty() && (t.back() == 'k' || t.back() == 'm' || t.back() == 'g')) {
        unit = t.back() == 'k' ? 1024 : t.back() == 'm' ? 1024 * 1024 : 1024ull * 1024 * 1024;
        t.pop_back();
    }
    int base = 10;
    std::string_view digits = t;
    if (digits.starts_with("0x")) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Dividing the limit keeps the check itself from overflowing: with K the largest accepted
    // value is 2^54 - 1.
    if (value > UINT64_MAX / unit) return std::nullopt;
    return value * unit;
}

std::optional<bool> ParseBool(std::string_view text)
{
    const std::string t = Lower(Trim(text));
    if (t == "yes" || t == "true" || t == "on" || t == "1") return true;
    if (t == "no" || t == "false" || t == "off" || t == "0") return false;
    return std::nullopt;
}

// std::from_chars ignores the locale, so the decimal sign is a point everywhere. It also accepts
// "inf" and "nan"; a caller that needs a finite number must test for it, as globalSetting does.
std::optional<double> ParseDecimal(std::string_view text)
{
    const std::string t = Trim(text);
    double value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

// Commas become blanks and the words are read one by one, so runs of separators count as one.
// Empty text gives an empty list, not a failure. "EF4018" without separators is one word above
// 0xFF and is refused.
std::optional<std::vector<uint8_t>> ParseBytes(std::string_view text)
{
    std::string t(text);
    std::replace(t.begin(), t.end(), ',', ' ');
    std::istringstream words(t);
    std::vector<uint8_t> bytes;
    for (std::string word; words >> word;) {
        std::string_view w = word;
        if (w.starts_with("0x") || w.starts_with("0X")) w.remove_prefix(2);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value, 16);
        if (w.empty() || ec != std::errc() || end != w.data() + w.size() || value > 0xFF) return std::nullopt;
        bytes.push_back(uint8_t(value));
    }
    return bytes;
}

}  // namespace bench

std::string BenchError::describe() const
{
    return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

std::string_view ModelName(ProgrammerModel model)
{
    switch (model) {
    case ProgrammerModel::Varn: return "Varn";
    case ProgrammerModel::Zell: return "Zell";
    case ProgrammerModel::ZellPlus: return "ZellPlus";
    case ProgrammerModel::Quor: return "Quor";
    }
    return "Zell";
}

// Fields that a model's case does not set keep the initial values of ProgrammerSpec; for Varn
// these include the FPGA version and the project store.
ProgrammerSpec ProgrammerSpec::Defaults(ProgrammerModel model, uint32_t serial)
{
    ProgrammerSpec p;
    p.model = model;
    p.serial = serial;
    p.name = "Kovatron " + std::string(ModelName(model));
    switch (model) {
    case ProgrammerModel::Varn:
        p.firmware = "5.2.1";
        p.hardware = "1.0";
        p.revision = 5;
        p.quadIo = false;
        break;
    case ProgrammerModel::Zell:
    case ProgrammerModel::ZellPlus:
        p.firmware = "7.2.8";
        p.fpga = "1.0.6";
        p.hardware = "2.0";
        p.revision = 11;
        p.sdCard = true;
        // 8192 blocks of 65536 bytes make a store of 512 MiB.
        p.storeBlocks = 8192;
        p.storeBlockSize = 65536;
        break;
    case ProgrammerModel::Quor:
        p.firmware = "1.0.4";
        p.fpga = "1.0.2";
        p.hardware = "1.0";
        p.revision = 1;
        p.storeBlocks = 4096;
        p.storeBlockSize = 65536;
        break;
    }
    return p;
}

// This text goes through the same grammar as a user's file, so model has to stay the first setting
// of its section. The view points at a string literal and stays valid for the whole run.
std::string_view DefaultBenchText()
{
    return "# The built-in bench: one Zell with a 128 Mbit serial NOR flash on application memory 1.\n"
           "time_scale = 1\n"
           "[programmer]\n"
           "model = Zell\n"
           "serial = 0x00A001\n"
           "[chip app1]\n"
           "type = W25Q128JV\n";
}

std::filesystem::path UserBenchFile()
{
    // Only the path is built here; whether the file exists is left to the caller.
    return platform::GetUserDataFolder() / "KovatronBench.ini";
}

namespace {

// Holds the state of one parse. Results are moved out of it at the end, so each text needs a
// parser of its own.
class BenchParser {
public:
    BenchParser(std::filesystem::path baseFolder, BenchError* error)
        : baseFolder_(std::move(baseFolder)), error_(error)
    {
    }

    std::optional<Bench> parse(std::string_view text)
    {
        // The braces matter: with parentheses this line would declare a function instead of a
        // stream.
        std::istringstream lines{std::string(text)};
        int number = 0;
        for (std::string raw; std::getline(lines, raw);) {
            // Blank and comment lines are counted too, so the number in an error matches the one
            // an editor shows.
            line_ = ++number;
            const std::string line = bench::Trim(raw);
            // A comment has to start its line; a # or ; further along is part of the value.
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (!(line[0] == '[' ? section(line) : setting(line))) return std::nullopt;
        }
        // No section follows the last chip, so it has to be closed here or it would be missing
        // from the bench.
        if (!finishChip()) return std::nullopt;
        return std::move(bench_);
    }

private:
    // Returns false so that a handler can report and leave in one statement. Without a line
    // argument the error goes to the line being read; finishChip and recordField pass an earlier
    // one, because they run after the parser has moved on.
    bool fail(std::string message, int line = -1)
    {
        if (error_) *error_ = BenchError{line < 0 ? line_ : line, std::move(message)};
        return false;
    }

    bool section(const std::string& line)
    {
        // A lone "[" fails here too, so the substr below has at least two characters to work with.
        if (line.back() != ']') return fail("a section line ends with ']'");
        // This must come before a new programmer is added: finishChip attaches the open chip to
        // the last programmer in the list, which would then be the wrong one.
        if (!finishChip()) return false;
        std::istringstream words(bench::Lower(line.substr(1, line.size() - 2)));
        std::string kind, slot, rest;
        words >> kind >> slot >> rest;
        if (kind == "programmer" && slot.empty()) {
            // Default serials count up, 0x00A001 for the first programmer and 0x00A002 for the
            // second, so that several programmers differ without a serial setting.
            const auto serial = uint32_t(0x00A001 + bench_.programmers.size());
            bench_.programmers.push_back(ProgrammerSpec::Defaults(ProgrammerModel::Zell, serial));
            programmerSettings_ = 0;
            inChip_ = false;
            return true;
        }
        if (kind != "chip" || !rest.empty()) return fail("unknown section " + line);
        if (bench_.programmers.empty()) return fail("a chip section needs a [programmer] section before it");
        // Names and numbers are two spellings of the same slot. The numbers 0, 2 and 3 are the
        // values the board accepts as its target flash; there is no slot 1.
        static const std::pair<const char*, int> slots[] = {{"app1", 0}, {"0", 0}, {"app2", 2},
                                                            {"2", 2},    {"socket", 3}, {"3", 3}};
        auto it = std::find_if(std::begin(slots), std::end(slots), [&](const auto& s) { return slot == s.first; });
        if (it == std::end(slots)) return fail("chip slot must be app1, app2 or socket");
        // Compares slot numbers, not spellings, so [chip 0] after [chip app1] is refused. The
        // previous chip is already in the list, since finishChip ran above.
        for (const auto& c : bench_.programmers.back().chips)
            if (c.slot == it->second) return fail("slot " + slot + " already has a chip");
        // The last chip was moved out of chip_, so it is set up afresh before settings land in it.
        chip_ = ChipSlotSpec{};
        chip_.slot = it->second;
        chip_.line = line_;
        inline_.clear();
        typeLine_ = 0;
        inChip_ = true;
        return true;
    }

    bool setting(const std::string& line)
    {
        // The first '=' splits the line, so a value may contain more of them. The key is
        // lowercased; the value keeps its case for names and paths.
        const auto eq = line.find('=');
        if (eq == std::string::npos) return fail("expected 'key = value'");
        const std::string key = bench::Lower(bench::Trim(line.substr(0, eq)));
        const std::string value = bench::Trim(line.substr(eq + 1));
        if (key.empty()) return fail("expected 'key = value'");
        // A chip section stays open until the next section, so programmer settings have to stand
        // before the programmer's first chip, and global ones before the first [programmer].
        if (inChip_) return chipSetting(key, value);
        if (bench_.programmers.empty()) return globalSetting(key, value);
        return programmerSetting(bench_.programmers.back(), key, value);
    }

    bool globalSetting(const std::string& key, const std::string& value)
    {
        if (key == "busy_profile") {
            const std::string v = bench::Lower(value);
            // The number after "seeded" is required and must fit 32 bits: "seeded 42" leaves " 42"
            // after the six letters and gives seed 42.
            if (v == "typical") bench_.busyProfile = {BusyProfile::Kind::Typical, 0};
            else if (v == "maximum") bench_.busyProfile = {BusyProfile::Kind::Maximum, 0};
            else if (auto seed = v.rfind("seeded", 0) == 0 ? bench::ParseNumber(bench::Trim(v.substr(6))) : std::nullopt;
                     seed && *seed <= 0xFFFFFFFF)
                bench_.busyProfile = {BusyProfile::Kind::Seeded, uint32_t(*seed)};
            else
                return fail("busy_profile: typical, maximum or seeded <number>");
            return true;
        }
        if (key != "time_scale") return fail("unknown setting '" + key + "'");
        auto scale = bench::ParseDecimal(value);
        // The finite test is needed for NaN, which would pass the comparison with 0. A scale of
        // exactly 0 is accepted.
        if (!scale || !std::isfinite(*scale) || *scale < 0) return fail("time_scale: a number of 0 or more");
        bench_.timeScale = *scale;
        return true;
    }

    bool programmerSetting(ProgrammerSpec& p, const std::string& key, const std::string& value)
    {
        // Writes the target only when the value reads as a boolean; otherwise the field keeps its
        // value and the parse ends.
        auto flag = [&](bool& target) {
            auto v = bench::ParseBool(value);
            return v ? (target = *v, true) : fail(key + ": expected yes or no");
        };
        if (key == "model") {
            // Choosing a model replaces the whole spec. If it came after "sd_card = no", the Zell
            // defaults would silently turn the card on again, so any earlier setting, even another
            // model, makes it an error.
            if (programmerSettings_++ > 0) return fail("model must be the first setting of its [programmer] section");
            static const ProgrammerModel models[] = {ProgrammerModel::Varn, ProgrammerModel::Zell,
                                                     ProgrammerModel::ZellPlus, ProgrammerModel::Quor};
            for (auto m : models)
                if (bench::Lower(ModelName(m)) == bench::Lower(value)) {
                    // The serial given by section() is carried over. No chips can be lost, as none
                    // can be attached before this point.
                    p = ProgrammerSpec::Defaults(m, p.serial);
                    return true;
                }
            return fail("model must be Varn, Zell, ZellPlus or Quor");
        }
        // Counts each setting other than model, which is what makes a later model line fail.
        ++programmerSettings_;
        if (key == "serial") {
            auto v = bench::ParseNumber(value);
            if (!v || *v > 0xFFFFFFFF) return fail("serial: a 32-bit number");
            p.serial = uint32_t(*v);
            return true;
        }
        if (key == "revision") {
            auto v = bench::ParseNumber(value);
            if (!v || *v > 0xFFFF) return fail("revision: a 16-bit number");
            p.revision = uint16_t(*v);
            return true;
        }
        if (key == "firmware") return p.firmware = value, true;
        if (key == "fpga") return p.fpga = value, true;
        if (key == "hardware") return p.hardware = value, true;
        if (key == "product_name") return p.productName = value, true;
        if (key == "name") return p.name = value, true;
        if (key == "new_command_set") return flag(p.newCommandSet);
        if (key == "sd_card") return flag(p.sdCard);
        if (key == "quad_io") return flag(p.quadIo);
        if (key == "plugged") return flag(p.plugged);
        if (key == "firmware_update") {
            const std::string v = bench::Lower(value);
            if (v != "ok" && v != "fail") return fail("firmware_update: ok or fail");
            p.firmwareUpdateSucceeds = v == "ok";
            return true;
        }
        if (key == "store") return store(p, value);
        return fail("unknown setting '" + key + "'");
    }

    bool store(ProgrammerSpec& p, const std::string& value)
    {
        if (bench::Lower(value) == "none") {
            p.storeBlocks = p.storeBlockSize = 0;
            return true;
        }
        // Lower changes bytes one for one, so the position found also fits the original value.
        // "8192 x 64K" gives 8192 blocks of 65536 bytes; ParseNumber trims the blanks around the
        // x.
        const auto x = bench::Lower(value).find('x');
        auto blocks = x == std::string::npos ? std::nullopt : bench::ParseNumber(value.substr(0, x));
        auto size = x == std::string::npos ? std::nullopt : bench::ParseNumber(value.substr(x + 1));
        if (!blocks || !size || *blocks > 0xFFFFFFFF || *size > 0xFFFFFFFF)
            return fail("store: '<blocks> x <block size>' or none");
        p.storeBlocks = uint32_t(*blocks);
        p.storeBlockSize = uint32_t(*size);
        return true;
    }

    // Little is checked here: the type is resolved and the record fields are parsed in finishChip.
    // A key that is not known here is kept as an option with its line, not refused.
    bool chipSetting(const std::string& key, const std::string& value)
    {
        if (key == "type") {
            // The record holds just the type name until finishChip replaces it with the resolved
            // one. A repeated type overrides the earlier one.
            chip_.record.TypeName = platform::Utf8ToUtf16(value);
            typeLine_ = line_;
            return true;
        }
        if (key == "backing") {
            std::filesystem::path file = value;
            // A relative path is taken from the bench file's folder, not the working directory,
            // unless the text came without a base folder.
            chip_.backingFile = file.is_relative() && !baseFolder_.empty() ? baseFolder_ / file : file;
            return true;
        }
        if (key == "model") return chip_.model = bench::Lower(value), true;
        // Keep this list in step with recordField: a key missing here ends up among the chip
        // options, and one listed without a branch there is parsed as a number and then dropped.
        static const char* const recordKeys[] = {"id",   "id_bytes", "jedec_id",   "manufacturer_id",
                                                 "size", "sector",   "block",      "page",
                                                 "addr_width", "voltage", "class", "ic_type"};
        const bool recordKey = std::any_of(std::begin(recordKeys), std::end(recordKeys),
                                           [&](const char* k) { return key == k; });
        (recordKey ? inline_ : chip_.options).push_back(BenchOption{key, value, line_});
        return true;
    }

    // Resolves the chip's type and lays the inline record fields over it.
    bool finishChip()
    {
        // Called at each section line and at the end of the text, so having no open chip is normal
        // and counts as success.
        if (!inChip_) return true;
        inChip_ = false;
        // Copied because both branches below overwrite the record that holds it.
        const std::u16string type = chip_.record.TypeName;
        if (type.empty()) return fail("the chip has no type", chip_.line);
        if (auto resolved = ResolveChip(type)) {
            chip_.record = *resolved;
        } else {
            // An unresolved type starts from a blank record treated as SPI NOR, which an ic_type
            // setting can still change. Only the presence of id and size is tested here;
            // recordField checks their values.
            chip_.record = memory::memory_id{};
            chip_.record.TypeName = type;
            chip_.record.ICType = u"SPI_NOR";
            const bool hasId = std::any_of(inline_.begin(), inline_.end(), [](auto& o) { return o.key == "id"; });
            const bool hasSize = std::any_of(inline_.begin(), inline_.end(), [](auto& o) { return o.key == "size"; });
            if (!hasId || !hasSize)
                return fail("unknown chip type " + platform::Utf16ToUtf8(type) + " (give its id and size)",
                            typeLine_);
        }
        // Runs after the type is resolved, so the bench's values win over the resolved ones, and
        // the last of a repeated key counts.
        for (const auto& o : inline_)
            if (!recordField(o)) return false;
        // Derived from the final sizes, and only if the record has no erase unit yet: a 4K sector
        // and a 64K block give 65536.
        if (chip_.record.EraseUnitInByte == 0)
            chip_.record.EraseUnitInByte = std::max(chip_.record.SectorSizeInByte, chip_.record.BlockSizeInByte);
        if (chip_.record.ChipSizeInByte == 0) return fail("the chip has no size", chip_.line);
        // Chosen last, because the choice is made from the record with the inline fields already
        // in it.
        if (chip_.model.empty()) chip_.model = DefaultChipModel(chip_.record);
        // There is a programmer to take the chip, since section() refuses a chip section before
        // the first [programmer].
        bench_.programmers.back().chips.push_back(std::move(chip_));
        return true;
    }

    bool recordField(const BenchOption& o)
    {
        auto& r = chip_.record;
        // The text fields return before the number check below, which a value such as "3.3V" would
        // fail.
        if (o.key == "voltage") return r.Voltage = platform::Utf8ToUtf16(o.value), true;
        if (o.key == "class") return r.Class = platform::Utf8ToUtf16(o.value), true;
        if (o.key == "ic_type") return r.ICType = platform::Utf8ToUtf16(o.value), true;
        auto v = bench::ParseNumber(o.value);
        // The limit also holds after the suffix is applied: "16M" becomes 16777216, while "4G" is
        // 2^32 and is refused.
        if (!v || *v > 0xFFFFFFFF) return fail(o.key + ": a 32-bit number", o.line);
        const auto n = uint32_t(*v);
        if (o.key == "id") r.UniqueID = n;
        else if (o.key == "id_bytes") r.IDNumber = n;
        else if (o.key == "jedec_id") r.JedecDeviceID = n;
        else if (o.key == "manufacturer_id") r.ManufactureID = n;
        else if (o.key == "size") r.ChipSizeInByte = n;
        else if (o.key == "sector") r.SectorSizeInByte = n;
        else if (o.key == "block") r.BlockSizeInByte = n;
        else if (o.key == "page") r.PageSizeInByte = n;
        else if (o.key == "addr_width") r.AddrWidth = n;
        return true;
    }

    std::filesystem::path baseFolder_;
    // Owned by the caller and may be null, in which case errors are dropped and only the failed
    // result shows.
    BenchError* error_;
    Bench bench_;
    int line_ = 0;
    bool inChip_ = false;
    ChipSlotSpec chip_;
    // Record fields of the open chip in file order, held back because the type may come after
    // them.
    std::vector<BenchOption> inline_;
    int typeLine_ = 0;
    // Settings seen in the current [programmer] section; it has to be 0 when model arrives.
    int programmerSettings_ = 0;
};

}  // namespace

// The error is written only on failure, so a caller should go by the returned optional. Text
// without any section gives a bench without programmers.
std::optional<Bench> ParseBench(std::string_view text, const std::filesystem::path& baseFolder, BenchError* error)
{
    return BenchParser(baseFolder, error).parse(text);
}

std::optional<Bench> LoadBenchFile(const std::filesystem::path& file, BenchError* error)
{
    // Binary mode passes the bytes through unchanged; the carriage return of a Windows line ending
    // is later removed by Trim.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = BenchError{0, "cannot read bench file " + file.string()};
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The file's own folder becomes the base for relative backing files, so a bench and its images
    // can be moved together.
    return ParseBench(text.str(), file.parent_path(), error);
}

}  // namespace kova::emu
