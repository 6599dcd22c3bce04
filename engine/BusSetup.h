// The bus set-up rules as plain functions: the I/O code for a chip and a requested
// width, and the command-table rows of each chip family per I/O code.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ChipClasses.h"

#include "kova/KovaContext.h"
#include "kova/lib/WireProtocol.h"

namespace kova::engine {

// The I/O codes (shared by the engine, the programmer and Program_IOMode) are the
// wire protocol's IoCode values.
using wire::IoCode;
using wire::kIoDual;
using wire::kIoDual2;
using wire::kIoOctalMt35;
using wire::kIoOctalMx66;
using wire::kIoQuad;
using wire::kIoQuad4;
using wire::kIoQuadCommand;
using wire::kIoSingle;

// A chip record's ProgramIOMethod split at "_": the read method (part 0) and what
// the chip programs and reads in the wider modes (part 1).
struct IoMethod {
    std::u16string read;
    std::u16string widths;
};
// Nothing when the text has fewer than two parts.
std::optional<IoMethod> ParseIoMethod(const std::u16string& programIOMethod);

// The two programs choose the I/O code alike but for octal chips: the production
// program gives octal only to a part whose type name names MX66 or MT35.
enum class IoRules { Desk, Site };

// The code for the requested width (Program_IOMode) by the chip's I/O method;
// MX66 and MT35 parts are told apart by their type name. 0 for other requests.
// `forceSingleIO` keeps octal reads at single I/O.
uint16_t ChooseIoCode(bool programming, int32_t requested, const IoMethod& method, const std::u16string& typeName,
                      bool forceSingleIO, IoRules rules = IoRules::Desk);

// A table of command rows per class: the classes (found by name ignoring case) and
// the rows that depend on the type name or the programmer. The main program's is
// the chip-class table; the production program has rows of its own.
struct CommandRowTable {
    std::span<const ChipClass> classes;
    std::span<const TypeNameRow> typeNameRows;
};
const CommandRowTable& DeskCommandRows();

struct CommandRowContext {
    const std::u16string& chipClass;  // compared without regard to case
    const std::u16string& typeName;
    bool isVarn;
};
// Lays the family's row for the I/O code over the table (modeWrite, modeRead,
// WriteCom, ReadCom, AddrLen, ReadDummyLen); bytes the row leaves open, families
// without a row and codes without a group stay as they are.
void ApplyCommandRow(Context::CSerialFlashCmdTable& table, uint16_t ioCode, const CommandRowContext& chip,
                     const CommandRowTable& rows = DeskCommandRows());

}  // namespace kova::engine
