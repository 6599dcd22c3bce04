/*
 * Turns a chip type name into a chip record, a record into a model name, and a model name into a
 * chip object. ResolveChip asks an installed resolver before a small built-in table,
 * DefaultChipModel goes from the part name through the class to the IC type, and BuildChip finds
 * the factory for the name and runs it. The resolver and the registrations share one process-wide
 * registry; its mutex is released before a resolver or factory is called. A failed build returns
 * null and leaves the reason in a BenchError.
 */
#include "kova/emu/ChipModels.h"

#include <map>
#include <mutex>

#include "BenchValues.h"
#include "NorFamilyModels.h"
#include "kova/emu/ContentStore.h"
#include "kova/emu/DataFlashChip.h"
#include "kova/emu/NorFamilies.h"
#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

namespace {

struct Registry {
    std::mutex mutex;
    ChipResolver resolver;
    std::map<std::string, ChipModelFactory> models;
    // The value is a model name, not a factory, so a class can be registered before its model is.
    std::map<std::u16string, std::string> classModels;  // chip class in lower case
};

// Folds A to Z only, so the result does not depend on the locale. Registration and lookup must
// both pass through here, or a key in mixed case would not match.
std::u16string LowerClass(std::u16string chipClass)
{
    for (char16_t& c : chipClass)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return chipClass;
}

Registry& registry()
{
    // Built on first use, so a registration from another file's static initialiser finds it ready.
    // The language makes this construction thread-safe.
    static Registry r;
    return r;
}

memory::memory_id WinbondNor(std::u16string type, uint32_t id, uint32_t size)
{
    memory::memory_id r;
    r.TypeName = std::move(type);
    r.ICType = u"SPI_NOR";
    r.Manufacturer = u"Winbond";
    r.Voltage = u"3.3V";
    r.UniqueID = id;
    r.JedecDeviceID = id;
    r.ManufactureID = 0xEF;
    r.ChipSizeInByte = size;
    r.SectorSizeInByte = 0x1000;
    r.PageSizeInByte = 0x100;
    r.BlockSizeInByte = 0x10000;
    r.EraseUnitInByte = 0x10000;
    // Three address bytes reach 0x1000000 bytes, so a part of exactly that size keeps 3 and the
    // one of 0x2000000 bytes gets 4.
    r.AddrWidth = size > 0x1000000 ? 4 : 3;
    return r;
}

// A few common parts, so that a bench works without the chip database.
std::optional<memory::memory_id> BuiltInChip(const std::u16string& type)
{
    if (type == u"W25Q128JV") return WinbondNor(type, 0xEF4018, 0x1000000);
    if (type == u"W25Q256JV") return WinbondNor(type, 0xEF4019, 0x2000000);
    if (type == u"W25Q80DV") return WinbondNor(type, 0xEF4014, 0x100000);
    return std::nullopt;
}

// Returns false so that a bool parser can fill the error and fail in one statement. Callers
// without an option line pass 0.
bool SetError(BenchError& error, int line, std::string message)
{
    error = BenchError{line, std::move(message)};
    return false;
}

std::unique_ptr<MemoryChip> BuildSerialNor(const ChipBuildRequest& request, BenchError& error)
{
    // The record gives the starting profile and the options change it in their given order, so the
    // later of two equal keys wins. They come before the content, so a bad option fails without
    // opening the backing file.
    NorProfile profile = GenericNorProfile(request.record);
    for (const auto& option : request.options)
        if (!ApplyNorOption(profile, option, error)) return nullptr;
    auto content = OpenChipContent(request, error);
    if (!content) return nullptr;
    return std::make_unique<SerialNorChip>(request.record, std::move(profile), std::move(content),
                                           request.timeScale);
}

}  // namespace

// The options of the generic serial NOR model (the family models take them too).
bool ApplyNorOption(NorProfile& p, const BenchOption& o, BenchError& error)
{
    // Writes the target only once the value has parsed; a bad value leaves the profile field as it
    // was.
    auto flag = [&](bool& target) {
        auto v = bench::ParseBool(o.value);
        if (!v) return SetError(error, o.line, o.key + ": expected yes or no");
        target = *v;
        return true;
    };
    if (o.key == "rdid") {
        auto bytes = bench::ParseBytes(o.value);
        if (!bytes || bytes->empty() || bytes->size() > 6) return SetError(error, o.line, "rdid: 1 to 6 hex bytes");
        p.rdid = *bytes;
        return true;
    }
    if (o.key == "rems") {
        auto bytes = bench::ParseBytes(o.value);
        if (!bytes || bytes->size() != 2) return SetError(error, o.line, "rems: manufacturer and device byte");
        p.manufacturerId = (*bytes)[0];
        p.deviceId = (*bytes)[1];
        return true;
    }
    if (o.key == "power_up_xip") return flag(p.powerUpContinuousRead);
    if (o.key == "four_byte") return flag(p.fourByteAddressing);
    if (o.key == "four_byte_power_up") return flag(p.fourByteAtPowerUp);
    if (o.key == "multi_io_id") return flag(p.multiIoId);
    if (o.key == "top_bottom") return flag(p.topBottomBit);
    if (o.key == "qe") {
        const std::string v = bench::Lower(o.value);
        if (v == "sr2") p.quadEnable = NorProfile::QuadEnable::StatusRegister2Bit1;
        else if (v == "sr1") p.quadEnable = NorProfile::QuadEnable::StatusRegister1Bit6;
        else if (v == "none") p.quadEnable = NorProfile::QuadEnable::None;
        else return SetError(error, o.line, "qe: sr1, sr2 or none");
        return true;
    }
    if (o.key == "protect_bits") {
        auto v = bench::ParseNumber(o.value);
        // The range is tested before the narrowing cast, so 258 is refused instead of wrapping to
        // 2.
        if (!v || *v < 2 || *v > 4) return SetError(error, o.line, "protect_bits: 2 to 4");
        p.protectBits = uint8_t(*v);
        return true;
    }
    return SetError(error, o.line, "unknown setting '" + o.key + "' for a serial NOR chip");
}

std::unique_ptr<ContentStore> OpenChipContent(const ChipBuildRequest& request, BenchError& error)
{
    std::string reason;
    auto content = ContentStore::open(request.record.ChipSizeInByte, request.backingFile, 0xFF, reason);
    if (!content) SetError(error, 0, reason);
    return content;
}

void SetChipResolver(ChipResolver resolver)
{
    std::lock_guard lock(registry().mutex);
    registry().resolver = std::move(resolver);
}

std::optional<memory::memory_id> ResolveChip(const std::u16string& typeName)
{
    // Copied out so that the resolver runs without the lock. It may then take its time or call
    // back into the registry, which would otherwise lock the same mutex twice.
    ChipResolver resolver;
    {
        std::lock_guard lock(registry().mutex);
        resolver = registry().resolver;
    }
    // An empty answer falls through to the built-in parts, so a resolver can override one of them
    // but cannot hide it.
    if (resolver)
        if (auto record = resolver(typeName)) return record;
    return BuiltInChip(typeName);
}

void RegisterChipModel(const std::string& name, ChipModelFactory factory)
{
    std::lock_guard lock(registry().mutex);
    // The last registration of a name wins, and since BuildChip looks here first, it can also
    // replace "spi-nor" or "dataflash".
    registry().models[name] = std::move(factory);
}

void RegisterClassModel(const std::u16string& chipClass, const std::string& model)
{
    std::lock_guard lock(registry().mutex);
    registry().classModels[LowerClass(chipClass)] = model;
}

std::string DefaultChipModel(const memory::memory_id& record)
{
    // The first match wins. A registered class therefore overrides the family's choice by class,
    // but not a part name that the family models know.
    if (auto part = FamilyModelOfPart(record.TypeName); !part.empty()) return part;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().classModels.find(LowerClass(record.Class));
        if (it != registry().classModels.end()) return it->second;
    }
    if (auto family = FamilyModelOfClass(record.Class); !family.empty()) return family;
    if (record.Class.starts_with(u"AT45DB")) return "dataflash";
    return record.ICType.find(u"SPI_NAND") != std::u16string::npos ? "spi-nand" : "spi-nor";
}

std::unique_ptr<MemoryChip> BuildChip(const std::string& model, const ChipBuildRequest& request, BenchError& error)
{
    ChipModelFactory factory;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().models.find(model);
        if (it != registry().models.end()) factory = it->second;
    }
    // Each fallback runs only while no factory has been found, so a registered one is kept.
    if (!factory && model == "spi-nor") factory = BuildSerialNor;
    if (!factory && model == "dataflash") factory = BuildDataFlashChip;
    if (!factory) factory = FamilyChipModel(model);
    if (!factory) {
        SetError(error, 0, "no chip model '" + model + "'");
        return nullptr;
    }
    return factory(request, error);
}

std::string TwoChipSelectDieModel(const std::string& model)
{
    static const std::pair<std::string_view, const char*> parts[] = {
        {"s70fl", "s25fl"},
        {"s70flp", "s25flp"},
    };
    // Whole names are compared, so "s70flp" is not caught by the shorter "s70fl" entry. Any other
    // model gives an empty string.
    for (const auto& [name, die] : parts)
        if (model == name) return die;
    return {};
}

}  // namespace kova::emu
