#include "ChipInfoDb.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "HexText.h"
#include "ImageText.h"
#include "WideXmlText.h"
#include "kova/lib/logsink.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"
#include "rapidxml.hpp"

namespace kova {

namespace {

using memory::memory_id;

constexpr char16_t kDatabaseFileName[] = u"ChipInfoDb.kovacfg";

// One UTF-16 unit as the XML parser sees it. The parser classifies characters
// through 256-entry tables indexed by the low byte; a unit of 256 or above is
// classified as white space instead, so that it never passes for a quote, "<" or
// a terminator inside a value, and counts as white space outside the root element.
struct XmlUnit {
    char16_t value = 0;

    XmlUnit() = default;
    constexpr explicit XmlUnit(int unit) : value(static_cast<char16_t>(unit)) {}
    XmlUnit& operator=(unsigned char byte)
    {
        value = byte;
        return *this;
    }
    constexpr operator char16_t() const { return value; }
    constexpr explicit operator unsigned char() const
    {
        return value > 0xFF ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(value);
    }
};
static_assert(sizeof(XmlUnit) == sizeof(char16_t));

using XmlNode = rapidxml::xml_node<XmlUnit>;

std::u16string UnitsToText(const XmlUnit* units, size_t size)
{
    std::u16string text(size, u'\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = units[i].value;
    return text;
}

char16_t UpperAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool NameEqualsNoCase(const rapidxml::xml_attribute<XmlUnit>& attribute, std::u16string_view name)
{
    if (attribute.name_size() != name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (UpperAscii(attribute.name()[i]) != UpperAscii(name[i]))
            return false;
    return true;
}

// The value of the first attribute of that name (in any letter case); empty when
// the element has none.
std::u16string ReadAttributeText(const XmlNode& element, std::u16string_view name)
{
    for (auto* attribute = element.first_attribute(); attribute; attribute = attribute->next_attribute())
        if (NameEqualsNoCase(*attribute, name))
            return UnitsToText(attribute->value(), attribute->value_size());
    return {};
}

// The records' compact form kept beside the database (ChipDatabaseIndex): each
// field as a 32-bit number or as a text of 16-bit units, little-endian.
class IndexWriter {
public:
    void number(uint32_t value)
    {
        for (int i = 0; i < 4; ++i) bytes_.push_back(char(uint8_t(value >> (8 * i))));
    }
    void text(const std::u16string& value)
    {
        number(uint32_t(value.size()));
        for (char16_t unit : value) {
            bytes_.push_back(char(uint8_t(unit)));
            bytes_.push_back(char(uint8_t(unit >> 8)));
        }
    }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

class IndexReader {
public:
    explicit IndexReader(std::string_view bytes) : bytes_(bytes) {}
    uint32_t number()
    {
        if (bytes_.size() - at_ < 4) return fail();
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes_[at_ + size_t(i)])) << (8 * i);
        at_ += 4;
        return value;
    }
    std::u16string text()
    {
        const size_t units = number();
        if ((bytes_.size() - at_) / 2 < units) return fail(), std::u16string();
        std::u16string value(units, u'\0');
        for (size_t i = 0; i < units; ++i, at_ += 2)
            value[i] = char16_t(uint8_t(bytes_[at_]) | uint8_t(bytes_[at_ + 1]) << 8);
        return value;
    }
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    uint32_t fail()
    {
        ok_ = false;
        at_ = bytes_.size();
        return 0;
    }
    std::string_view bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

// How one attribute reaches its member: from the database's text, and to and
// from the index.
struct AttributeField {
    std::u16string_view name;
    void (*set)(memory_id&, std::u16string_view);
    void (*save)(const memory_id&, IndexWriter&);
    void (*load)(memory_id&, IndexReader&);
};

template <auto Member>
constexpr AttributeField TextField(std::u16string_view name)
{
    return {name, [](memory_id& chip, std::u16string_view value) { chip.*Member = std::u16string(value); },
            [](const memory_id& chip, IndexWriter& out) { out.text(chip.*Member); },
            [](memory_id& chip, IndexReader& in) { chip.*Member = in.text(); }};
}

template <auto Member, auto Parse>
constexpr AttributeField NumberField(std::u16string_view name)
{
    using Value = std::remove_reference_t<decltype(std::declval<memory_id&>().*Member)>;
    return {name, [](memory_id& chip, std::u16string_view value) { chip.*Member = static_cast<Value>(Parse(value)); },
            [](const memory_id& chip, IndexWriter& out) { out.number(static_cast<uint32_t>(chip.*Member)); },
            [](memory_id& chip, IndexReader& in) { chip.*Member = static_cast<Value>(in.number()); }};
}

template <auto Member>
constexpr AttributeField HexField(std::u16string_view name)
{
    return NumberField<Member, [](std::u16string_view text) { return ParseHexText(text); }>(name);
}
template <auto Member>
constexpr AttributeField DecimalField(std::u16string_view name)
{
    return NumberField<Member, [](std::u16string_view text) { return ParseDecimalText(text); }>(name);
}
template <auto Member>
constexpr AttributeField BoolField(std::u16string_view name)
{
    return NumberField<Member, [](std::u16string_view text) { return IsAttributeTrue(text); }>(name);
}

// Every attribute the database may give, in the order the reader takes them.
// A missing attribute is read as an empty value: 0, false or an empty text.
constexpr AttributeField kAttributeFields[] = {
    TextField<&memory_id::ICType>(u"ICType"),
    TextField<&memory_id::TypeName>(u"TypeName"),
    HexField<&memory_id::UniqueID>(u"UniqueID"),
    HexField<&memory_id::ChipIDMask>(u"ChipIDMask"),
    TextField<&memory_id::Class>(u"Class"),
    TextField<&memory_id::Description>(u"Description"),
    TextField<&memory_id::Manufacturer>(u"Manufacturer"),
    TextField<&memory_id::ManufactureUrl>(u"ManufactureUrl"),
    TextField<&memory_id::OperationDll>(u"OperationDll"),
    TextField<&memory_id::ModifyRegisterDll>(u"ModifyRegisterDll"),
    TextField<&memory_id::Voltage>(u"Voltage"),
    TextField<&memory_id::Clock>(u"Clock"),
    TextField<&memory_id::ProgramIOMethod>(u"ProgramIOMethod"),
    HexField<&memory_id::ManufactureID>(u"ManufactureID"),
    HexField<&memory_id::JedecDeviceID>(u"JedecDeviceID"),
    HexField<&memory_id::AlternativeID>(u"AlternativeID"),
    // A 32-bit product, as stored files expect.
    NumberField<&memory_id::ChipSizeInByte, [](std::u16string_view text) { return ParseDecimalText(text) * 1024u; }>(
        u"ChipSizeInKByte"),
    DecimalField<&memory_id::PageSizeInByte>(u"PageSizeInByte"),
    DecimalField<&memory_id::SectorSizeInByte>(u"SectorSizeInByte"),
    DecimalField<&memory_id::BlockSizeInByte>(u"BlockSizeInByte"),
    DecimalField<&memory_id::AddrWidth>(u"AddrWidth"),
    DecimalField<&memory_id::VppSupport>(u"VppSupport"),
    BoolField<&memory_id::MXIC_WPmode>(u"MXIC_WPmode"),
    BoolField<&memory_id::Micron_XIPmode>(u"Micron_XIPmode"),
    BoolField<&memory_id::Password_UnlockMode>(u"Password_UnlockMode"),
    DecimalField<&memory_id::IDNumber>(u"IDNumber"),
    DecimalField<&memory_id::IDCmdNumber>(u"IDCmdNumber"),
    HexField<&memory_id::RDIDCommand>(u"RDIDCommand"),
    DecimalField<&memory_id::Timeout>(u"Timeout"),
    DecimalField<&memory_id::SpareSizeInByte>(u"SpareSizeInByte"),
    DecimalField<&memory_id::nCA_Rd>(u"nCA_Rd"),
    DecimalField<&memory_id::nCA_Wr>(u"nCA_Wr"),
    DecimalField<&memory_id::ReadDummyLen>(u"ReadDummyLen"),
    DecimalField<&memory_id::DefaultDataUnitSize>(u"DefaultDataUnitSize"),
    DecimalField<&memory_id::DefaultErrorBits>(u"DefaultErrorBits"),
    DecimalField<&memory_id::BBMark>(u"BBMark"),
    HexField<&memory_id::SupportedProduct>(u"SupportedProduct"),
    DecimalField<&memory_id::ECCParityGroup>(u"ECCParityGroup"),
    HexField<&memory_id::ECCProtectStartAddr>(u"ECCProtectStartAddr"),
    DecimalField<&memory_id::ECCProtectLength>(u"ECCProtectLength"),
};
static_assert(std::size(kAttributeFields) == 40);

// What every record gets after its attributes.
void CompleteChip(memory_id& chip) { chip.EraseUnitInByte = std::max(chip.SectorSizeInByte, chip.BlockSizeInByte); }

memory_id ReadChip(const XmlNode& element)
{
    memory_id chip;
    for (const auto& field : kAttributeFields)
        field.set(chip, ReadAttributeText(element, field.name));
    CompleteChip(chip);
    return chip;
}

const XmlNode* FirstChildElement(const XmlNode& node)
{
    for (auto* child = node.first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element)
            return child;
    return nullptr;
}

const XmlNode* NextSiblingElement(const XmlNode& node)
{
    for (auto* sibling = node.next_sibling(); sibling; sibling = sibling->next_sibling())
        if (sibling->type() == rapidxml::node_element)
            return sibling;
    return nullptr;
}

bool IsSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool LessNoCase(const std::u16string& a, const std::u16string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return UpperAscii(x) < UpperAscii(y); });
}

template <auto Member>
void SortChipsBy(std::vector<memory_id>& chips)
{
    std::stable_sort(chips.begin(), chips.end(),
                     [](const memory_id& a, const memory_id& b) { return LessNoCase(a.*Member, b.*Member); });
}

}  // namespace

bool IsAttributeTrue(std::u16string_view text)
{
    return platform::EqualsNoCase(text, u"true");
}

uint32_t ParseDecimalText(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + uint64_t(text[i] - u'0');
        if (value > 0xFFFFFFFFull)
            return 0;
        any = true;
    }
    return any ? static_cast<uint32_t>(value) : 0;
}

namespace {

// The bytes of a regular file; false when it cannot be read.
bool ReadFileBytes(const std::filesystem::path& file, std::string& bytes)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return false;
    try {
        return image::ReadWholeFile(file, bytes, nullptr);
    } catch (const std::exception&) {
        return false;  // a file too large to hold
    }
}

std::optional<std::u16string> WideText(std::string_view bytes)
{
    try {
        return xmltext::WideTextFromBytes(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A 64-bit fingerprint of bytes, eight at a time: tells a changed file from the
// one an index was made of. Four lanes take every fourth word side by side, so
// that one lane's multiply need not wait for another's, and are folded at the end.
uint64_t Fingerprint(std::string_view bytes)
{
    auto mix = [](uint64_t& hash, uint64_t word) {
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 29;
    };
    auto word = [&bytes](size_t at) {
        uint64_t value;
        std::memcpy(&value, bytes.data() + at, 8);
        return value;
    };
    uint64_t lanes[4] = {0x9E3779B97F4A7C15ull ^ bytes.size(), 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                         0x27D4EB2F165667C5ull};
    size_t at = 0;
    for (; at + 32 <= bytes.size(); at += 32)
        for (size_t lane = 0; lane < 4; ++lane) mix(lanes[lane], word(at + 8 * lane));
    for (; at + 8 <= bytes.size(); at += 8) mix(lanes[0], word(at));
    uint64_t tail = 0;
    if (at < bytes.size()) std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    mix(lanes[0], tail);
    for (size_t lane = 1; lane < 4; ++lane) mix(lanes[0], lanes[lane]);
    return lanes[0];
}

constexpr char kIndexMagic[] = "KOVACDBX";  // 8 bytes: the index's own format
constexpr uint32_t kIndexVersion = 2;
constexpr size_t kIndexHeader = 8 + 4 * 8;

// The index of a database: its size and fingerprint, the fingerprint of the
// records that follow, their count, then every record's fields in table order.
std::string MakeIndex(std::string_view database, const std::vector<memory_id>& records)
{
    IndexWriter payload;
    for (const memory_id& chip : records)
        for (const auto& field : kAttributeFields) field.save(chip, payload);
    IndexWriter index;
    index.bytes().assign(kIndexMagic, 8);
    const uint64_t databasePrint = Fingerprint(database), payloadPrint = Fingerprint(payload.bytes());
    for (uint64_t value :
         {uint64_t(kIndexVersion), uint64_t(database.size()), databasePrint >> 32, databasePrint & 0xFFFFFFFF,
          payloadPrint >> 32, payloadPrint & 0xFFFFFFFF, uint64_t(records.size())})
        index.number(uint32_t(value));
    index.number(0);  // reserved
    return index.bytes() + payload.bytes();
}

// The records an index holds, when it is whole and was made of these database bytes.
std::optional<std::vector<memory_id>> ReadIndex(std::string_view index, std::string_view database)
{
    if (index.size() < kIndexHeader || index.substr(0, 8) != std::string_view(kIndexMagic, 8)) return std::nullopt;
    IndexReader header(index.substr(8, kIndexHeader - 8));
    uint32_t values[8];
    for (uint32_t& value : values) value = header.number();
    const std::string_view payload = index.substr(kIndexHeader);
    const uint64_t databasePrint = Fingerprint(database), payloadPrint = Fingerprint(payload);
    if (values[0] != kIndexVersion || values[1] != database.size() || values[2] != databasePrint >> 32 ||
        values[3] != (databasePrint & 0xFFFFFFFF) || values[4] != payloadPrint >> 32 ||
        values[5] != (payloadPrint & 0xFFFFFFFF) || values[6] > payload.size() / (4 * std::size(kAttributeFields)))
        return std::nullopt;
    IndexReader in(payload);
    std::vector<memory_id> records(values[6]);
    for (memory_id& chip : records) {
        for (const auto& field : kAttributeFields) field.load(chip, in);
        CompleteChip(chip);
    }
    if (!in.ok() || !in.atEnd()) return std::nullopt;
    return records;
}

// The last database read, with its records per programmer model. The engine
// checks the chip's ID against the database before every operation: the file is
// looked at each time, and read again only when its bytes differ.
// What the file system says of a file. Any write to it sets its change time, which
// no program can set back, and a file put in its place has another inode.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
    bool operator==(const FileStamp&) const = default;
};

int64_t Nanoseconds(const timespec& time) { return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

std::optional<FileStamp> StampOf(const std::filesystem::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, info.st_size, Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

// A stamp taken at `now` vouches for the bytes read after it only when its change
// time lies well before then: file times come from a coarse clock (a tick of the
// kernel's, or two seconds on a FAT volume), so a write right after the read could
// otherwise leave the stamp as it was.
bool Settled(const FileStamp& stamp, int64_t now)
{
    constexpr int64_t kClockGrain = 2'000'000'000;
    return stamp.changed < now - kClockGrain;
}

int64_t WallClockNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

struct ParsedDatabase {
    size_t size = 0;  // the file's size and fingerprint
    uint64_t print = 0;
    std::optional<FileStamp> settled;  // the file's stamp, when it vouches for these bytes
    std::shared_ptr<const std::vector<memory_id>> records;  // every record, in file order
    std::map<std::pair<bool, std::u16string>, std::shared_ptr<const std::vector<memory_id>>> served;
};

// Where the index of a database file may be: beside it, or, where the
// installation's folder cannot be written, in the user data folder.
std::vector<std::filesystem::path> IndexPlacesOf(const std::filesystem::path& database)
{
    const std::string name = database.filename().string() + ".index";
    return {database.parent_path() / name, platform::GetUserDataFolder() / name};
}

std::mutex g_parsedMutex;
std::optional<ParsedDatabase> g_parsed;

// The records of the file that the programmer model serves; null when the file
// cannot be read or is no well-formed database.
std::shared_ptr<const std::vector<memory_id>> ServedRecords(const std::filesystem::path& file, bool nor,
                                                             const std::u16string& programmerType)
{
    std::lock_guard lock(g_parsedMutex);
    // An unreadable database is said once (at the first use, which is at start),
    // not at every later look-up, and again only after it was readable meanwhile.
    static bool unreadableSaid = false;
    auto unreadable = [&](const char* why) {
        if (!std::exchange(unreadableSaid, true))
            log_level_add_ascii(0, "Chip database %s %s: the chip list is empty.", file.string().c_str(), why);
        return nullptr;
    };
    // A file whose stamp is as it was when its bytes were last read is not read
    // again: an operation's look-up costs no more than the stat.
    const int64_t now = WallClockNow();
    const auto stamp = StampOf(file);
    if (!g_parsed || !stamp || g_parsed->settled != stamp) {
        // Mapped, not copied: only its fingerprint is taken.
        image::MappedFile map;
        if (!map.open(file, nullptr)) return unreadable("cannot be read");
        const std::string_view bytes = map.text();
        const uint64_t print = Fingerprint(bytes);
        if (!g_parsed || g_parsed->size != bytes.size() || g_parsed->print != print) {
            g_parsed.reset();
            auto records = RecordsOfDatabase(bytes, IndexPlacesOf(file));
            if (!records) return unreadable("is no chip database");
            g_parsed = ParsedDatabase{
                bytes.size(), print, {}, std::make_shared<const std::vector<memory_id>>(std::move(*records)), {}};
        }
        g_parsed->settled = stamp && Settled(*stamp, now) ? stamp : std::nullopt;
    }
    unreadableSaid = false;
    auto& served = g_parsed->served[{nor, programmerType}];
    if (!served) {
        const auto& records = *g_parsed->records;
        const auto isServed = [&](const memory_id& chip) { return IsServedByModel(chip, nor, programmerType); };
        // A model that is served every record shares them, uncopied.
        if (std::all_of(records.begin(), records.end(), isServed)) {
            served = g_parsed->records;
        } else {
            std::vector<memory_id> chips;
            std::copy_if(records.begin(), records.end(), std::back_inserter(chips), isServed);
            served = std::make_shared<const std::vector<memory_id>>(std::move(chips));
        }
    }
    return served;
}

}  // namespace

std::optional<std::vector<memory_id>>
RecordsOfDatabase(std::string_view bytes, const std::vector<std::filesystem::path>& indexPlaces, bool* fromIndex)
{
    if (fromIndex) *fromIndex = false;
    for (const auto& index : indexPlaces)
        if (image::MappedFile map; map.open(index, nullptr))
            if (auto records = ReadIndex(map.text(), bytes)) {
                if (fromIndex) *fromIndex = true;
                return records;
            }
    std::optional<std::vector<memory_id>> records;
    if (auto text = WideText(bytes)) records = ParseChipInfoDb(*text);
    if (!records) return std::nullopt;
    // Made again for the next start, in the first place that takes it; without one
    // a start is only slower.
    try {
        const std::string made = MakeIndex(bytes, *records);
        std::string error;
        for (const auto& index : indexPlaces)
            if (platform::EnsureFolder(index.parent_path()) &&
                platform::WriteFileAtomically(index, made.data(), made.size(), &error))
                break;
    } catch (const std::exception&) {  // memory exhausted: no index this time
    }
    return records;
}

std::optional<std::u16string> LoadWideTextFile(const std::filesystem::path& file)
{
    std::string bytes;
    return ReadFileBytes(file, bytes) ? WideText(bytes) : std::nullopt;
}

namespace {

// The parser's refusal of a text: its reason and where in the text it was found.
struct ParseFailure {
    std::string what;
    size_t offset = 0;
};

// Parses a whole text and hands the document to `onDocument`; throws ParseFailure.
template <class OnDocument>
auto ParseUnits(std::u16string_view text, OnDocument onDocument)
{
    // The parser works in place on a zero-terminated copy.
    std::vector<XmlUnit> units(text.size() + 1);
    std::transform(text.begin(), text.end(), units.begin(), [](char16_t c) { return XmlUnit(c); });
    rapidxml::xml_document<XmlUnit> document;
    try {
        document.parse<0>(units.data());
    } catch (const rapidxml::parse_error& error) {
        throw ParseFailure{error.what(), size_t(error.where<XmlUnit>() - units.data())};
    }
    return onDocument(static_cast<const XmlNode&>(document));
}

std::u16string_view TrimSpace(std::u16string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The text between `TypeName="` and the next quote on a record's line, for the log.
std::string TypeNameOnLine(std::u16string_view line)
{
    constexpr std::u16string_view key = u"TypeName=\"";
    const size_t at = line.find(key);
    if (at == std::u16string_view::npos)
        return {};
    std::u16string_view name = line.substr(at + key.size());
    name = name.substr(0, std::min(name.find(u'"'), size_t(64)));
    return platform::Utf16ToUtf8(std::u16string(name));
}

// A database the parser refuses as a whole is read again record by record: the
// database keeps one chip element per line, so every line inside the chip list is
// parsed on its own, and a line that cannot be read is named in the log (with the
// chip's type name where it can be seen) and left out; the other chips stay.
// Nothing when no root element and chip list can be found.
std::optional<std::vector<memory_id>> ParseLineByLine(std::u16string_view text, int& leftOut)
{
    enum class Level { BeforeRoot, BeforeList, InList } level = Level::BeforeRoot;
    std::vector<memory_id> chips;
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        const std::u16string_view line = TrimSpace(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.starts_with(u"<?") || line.starts_with(u"<!"))
            continue;
        if (level != Level::InList) {
            // The root and the list: opening tags on lines of their own.
            if (!line.starts_with(u"<") || line.starts_with(u"</") || line.ends_with(u"/>"))
                return std::nullopt;
            level = level == Level::BeforeRoot ? Level::BeforeList : Level::InList;
            continue;
        }
        if (line.starts_with(u"</"))
            return chips;  // the end of the list
        std::string reason;
        try {
            const bool read = ParseUnits(line, [&](const XmlNode& document) {
                const XmlNode* element = FirstChildElement(document);
                if (!element || NextSiblingElement(*element))
                    return false;
                chips.push_back(ReadChip(*element));
                return true;
            });
            if (!read)
                reason = "no single chip element";
        } catch (const ParseFailure& failure) {
            reason = failure.what;
        }
        if (!reason.empty()) {
            const std::string name = TypeNameOnLine(line);
            log_level_add_ascii(0, "Chip database: the record at line %d (%s) cannot be read (%s); it is left out.",
                                number, name.empty() ? "no type name" : name.c_str(), reason.c_str());
            ++leftOut;
        }
    }
    // A database cut short: what was read before its end stays.
    return level == Level::InList ? std::optional(chips) : std::nullopt;
}

// The 1-based line of `text` that holds `offset`.
int LineAt(std::u16string_view text, size_t offset)
{
    offset = std::min(offset, text.size());
    return 1 + int(std::count(text.begin(), text.begin() + ptrdiff_t(offset), u'\n'));
}

}  // namespace

std::optional<std::vector<memory_id>> ParseChipInfoDb(std::u16string_view text)
{
    text = xmltext::WithoutByteOrderMark(text);
    if (xmltext::NestsTooDeep(text))
        return std::nullopt;
    try {
        return ParseUnits(text, [](const XmlNode& document) -> std::optional<std::vector<memory_id>> {
            const XmlNode* root = FirstChildElement(document);
            if (!root)
                return std::nullopt;
            std::vector<memory_id> chips;
            if (const XmlNode* list = FirstChildElement(*root))
                for (auto* element = FirstChildElement(*list); element; element = NextSiblingElement(*element))
                    chips.push_back(ReadChip(*element));
            return chips;
        });
    } catch (const ParseFailure& failure) {
        try {
            int leftOut = 0;
            auto chips = ParseLineByLine(text, leftOut);
            // No record to blame: the damage lies in the database's frame.
            if (leftOut == 0)
                log_level_add_ascii(0, "Chip database: %s at line %d%s", failure.what.c_str(),
                                    LineAt(text, failure.offset),
                                    chips ? "; the chips around it are kept." : "; no chip can be read.");
            return chips;
        } catch (const std::exception&) {
            return std::nullopt;  // memory exhausted
        }
    } catch (const std::exception&) {
        return std::nullopt;  // memory exhausted
    }
}

bool IsServedByModel(const memory_id& chip, bool nor, std::u16string_view programmerType)
{
    if (programmerType.find(u"Varn") != std::u16string_view::npos)
        return chip.SupportedProduct & memory::SUPPORT_VARN;
    if (programmerType.find(u"ZellPlus") != std::u16string_view::npos)
        return chip.SupportedProduct & memory::SUPPORT_ZELLPLUS;
    if (programmerType.find(u"Zell") != std::u16string_view::npos)
        return chip.SupportedProduct & memory::SUPPORT_ZELL;
    if (programmerType.find(u"Quor") != std::u16string_view::npos)
        return (chip.SupportedProduct & memory::SUPPORT_QUOR) &&
               chip.ICType.find(nor ? u"SPI_NOR" : u"SPI_NAND") != std::u16string::npos;
    return true;  // no model named (demo mode before a model is chosen)
}

CChipInfoDb::CChipInfoDb(bool load, bool nor, const std::u16string& programmerType)
    : m_dbPath(platform::TextFromPath(platform::GetCommonDataFolder() / kDatabaseFileName))
{
    if (load)
        m_isLoaded = Load(nor, programmerType);
}

bool CChipInfoDb::Load(bool nor, const std::u16string& programmerType)
{
    m_chips.clear();
    const auto chips = ServedRecords(platform::PathFromText(m_dbPath), nor, programmerType);
    m_isLoaded = chips != nullptr;
    if (chips)
        m_chips = *chips;
    return m_isLoaded;
}

std::vector<memory_id> CChipInfoDb::GetChipList(bool nor, const std::u16string& programmerType)
{
    return *SharedChipList(nor, programmerType);
}

std::shared_ptr<const std::vector<memory_id>> CChipInfoDb::SharedChipList(bool nor,
                                                                          const std::u16string& programmerType)
{
    const CChipInfoDb unloaded(false, nor, programmerType);
    auto chips = ServedRecords(platform::PathFromText(unloaded.DbPath()), nor, programmerType);
    return chips ? chips : std::make_shared<const std::vector<memory_id>>();
}

void SortChipsByTypeName(std::vector<memory_id>& chips)
{
    SortChipsBy<&memory_id::TypeName>(chips);
}

void SortChipsByManufacturer(std::vector<memory_id>& chips)
{
    SortChipsBy<&memory_id::Manufacturer>(chips);
}

}  // namespace kova
